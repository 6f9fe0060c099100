// StrBlank: blanks positions first..last and stores a zero byte after them.
#include "func/func.h"

void StrBlank(char* field, std::int16_t first, std::int16_t last) {
  for (int i = first - 1; i <= last - 1; ++i) field[i] = ' ';
  field[last] = '\0';
}
