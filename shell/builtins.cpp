// The small built-in commands, and the table of all built-ins.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

// Carries out the short built-in commands and joins them with the longer ones in one table of
// names and handlers, which builtins() hands out. A handler gets the raw text after the command
// name, prints its own messages and returns 0 for success or 1 for failure. Commands that take
// file or directory names split that text with parse_args and pass it through check_args before
// touching the disk. DEL and REN first collect the matching entries into a list and then work
// through it, so their changes cannot disturb the listing. ECHO and EXIT only set flags in
// session(), which the batch code reads, while SET, PATH and PROMPT change the DOS environment.
constexpr int kCtrlZ = 0x1A;

// The result is a view into the caller's text, which must outlive it. Only spaces and tabs go, not
// line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Checks the shape of a command's tail: no switches, at most max_params
// parameters, at least min_params. false after saying what is wrong.
bool check_args(const Args& a, std::size_t min_params, std::size_t max_params) {
  if (!a.switches.empty()) {
    out_line("Invalid switch - /" + a.switches.front());
    return false;
  }
  if (a.params.size() > max_params) {
    // With more than max_params parameters, index max_params is the first one too many, so it
    // exists and is the one named.
    out_line("Too many parameters - " + a.params[max_params]);
    return false;
  }
  if (a.params.size() < min_params) {
    out_line("Required parameter missing");
    return false;
  }
  return true;
}

// "C:" qualifies; "C:\" fails on its length and "1:" on its first character. The length is tested
// first, so both indexes exist.
bool is_drive_only(std::string_view p) {
  return p.size() == 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// Drives count from 1: "A:" gives 1 and "C:" gives 3. The text must not be empty, which cmd_cd
// ensures by testing is_drive_only first.
int drive_of(std::string_view p) { return std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1; }

// True when a pattern's part matches every name part of that width ("*", "???").
bool covers(std::string_view part, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    if (k >= part.size()) return false;
    if (part[k] == '*') return true;
    if (part[k] != '?') return false;
  }
  return true;
}

bool matches_everything(std::string_view pattern) {
  std::size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return false;
  return covers(pattern.substr(0, dot), 8) && covers(pattern.substr(dot + 1), 3);
}

// The directory and pattern a DEL or REN source names: a directory means all
// of its files. 0 or an error code.
int source_pattern(std::string_view typed, std::string& dir, std::string& pattern) {
  std::string full;
  if (int rc = dos::full_path(typed, full, true)) return rc;
  dos::DirEntry e;
  // A failed lookup is no error here: the name is then split as a pattern, and the caller finds
  // out from an empty list that nothing matches.
  if (!dos::has_wildcards(full) && dos::stat_path(full, e) == dos::kOk &&
      (e.attr & dos::kAttrDirectory)) {
    dir = full;
    pattern = "*.*";
    return dos::kOk;
  }
  split_path(full, dir, pattern);
  return dos::kOk;
}

// The plain files of a directory that match a pattern: what DEL, REN, COPY see.
int matching_files(const std::string& dir, const std::string& pattern, std::vector<dos::DirEntry>& out) {
  std::vector<dos::DirEntry> all;
  if (int rc = dos::list_directory(dir, all)) return rc;
  // Cleared only once the listing has succeeded, so on an error the caller's vector stays as it
  // was.
  out.clear();
  for (dos::DirEntry& e : all) {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) continue;
    // The name has to be compared before the entry is moved out.
    if (dos::name_matches(pattern, e.name)) out.push_back(std::move(e));
  }
  return dos::kOk;
}

