// StrBlankCheck: 1 when the first width characters are all blanks. A zero
// byte is not a blank here.
#include "func/func.h"

void StrBlankCheck(const char* field, std::int16_t width, std::int16_t* out_flag) {
  *out_flag = 0;
  for (int i = 0; i < width; ++i)
    if (field[i] != ' ') return;
  *out_flag = 1;
}
