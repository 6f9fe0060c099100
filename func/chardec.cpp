// CharDec: the character code of a letter, 0 for anything else.
#include "func/func.h"

std::int16_t CharDec(char c, std::int16_t* out_code) {
  *out_code = 0;
  for (int i = 0; i < 26; ++i) {
    if (c == alpha_upper[i]) {
      *out_code = dec_upper[i];
      break;
    }
    if (c == alpha_lower[i]) {
      *out_code = dec_lower[i];
      break;
    }
  }
  return *out_code;
}
