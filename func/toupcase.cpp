// ToUpCase: mode 1 gives ch in upper case; any other mode upper-cases the
// terminated text in place. Only the 26 ASCII letters are converted.
#include <cstring>

#include "func/func.h"

namespace {
int LowerPlace(char c) {
  for (int i = 0; i < 26; ++i)
    if (alpha_lower[i] == c) return i;
  return -1;
}
} // namespace

char ToUpCase(char* text, char c, std::int16_t mode) {
  if (mode == 1) {
    const int place = LowerPlace(c);
    return place >= 0 ? alpha_upper[place] : c;
  }
  if (text == nullptr) return c;
  const std::size_t len = std::strlen(text);
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == ' ') continue;
    const int place = LowerPlace(text[i]);
    if (place >= 0) text[i] = alpha_upper[place];
  }
  return c;
}
