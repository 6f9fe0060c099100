// ArrInsert: puts an entry into the file list in path order. An entry equal to
// one already there goes in front of it; both stay. The rows below move down
// with their size texts. The caller counts the entry.
#include <cstring>

#include "func/func.h"

namespace {

// The rows before the last hold entries; the last is the overflow entry and never moves.
constexpr int kEntries = kListRows - 1;

void MoveRow(int from, int to) {
  std::memcpy(showarr[to], showarr[from], sizeof showarr[to]);
  std::memcpy(showsize[to], showsize[from], sizeof showsize[to]);
  showsize_bytes[to] = showsize_bytes[from];
}

} // namespace

void ArrInsert(const char* entry, std::int16_t width, std::int16_t* count) {
  if (width < 1) return;
  if (width > 50) width = 50;
  int filled = *count;
  if (filled < 0) filled = 0;
  // A full list lets its last row go rather than write over the overflow entry.
  if (filled > kEntries) filled = kEntries;

  // Its place is in front of the first row it does not sort after. A search
  // finds files in path order, so that place is looked for from the end: in
  // a list kept sorted, the same place, without comparing every row.
  comp_HL_result = 1;
  int at = filled;
  while (at > 0) {
    StrCompHL(entry, showarr[at - 1], 1, width, 1);
    if (comp_HL_result > 0) break;
    --at;
  }
  if (at >= kEntries) return; // past a full list: nowhere to go
  const int last = filled < kEntries ? filled - 1 : kEntries - 2;
  for (int r = last; r >= at; --r) MoveRow(r, r + 1);

  std::memcpy(showarr[at], entry, static_cast<std::size_t>(width));
  for (int c = width; c < 50; ++c) showarr[at][c] = ' ';
  showarr[at][50] = '\0';
  FileShow(static_cast<std::int16_t>(at));
}
