// gotoxy: moves the cursor of a page to a 0-based column and row.
#include "func/func.h"
#include "platform/video/vga.h"

void gotoxy(std::int16_t col, std::int16_t row, std::int16_t pg) { qx::video::bios_set_cursor(pg, row, col); }
