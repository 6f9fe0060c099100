// QXMENU: the menu program's main module. It records where the user started,
// scans the drive's directory tree, sets the screen and the form up, runs the
// function-code cycle and puts everything back at the end. It owns the globals.
#define QX_DEFINE_GLOBALS
#include "func/globals.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "func/func.h"
#include "menu/menu.h"
#include "platform/cli/options.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/video/vga.h"

// The hit table of the legend (menu/mosdesfind.cpp).

namespace {

const char kNoColour[] = "No Medium Resolution Color Support\n";
const char kPrompt[] = "Enter Function Code or ESC To Terminate";

// drv_path for a drive number: "C:\*.*".
void BuildDrvPath(std::int16_t drive) {
  std::memset(drv_path, ' ', sizeof drv_path);
  drv_path[0] = drive_letters[drive - 1];
  std::memcpy(drv_path + 1, ":\\*.*", 5);
  drv_path[6] = '\0';
}

// Writes a text at a cell in a colour (bclr wipes out what stood there).
void WriteAt(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  writString(text, colour, page);
}

void ShowCurDir(const char* text) {
  lchr = 39;
  CurDirPrint(text, 15, 22);
  lchr = lchr_sv;
}

void StartUp() {
  old_drive = static_cast<std::uint16_t>(qx::dos::get_default_drive());
  FillFuncTable();
  dos_dir[0] = '\0';
  SetDosEnv();

  cur_drv_no = static_cast<std::int16_t>(old_drive);
  for (int i = 0; i < 26; ++i) {
    if (drive_letters[i] == cur_dir[0]) {
      cur_drv_no = static_cast<std::int16_t>(i + 1);
      break;
    }
  }

  // No scan notice here: the terminal is only taken over at the first screen
  // update, and showing the start-up text screen for the notice would take it
  // over (and clear it) even when the graphics mode is then refused. The scan
  // of a full table takes milliseconds.
  BuildDrvPath(cur_drv_no);
  SetDosPath(drv_path);

  cur_drv_no = static_cast<std::int16_t>(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  SetDosEnv();
  qx::dos::set_default_drive(old_drive);

  StrBlank(search_dir, 1, 50);
}

// The screen and the form from scratch; false when no colour graphics mode
// can be set.
bool ScreenSetUp() {
  SetDTA(99);
  dir_change = 0;

  // The start-up shape is read once: read again after the first set-up it
  // would be our own, and the shutdown would leave it behind.
  static bool first_set_up = true;
  if (first_set_up) oldcursor = static_cast<std::int16_t>(qx::video::cursor_shape());
  first_set_up = false;
  // Standard input has no separate text mode on this host.
  qx::video::set_cursor_shape(newcursor);

  get_err = GetVideoMode();
  if (get_err == 0 && SetBestColorGraphicsMode() == 0) return false;

  SetFactors();
  mos_sup = 'Y';
  blkchr = ' ';
  page = getPage();
  qx::video::set_text_color(7);

  lchr = lchr_sv = 28;
  bclr = 0;
  tclr = 14;
  alt_tclr = 10;
  htclr = 15;
  hwin = 11;
  border_clr = 7;

  Set_Back_Screen();

  m1 = 0;
  mouse(&m1, &m2, &m3, &m4);
  mosyn[0] = m1 != 0 ? 'Y' : 'N';
  mosyn[1] = '\0';
  if ((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 'Y') MouseInit();

  ShowCurDir(cur_dir);
  return true;
}

// Blanks the form's value fields, wiping their old values off the screen.
void ResetFields() {
  dos_func_code[0] = ' ';
  dos_func_code[1] = '\0';
  WriteAt(3, 77, dos_func_code, bclr);

  dr_spec[0] = cur_dir[0];
  dr_spec[1] = cur_dir[1];
  dr_spec[2] = '\0';
  WriteAt(5, 30, dr_spec, bclr);

  StrBlank(search_dir, 1, 50);
  WriteAt(6, 30, search_dir, bclr);
  // Its first four blanks also wipe out the count after "Files Found:".
  qx::video::set_text_position(15, 75);
  WrtStrVarLen(search_dir, bclr, page, 3);

  StrBlank(sub_dir, 1, 50);
  WriteAt(7, 30, sub_dir, bclr);
  StrBlank(to_dr_spec, 1, 2);
  WriteAt(9, 30, to_dr_spec, bclr);
  StrBlank(to_search_dir, 1, 50);
  WriteAt(10, 30, to_search_dir, bclr);
  StrBlank(sub_sub_dir, 1, 50);
  WriteAt(11, 30, sub_sub_dir, bclr);
  StrBlank(save_dir, 1, 50);
  StrBlank(searchfile, 1, 50);
}

// The function code, by a click on the legend or a key in its field.
void GetFuncCode() {
  qx::video::set_text_position(3, 77);
  if (mosyn[0] == 'Y' || mosyn[0] == 'y') {
    if (mos_sup == 'Y') {
      MouseCursorOn();
      MouseSetPos(3, 77);
      MouseCursorOff();
      MosFuncInput();
    }
    WriteAt(3, 77, dos_func_code, htclr);
  } else {
    StrAll(new_, dos_func_code, 2, 1, 3, 77, 1, 1, 1, 0, tclr, htclr, 12);
  }
}

// After the executor: a directory the dialogue created on the drive in
// memory makes its tree stale, so it is scanned again.
void AfterExecutor() {
  const char code = dos_func_code[0];
  const bool to_side = (code == '1' || code == '2' || code == '3') && dir_change == 1 && drive_no == cur_drv_no;
  if (to_side || from_dir_change == 1) {
    ClrArea(29, 4, bclr, 73);
    ScanDriveTree(cur_drv_no);
    ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
    SetDosEnv();
    ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
    ClrArea(29, 19, bclr, 45);
    StrBlank(search_dir, 1, 50);
  }
  dir_change = 0;
  from_dir_change = 0;
}

// Runs the prompt until the user asks to end; false when the screen cannot
// be set up again after the executor.
bool FunctionCodeCycle() {
  for (;;) {
    ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
    SetArea(18, 245, 621, 443, bclr);

    char here[52];
    if (qx::dos::get_current_directory(old_drive, std::span<char>(here, 51)) != 0) here[0] = '\0';
    here[51] = '\0';
    ShowCurDir(here);

    ClrArea(29, 4, bclr, 73);
    // A tree that did not fit the table stays announced while it is in memory.
    if (scan_truncated) {
      // What was left out, true to the scan; the table's own words where
      // only the table was full, where they have always stood.
      const std::string text = ScanLeftOutText();
      const int col = text == too_many_dirs ? 19 : 4 + std::max(0, (73 - static_cast<int>(text.size())) / 2);
      qx::video::set_text_position(29, static_cast<std::int16_t>(col));
      WrtStrVarLen(text.c_str(), htclr, page, static_cast<std::int16_t>(std::min<std::size_t>(text.size(), 73)));
    }
    ClrArea(12, 13, bclr, 54);
    ClrArea(13, 13, bclr, 54);

    ResetFields();

    ClrArea(12, 13, bclr, 54);
    InpMes(12, 0, kPrompt);

    GetFuncCode();
    ClrArea(12, 13, bclr, 54);
    if (ilen == 0) return true;
    if (dos_func_code[0] < '0' || dos_func_code[0] > '7') continue;

    WriteAt(3, 77, dos_func_code, tclr);
    if (!ParameterDialogue()) continue;
    Launch();
    AfterExecutor();
    if (!ScreenSetUp()) return false;
  }
}

void ShutDown() {
  if (get_err != 0) ReStorePalette();
  MouseInit();
  qx::video::set_cursor_shape(oldcursor);
  std::fflush(nullptr);
  qx::con::flush();
  qx::video::set_mode(qx::video::kModeDefault);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  // Without an interpreter the screen is cleared all the same.
  int status = 0;
  if (qx::dos::run_command("CLS", status) != qx::dos::kOk) qx::con::clear();
  qx::con::sync();
}

} // namespace

namespace {

constexpr qx::cli::Program kProgram{
    "qxmenu", "[--help | --version]",
    "A full-screen menu for the DOS disk commands: pick Backup, Restore, Copy,\n"
    "Xcopy, DiskCopy, Directory, Tree or ChkDsk by its code, fill in the drives\n"
    "and directories (or pick them from the directory tree), and the executor\n"
    "QXEXEC.EXE builds the DOS command line, checks the room and runs it.\n"
    "\n"
    "Environment:\n"
    "  QX_DRIVES  the drives: LETTER=PATH[|PATH...][,FORMAT];... e.g.\n"
    "             C=~/dos;A=~/floppy.img (unset: the file below, and without\n"
    "             it C: is the current directory); Z: holds the DOS commands\n"
    "  COMSPEC    DOS path of the command interpreter (unset: Z:\\COMMAND.COM)\n"
    "  QX_PATH    the DOS PATH searched for external commands (unset: Z:\\)\n"
    "  QX_MOUSE   off: no mouse\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/qx/drives (default ~/.config/qx/drives)\n"
    "             the drive table when QX_DRIVES is unset: one entry a line,\n"
    "             # comments; qxcfig.cfg and qxmcfig.cfg are read from there\n"
    "             too when the current directory has neither\n"
    "\n"
    "Keys: the digits 0-7 pick an operation; ESC goes back, or ends at the\n"
    "prompt; PGDN takes the rest of a side as it stands; Ctrl-F4 puts the next\n"
    "diskette in a drive given several.\n"
    "\n"
    "Exit status: 0 when ended with ESC; 1 when the terminal cannot show the\n"
    "form (too small, or no colour).\n"};

} // namespace

int main(int argc, char** argv) {
  if (int status = qx::cli::host_options(argc, argv, kProgram); status >= 0) return status;
  if (!qx::dos::boot("qxmenu")) return 1;
  qx::input::attach_diskettes();
  // A refusal says its reason where one is known (the terminal's kind, its
  // size), else the general one.
  if (!qx::con::open()) {
    if (!qx::con::refusal_said()) std::fputs(kNoColour, stderr);
    return 1;
  }
  auto refused = [] {
    qx::con::restore();
    std::string size = qx::con::size_needed();
    if (size.empty()) std::fputs(kNoColour, stderr);
    else std::fprintf(stderr, "%s\n", size.c_str());
    return 1;
  };

  StartUp();
  if (!ScreenSetUp()) return refused();
  if (!FunctionCodeCycle()) return refused();
  ShutDown();
  qx::con::restore();
  return 0;
}
