// UnTerm: back to the padded form; the byte at index width is left alone.
#include "func/func.h"

void UnTerm(char* field, std::int16_t width) {
  for (int i = 0; i < width; ++i)
    if (field[i] == '\0') field[i] = ' ';
}
