// AddSlash: turns a padded path field into a terminated text that ends in a
// backslash. Terminators and the tree table's "{" filler count as blanks.
#include "func/func.h"

void AddSlash(char* field, std::int16_t width) {
  for (int n = width - 1; n >= 0; --n) {
    if (field[n] == '\0' || field[n] == '{') field[n] = ' ';
    if (field[n] == ' ') continue;
    if (n == width - 1) {
      // No room within the field for a terminator after it: the text gives up
      // its last character (a backslash too, so nothing lands past the field).
      field[n] = '\0';
    } else if (field[n] == '\\' || n == width - 2) {
      field[n + 1] = '\0';
    } else {
      field[n + 1] = '\\';
      field[n + 2] = '\0';
    }
    return;
  }
  if (width > 0) field[0] = '\0';
}
