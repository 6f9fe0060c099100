// GetDTA: the entry DOS left in the disk transfer area, joined to the path of
// the directory searched, into row n of the table and row to_row of the next
// level.
#include <cstring>

#include "func/func.h"

void GetDTA(std::int16_t n, std::int16_t from_row, std::int16_t to_row) {
  if (n < 0 || n > 190 || from_row < 0 || from_row > 74 || to_row < 0 || to_row > 74) return;
  char* row = filepath[n];
  std::size_t len = strnlen(dir[from_row], 50);
  while (len > 0 && dir[from_row][len - 1] == ' ') --len;
  std::memcpy(row, dir[from_row], len);
  if (len > 3 && len < 50) row[len++] = '\\';
  // The name: up to its terminator or a blank, 13 positions at most, and never
  // past the row's 50 characters.
  const std::uint8_t* name = ptr + 30;
  for (int i = 0; i < 13 && len < 50; ++i) {
    if (name[i] == '\0' || name[i] == ' ') break;
    row[len++] = static_cast<char>(name[i]);
  }
  row[len] = '\0';
  std::memcpy(dir_sub[to_row], row, len + 1);
}
