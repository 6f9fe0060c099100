// UnSlash: undoes AddSlash in place. The backslash of a root (position 2,
// as in C:\) stays. The caller writes the terminator.
#include "func/func.h"

void UnSlash(char* field, std::int16_t width) {
  for (int n = width - 1; n >= 0; --n) {
    if (field[n] == '\0' || field[n] == '{') field[n] = ' ';
    if (field[n] == '\\' && n != 2) field[n] = ' ';
    if (field[n] != ' ') return;
  }
}
