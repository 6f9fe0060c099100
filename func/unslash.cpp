// UnSlash: undoes AddSlash in place. What lies after the text's terminator
// becomes blanks, and so do its trailing backslashes, except a root's (position
// 2, as in C:\). A "{" of a name stays. The caller writes the terminator.
#include <cstring>

#include "func/func.h"

void UnSlash(char* field, std::int16_t width) {
  if (width <= 0) return;
  const auto end = static_cast<int>(strnlen(field, static_cast<std::size_t>(width)));
  for (int n = end; n < width; ++n) field[n] = ' ';
  for (int n = end - 1; n >= 0; --n) {
    if (field[n] == '\\' && n != 2) field[n] = ' ';
    if (field[n] != ' ') return;
  }
}
