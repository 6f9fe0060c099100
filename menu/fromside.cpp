// The from side of the dialogue: the from-directory, its levels one at a
// time, the end of the side and the sub-directories question.
#include <cstring>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"
#include "platform/input/keyboard.h"

namespace {

// The source argument the from path makes fits the executor's field.
bool SourceFits(const char* path) {
  char scratch[sizeof parm_2];
  return ComposeSource(path, scratch, sizeof scratch);
}

// InpDir on the from side, noting a directory it creates there.
void FromInpDir(char* field, std::int16_t row, const char* prompt) {
  const std::int16_t made = dir_change;
  dir_change = 0;
  InpDir(field, 12, 13, 56, 0, row, 30, prompt, &k);
  if (dir_change == 1) from_dir_change = 1;
  if (made == 1) dir_change = 1;
}

} // namespace

// ---------------------------------------------------------------- the from-directory

Step StepFromDir() {
  if (pgdn != 81) {
    FromInpDir(search_dir, 6, "Enter From Directory, PGDN or ESC");
    ClearMessageRows();
    if (ilen == 0 && l == 0) {
      CopyText(search_dir, sizeof search_dir, save_dir);
      ShowValue(6, search_dir, tclr);
      CopyText(work_str, sizeof work_str, dr_spec);
      CopyText(dir_path, sizeof dir_path, dr_spec);
      return Step::kFromDrive;
    }
    pgdn = ch;
  }
  if (!BlankText(search_dir, 50)) {
    // A typed name holds at most 30 positions and a picked one at most 47:
    // with the drive it always fits.
    JoinLevel(dir_path, search_dir);
    if (!PickKept()) {
      // Another directory than the picked one: its levels are not offered.
      StrBlank(sub_dir, 1, 30);
      BlankLevels();
      EraseValue(7, 30);
    }
  }
  s = 0;
  TrimWorkStr();
  RefreshCurDir();
  exec_dir[0] = '\0';
  return Step::kFromLevels;
}

// ---------------------------------------------------------------- the from levels

Step StepFromLevels() {
  bool offer = true;
  for (;;) {
    if (offer) {
      TakeLevel(s, sub_dir);
      ShowValue(7, sub_dir, tclr);
    }
    offer = true;

    char before[sizeof work_str];
    CopyText(before, sizeof before, work_str);
    if (pgdn != 81) {
      FromInpDir(sub_dir, 7, "Enter Sub Directory or ESC");
      ClearMessageRows();
      if (ilen == 0 && l == 0) {
        EraseValue(7, 30);
        StrBlank(sub_dir, 1, 50);
        CopyText(work_str, sizeof work_str, dr_spec);
        CopyText(dir_path, sizeof dir_path, dr_spec);
        BlankLevels();
        StrBlank(save_dir, 1, 50);
        pgdn = 0;
        return Step::kFromDir;
      }
    }
    if (BlankText(sub_dir, 50)) return Step::kFromEnd;

    char path[sizeof dir_path];
    char chain[sizeof exec_dir];
    CopyText(path, sizeof path, dir_path);
    CopyText(chain, sizeof chain, exec_dir);
    if (!JoinLevel(path, sub_dir) || !JoinLevel(chain, sub_dir) || !SourceFits(path)) {
      // The level is refused and asked again: the path stays as it was.
      char shown[sizeof dir_path + 52];
      CopyText(shown, sizeof shown, dir_path);
      JoinLevel(shown, sub_dir);
      RefusePath(shown);
      CopyText(work_str, sizeof work_str, before);
      if (work_str[0] != '\0') ChangeDrive(drive_no, work_str);
      RefreshCurDir();
      StrBlank(sub_dir, 1, 50);
      EraseValue(7, 30);
      pgdn = 0;
      offer = false;
      continue;
    }
    CopyText(dir_path, sizeof dir_path, path);
    CopyText(exec_dir, sizeof exec_dir, chain);
    TrimWorkStr();
    RefreshCurDir();
    EraseValue(7, 30);

    s = NextLevel(s);
    // The picked path's levels run out: the side ends by itself.
    if (PickKept() && LevelBlank(s)) return Step::kFromEnd;
  }
}

// ---------------------------------------------------------------- the end of the from side

Step StepFromEnd() {
  ShowChain(7, exec_dir);
  CopyText(from_sub_sav, sizeof from_sub_sav, exec_dir);
  TrimText(from_sub_sav, 51);
  // The level list now holds the levels below the directory.
  SplitPath(dir_path, dr_spec, search_dir, sub_dir);
  TrimWorkStr();
  RefreshCurDir();

  switch (Code()) {
    case '6': return Step::kLaunch;
    case '0':
    case '1':
    case '3':
    case '5': return Step::kSubDirsQuestion;
    default: ClrArea(29, 4, bclr, 73); return Step::kToDrive;
  }
}

// ---------------------------------------------------------------- the sub-directories question

Step StepSubDirsQuestion() {
  sub_switch = 0;
  ClrArea(29, 4, bclr, 73);
  // "Y=Yes" falls on columns 56 to 60 and "N=No" on 63 to 66.
  InpMes(29, 13, "Do You Want To Include Sub Directories - ( Y=Yes  N=No )");

  for (bool asking = true; asking;) {
    MouseCursorOn();
    MouseSetPos(29, 56);
    MouseGetStatus();
    MouseCursorOff();
    if (m2 != 0) {
      // Both buttons stand for ESC, which answers nothing.
      if (m2 == 3) continue;
      const int row = m4 / 16 + 1;
      const int col = m3 / 8 + 1;
      if (row != 29) continue;
      if (col >= 56 && col <= 60) {
        sub_switch = 1;
        asking = false;
      } else if (col >= 63 && col <= 66) {
        asking = false;
      }
      continue;
    }
    int key = qx::input::read_key();
    // An extended key answers nothing, whatever its scan code.
    if (key == 0) {
      qx::input::read_key();
      continue;
    }
    if (key == 'y' || key == 'Y') {
      sub_switch = 1;
      asking = false;
    } else if (key == 'n' || key == 'N' || key < 0) {
      // Input that has ended can answer nothing else.
      asking = false;
    }
  }

  ClrArea(29, 4, bclr, 73);
  return Code() == '5' ? Step::kLaunch : Step::kToDrive;
}
