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
#include <vector>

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
  scan_left_table = scan_left_level = scan_left_long = 0;
  scan_left_below = 0;
  show_num = 0;

  const char* letter = static_cast<const char*>(std::memchr(drive_letters, spath[0], 26));
  if (spath[0] == '\0' || letter == nullptr) return; // no drive to scan
  qx::dos::set_default_drive(static_cast<int>(letter - drive_letters) + 1);

  std::strcpy(filepath[0], spath);
  std::strcpy(dir[0], spath);
  SetDTA(99);

  // Level by level through the layer's walk (each directory once, however
  // many links lead to it): a directory with other attribute bits, or one
  // the table or its level cannot take, is left out with its subtree.
  int next = 1;
  std::vector<int> found; // rows taken per level
  qx::dos::WalkOptions by_level;
  by_level.by_level = true;
  by_level.dirs_only = true; // the table holds directories: no file is looked at
  qx::dos::walk_tree(spath, by_level, [&](qx::dos::WalkDir& d) {
    if (d.depth == 0) return true;
    // Its attributes as its parent's listing gave them: no second look.
    if (d.attr != 0x10) {
      d.subdirs.clear();
      return true;
    }
    if (found.size() < static_cast<std::size_t>(d.depth)) found.resize(static_cast<std::size_t>(d.depth));
    int& level = found[static_cast<std::size_t>(d.depth) - 1];
    if (next >= kTableRows || level >= kLevelRows || d.path.size() > kPathChars) {
      scan_truncated = 1;
      if (d.path.size() > kPathChars) ++scan_left_long;
      else if (next >= kTableRows) ++scan_left_table;
      else ++scan_left_level;
      if (!d.subdirs.empty()) scan_left_below = 1;
      d.subdirs.clear();
      return true;
    }
    std::memcpy(filepath[next], d.path.c_str(), d.path.size() + 1);
    ++next;
    ++level;
    return true;
  });
  show_num = static_cast<std::int16_t>(next);

  qx::dos::set_default_drive(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  if (qx::dos::get_current_directory(old_drive, std::span<char>(cur_dir, 50)) != 0) cur_dir[0] = '\0';
  cur_dir[50] = '\0';

  // With a trailing backslash on every path the byte order puts each directory
  // right before its subtree. The filler rows would sort behind every path
  // (a drive letter is below '{'): they stay where they are.
  for (int r = 0; r < show_num; ++r) AddSlash(filepath[r], 51);
  std::qsort(filepath, static_cast<std::size_t>(show_num), sizeof filepath[0], SortRet);
  for (int r = 0; r < show_num; ++r) {
    UnSlash(filepath[r], 51);
    filepath[r][kPathChars] = '\0';
  }
}

std::string ScanLeftOutText() {
  if (!scan_truncated) return {};
  // Only the table full: its own words are true.
  if (scan_left_table && !scan_left_level && !scan_left_long) return too_many_dirs;
  const long n = static_cast<long>(scan_left_table) + scan_left_level + scan_left_long;
  std::string why;
  if (scan_left_level && !scan_left_table && !scan_left_long) why = "Over 74 On One Level";
  else if (scan_left_long && !scan_left_table && !scan_left_level) why = "Paths Over 50 Characters";
  else why = "Too Many Directories";
  std::string text = why + " - " + std::to_string(n) + (n == 1 ? " Directory" : " Directories") + " Not Listed";
  if (scan_left_below) text += ", Nor Those Below Them";
  return text;
}
