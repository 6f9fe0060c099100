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

bool is_file(const dos::DirEntry& d) {
  return !(d.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume));
}

// Draws the tree as the walk goes: each directory's line, then its files
// below it; the indent of a level comes from whether each ancestor was the
// last of its parent's sub-directories.
class Drawer {
 public:
  Drawer(const Style& s, bool files) : style_(s), files_(files) {}
  bool any_subdir = false;

  bool visit(const dos::WalkDir& d) {
    if (break_requested()) return false;
    std::string prefix;
    for (std::size_t i = 0; i + 1 < lasts_.size() && static_cast<int>(i + 1) < d.depth; ++i)
      prefix += lasts_[i + 1] ? style_.blank : style_.through;
    lasts_.resize(static_cast<std::size_t>(d.depth) + 1);
    lasts_[static_cast<std::size_t>(d.depth)] = d.last;
    if (d.depth > 0) {
      any_subdir = true;
      out_line(prefix + (d.last ? style_.last : style_.branch) + last_part(d.path));
      prefix += d.last ? style_.blank : style_.through;
    }
    // A directory that cannot be listed shows no contents.
    if (files_ && d.error == 0) {
      const std::string& indent = d.subdirs.empty() ? style_.blank : style_.through;
      bool any = false;
      for (const dos::DirEntry& e : d.entries) {
        if (!is_file(e)) continue;
        out_line(prefix + indent + e.name);
        any = true;
      }
      if (any) out_line(prefix + indent);
    }
    return true;
  }

 private:
  static std::string last_part(const std::string& path) { return path.substr(path.rfind('\\') + 1); }
  const Style& style_;
  bool files_;
  std::vector<bool> lasts_; // by depth: that directory was the last of its parent's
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
  if (int e = dos::ask_on_error(drive, false, [&] { return dos::drive_status(drive); })) {
    out_line(disk_error_text(e, dir, false));
    return kExitError;
  }
  if (dir.size() > 3) {
    dos::DirEntry st;
    if (dos::stat_path(dir, st) != 0 || !(st.attr & dos::kAttrDirectory)) {
      out_line("Invalid path - " + dir.substr(2));
      return kExitError;
    }
  }

  std::string label = label_of(drive);
  out_line(label.empty() ? std::string("Directory PATH listing") : "Directory PATH listing for Volume " + label);
  if (std::string serial = serial_line(drive); !serial.empty()) out_line(serial);
  out_line(current ? std::string(1, dir[0]) + ":." : dir);

  Drawer d(ascii ? ascii_style() : line_style(), files);
  if (int e = dos::walk_tree(dir, {}, [&](const dos::WalkDir& w) { return d.visit(w); })) {
    if (e == dos::kInvalidPath) out_line("Invalid path - " + dir.substr(2)); // past DOS's directory limit
    else out_line(disk_error_text(e, dir, false));
    return kExitError;
  }
  if (d.any_subdir) return kExitOk;
  out_line("No subdirectories exist");
  return kExitOk;
}

} // namespace qx::shell
