// AddSlash: turns a padded path field into a terminated text that ends in a
// backslash. The text ends at its first terminator: what lies after it (the
// tree table's "{" filler) becomes blanks. Before it "{" is part of a name.
#include <cstring>

#include "func/func.h"

void AddSlash(char* field, std::int16_t width) {
  if (width <= 0) return;
  const auto end = static_cast<int>(strnlen(field, static_cast<std::size_t>(width)));
  for (int n = end; n < width; ++n) field[n] = ' ';
  for (int n = end - 1; n >= 0; --n) {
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
  field[0] = '\0';
}
