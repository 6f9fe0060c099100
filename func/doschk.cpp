// DosChk: the index of ch among the eight DOS special characters, or -1.
#include "func/func.h"

std::int16_t DosChk(char c, std::int16_t* out) {
  *out = -1;
  for (std::int16_t i = 0; i < 8; ++i) {
    if (dos_char[i] == c) {
      *out = i;
      break;
    }
  }
  return *out;
}
