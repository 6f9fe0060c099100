// EnvPrt: one list entry in exactly width characters, in htclr. Zero bytes
// inside the entry (a trimmed text in a blank-padded row) show as blanks.
// The text must hold at least width bytes, as every row of the list does.
#include <cstring>

#include "func/func.h"
#include "platform/video/vga.h"

void EnvPrt(const char* text, std::int16_t row, std::int16_t col, std::int16_t width) {
  char work[81];
  // Nothing goes off the screen or wraps onto the next row.
  if (row < 1 || row > 30 || col < 1 || col > 80 || width <= 0) return;
  int w = width;
  if (w > 81 - col) w = 81 - col;

  std::memcpy(work, text, static_cast<std::size_t>(w));
  for (int i = 0; i < w && i < 71; ++i)
    if (work[i] == '\0') work[i] = ' ';
  work[w] = '\0';

  qx::video::set_text_position(row, col);
  WrtStrVarLen(work, htclr, page, static_cast<std::int16_t>(w - 1));
}
