// EnvPrint: the entries from index on, down the column at col1 and then down
// the one at col2 (col2 0: one column). Empty entries take no row.
#include <cstring>

#include "func/func.h"

void EnvPrint(std::int16_t first_row, std::int16_t last_row, std::int16_t col1, std::int16_t col2,
              std::int16_t width, std::int16_t index) {
  const std::int16_t saved = lchr;
  lchr = width;
  // A row of the table is 50 characters wide: no more of it is read.
  std::int16_t w = width;
  if (w > 50) w = 50;
  if (last_row > 30) last_row = 30;
  if (index < 0) index = 0;

  std::int16_t row = first_row;
  std::int16_t col = col1;
  for (int i = index; i < kListRows; ++i) {
    if (row > last_row) {
      if (col2 == 0 || col == col2) break;
      col = col2;
      row = first_row;
      if (row > last_row) break;
    }
    const char* entry = showarr[i];
    std::int16_t blank = 0;
    StrBlankCheck(entry, w, &blank);
    if (blank == 0 && strnlen(entry, 50) >= 3) {
      EnvPrt(entry, row, col, w);
      ++row;
    }
  }
  lchr = saved;
}
