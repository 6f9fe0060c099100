// DecStr: value in decimal, right-justified in width characters with BumpChar.
#include <charconv>
#include <cstring>

#include "func/func.h"

void DecStr(std::int64_t value, char* text, std::int16_t width, char fill) {
  if (width < 0) return;
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  std::size_t n = static_cast<std::size_t>(res.ptr - digits);
  const std::size_t w = static_cast<std::size_t>(width);
  // Only the field is written: a number longer than width is cut to it, as
  // BumpChar cuts a text that is too long.
  if (n > w) n = w;
  std::memcpy(text, digits, n);
  text[n] = '\0';
  if (n != w) BumpChar(text, width, fill);
}
