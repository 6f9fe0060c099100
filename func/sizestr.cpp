// SizeStr: a byte count right-justified in width characters with fill. A
// count too wide for the field is shown in whole K, M, G ... (1,024-based,
// rounded up, so never less than the count); nothing is written past the field.
#include <charconv>
#include <cstring>

#include "func/func.h"

void SizeStr(std::uint64_t value, char* text, std::int16_t width, char fill) {
  if (width < 1) {
    if (width == 0) text[0] = '\0';
    return;
  }
  const auto w = static_cast<std::size_t>(width);
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  std::size_t n = static_cast<std::size_t>(res.ptr - digits);
  if (n > w) {
    // Whole units, rounded up, and the unit's letter: the text never shows
    // less than the count.
    const char units[] = "KMGTPE";
    std::uint64_t v = value;
    int u = -1;
    do {
      v = v / 1024 + (v % 1024 != 0 ? 1 : 0);
      ++u;
      res = std::to_chars(digits, digits + sizeof digits, v);
      n = static_cast<std::size_t>(res.ptr - digits);
    } while (n + 1 > w && u < 5);
    if (n + 1 > w) {
      // Not even in the largest unit: the field is too narrow for any form.
      std::memset(text, '*', w);
      text[w] = '\0';
      return;
    }
    digits[n++] = units[u];
  }
  std::memcpy(text, digits, n);
  text[n] = '\0';
  BumpChar(text, width, fill);
}
