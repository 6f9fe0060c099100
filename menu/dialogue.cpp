// The parameter dialogue: leads the user through the fields the code needs and
// leaves the answers in the form's buffers for the launch. This file holds the
// run of the steps, their shared helpers, the picker and the from-drive.
#include <cstring>
#include <span>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

// Runs the dialogue as a state machine: ParameterDialogue calls the function for the current Step,
// and the value it returns selects the next one until kLaunch or kPrompt ends the loop. The
// answers travel in globals such as drive_no, dir_path, exec_dir, pgdn and the level list sep_dir,
// so a step depends on what earlier ones left there. Texts are blank-padded for editing and
// zero-terminated for joining; StrBlank, TrimText and CopyText move between the two forms. The
// output limit lchr is shared too, and is put back from lchr_sv after a wider write.
std::int16_t from_dir_change = 0;

namespace {

constexpr std::int16_t kValueCol = 30;
// Row 7 and row 11 may show a chain of levels up to the legend at column 63.
constexpr std::int16_t kChainCells = 32;

const char kBlanks[] = "                                                  "; // 50

} // namespace

// ---------------------------------------------------------------- helpers

void ClearMessageRows() {
  ClrArea(12, 13, bclr, 54);
  ClrArea(13, 13, bclr, 54);
}

void ShowValue(std::int16_t row, const char* text, std::int16_t colour) {
  // The value takes its columns whole: what a longer one left there goes.
  EraseValue(row, static_cast<std::int16_t>(lchr + 1));
  qx::video::set_text_position(row, kValueCol);
  writString(text, colour, page);
}

void EraseValue(std::int16_t row, std::int16_t cells) {
  qx::video::set_text_position(row, kValueCol);
  // WrtStrVarLen takes an inclusive last index, so 30 cells become 29. An index of 0 writes
  // nothing and the text ends after 50 blanks, so cells must lie between 2 and 50.
  WrtStrVarLen(kBlanks, bclr, page, static_cast<std::int16_t>(cells - 1));
}

void ShowChain(std::int16_t row, const char* chain) {
  EraseChain(row);
  // writString cuts at lchr + 1 characters, so 31 lets 32 through. ShowValue also sizes its erase
  // by lchr, which is why the form's limit must return afterwards.
  lchr = kChainCells - 1;
  qx::video::set_text_position(row, kValueCol);
  writString(chain, tclr, page);
  lchr = lchr_sv;
}

void EraseChain(std::int16_t row) { EraseValue(row, kChainCells); }

void RefreshCurDir() {
  StrBlank(path_hold, 1, 50);
  // On failure the buffer is blanked again, so nothing the call may have left in it reaches the
  // screen.
  if (qx::dos::get_current_directory(drive_no, std::span<char>(path_hold, 51)) != 0) StrBlank(path_hold, 1, 50);
  lchr = 39;
  CurDirPrint(path_hold, 15, 22);
  lchr = lchr_sv;
}

void TrimText(char* text, std::size_t width) {
  std::size_t n = strnlen(text, width);
  while (n > 0 && text[n - 1] == ' ') --n;
  // n can equal width, so the buffer needs width + 1 bytes; TrimWorkStr passes one less than its
  // array size for this reason.
  text[n] = '\0';
}

void TrimWorkStr() { TrimText(work_str, sizeof work_str - 1); }

// An empty text counts as blank, and nothing after a zero byte is looked at.
bool BlankText(const char* text, std::size_t width) {
  for (std::size_t i = 0; i < width && text[i] != '\0'; ++i)
    if (text[i] != ' ') return false;
  return true;
}

void CopyText(char* text, std::size_t room, const char* source) {
  // room must be at least 1, since room - 1 is unsigned and would wrap at 0.
  const std::size_t n = strnlen(source, room - 1);
  std::memmove(text, source, n);
  text[n] = '\0';
}