// Reads a one-line answer from the keyboard, shown as it is typed; its first
// character in upper case, or -1 when the input ended.
int read_answer() {
  std::string typed;
  for (;;) {
    int key = input::read_key();
    // Ctrl-C (3) counts as the end of the input, so a caller sees -1 for both.
    if (key < 0 || key == 3) {
      out_line();
      return -1;
    }
    if (key == 0) {
      // The second code of an extended key must be taken off too, or it would be read as a typed
      // character.
      input::read_key(); // an extended key means nothing here
      continue;
    }
    if (key == 13 || key == '\n') break;
    if (key == 8 || key == 127) {
      // With nothing typed there is nothing to rub out, so the question on the screen is not eaten
      // into.
      if (!typed.empty()) {
        typed.pop_back();
        out("\b \b");
      }
      continue;
    }
    typed += static_cast<char>(key);
    out(std::string(1, static_cast<char>(key)));
  }
  out_line();
  std::string_view t = trim(typed);
  // An empty answer gives 0, which is neither a letter nor -1, so cmd_del asks again. "  yes"
  // gives 'Y'.
  return t.empty() ? 0 : std::toupper(static_cast<unsigned char>(t.front()));
}

int cmd_cd(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 0, 1)) return 1;
  if (a.params.empty() || is_drive_only(a.params[0])) {
    // Plain "CD" asks for drive 0, the default one; "CD B:" asks for drive 2.
    int drive = a.params.empty() ? 0 : drive_of(a.params[0]);
    std::string cwd;
    int rc = dos::current_directory(drive, cwd);
    if (rc) {
      out_line(rc == dos::kInvalidDrive ? std::string(dos::error_text(dos::kInvalidDrive))
                                        : disk_error_text(rc, a.params.empty() ? "" : a.params[0], false));
      return 1;
    }
    out_line(cwd);
    return 0;
  }
  if (int rc = dos::change_directory(a.params[0])) {
    if (rc == dos::kInvalidDrive) {
      out_line(dos::error_text(dos::kInvalidDrive));
    } else if (medium_error(rc)) {
      out_line(disk_error_text(rc, a.params[0], false));
    } else {
      out_line("Invalid directory");
    }
    return 1;
  }
  return 0;
}

int cmd_md(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 1, 1)) return 1;
  if (int rc = dos::make_directory(a.params[0])) {
    if (rc == dos::kInvalidDrive) {
      out_line(dos::error_text(dos::kInvalidDrive));
    } else if (medium_error(rc) || rc == dos::kWriteProtected) {
      out_line(disk_error_text(rc, a.params[0], true));
    } else {
      out_line("Unable to create directory");
    }
    return 1;
  }
  return 0;
}

int cmd_rd(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 1, 1)) return 1;
  if (int rc = dos::remove_directory(a.params[0])) {
    if (rc == dos::kInvalidDrive) {
      out_line(dos::error_text(dos::kInvalidDrive));
    } else if (medium_error(rc) || rc == dos::kWriteProtected) {
      out_line(disk_error_text(rc, a.params[0], true));
    } else if (rc == dos::kRemoveCurrentDir) {
      out_line("Attempt to remove current directory - " + upper(a.params[0]));
    } else {
      out_line("Invalid path, not directory,");
      out_line("or directory not empty");
    }
    return 1;
  }
  return 0;
}

int cmd_type(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 1, 1)) return 1;
  const std::string& name = a.params[0];
  if (dos::has_wildcards(name)) {
    out_line("Invalid filename or file not found");
    return 1;
  }
  dos::DirEntry e;
  int rc = dos::stat_path(name, e);
  // A directory is turned into an error before the open, so it is never read as a file.
  if (rc == dos::kOk && (e.attr & dos::kAttrDirectory)) rc = dos::kAccessDenied;
  dos::File f;
  if (rc == dos::kOk) rc = dos::open_file(name, f);
  if (rc) {
    out_line(rc == dos::kPathNotFound ? std::string("File not found") : path_error_text(rc, name));
    return 1;
  }
  std::vector<char> buf(32 * 1024);
  for (;;) {
    // Tested before each block, so a break stops a long file after at most one more buffer of 32K.
    if (break_requested()) {
      out_line("^C");
      return 1;
    }
    std::size_t n = 0;
    if (int err = f.read(buf, n)) {
      out_line(disk_error_text(err, name, false));
      return 1;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), n);
    std::size_t eof = chunk.find(static_cast<char>(kCtrlZ));
    // Without a Ctrl-Z, eof is npos and the whole block is printed. With "AB", Ctrl-Z, "CD", eof
    // is 2 and only "AB" appears.
    out(chunk.substr(0, eof));
    if (eof != std::string_view::npos) break; // a text file ends at Ctrl-Z
  }
  return 0;
}

