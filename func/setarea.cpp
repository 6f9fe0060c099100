// SetArea: clears a pixel rectangle to the background; the drawing colour is
// left at colour.
#include "func/func.h"
#include "platform/video/vga.h"

void SetArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t colour) {
  qx::video::set_viewport(x1, y1, x2, y2);
  qx::video::set_color(colour);
  qx::video::clear_viewport();
  qx::video::set_viewport(0, 0, 639, 479);
}
