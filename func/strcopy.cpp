// StrCopy: copies source positions first..last into target from position at on.
#include "func/func.h"

void StrCopy(char* target, const char* source, std::int16_t first, std::int16_t last, std::int16_t at) {
  int n = 0;
  // Every byte of the range is copied; a zero byte in the source does not end it.
  for (int p = first; p <= last; ++p, ++n) target[at - 1 + n] = source[p - 1];
  target[at - 1 + n] = '\0';
}