void DriveInMemory(char* field) {
  // Drive numbers start at 1 and the letter table at 0; a number outside 1 to 26 falls back to
  // index 2.
  const int i = cur_drv_no >= 1 && cur_drv_no <= 26 ? cur_drv_no - 1 : 2;
  field[0] = drive_letters[i];
  field[1] = ':';
  field[2] = '\0';
}

void DriveRoot(char* path, const char* drive) {
  path[0] = drive[0];
  path[1] = ':';
  path[2] = '\\';
  path[3] = '\0';
}

bool JoinLevel(char* path, std::size_t room, const char* text) {
  std::size_t tn = strnlen(text, 50);
  while (tn > 0 && text[tn - 1] == ' ') --tn;
  if (tn == 0) return true;
  std::size_t pn = strnlen(path, room);
  if (pn == room) return false;
  // A root's own backslash is the separator: C:\ and BIN give C:\BIN.
  const bool sep = pn > 0 && path[pn - 1] != '\\';
  // For C:\DOS and BIN this is 6 + 1 + 3 = 10, which needs 11 bytes with the terminator. The size
  // is settled before the first byte is written, so a refusal leaves the path as it was.
  const std::size_t len = pn + (sep ? 1 : 0) + tn;
  if (len + 1 > room) return false;
  if (sep) path[pn++] = '\\';
  std::memcpy(path + pn, text, tn);
  path[len] = '\0';
  return true;
}

void BlankLevels() {
  for (std::int16_t i = 0; i < kLevels; ++i) StrBlank(sep_dir[i], 1, 50);
}

void SplitPath(const char* path, char* drive, char* dir_out, char* rest) {
  // DriveDirSub leaves the last slot alone; a name handed on there from an
  // earlier path must not be offered below this one.
  BlankLevels();
  DriveDirSub(path, drive, dir_out, rest, 50, 50);
}

// An index outside the list counts as blank.
bool LevelBlank(std::int16_t at) { return at < 0 || at >= kLevels || BlankText(sep_dir[at], 50); }

void TakeLevel(std::int16_t at, char* field) {
  StrBlank(field, 1, 50);
  if (LevelBlank(at)) {
    if (at >= 0 && at < kLevels) StrBlank(sep_dir[at], 1, 50);
    return;
  }
  char slot[51];
  // The slot is blanked below before its remaining names are stored again, so the work is done on
  // a copy.
  CopyText(slot, sizeof slot, sep_dir[at]);
  TrimText(slot, 50);
  StrBlank(sep_dir[at], 1, 50);

  const char* cut = std::strchr(slot, '\\');
  const std::size_t first = cut == nullptr ? std::strlen(slot) : static_cast<std::size_t>(cut - slot);
  std::memcpy(field, slot, first);
  if (cut == nullptr || cut[1] == '\0') return;
  // With BIN\TOOLS\X in slot 2, the field gets BIN and TOOLS\X moves to slot 3 if that is blank.
  // Otherwise it returns to slot 2, so no name already waiting in slot 3 is overwritten.
  char* next = at + 1 < kLevels && LevelBlank(static_cast<std::int16_t>(at + 1)) ? sep_dir[at + 1] : sep_dir[at];
  CopyText(next, 51, cut + 1);
}

std::int16_t NextLevel(std::int16_t at) {
  // After TakeLevel a slot is still filled only when names were put back into it, so the same
  // index is offered again. Otherwise the index moves on, stopping at kLevels.
  if (at >= 0 && at < kLevels && !LevelBlank(at)) return at;
  return at < kLevels ? static_cast<std::int16_t>(at + 1) : kLevels;
}

bool PickKept() {
  if (BlankText(save_dir, 50)) return false;
  char picked[52];
  char entered[52];
  // Both sides are trimmed in copies, so a padded and a terminated form of the same name compare
  // equal and the globals keep their padding.
  CopyText(picked, sizeof picked, save_dir);
  CopyText(entered, sizeof entered, search_dir);
  TrimText(picked, 50);
  TrimText(entered, 50);
  return std::strcmp(picked, entered) == 0;
}

