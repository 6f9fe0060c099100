// ShowDir: the number of entries after "Files Found:", the size line when no
// copy total is shown, and the first page of the list.
#include <cstdint>

#include "func/func.h"
#include "platform/video/vga.h"

namespace {

// A byte count in nine characters. One that needs more digits is shown in
// larger units (K, M, G, T of 1024) rather than cut.
void SizeText(std::uint64_t value, char* text) {
  if (value <= 999999999u) {
    DecStr(static_cast<std::int64_t>(value), text, 9, static_cast<char>(blkchr));
    return;
  }
  static const char units[] = "KMGTP";
  int u = -1;
  while (value > 99999999u) {
    value /= 1024;
    ++u;
  }
  DecStr(static_cast<std::int64_t>(value), text, 8, static_cast<char>(blkchr));
  text[8] = units[u];
  text[9] = '\0';
}

void WriteAt(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour, std::int16_t last) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, last);
}

} // namespace

void ShowDir() {
  WriteAt(15, 76, "   ", bclr, 2);
  ClrArea(13, 13, bclr, 54);
  env_page_num = kListRows;
  env_down = 0;

  int count = show_num + 1;
  if (count < 0) count = 0;
  if (count > kListRows) count = kListRows;
  char num[10];
  DecStr(count, num, 3, static_cast<char>(blkchr));
  WriteAt(15, 76, num, hwin, 2);

  if (to_copy_bytes == 0) {
    ClrArea(29, 66, bclr, 10);
    WriteAt(29, 61, "Size", htclr, 3);
    SizeText(from_copy_bytes, num);
    WriteAt(29, 66, num, tclr, 8);
  }

  EnvPage(17, 27, 4, 0, 50);
  ClrArea(13, 13, bclr, 54);
}