int cmd_del(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 1, 1)) return 1;
  std::string dir, pattern;
  int rc = source_pattern(a.params[0], dir, pattern);
  std::vector<dos::DirEntry> files;
  if (rc == dos::kOk) rc = matching_files(dir, pattern, files);
  if (rc) {
    out_line(path_error_text(rc, a.params[0]));
    return 1;
  }
  // The question comes before the test for an empty list, so it is asked even when there is
  // nothing to delete. Naming a directory leads here too, as source_pattern turns it into "*.*".
  if (matches_everything(pattern)) {
    for (;;) {
      out("All files in directory will be deleted!");
      out(kLineEnd);
      out("Are you sure (Y/N)?");
      con::flush();
      int answer = read_answer();
      if (answer == 'Y') break;
      // A refusal or the end of the input deletes nothing and still counts as success; other
      // answers repeat the question.
      if (answer == 'N' || answer < 0) return 0;
    }
  }
  if (files.empty()) {
    out_line("File not found");
    return 1;
  }
  int level = 0;
  for (const dos::DirEntry& e : files) {
    std::string path = join_path(dir, e.name);
    if (int err = dos::delete_file(path)) {
      out_line(path_error_text(err == dos::kFileNotFound ? dos::kFileNotFound : err, path));
      // One failure does not stop the rest, but it decides the result.
      level = 1;
    }
  }
  return level;
}

int cmd_ren(std::string_view tail) {
  Args a = parse_args(tail);
  if (!check_args(a, 2, 2)) return 1;
  const std::string& target = a.params[1];
  // The new name may hold no drive or path, so a file stays in its directory.
  if (target.find_first_of(":\\") != std::string::npos) {
    out_line("Invalid parameter");
    return 1;
  }
  std::string dir, pattern;
  // Unlike DEL, a directory named here does not stand for its files. matching_files skips
  // directories, so the list stays empty and the command fails below.
  int rc = dos::full_path(a.params[0], dir, true);
  std::vector<dos::DirEntry> files;
  if (rc == dos::kOk) {
    // split_path writes to dir, so its input has to be a separate copy.
    std::string full = dir;
    split_path(full, dir, pattern);
    rc = matching_files(dir, pattern, files);
  }
  if (rc == dos::kInvalidDrive || medium_error(rc)) {
    out_line(path_error_text(rc, a.params[0]));
    return 1;
  }
  if (rc || files.empty()) {
    out_line("Duplicate file name or file not found");
    return 1;
  }
  int level = 0;
  for (const dos::DirEntry& e : files) {
    // Wildcards in the target are filled in from each file's own name: *.TXT to *.BAK turns A.TXT
    // into A.BAK.
    std::string new_name = dos::apply_wildcards(upper(target), e.name);
    std::string new_full;
    if (new_name.empty() || dos::full_path(join_path(dir, new_name), new_full) != dos::kOk) {
      out_line("Invalid parameter");
      level = 1;
      continue;
    }
    dos::DirEntry existing;
    // The rename is tried only when the new name is not found. A file renamed to its own name
    // therefore counts as a duplicate.
    int err = dos::stat_path(new_full, existing) == dos::kOk ? dos::kFileExists
                                                             : dos::rename_file(join_path(dir, e.name), new_full);
    if (err) {
      out_line(err == dos::kFileExists ? std::string("Duplicate file name or file not found")
                                       : path_error_text(err, new_full));
      level = 1;
    }
  }
  return level;
}

