// TREE: the directory structure of a drive or path as a line-drawn tree,
// with /F the files of each directory as well.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;

constexpr int kExitOk = 0;
constexpr int kExitError = 1;

// The four pieces a level is drawn with.
struct Style {
  std::string branch; // an entry with more below it
  std::string last;   // the last entry of a directory
  std::string through; // the indent under a branch
  std::string blank;  // the indent under the last entry
};

const Style& line_style() {
  // Code page 437 box-drawing characters.
  static const Style s{"\xC3\xC4\xC4\xC4", "\xC0\xC4\xC4\xC4", "\xB3   ", "    "};
  return s;
}

const Style& ascii_style() {
  static const Style s{"+---", "\\---", "|   ", "    "};
  return s;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.back() != '\\') out += '\\';
  out += name;
  return out;
}

bool is_file(const dos::DirEntry& d) {
  return !(d.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume));
}

bool is_subdir(const dos::DirEntry& d) {
  return (d.attr & dos::kAttrDirectory) && !(d.attr & dos::kAttrHidden) && d.name != "." && d.name != "..";
}

class Drawer {
 public:
  Drawer(const Style& s, bool files) : style_(s), files_(files) {}
  int error = 0; // listing the start directory failed

  // Draws the contents of dir below lines that begin with prefix; returns
  // whether dir has sub-directories.
  bool draw(const std::string& dir, const std::string& prefix) {
    std::vector<dos::DirEntry> entries;
    // A directory that cannot be listed (past DOS's path limit) shows no contents.
    if (int e = dos::list_directory(dir, entries)) {
      if (prefix.empty()) error = e;
      return false;
    }
    std::vector<const dos::DirEntry*> subdirs;
    for (const dos::DirEntry& d : entries)
      if (is_subdir(d)) subdirs.push_back(&d);
    if (files_) {
      const std::string& indent = subdirs.empty() ? style_.blank : style_.through;
      bool any = false;
      for (const dos::DirEntry& d : entries) {
        if (!is_file(d)) continue;
        out_line(prefix + indent + d.name);
        any = true;
      }
      if (any) out_line(prefix + indent);
    }
    for (std::size_t i = 0; i < subdirs.size() && !break_requested(); ++i) {
      bool last = i + 1 == subdirs.size();
      out_line(prefix + (last ? style_.last : style_.branch) + subdirs[i]->name);
      draw(join(dir, subdirs[i]->name), prefix + (last ? style_.blank : style_.through));
    }
    return !subdirs.empty();
  }

 private:
  const Style& style_;
  bool files_;
};

// The typed path without its drive, as the message shows it.
std::string without_drive(std::string_view typed) {
  if (typed.size() >= 2 && typed[1] == ':') typed.remove_prefix(2);
  return upper(typed);
}

} // namespace

int tree_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  bool files = false, ascii = false;
  for (const std::string& sw : a.switches) {
    if (sw == "F") files = true;
    else if (sw == "A") ascii = true;
    else {
      out_line("Invalid switch - /" + sw);
      return kExitError;
    }
  }
  if (a.params.size() > 1) {
    out_line("Too many parameters - " + a.params[1]);
    return kExitError;
  }
  std::string typed = a.params.empty() ? std::string() : a.params[0];
  // No path, or a drive alone, is that drive's current directory, shown as "C:.".
  bool current = typed.empty() || (typed.size() == 2 && typed[1] == ':');

  std::string dir;
  if (int e = dos::full_path(current ? typed + "." : typed, dir)) {
    out_line(e == dos::kInvalidDrive ? dos::error_text(dos::kInvalidDrive) : "Invalid path - " + without_drive(typed));
    return kExitError;
  }
  int drive = dir[0] - 'A' + 1;
  if (!dos::drive_ready(drive)) {
    out_line(disk_error_text(dos::kNotReady, dir, false));
    return kExitError;
  }
  if (dir.size() > 3) {
    dos::DirEntry st;
    if (dos::stat_path(dir, st) != 0 || !(st.attr & dos::kAttrDirectory)) {
      out_line("Invalid path - " + dir.substr(2));
      return kExitError;
    }
  }

  out_line("Directory PATH listing");
  std::uint32_t serial = dos::volume_serial(drive);
  char line[64];
  std::snprintf(line, sizeof line, "Volume Serial Number is %04X-%04X", static_cast<unsigned>(serial >> 16),
                static_cast<unsigned>(serial & 0xFFFF));
  out_line(line);
  out_line(current ? std::string(1, dir[0]) + ":." : dir);

  Drawer d(ascii ? ascii_style() : line_style(), files);
  if (d.draw(dir, "")) return kExitOk;
  if (d.error) {
    out_line(disk_error_text(d.error, dir, false));
    return kExitError;
  }
  out_line("No subdirectories exist");
  return kExitOk;
}

} // namespace qx::shell
