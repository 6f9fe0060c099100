// BumpChar: right-justifies the terminated text in width characters, fill in
// front. The text "0" counts as empty, so a zero value shows as all fill.
#include <cstring>

#include "func/func.h"

void BumpChar(char* text, std::int16_t width, char fill) {
  if (width < 0) return;
  std::size_t n = std::strlen(text);
  if (n == 1 && text[0] == '0') n = 0;
  const std::size_t w = static_cast<std::size_t>(width);
  // A text as long as the field, or longer, keeps its first width characters:
  // nothing is ever written past index width.
  if (n < w) {
    std::memmove(text + (w - n), text, n);
    std::memset(text, fill, w - n);
  }
  text[w] = '\0';
}