int cmd_echo(std::string_view tail) {
  std::string_view t = trim(tail);
  if (t.empty()) {
    out_line(session().echo ? "ECHO is on" : "ECHO is off");
    return 0;
  }
  std::string word = upper(t);
  // Only the whole text counts as a setting: "ECHO on" switches, while "ECHO on time" is printed.
  if (word == "ON" || word == "OFF") {
    session().echo = word == "ON";
    return 0;
  }
  // The character after ECHO only separates ("ECHO." prints an empty line).
  std::string_view text = tail;
  // One character goes and further blanks are kept, since this works on tail and not on t: three
  // blanks and "hi" print as two blanks and "hi".
  if (!text.empty() && std::strchr(" \t.,;=:", text.front())) text.remove_prefix(1);
  out_line(text);
  return 0;
}

int cmd_ver(std::string_view) {
  out_line();
  out_line("MS-DOS Version 5.00");
  return 0;
}

int cmd_rem(std::string_view) { return 0; }

// Only raises the flag. run_level then ends all batch levels, and cmd_for stops before its next
// item.
int cmd_exit(std::string_view) {
  session().exit = true;
  return 0;
}

int cmd_set(std::string_view tail) {
  std::string_view t = trim(tail);
  if (t.empty()) {
    if (auto path = dos::get_env("PATH"); path && !path->empty()) out_line("PATH=" + *path);
    for (const auto& [name, value] : dos::environment()) out_line(name + "=" + value);
    return 0;
  }
  std::size_t eq = t.find('=');
  // The name is trimmed and put in upper case, but the value keeps its case and leading blanks:
  // "abc = x" sets ABC to " x".
  std::string name = upper(trim(t.substr(0, eq == std::string_view::npos ? t.size() : eq)));
  // Names beginning with QX_ cannot be set from the command line.
  if (eq == std::string_view::npos || name.empty() || name.substr(0, 3) == "QX_") {
    out_line("Syntax error");
    return 1;
  }
  dos::set_env(name, t.substr(eq + 1));
  return 0;
}

// At most one leading '=' is dropped, so "=C:\DOS", "= C:\DOS" and " C:\DOS" all give "C:\DOS".
// The result is a view into tail.
std::string_view setting_text(std::string_view tail) {
  std::string_view t = trim(tail);
  if (!t.empty() && t.front() == '=') t = trim(t.substr(1));
  return t;
}

int cmd_path(std::string_view tail) {
  std::string_view t = setting_text(tail);
  if (t.empty()) {
    auto path = dos::get_env("PATH");
    out_line(path && !path->empty() ? "PATH=" + *path : std::string("No Path"));
    return 0;
  }
  // A lone ";" empties the path, since PATH with no text only shows it.
  dos::set_env("PATH", t == ";" ? std::string() : upper(t));
  return 0;
}

int cmd_prompt(std::string_view tail) {
  // With no text this stores an empty value, for which show_command falls back to "$P$G".
  dos::set_env("PROMPT", setting_text(tail));
  return 0;
}

// Two names may share a handler, as CD and CHDIR do. The batch statements have their own table,
// behind batch_builtins().
constexpr Builtin kBuiltins[] = {
    {"CLS", cmd_cls},       {"COPY", cmd_copy},    {"DIR", cmd_dir},      {"CD", cmd_cd},
    {"CHDIR", cmd_cd},      {"MD", cmd_md},        {"MKDIR", cmd_md},     {"RD", cmd_rd},
    {"RMDIR", cmd_rd},      {"TYPE", cmd_type},    {"DEL", cmd_del},      {"ERASE", cmd_del},
    {"REN", cmd_ren},       {"RENAME", cmd_ren},   {"ECHO", cmd_echo},    {"VER", cmd_ver},
    {"REM", cmd_rem},       {"EXIT", cmd_exit},    {"SET", cmd_set},      {"PATH", cmd_path},
    {"PROMPT", cmd_prompt}, {"VOL", cmd_vol},
};

} // namespace

// Stands outside the unnamed namespace, so unlike the handlers above it can be linked from other
// files.
int cmd_cls(std::string_view) {
  con::clear();
  return 0;
}

// The table lasts as long as the program, so the span may be kept.
std::span<const Builtin> builtins() { return kBuiltins; }

} // namespace qx::shell
