// FindLength: index of the last character that is neither blank nor zero.
// An all-blank field and a one-character field both give 0.
#include "func/func.h"

void FindLength(const char* field, std::int16_t* out_index, std::int16_t width) {
  int i = width - 1;
  while (i >= 0 && (field[i] == ' ' || field[i] == '\0')) --i;
  if (i < 0) i = 0;
  *out_index = static_cast<std::int16_t>(i);
}