void RefusePath(const char* path) {
  ClearMessageRows();
  char shown[71];
  CopyText(shown, sizeof shown, path);
  InpMes(12, 0, shown);
  InpMes(13, 0, "Path Too Long For The Command - Press A Key");
  WaitKeyOrButton(nullptr);
  ClearMessageRows();
}

void ScanDriveTree(std::int16_t drive) {
  std::memset(drv_path, ' ', sizeof drv_path);
  drv_path[0] = drive_letters[drive >= 1 && drive <= 26 ? drive - 1 : 2];
  // The letter plus these five characters fill indexes 0 to 5, so the terminator belongs at 6.
  std::memcpy(drv_path + 1, ":\\*.*", 5);
  drv_path[6] = '\0';
  ResetEnv(0, 29);
  SetDosPath(drv_path);
}

// ---------------------------------------------------------------- the run

bool ParameterDialogue() {
  from_dir_change = 0;
  Step step = Step::kPicker;
  for (;;) {
    switch (step) {
      case Step::kPicker: step = StepPicker(); break;
      case Step::kFromDrive: step = StepFromDrive(); break;
      case Step::kFromDir: step = StepFromDir(); break;
      case Step::kFromLevels: step = StepFromLevels(); break;
      case Step::kFromEnd: step = StepFromEnd(); break;
      case Step::kSubDirsQuestion: step = StepSubDirsQuestion(); break;
      case Step::kToDrive: step = StepToDrive(); break;
      case Step::kToDefaults: step = StepToDefaults(); break;
      case Step::kToDir: step = StepToDir(); break;
      case Step::kToLevels: step = StepToLevels(); break;
      case Step::kLaunch: return true;
      case Step::kPrompt: return false;
    }
  }
}

// ---------------------------------------------------------------- the start and the picker

Step StepPicker() {
  // Kept in a local because dos_func_code[0] is overwritten with '9' while the picker runs.
  const char code = Code();
  sub_switch = 0;
  pgdn = 0;
  // Each dialogue composes its own chains: none is left from an earlier one.
  from_sub_sav[0] = '\0';
  to_sub_sav[0] = '\0';
  BlankLevels();

  if (code == '4') {
    std::memcpy(dr_spec, "A:", 3);
    std::memcpy(to_dr_spec, "A:", 3);
    ShowValue(5, dr_spec, tclr);
    ShowValue(9, to_dr_spec, tclr);
    return Step::kFromDrive;
  }
  if (code == '7') {
    DriveInMemory(dr_spec);
    return Step::kFromDrive;
  }
  if (code == '1') {
    std::memcpy(dr_spec, "A:", 3);
    DriveInMemory(to_dr_spec);
  } else {
    DriveInMemory(dr_spec);
    std::memcpy(to_dr_spec, "A:", 3);
  }
  ShowValue(5, dr_spec, tclr);
  ShowValue(9, to_dr_spec, tclr);

  // The picker runs under code 9, the code being kept aside meanwhile.
  dos_func_code_sav[0] = code;
  dos_func_code_sav[1] = '\0';
  dos_func_code[0] = '9';
  EnvShowBuild();
  env_page_num = 0;
  ShowDir();
  cl = 4;
  rw = 17;
  ShowItemSelect(17, 27, 4, 0, 50, &env_page_num, &rw, &cl);
  // Restored before any return below, since the later steps branch on Code().
  dos_func_code[0] = dos_func_code_sav[0];
  exec_dir[0] = '\0';

  // Without a choice, the default drives set above stand and the from-drive is asked.
  if (ilen != 1) return Step::kFromDrive;

  EraseValue(6, 30);
  EraseValue(7, 30);
  // List rows start at screen row 17: env_page_num 10 with rw 19 gives entry 12.
  const int chosen = env_page_num + rw - 17;
  if (chosen < 0 || chosen >= kListRows) return Step::kFromDrive;
  CopyText(exec_dir, sizeof exec_dir, showarr[chosen]);
  TrimText(exec_dir, 50);
  SplitPath(exec_dir, dr_spec, search_dir, sub_dir);
  // PickKept later compares search_dir with this copy to see whether the user changed the picked
  // directory.
  CopyText(save_dir, sizeof save_dir, search_dir);

  if (code == '1') {
    // The chosen directory is where the restore goes.
    CopyText(to_search_dir, sizeof to_search_dir, search_dir);
    // SplitPath has just put the chosen path's drive into dr_spec, but here that path belongs to
    // the to side, so both drives are set again.
    std::memcpy(dr_spec, "A:", 3);
    DriveInMemory(to_dr_spec);
    ShowValue(5, dr_spec, tclr);
    ShowValue(9, to_dr_spec, tclr);
    ShowValue(10, to_search_dir, tclr);
    ShowValue(11, sub_dir, tclr);
    show_num = 0;
    return Step::kFromDrive;
  }

  ShowValue(5, dr_spec, tclr);
  ShowValue(6, search_dir, tclr);
  ShowValue(7, sub_dir, tclr);
  env_page_num = kListRows;
  // This route skips StepFromDrive, so the drive text, drive number and byte count that step would
  // prepare are set here.
  CopyText(work_str, sizeof work_str, dr_spec);
  CopyText(dir_path, sizeof dir_path, dr_spec);
  bytes_to_copy = 0;
  drive_no = cur_drv_no;
  qx::dos::set_default_drive(drive_no);
  from_drive = drive_no;
  return Step::kFromDir;
}

