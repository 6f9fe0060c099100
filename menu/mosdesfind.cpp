// MosDesFind: the function code whose legend text lies under a mouse point,
// or a blank when the point is on none. FillFuncTable fills the table it
// searches, at start-up.
#include "func/func.h"
#include "menu/menu.h"

// Where each code's legend text stands on the form: its row, first and last
// column. Two empty entries end the table.
void FillFuncTable() {
  static const std::int16_t rows[10] = {4, 5, 6, 7, 8, 9, 10, 11, 0, 0};
  static const std::int16_t ends[10] = {72, 73, 70, 71, 74, 75, 70, 72, 0, 0};
  for (int e = 0; e < 10; ++e) {
    frow[e] = rows[e];
    fcol[e] = e < 8 ? 63 : 0;
    fend[e] = ends[e];
    fcd[e] = static_cast<std::int16_t>(e < 8 ? '0' + e : '0');
  }
}

void MosDesFind(std::int16_t y, std::int16_t x) {
  dos_func_code[0] = ' ';
  dos_func_code[1] = '\0';
  const int row = y / 16 + 1;
  const int col = x / 8 + 1;
  for (int e = 0; e < 10; ++e) {
    if (fcol[e] == 0 && frow[e] == 0) break; // end of the table
    if (frow[e] == row && fcol[e] <= col && col <= fend[e]) {
      dos_func_code[0] = static_cast<char>(fcd[e] & 0xFF);
      break;
    }
  }
}
