// WrtStrVarLen: writes indexes 0 to last of a text from the cursor on,
// stopping at its zero byte.
#include "func/func.h"

void WrtStrVarLen(const char* text, std::int16_t colour, std::int16_t pg, std::int16_t last) {
  std::int16_t cols = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  getMode(&cols);
  getxy(&x, &y, pg);
  if (last == 0) return;

  for (int i = 0; i <= last; ++i) {
    if (text[i] == '\0') break;
    writChar(text[i], colour, pg);
    if (++x > cols - 1) {
      x = 0;
      ++y;
    }
    gotoxy(x, y, pg);
  }
}
