// InpMes: a one-line message in htclr with a frame in hwin; column 0 centres
// it on the 80-column line. What was under it is simply written over.
#include <cstring>

#include "func/func.h"
#include "platform/video/vga.h"

void InpMes(std::int16_t row, std::int16_t col, const char* text) {
  const std::int16_t saved = lchr;
  const int len = static_cast<int>(std::strlen(text));
  lchr = static_cast<std::int16_t>(len + 4);
  if (col == 0) col = static_cast<std::int16_t>((80 - len) / 2 + 1);

  CalcXY(row, col, text);
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, htclr, page, lchr);

  qx::video::set_color(hwin);
  qx::video::rectangle(false, x1_xy, y1_xy, x2_xy, y2_xy);

  qx::video::set_viewport(0, 0, static_cast<int>(639 * c_p_factor), static_cast<int>(479 * r_p_factor));
  lchr = saved;
}
