// writString: writes a text from the cursor on, trailing blanks cut, at most
// 47 characters and at most lchr + 1.
#include <cstring>

#include "func/func.h"

void writString(const char* text, std::int16_t colour, std::int16_t pg) {
  std::int16_t cols = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  getMode(&cols);
  getxy(&x, &y, pg);

  // Only the first 47 characters count, so no need to look further for the end.
  int last = static_cast<int>(strnlen(text, 47)) - 1;
  if (last >= 0) {
    int t = last;
    while (t >= 0 && text[t] == ' ') --t;
    // A text of blanks, or with only its first character standing, goes out whole.
    if (t > 0) last = t;
  }
  if (last > lchr) last = lchr;

  for (int i = 0; i <= last; ++i) {
    if (text[i] == '\0') break;
    writChar(text[i], colour, pg);
    if (++x > cols - 1) {
      x = 0;
      ++y;
    }
    gotoxy(x, y, page);
  }
}
