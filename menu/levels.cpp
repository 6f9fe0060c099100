// The sub-directory levels of a side, asked one at a time. The from side
// (sub_dir on row 7) and the to side (sub_sub_dir on row 11) run the one
// loop; what a side does at its ends stays with its step.
#include <cstring>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"

namespace {

constexpr std::int16_t kFromRow = 7;
constexpr std::int16_t kToRow = 11;

// The source argument the from path makes fits the executor's field.
bool SourceFits(const char* path) {
  char scratch[sizeof parm_2];
  return ComposeSource(path, scratch, sizeof scratch);
}

bool TargetFits(const char* dir, const char* chain) {
  char scratch[sizeof parm_3];
  return ComposeTarget(dir, chain, scratch, sizeof scratch);
}

// The same for a whole path on the to side: its drive and what lies below.
bool TargetPathFits(const char* path) {
  const char* below = path[0] != '\0' && path[1] == ':' ? path + 2 : path;
  if (*below == '\\') ++below;
  return TargetFits(below, "");
}

} // namespace

void SideInpDir(char* field, std::int16_t row, const char* prompt, bool from_side) {
  // A directory made on the from side is on the drive in memory: noted apart.
  const std::int16_t made = dir_change;
  dir_change = 0;
  // A path too long for the command is refused in the field, before the
  // field can offer to create it.
  dir_path_fits = from_side ? SourceFits : TargetPathFits;
  InpDir(field, 12, 13, 56, 0, row, 30, prompt, &k);
  dir_path_fits = nullptr;
  if (from_side && dir_change == 1) from_dir_change = 1;
  if (made == 1) dir_change = 1;
}

LevelsEnd AskLevels(bool from_side) {
  const std::int16_t row = from_side ? kFromRow : kToRow;
  char* field = from_side ? sub_dir : sub_sub_dir;
  bool offer = true;
  for (;;) {
    if (offer) {
      TakeLevel(s, field);
      ShowValue(row, field, tclr);
    }
    offer = true;

    char before[sizeof work_str];
    CopyText(before, sizeof before, work_str);
    if (pgdn != 81) {
      SideInpDir(field, row, "Enter Sub Directory or ESC", from_side);
      ClearMessageRows();
      if (ilen == 0 && l == 0) {
        EraseValue(row, 30);
        StrBlank(field, 1, 50);
        pgdn = 0;
        return LevelsEnd::kEscape;
      }
    }
    if (BlankText(field, 50)) return LevelsEnd::kComplete;

    // The from side keeps its whole path in dir_path; the to side's is the
    // to-directory and the chain.
    char path[sizeof dir_path];
    char chain[sizeof exec_dir];
    CopyText(path, sizeof path, dir_path);
    CopyText(chain, sizeof chain, exec_dir);
    const bool fits = JoinLevel(chain, field) &&
                      (from_side ? JoinLevel(path, field) && SourceFits(path) : TargetFits(to_search_dir, chain));
    if (!fits) {
      // Taken with PGDN, unasked: refused here and asked again, the path as
      // it was and the level in the field for the user to change.
      char shown[sizeof parm_3 + 52];
      if (from_side) {
        CopyText(shown, sizeof shown, dir_path);
      } else {
        DriveRoot(shown, to_dr_spec);
        JoinLevel(shown, to_search_dir);
        JoinLevel(shown, exec_dir);
      }
      JoinLevel(shown, field);
      RefusePath(shown);
      CopyText(work_str, sizeof work_str, before);
      if (work_str[0] != '\0') ChangeDrive(drive_no, work_str);
      RefreshCurDir();
      pgdn = 0;
      offer = false;
      continue;
    }
    if (from_side) CopyText(dir_path, sizeof dir_path, path);
    CopyText(exec_dir, sizeof exec_dir, chain);
    TrimWorkStr();
    RefreshCurDir();
    EraseValue(row, 30);

    s = NextLevel(s);
    // The picked path's levels run out: the from side ends by itself.
    if (from_side && PickKept() && LevelBlank(s)) return LevelsEnd::kComplete;
  }
}
