// StrCompHL: the path order of the file list. Letters compare without regard
// to case, a backslash (or semicolon) sorts before every other character, and
// a blank end sorts low, so a directory's own files and sub-directories come
// before a sibling whose name continues the directory's name.
#include "func/func.h"

namespace {

std::int16_t ByCode(char x, char y) {
  const auto sx = static_cast<signed char>(x);
  const auto sy = static_cast<signed char>(y);
  return sx > sy ? 1 : -1;
}

} // namespace

void StrCompHL(const char* a, const char* b, std::int16_t a_first, std::int16_t a_last, std::int16_t b_first) {
  int j = b_first - 1;
  for (int i = a_first - 1;; ++i, ++j) {
    if (i > a_last - 1) {
      comp_HL_result = 0;
      return;
    }
    const char x = a[i];
    const char y = b[j];
    if (x == ' ' && y == ' ') {
      comp_HL_result = 0;
      return;
    }
    if (y == ' ' || y == ';') {
      comp_HL_result = 1;
      return;
    }
    if (x == y) continue;
    std::int16_t px = -1;
    std::int16_t py = -1;
    if (DosChk(x, &px) >= 0 || DosChk(y, &py) >= 0) {
      if (x == ';' || x == '\\') comp_HL_result = -1;
      else if (y == ';' || y == '\\') comp_HL_result = 1;
      else comp_HL_result = ByCode(x, y);
      return;
    }
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    if (CharDec(x, &cx) != 0 && CharDec(y, &cy) != 0) {
      const char ux = ToUpCase(nullptr, x, 1);
      const char uy = ToUpCase(nullptr, y, 1);
      if (ux == uy) continue;
      comp_HL_result = ux > uy ? 1 : -1;
      return;
    }
    comp_HL_result = ByCode(x, y);
    return;
  }
}
