// The to side of the dialogue: the to-drive, the defaults that mirror the
// source for Copy and Xcopy, the to-directory and its levels.
#include <cstring>
#include <span>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"
#include "platform/dos/dos.h"

namespace {

// ESC on the to-drive: back to the from levels at level 0, the levels
// cleared and the from path made current on the from-drive.
Step BackToFromLevels() {
  s = 0;
  exec_dir[0] = '\0';
  // Row 7 shows the from side's chain, which may pass the value's 30 cells.
  EraseChain(7);
  StrBlank(sub_dir, 1, 50);
  CopyText(work_str, sizeof work_str, dr_spec);
  JoinLevel(work_str, search_dir);
  SplitPath(work_str, dr_spec, search_dir, sub_dir);
  // A blank from-directory stands for the root.
  if (BlankText(search_dir, 50)) {
    DriveRoot(dir_path, dr_spec);
  } else {
    CopyText(dir_path, sizeof dir_path, dr_spec);
    JoinLevel(dir_path, search_dir);
  }
  StrBlank(save_dir, 1, 50);

  // The fields that follow show the from-drive's directory, whatever the
  // to-drive field had made of drive_no.
  drive_no = from_drive;
  ChangeDrive(from_drive, dir_path);
  if (qx::dos::get_current_directory(from_drive, std::span<char>(dir_path, 51)) != 0)
    CopyText(dir_path, sizeof dir_path, work_str);
  lchr = 39;
  CurDirPrint(dir_path, 15, 22);
  lchr = lchr_sv;
  pgdn = 0;
  return Step::kFromLevels;
}

} // namespace

// ---------------------------------------------------------------- the to-drive

Step StepToDrive() {
  const char code = Code();
  pgdn = 0;
  work_str[0] = '\0';

  InpDrive(to_dr_spec, 12, 13, 56, 0, 9, 30, "Enter To Drive Spec., Such As A:, PGDN or ESC");
  ClearMessageRows();
  if (ilen == 0 && l == 0) {
    // The field left blank would be refused when it comes again: its
    // default stands in it meanwhile.
    if (code == '1') DriveInMemory(to_dr_spec);
    else std::memcpy(to_dr_spec, "A:", 3);
    ShowValue(9, to_dr_spec, tclr);
    // Restore and DiskCopy ask no from directory: ESC goes back to the
    // from-drive, the last field before this one that ESC can lead to.
    if (code == '1' || code == '4') return Step::kFromDrive;
    return BackToFromLevels();
  }
  pgdn = ch;
  if (code == '4') return Step::kLaunch;

  CopySizeRebuild(drive_no, &to_copy_bytes);
  bytes_to_copy = to_copy_bytes;

  TrimWorkStr();
  RefreshCurDir();
  if (code == '0') return Step::kLaunch;
  if (code == '2' || code == '3') return Step::kToDefaults;
  return Step::kToDir;
}

// ---------------------------------------------------------------- the to-side defaults

Step StepToDefaults() {
  // The target mirrors the source, except on a diskette, where it starts at the root.
  new_[0] = '\0';
  JoinLevel(new_, to_dr_spec);
  if (drive_no > 2) {
    JoinLevel(new_, search_dir);
    JoinLevel(new_, sub_dir);
  }
  SplitPath(new_, to_dr_spec, to_search_dir, sub_sub_dir);
  ShowValue(10, to_search_dir, tclr);
  ShowValue(11, sub_sub_dir, tclr);
  return Step::kToDir;
}

// ---------------------------------------------------------------- the to-directory

Step StepToDir() {
  if (pgdn != 81) {
    SideInpDir(to_search_dir, 10, "Enter To Directory, PGDN or ESC", false);
    ClearMessageRows();
    if (ilen == 0 && l == 0) return Step::kToDrive;
    pgdn = ch;
  }
  if (BlankText(to_search_dir, 50)) {
    EraseValue(10, 30);
    EraseValue(11, 30);
    StrBlank(sub_sub_dir, 1, 50);
  }
  TrimText(to_search_dir, 50);
  RefreshCurDir();
  exec_dir[0] = '\0';
  s = 0;
  return Step::kToLevels;
}

// ---------------------------------------------------------------- the to levels

Step StepToLevels() {
  if (AskLevels(false) == LevelsEnd::kEscape) return Step::kToDir;
  ShowChain(11, exec_dir);
  CopyText(to_sub_sav, sizeof to_sub_sav, exec_dir);
  TrimText(to_sub_sav, 51);
  TrimWorkStr();
  RefreshCurDir();
  return Step::kLaunch;
}
