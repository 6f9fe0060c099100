// VOL and LABEL: a drive's volume label and serial number, shown and changed.
#include <cctype>
#include <string>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

constexpr std::size_t kLabelChars = 11;
constexpr int kEnter = 13;
constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char letter_of(int drive) { return static_cast<char>('A' + drive - 1); }

// Splits "A:LABEL" or "A: LABEL" into the drive (the default one when none
// is named) and the rest; false when what stands before a colon is no drive.
bool split_drive(std::string_view tail, int& drive, std::string_view& rest) {
  rest = trim(tail);
  drive = dos::get_default_drive();
  if (rest.size() >= 2 && rest[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(rest[0]))) return false;
    drive = std::toupper(static_cast<unsigned char>(rest[0])) - 'A' + 1;
    rest = trim(rest.substr(2));
  }
  return true;
}

// The volume lines DIR heads its listing with. false after saying why the
// drive cannot be read.
bool show_volume(int drive) {
  std::string label;
  if (int rc = dos::volume_label(drive, label)) {
    out_line(rc == dos::kInvalidDrive ? std::string(dos::error_text(dos::kInvalidDrive))
                                      : disk_error_text(rc, std::string(1, letter_of(drive)) + ":", false));
    return false;
  }
  out_line(label.empty() ? format(" Volume in drive %c has no label", letter_of(drive))
                         : format(" Volume in drive %c is %s", letter_of(drive), label.c_str()));
  if (std::string serial = serial_line(drive); !serial.empty()) out_line(" " + serial);
  return true;
}

// Why a label cannot be one, or "" for a label DOS takes.
std::string label_refusal(std::string_view label) {
  if (label.size() > kLabelChars) return "Too many characters in volume label";
  if (!dos::valid_volume_label(label)) return "Invalid characters in volume label";
  return {};
}

enum class Typed { Line, Ended, Broken };

// A line typed at the label's question, at most 11 characters as DOS's line
// input takes them (no room, no echo).
Typed read_label(std::string& typed) {
  typed.clear();
  con::flush();
  for (;;) {
    int key = input::read_key();
    if (key == 0) {
      input::read_key(); // an extended key's scan code means nothing here
      continue;
    }
    if (key == kCtrlC) request_break();
    if (break_requested()) {
      out_line("^C");
      return Typed::Broken;
    }
    if (key < 0) {
      out_line();
      return typed.empty() ? Typed::Ended : Typed::Line;
    }
    if (key == kEnter || key == '\n') break;
    if (key == kBackspace || key == kDelete) {
      if (!typed.empty()) {
        typed.pop_back();
        out("\b \b");
      }
      continue;
    }
    if (key < 0x20 || typed.size() >= kLabelChars) continue;
    typed += static_cast<char>(key);
    out(std::string(1, static_cast<char>(key)));
  }
  out_line();
  return Typed::Line;
}

int write_label(int drive, std::string_view label) {
  if (int rc = dos::set_volume_label(drive, label)) {
    std::string where = std::string(1, letter_of(drive)) + ":";
    out_line(rc == dos::kInvalidPath ? std::string("Invalid characters in volume label")
                                     : disk_error_text(rc, where, true));
    return kExitFailed;
  }
  return kExitOk;
}

// The dialogue of LABEL without a label: the current one, the question, and
// the deletion asked for when ENTER alone would remove a label.
int label_dialogue(int drive) {
  if (!show_volume(drive)) return kExitFailed;
  const std::string current = label_of(drive);
  std::string label;
  for (;;) {
    out("Volume label (11 characters, ENTER for none)? ");
    std::string typed;
    Typed t = read_label(typed);
    if (t != Typed::Line) return kExitFailed; // nothing answered: nothing changed
    label = upper(trim(typed));
    std::string why = label.empty() ? std::string{} : label_refusal(label);
    if (why.empty()) break;
    out_line(why);
  }
  if (!label.empty()) return write_label(drive, label);
  if (current.empty()) return kExitOk; // no label, and none asked for
  int yes = ask_yes_no("Delete current volume label (Y/N)? ");
  if (yes == 0) return kExitFailed;
  if (yes == 'N') return kExitOk;
  return write_label(drive, "");
}

} // namespace

int cmd_vol(std::string_view tail) {
  Args a = parse_args(tail);
  if (!a.switches.empty()) {
    out_line("Invalid switch - /" + a.switches.front());
    return kExitFailed;
  }
  if (a.params.size() > 1) {
    out_line("Too many parameters - " + a.params[1]);
    return kExitFailed;
  }
  int drive = dos::get_default_drive();
  if (!a.params.empty()) {
    const std::string& p = a.params[0];
    if (p.size() != 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) {
      out_line(dos::error_text(dos::kInvalidDrive));
      return kExitFailed;
    }
    drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1;
  }
  if (!dos::drive_exists(drive)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitFailed;
  }
  return show_volume(drive) ? kExitOk : kExitFailed;
}

int label_main(std::span<const std::string> args) {
  int drive = 0;
  std::string_view rest;
  const std::string tail = join_args(args);
  if (!split_drive(tail, drive, rest) || !dos::drive_exists(drive)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitFailed;
  }
  const dos::MediumCaps caps = dos::drive_caps(drive);
  // A write-protected medium meets DOS's write-protect error when it is
  // written; a medium with nowhere to keep a label is said to have none.
  if (!caps.read_only && dos::drive_status(drive) == dos::kOk && !caps.keeps_label) {
    if (rest.empty()) show_volume(drive);
    out_line(format("Drive %c: keeps no volume label", letter_of(drive)));
    return kExitFailed;
  }
  if (rest.empty()) return label_dialogue(drive);
  std::string label = upper(rest);
  if (std::string why = label_refusal(label); !why.empty()) {
    out_line(why);
    return kExitFailed;
  }
  return write_label(drive, label);
}

} // namespace qx::shell
