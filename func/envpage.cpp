// EnvPage: clears the list area and shows the page that env_down asks for:
// 0 the next one (the first from the top state, kListRows - 1 or more), negative the
// previous one, positive the same one again. Past either end it wraps.
#include <cstring>

#include "func/func.h"

namespace {

// Blank or of length 0: an entry that is not there.
bool Empty(const char* entry) {
  const std::size_t n = strnlen(entry, 50);
  for (std::size_t i = 0; i < n; ++i)
    if (entry[i] != ' ') return false;
  return true;
}

} // namespace

void EnvPage(std::int16_t first_row, std::int16_t last_row, std::int16_t col1, std::int16_t col2, std::int16_t width) {
  SetArea(18, 245, 621, 443, bclr);

  int step = col2 > 0 ? env_page : env_page / 2;
  if (step < 1) step = 1;
  if (step > kListRows) step = kListRows;
  int last = show_num;
  if (last > kListRows - 1) last = kListRows - 1;

  int n = env_page_num;
  if (env_down == 0) {
    n = n >= kListRows - 1 ? 0 : n + step;
  } else if (env_down < 0) {
    if (n < 0) n = 0;
    if (n - step >= 0) {
      n -= step;
    } else if (n > 0) {
      // A page that begins less than a step from the top (after a letter
      // jump) goes back to the first page; only the first page wraps round.
      n = 0;
    } else {
      n = last - step + 1;
      if (n < 0) n = 0;
    }
  }
  if (n < 0 || n >= kListRows - 1 || n > last || Empty(showarr[n])) n = 0;
  env_page_num = static_cast<std::int16_t>(n);

  EnvPrint(first_row, last_row, col1, col2, width, env_page_num);
  env_down = 0;
}
