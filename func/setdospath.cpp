// SetDosPath: builds the directory table of a drive, level by level, and sorts
// it so that every directory is followed by its whole subtree.
//
// The table holds the start directory and 190 below it, a level list 74, a
// path 50 characters: what does not fit is left out, never written past a
// table, and scan_truncated set. Telling the user is for the caller that
// shows the table; to the executor, which shows none, it means nothing.
#include <cstdlib>
#include <cstring>
#include <span>

#include "func/func.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kTableRows = 191;
constexpr int kLevelRows = 74;
constexpr int kPathChars = 50;

void BlankLevel(char (*rows)[51]) {
  for (int r = 0; r < kLevelRows; ++r) StrBlank(rows[r], 1, kPathChars);
}

} // namespace

void SetDosPath(const char* start) {
  char spath[4] = {};
  for (int i = 0; i < 3 && start[i] != '\0'; ++i) spath[i] = start[i];
  for (int i = 2; i >= 0 && (spath[i] == ' ' || spath[i] == '\0'); --i) spath[i] = '\0';

  for (int r = 0; r < kTableRows; ++r) {
    std::memset(filepath[r], '{', kPathChars);
    filepath[r][kPathChars] = '\0';
  }
  BlankLevel(dir);
  scan_truncated = 0;
  show_num = 0;

  const char* letter = static_cast<const char*>(std::memchr(drive_letters, spath[0], 26));
  if (spath[0] == '\0' || letter == nullptr) return; // no drive to scan
  qx::dos::set_default_drive(static_cast<int>(letter - drive_letters) + 1);
  qx::dos::change_directory(spath);

  std::strcpy(filepath[0], spath);
  std::strcpy(dir[0], spath);
  int next = 1;
  int level = 1;
  SetDTA(99);
  BlankLevel(dir_sub);

  for (;;) {
    const int mark = next;
    int found = 0;
    for (int row = 0; row < level; ++row) {
      if (qx::dos::change_directory(dir[row]) != 0) continue; // left out, with its subtree
      const std::size_t len = std::strlen(dir[row]);
      SetDTA(len == 3 ? 99 : static_cast<std::int16_t>(row));
      for (int rc = qx::dos::find_first(search_ptr, 0x10); rc == 0; rc = qx::dos::find_next()) {
        const char* name = reinterpret_cast<const char*>(ptr + 30);
        if (ptr[21] != 0x10 || name[0] == '.') continue;
        // The entry's path: the directory, a backslash below a root, the name.
        const std::size_t path_len = len + (len > 3 ? 1 : 0) + strnlen(name, 13);
        if (next >= kTableRows || found >= kLevelRows || path_len > kPathChars) {
          scan_truncated = 1;
          continue;
        }
        GetDTA(static_cast<std::int16_t>(next), static_cast<std::int16_t>(row), static_cast<std::int16_t>(found));
        ++next;
        ++found;
      }
    }
    if (next == mark) break;
    BlankLevel(dir);
    for (int r = 0; r < found; ++r) std::memcpy(dir[r], dir_sub[r], sizeof dir[r]);
    level = found;
    BlankLevel(dir_sub);
  }
  show_num = static_cast<std::int16_t>(next);

  qx::dos::set_default_drive(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  if (qx::dos::get_current_directory(old_drive, std::span<char>(cur_dir, 50)) != 0) cur_dir[0] = '\0';
  cur_dir[50] = '\0';

  // With a trailing backslash on every path the byte order puts each directory
  // right before its subtree; the filler rows sort behind the used ones.
  for (int r = 0; r < show_num; ++r) AddSlash(filepath[r], 51);
  std::qsort(filepath, kTableRows, sizeof filepath[0], SortRet);
  for (int r = 0; r < show_num; ++r) {
    UnSlash(filepath[r], 51);
    filepath[r][kPathChars] = '\0';
  }
}
