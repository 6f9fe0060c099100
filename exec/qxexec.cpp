// QXEXEC: the executor the menu starts for each operation. From its four
// arguments (function code, source, target, settings) it builds the DOS
// command line, totals and checks what a backup or copy takes, asks the user
// to confirm, runs the line through the command interpreter on a text screen
// and puts the drive and directory back. It owns the globals. Its exit status
// is 0 whatever happened; the menu redraws its form afterwards.
#define QX_DEFINE_GLOBALS
#include "func/globals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "exec/exec.h"
#include "func/func.h"
#include "platform/cli/options.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"

namespace {

const char kNothingRun[] = "Nothing Was Run - Press a key";
const char kConfirm[] = "ESC To Terminate - Any Key To Contunue";
const char kPressAKey[] = "Press A Key . . .";
const char kDidNotFinish[] = "The command did not finish";
// Longest command line, and the longest line of a framed message on the form.
constexpr std::size_t kLineChars = 128;
constexpr std::size_t kRowChars = 74;

// The video mode the executor found; put back after the run.
int start_mode = qx::video::kModeDefault;

// ---------------------------------------------------------------- the arguments

// The standing colour set: what messages about unreadable settings show in.
void DefaultSettings() {
  bclr = 0;
  htclr = 15;
  tclr = 14;
  hwin = 11;
  page = 0;
  mosyn[0] = 'N';
  mosyn[1] = '\0';
  mos_sup = ' ';
  sub_switch = 0;
}

bool Digits(const char* text, int first, int width) {
  for (int i = first - 1; i < first - 1 + width; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The layout of the settings: colours 0 to 15 in two digits, the page, the
// mouse letter, the sub-directory switch, the mouse support letter.
bool SettingsValid(const char* text) {
  if (std::strlen(text) != 12) return false;
  for (int first : {1, 3, 9, 11}) {
    if (!Digits(text, first, 2)) return false;
    if ((text[first - 1] - '0') * 10 + (text[first] - '0') > 15) return false;
  }
  // The graphics screen has the one page.
  if (text[4] != '0') return false;
  if (std::strchr("YyNn", text[5]) == nullptr) return false;
  if (text[6] != '0' && text[6] != '1') return false;
  return text[7] == 'Y' || text[7] == ' ';
}

void DecodeSettings() {
  StrInt(parm_4, 1, 2, &bclr);
  StrInt(parm_4, 3, 2, &htclr);
  StrInt(parm_4, 5, 1, &page);
  mosyn[0] = parm_4[5];
  mosyn[1] = '\0';
  StrInt(parm_4, 7, 1, &sub_switch);
  mos_sup = parm_4[7] == 'Y' ? 89 : 32;
  StrInt(parm_4, 9, 2, &tclr);
  StrInt(parm_4, 11, 2, &hwin);
}

// An argument into its field when it fits with its terminator.
bool TakeArg(char* field, std::size_t size, const char* arg) {
  const std::size_t n = std::strlen(arg);
  if (n >= size) return false;
  std::memcpy(field, arg, n + 1);
  return true;
}

// A drive letter and a colon at the start: the lookups in drive_letters then
// always give a drive number from 1 to 26. A lower-case letter is raised.
bool DriveSpec(char* arg) {
  if (arg[0] >= 'a' && arg[0] <= 'z') arg[0] = static_cast<char>(arg[0] - 'a' + 'A');
  return arg[0] >= 'A' && arg[0] <= 'Z' && arg[1] == ':';
}

// Reads the four arguments into their fields. nullptr when they are sound,
// else what to tell the user; nothing of a refused argument is used.
const char* ReadArguments(int argc, char** argv, char* why, std::size_t why_size) {
  DefaultSettings();
  if (argc < 5) return "QXEXEC Needs 4 Arguments: Code, Source, Target And Settings";
  if (!TakeArg(parm_4, sizeof parm_4, argv[4]) || !SettingsValid(parm_4)) {
    parm_4[0] = '\0';
    return "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411";
  }
  DecodeSettings();
  if (argv[1][0] == '\0') return "No Function Code Given: 0 To 7 Expected";
  if (!TakeArg(parm_1, sizeof parm_1, argv[1]) || parm_1[0] < '0' || parm_1[0] > '7') {
    parm_1[0] = '\0';
    std::snprintf(why, why_size, "Function Code %.20s Is Not One Of 0 To 7", argv[1]);
    return why;
  }
  if (!TakeArg(parm_2, sizeof parm_2, argv[2])) {
    parm_2[0] = '\0';
    return "The Source Is Longer Than 51 Characters";
  }
  if (!TakeArg(parm_3, sizeof parm_3, argv[3])) {
    parm_3[0] = '\0';
    return "The Target Is Longer Than 51 Characters";
  }
  if (!DriveSpec(parm_2)) return "The Source Must Start With A Drive Letter And Colon";
  // Directory, Tree and ChkDsk take no target (ChkDsk's is two blanks).
  if (parm_1[0] <= '4' && !DriveSpec(parm_3)) return "The Target Must Start With A Drive Letter And Colon";
  return nullptr;
}

// ---------------------------------------------------------------- the command line

std::size_t line_used = 0;
bool line_overflow = false;

void Put(const char* text, std::size_t n) {
  if (line_used + n > kLineChars) {
    line_overflow = true;
    return;
  }
  std::memcpy(work_str + line_used, text, n);
  line_used += n;
  work_str[line_used] = '\0';
}

// A part after a blank: the whole text, or its first n characters.
void Part(const char* text, std::size_t n = std::string::npos) {
  Put(" ", 1);
  Put(text, std::min(n, std::strlen(text)));
}

// The line of the function code into work_str; false when it would not fit.
bool BuildCommand() {
  static const char* const words[8] = {"BACKUP", "RESTORE", "COPY", "XCOPY", "DISKCOPY", "DIR", "TREE", "CHKDSK"};
  const char code = parm_1[0];
  line_used = 0;
  line_overflow = false;
  Put(words[code - '0'], std::strlen(words[code - '0']));
  switch (code) {
    case '0':
      Part(parm_2);
      Part(parm_3, 2);
      break;
    case '1':
      Part(parm_2, 2);
      Part(parm_3);
      break;
    case '2':
      Part(parm_2);
      Part(parm_3);
      break;
    case '3':
      Part(parm_2);
      Part(parm_3);
      // XCOPY then always takes the target for a directory.
      if (line_used > 0 && work_str[line_used - 1] != '\\') Put("\\", 1);
      break;
    case '4':
      Part(parm_2, 2);
      Part(parm_3, 2);
      break;
    case '5':
      Part(parm_2);
      Part("/P");
      break;
    case '6': Part(parm_2); break;
    case '7': Part(parm_2, 2); break;
  }
  type_switch = 1;
  if (sub_switch == 1 && std::strchr("0135", code) != nullptr) {
    Part("/S");
    type_switch = 0;
  }
  std::memcpy(work_str_save, work_str, kLineChars);
  work_str_save[kLineChars] = '\0';
  return !line_overflow;
}

// ---------------------------------------------------------------- the confirmation

// The command line framed on row 12; one too long for the row goes on to row
// 13, split at a blank, and the question then stands on row 14.
std::int16_t ShowCommand() {
  const std::size_t n = std::strlen(work_str);
  if (n <= kRowChars) {
    InpMes(12, 0, work_str);
    return 13;
  }
  std::size_t cut = kRowChars;
  for (std::size_t i = kRowChars; i > 0; --i)
    if (work_str[i] == ' ' && n - i - 1 <= kRowChars) {
      cut = i;
      break;
    }
  char first[kRowChars + 1];
  char second[kLineChars + 1];
  std::memcpy(first, work_str, cut);
  first[cut] = '\0';
  const std::size_t rest = work_str[cut] == ' ' ? cut + 1 : cut;
  std::snprintf(second, sizeof second, "%s", work_str + rest);
  InpMes(12, 0, first);
  InpMes(13, 0, second);
  return 14;
}

// True when the user confirms: any key but ESC, any click but both buttons.
bool Confirm() {
  std::memcpy(work_str, work_str_save, kLineChars + 1);
  const std::int16_t ask_row = ShowCommand();
  InpMes(ask_row, 0, kConfirm);

  // Keys typed before the line was shown do not answer it.
  qx::input::flush_input();
  MouseInit();
  MouseCursorOn();
  if ((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89) {
    m1 = 4;
    m3 = 316;
    m4 = 92;
    mouse(&m1, &m2, &m3, &m4);
  }
  MouseGetStatus();
  MouseCursorOff();
  if (m2 == 0) {
    ch = ExecKey();
    return ch != 27;
  }
  return m2 != 3;
}

// ---------------------------------------------------------------- the run

// Text for the screen of the run, through the teletype.
void Say(const char* what, int result) {
  char text[160];
  std::snprintf(text, sizeof text, "\n%s ilen %d %s\n", what, result, qx::dos::error_text(qx::dos::last_error()));
  qx::con::write(text);
  qx::con::flush();
  ExecKey();
}

// "Press A Key . . ." at row 13, column 60, unless the command's own output
// stands there: then on the line after the output, so that none of it is hidden.
void PressAKey() {
  bool clear = true;
  for (int c = 59; c < 59 + static_cast<int>(sizeof kPressAKey) - 1; ++c)
    if (qx::video::text_cell(12, c).ch != ' ') clear = false;
  if (clear) {
    qx::video::set_text_position(13, 60);
  } else {
    int row = 0, col = 0;
    qx::video::bios_get_cursor(page, row, col);
    if (col > 0) qx::con::write("\n");
    qx::video::bios_get_cursor(page, row, col);
    qx::video::set_text_position(row + 1, 60);
  }
  WrtStrVarLen(kPressAKey, hwin, page, static_cast<std::int16_t>(sizeof kPressAKey - 1));
  qx::con::flush();
  ExecKey();
}

void Run() {
  ExecClearMessages();
  // The external commands are found in the DOS directory, made current for them.
  if (const void* at = dos_dir[0] ? std::memchr(drive_letters, dos_dir[0], 26) : nullptr) {
    dos_drive = static_cast<std::int16_t>(static_cast<const char*>(at) - drive_letters + 1);
    qx::dos::set_default_drive(dos_drive);
    ChangeDrive(dos_drive, dos_dir);
    if (qx::dos::get_current_directory(dos_drive, std::span<char>(dos_dir, 50)) != 0) dos_dir[0] = '\0';
    dos_dir[50] = '\0';
  }

  std::fflush(nullptr);
  qx::con::flush();
  qx::video::set_mode(qx::video::kModeText80);
  qx::video::set_bk_color(0);
  qx::video::clear_screen();

  int status = 0;
  ilen = static_cast<std::int16_t>(qx::dos::run_command("CLS", status) == qx::dos::kOk ? status : -1);
  if (ilen == -1) Say("CLS", ilen);
  // A copy shows how far it is against the size check's totals (a restore
  // has none: its figures are counts alone); gone before anything else shows.
  const bool figures = std::strchr("0123", parm_1[0]) != nullptr;
  if (figures && parm_1[0] == '1') qx::con::progress_begin(0, 0, 0);
  else if (figures)
    qx::con::progress_begin(file_count, to_copy_bytes != 0 ? to_copy_bytes : from_copy_bytes, copy_size_unit);
  ilen = static_cast<std::int16_t>(qx::dos::run_command(work_str, status) == qx::dos::kOk ? status : -1);
  if (figures) qx::con::progress_end();
  if (ilen == -1) Say("work_str", ilen);
  // Killed, or broken off: the user must not take it for a finished command.
  if (ilen != -1 && qx::dos::last_child_end().signal != 0) {
    int row = 0, col = 0;
    qx::video::bios_get_cursor(page, row, col);
    qx::con::write(col > 0 ? "\n" : "");
    qx::con::write(kDidNotFinish);
    qx::con::write("\n");
  }
  PressAKey();

  std::fflush(nullptr);
  qx::con::flush();
  qx::video::set_mode(start_mode);
}

// ---------------------------------------------------------------- start and end

void ReadCurDir() {
  if (qx::dos::get_current_directory(old_drive, std::span<char>(cur_dir, 50)) != 0) cur_dir[0] = '\0';
  cur_dir[50] = '\0';
}

void ReturnPath() {
  // Started by hand on a text screen, the executor leaves that screen as it
  // found it, whatever the way out; under the menu the mode is the menu's.
  if (qx::video::current_mode() != start_mode) {
    std::fflush(nullptr);
    qx::con::flush();
    qx::video::set_mode(start_mode);
  }
  qx::dos::set_default_drive(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  ReadCurDir();
}

// The screen the executor draws on: the menu's graphics screen, or, started
// by hand on a text screen, a graphics screen of its own.
bool ScreenReady() {
  start_mode = qx::video::current_mode();
  if (qx::video::is_graphics(start_mode)) return true;
  return qx::video::set_mode(qx::video::kMode640x480x16);
}

} // namespace

namespace {

constexpr qx::cli::Program kProgram{
    "qxexec", "CODE SOURCE TARGET SETTINGS | --help | --version",
    "The executor the menu starts for each operation: from the function code\n"
    "(0 Backup ... 7 ChkDsk), the source and target the user gave and the\n"
    "menu's settings string it builds the DOS command line, totals the files\n"
    "to copy rounded to the target's clusters, refuses a copy that does not\n"
    "fit, shows the diskettes needed, asks to confirm and runs the line\n"
    "through COMSPEC's interpreter. It is started by qxmenu, on its screen.\n"
    "\n"
    "Exit status: 0 in every case; what happened was shown on the screen.\n"};

} // namespace

int main(int argc, char** argv) {
  if (int status = qx::cli::host_options(argc, argv, kProgram); status >= 0) return status;
  // Exit status 0 in every case: the menu does not learn what happened, and
  // the user has been told on the screen.
  if (!qx::dos::boot("qxexec")) return 0;
  qx::input::attach_diskettes();
  if (!qx::con::open() || !ScreenReady()) {
    std::fputs("QXEXEC: no screen to show the command on - nothing was run\n", stderr);
    return 0;
  }

  SetFactors();
  std::memset(work_str, ' ', 129);
  work_str[129] = '\0';
  char why_text[100];
  const char* why = ReadArguments(argc, argv, why_text, sizeof why_text);
  lchr = lchr_sv = 46;
  blkchr = ' ';
  show_num = 0;
  type_switch = 1;

  old_drive = static_cast<std::uint16_t>(qx::dos::get_default_drive());
  qx::dos::set_default_drive(old_drive);
  ReadCurDir();
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);

  // Nothing of the source or target is used before the arguments are sound:
  // no DOS call sees a drive that is not one of A: to Z:.
  if (why != nullptr) {
    ExecMessage(why, kNothingRun);
    ReturnPath();
    return 0;
  }

  dos_dir[0] = '\0';
  SetDosEnv();
  // The first three characters of the source: a drive, a colon and a
  // backslash, or for a source of only a drive and colon its terminator.
  std::memcpy(drv_path, parm_2, 3);
  std::memcpy(drv_path + 3, "*.*", 4);
  SetDosPath(drv_path);
  qx::dos::set_default_drive(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  lchr = 39;
  CurDirPrint(dir_path, 15, 22);
  lchr = lchr_sv;

  if (!BuildCommand()) {
    ExecMessage("The Command Line Would Be Longer Than 128 Characters", kNothingRun);
    ReturnPath();
    return 0;
  }
  ClrArea(12, 13, bclr, 54);
  ClrArea(13, 13, bclr, 54);

  const char code = parm_1[0];
  if (code == '0' || code == '2' || code == '3') {
    CopyRoomCheck();
    if (ilen == 0) {
      ReturnPath();
      return 0;
    }
  }

  if (Confirm()) Run();
  ReturnPath();
  return 0;
}
