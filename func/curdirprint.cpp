// CurDirPrint: shows a directory path in its one-line field of lchr
// positions: the field is blanked first, then the path written in the
// highlight colour.
#include "func/func.h"
#include "platform/video/vga.h"

void CurDirPrint(const char* text, std::int16_t row, std::int16_t col) {
  char blanks[131];
  int n = lchr;
  if (n < 0) n = 0;
  if (n > 130) n = 130;
  for (int i = 0; i < n; ++i) blanks[i] = ' ';
  blanks[n] = '\0';

  qx::video::set_text_position(row, col);
  writString(blanks, bclr, page);
  // The writer shows up to lchr + 1 characters; the path keeps to the lchr
  // positions that were blanked, so a long one never runs into what follows
  // the field (the form's label at column 61).
  const std::int16_t saved = lchr;
  lchr = static_cast<std::int16_t>(n - 1);
  qx::video::set_text_position(row, col);
  writString(text, htclr, page);
  lchr = saved;
}
