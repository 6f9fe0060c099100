// getxy: the cursor of a page, 0-based, column first.
#include "func/func.h"
#include "platform/video/vga.h"

void getxy(std::int16_t* col, std::int16_t* row, std::int16_t pg) {
  int r = 0;
  int c = 0;
  qx::video::bios_get_cursor(pg, r, c);
  *col = static_cast<std::int16_t>(c);
  *row = static_cast<std::int16_t>(r);
}
