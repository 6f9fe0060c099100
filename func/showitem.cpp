// ShowItem: the outline around an entry's text at (row, col) in a colour
// (bclr takes it away again); rw and cl follow the framed entry.
#include <cstring>

#include "func/func.h"
#include "platform/video/vga.h"

void ShowItem(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  // A blank entry (an empty list) has nothing to frame.
  const std::size_t n = std::strlen(text);
  bool blank = true;
  for (std::size_t i = 0; i < n && blank; ++i) blank = text[i] == ' ';
  if (!blank) {
    CalcXY(row, col, text);
    qx::video::set_color(colour);
    qx::video::rectangle(false, x1_xy, y1_xy, x2_xy, y2_xy);
  }

  std::int16_t c = 0;
  std::int16_t r = 0;
  gotoxy(static_cast<std::int16_t>(col - 1), static_cast<std::int16_t>(row - 1), page);
  getxy(&c, &r, page);
  rw = static_cast<std::int16_t>(r + 1);
  cl = static_cast<std::int16_t>(c + 1);
}
