// StrInt: a numeric field of a text, by position, into a 16-bit value. The
// field goes through the scratch text inkey, as the other number routines do.
#include <cstring>

#include "func/func.h"

void StrInt(const char* text, std::int16_t first, std::int16_t width, std::int16_t* out) {
  inkey[0] = '\0';
  *out = 0;
  if (text == nullptr || first < 1 || width < 1) return;
  // A field that runs past the text, or past inkey, is cut where they end.
  const std::size_t len = std::strlen(text);
  const std::size_t from = static_cast<std::size_t>(first - 1);
  if (from >= len) return;
  std::size_t n = static_cast<std::size_t>(width);
  if (n > len - from) n = len - from;
  if (n > sizeof inkey - 1) n = sizeof inkey - 1;
  std::memcpy(inkey, text + from, n);
  inkey[n] = '\0';

  // Leading blanks, an optional sign, digits up to the first other character.
  std::size_t i = 0;
  while (inkey[i] == ' ' || inkey[i] == '\t') ++i;
  bool negative = false;
  if (inkey[i] == '+' || inkey[i] == '-') negative = inkey[i++] == '-';
  long value = 0;
  for (; inkey[i] >= '0' && inkey[i] <= '9'; ++i) {
    value = value * 10 + (inkey[i] - '0');
    // Held at the 16-bit bounds rather than wrapped into another number.
    if (value > 32768) value = 32768;
  }
  if (negative) value = -value;
  if (value > 32767) value = 32767;
  *out = static_cast<std::int16_t>(value);
}
