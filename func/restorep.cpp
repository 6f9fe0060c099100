// ReStorePalette: darkens the screen before the text mode comes back.
#include "func/func.h"
#include "platform/video/vga.h"

void ReStorePalette() {
  qx::video::set_bk_color(0);
  qx::video::clear_screen();
  qx::video::bios_set_palette_register(0, 0);
}
