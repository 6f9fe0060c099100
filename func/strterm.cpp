// StrTerm: cuts trailing blanks and zero bytes and terminates what remains.
#include "func/func.h"

void StrTerm(char* field, std::int16_t width, std::int16_t* out_index) {
  int i = width - 1;
  while (i >= 0 && (field[i] == ' ' || field[i] == '\0')) --i;
  *out_index = static_cast<std::int16_t>(i);
  field[i + 1] = '\0';
}
