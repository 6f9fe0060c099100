// ClrArea: clears the box of width - 1 characters at a cell to the background;
// the drawing colour is left at colour for what the caller draws next.
#include "func/func.h"
#include "platform/video/vga.h"

void ClrArea(std::int16_t row, std::int16_t col, std::int16_t colour, std::int16_t width) {
  // vline holds at most 129 characters: a width outside 1..130 is held to it.
  if (width < 1) width = 1;
  if (width > 130) width = 130;
  StrBlank(vline, 1, 129);
  vline[width - 1] = '\0';
  CalcXY(row, col, vline);

  qx::video::set_viewport(x1_xy, y1_xy, x2_xy, y2_xy);
  qx::video::set_color(colour);
  qx::video::clear_viewport();
  qx::video::set_viewport(0, 0, 639, 479);
}