// ---------------------------------------------------------------- the from-drive

Step StepFromDrive() {
  const char code = Code();
  pgdn = 0;
  from_copy_bytes = 0;
  to_copy_bytes = 0;
  env_page_num = kListRows;
  work_str[0] = '\0';
  dir_path[0] = '\0';

  InpDrive(dr_spec, 12, 13, 56, 0, 5, 30, "Enter From Drive Spec., Such As C:, PGDN or ESC");
  ClearMessageRows();
  // StrAll leaves both at 0 on ESC, whereas an accepted empty field gives l = 1; testing ilen
  // alone would confuse the two.
  if (ilen == 0 && l == 0) return Step::kPrompt;
  // The closing key is kept because StepFromDir skips its own field when it is 81, the PgDn scan
  // code.
  pgdn = ch;

  if (code == '4') {
    CopyText(to_dr_spec, sizeof to_dr_spec, dr_spec);
    ShowValue(9, to_dr_spec, tclr);
    return Step::kToDrive;
  }

  if (code != '1' && code != '7' && drive_no != cur_drv_no) {
    // Another drive: its tree goes into memory and the dialogue starts
    // again with it in the picker.
    dos_func_code_sav[0] = code;
    ScanDriveTree(drive_no);
    // This makes the drive test above fail on the next pass, unless yet another drive is entered,
    // and makes DriveInMemory propose the new drive.
    cur_drv_no = drive_no;
    ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
    SetDosEnv();
    qx::dos::set_default_drive(drive_no);
    ClrArea(29, 19, bclr, 45);
    StrBlank(search_dir, 1, 50);
    dos_func_code[0] = dos_func_code_sav[0];
    return Step::kPicker;
  }

  if (drive_no == 1 || drive_no == 2) {
    StrBlank(search_dir, 1, 50);
    ShowValue(6, search_dir, tclr);
  }
  bytes_to_copy = 0;
  // dir_path was emptied above, so the join adds no backslash and gives the drive alone.
  JoinLevel(dir_path, dr_spec);
  from_drive = drive_no;

  if (code == '7') return Step::kLaunch;
  if (code == '1') {
    s = 0;
    return Step::kSubDirsQuestion;
  }
  return Step::kFromDir;
}
