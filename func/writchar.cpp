// writChar: one character at the cursor in a colour; the cursor stays.
#include "func/func.h"
#include "platform/video/vga.h"

void writChar(char c, std::int16_t colour, std::int16_t pg) {
  qx::video::bios_write_char(static_cast<unsigned char>(c), colour, pg, 1);
}
