// The from side of the dialogue: the from-directory, its levels one at a
// time, the end of the side and the sub-directories question.
#include <cstring>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"
#include "platform/input/keyboard.h"

// ---------------------------------------------------------------- the from-directory

Step StepFromDir() {
  if (pgdn != 81) {
    SideInpDir(search_dir, 6, "Enter From Directory, PGDN or ESC", true);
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
  if (AskLevels(true) == LevelsEnd::kComplete) return Step::kFromEnd;
  // ESC: back to the from-directory, the levels cleared.
  CopyText(work_str, sizeof work_str, dr_spec);
  CopyText(dir_path, sizeof dir_path, dr_spec);
  BlankLevels();
  StrBlank(save_dir, 1, 50);
  return Step::kFromDir;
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
