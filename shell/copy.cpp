// COPY: files one to one, to a directory, renamed by wildcards, or joined
// with "+" into one. A target is only put in place once it is whole.
#include <cctype>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr char kCtrlZ = 0x1A;

enum class Mode { kUnset, kAscii, kBinary };

// A file name of the command line, with the /A or /B that applies to it.
struct Item {
  std::string typed;
  Mode mode = Mode::kUnset;
  bool joined = false; // "+" stood before it
};

struct Source {
  std::string path;  // canonical DOS path
  std::string name;  // DOS name
  std::string shown; // as COPY names it while copying
  std::int64_t mtime = 0;
  Mode mode = Mode::kUnset;
  bool by_pattern = false; // found by a wildcard or as a directory's file
  std::string long_name;   // the name its medium keeps beside the DOS one
};

enum class TargetKind { kDirectory, kPattern, kFile };

struct Target {
  TargetKind kind = TargetKind::kDirectory;
  std::string dir;     // the directory the files go to
  std::string name;    // the file name, or the pattern of a renaming copy
  Mode mode = Mode::kUnset;
};

// How a copy ended; after kFailed and kInterrupted the message is out.
enum class Outcome { kDone, kFailed, kInterrupted };

class CopyCommand {
 public:
  int run(std::string_view tail);

 private:
  bool parse(std::string_view tail);
  bool expand(const Item& item, bool& matched);
  bool resolve_target();
  Outcome copy_one(const Source& s, const std::string& target, const std::string& long_name);
  Outcome concatenate(const std::string& target);
  std::string target_for(const Source& s) const;
  // The long name the copy of s takes: its own where its target's name is
  // its DOS name (a directory, or a wildcard that keeps the name).
  std::string long_name_for(const Source& s) const;
  void report_count() const { out_line(format("%9d file(s) copied", copied_)); }

  std::vector<Item> sources_;
  Item dest_;
  bool has_dest_ = false;
  bool joined_ = false;
  std::vector<Source> files_;
  bool show_names_ = false;
  Target target_;
  int copied_ = 0;
};

bool is_drive_only(std::string_view p) {
  return p.size() == 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// The directory part of a name as the user typed it, for the names COPY shows.
std::string typed_dir(std::string_view typed) {
  std::size_t cut = typed.find_last_of("\\:");
  return cut == std::string_view::npos ? std::string{} : upper(typed.substr(0, cut + 1));
}

bool CopyCommand::parse(std::string_view tail) {
  std::vector<Item> items;
  Mode current = Mode::kUnset;
  bool plus = false;
  for (const Token& t : tokenize(tail)) {
    if (t.is_switch) {
      if (t.text == "A" || t.text == "B") {
        // A mode switch holds for the name before it and every name after.
        current = t.text == "A" ? Mode::kAscii : Mode::kBinary;
        if (!items.empty()) items.back().mode = current;
      } else if (t.text != "V") {
        // /V asks DOS to read back what it wrote; the host's writes are checked as they go.
        out_line("Invalid switch - /" + t.text);
        return false;
      }
    } else if (t.text == "+") {
      plus = true;
    } else {
      items.push_back({t.text, current, plus && !items.empty()});
      plus = false;
    }
  }
  if (items.empty()) {
    out_line("Required parameter missing");
    return false;
  }
  std::size_t i = 0;
  sources_.push_back(items[i++]);
  while (i < items.size() && items[i].joined) sources_.push_back(items[i++]);
  joined_ = sources_.size() > 1;
  if (i < items.size()) {
    dest_ = items[i++];
    has_dest_ = true;
  }
  if (i < items.size()) {
    out_line("Too many parameters - " + items[i].typed);
    return false;
  }
  // Check every name before anything is copied, so a bad one changes nothing.
  std::string full;
  for (const Item& it : sources_)
    if (int rc = dos::full_path(it.typed, full, true); rc == dos::kInvalidDrive || rc == dos::kInvalidPath) {
      out_line(path_error_text(rc, it.typed));
      return false;
    }
  if (has_dest_)
    if (int rc = dos::full_path(dest_.typed, full, true); rc == dos::kInvalidDrive || rc == dos::kInvalidPath) {
      out_line(path_error_text(rc, dest_.typed));
      return false;
    }
  return true;
}

// Adds the files a source names. false (message out) when its disk failed.
bool CopyCommand::expand(const Item& item, bool& matched) {
  matched = false;
  std::string full;
  if (int rc = dos::full_path(item.typed, full, true)) {
    out_line(path_error_text(rc, item.typed));
    return false;
  }
  std::string dir, pattern, shown_dir;
  dos::DirEntry e;
  if (!dos::has_wildcards(full)) {
    int rc = dos::stat_path(full, e);
    if (medium_error(rc)) {
      out_line(disk_error_text(rc, full, false));
      return false;
    }
    if (rc == dos::kOk && !(e.attr & dos::kAttrDirectory)) {
      if (e.attr & (dos::kAttrHidden | dos::kAttrSystem)) return true; // DOS does not see them
      files_.push_back({full, e.name, upper(item.typed), e.mtime, item.mode, false, e.long_name});
      matched = true;
      return true;
    }
    if (rc != dos::kOk) return true; // nothing by that name
    // A directory stands for all of its files.
    dir = full;
    pattern = "*.*";
    shown_dir = upper(item.typed);
    if (shown_dir.back() != '\\' && shown_dir.back() != ':') shown_dir += '\\';
  } else {
    split_path(full, dir, pattern);
    shown_dir = typed_dir(item.typed);
  }
  show_names_ = true;
  std::vector<dos::DirEntry> all;
  int rc = dos::list_directory(dir, all);
  if (medium_error(rc) || rc == dos::kReadFault) {
    out_line(disk_error_text(rc, dir, false));
    return false;
  }
  if (rc) return true;
  for (dos::DirEntry& f : all) {
    if (f.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) continue;
    if (!dos::name_matches(pattern, f.name)) continue;
    files_.push_back({join_path(dir, f.name), f.name, shown_dir + f.name, f.mtime, item.mode, true, f.long_name});
    matched = true;
  }
  return true;
}

// Where the files go. false (message out) when the target cannot be used.
bool CopyCommand::resolve_target() {
  target_.mode = dest_.mode;
  if (!has_dest_) {
    // No target: the current directory of the default drive.
    if (int rc = dos::current_directory(0, target_.dir)) {
      out_line(disk_error_text(rc, "", false));
      return false;
    }
    target_.kind = TargetKind::kDirectory;
    return true;
  }
  std::string full;
  if (int rc = dos::full_path(dest_.typed, full, true)) {
    out_line(path_error_text(rc, dest_.typed));
    return false;
  }
  auto must_be_dir = [&](const std::string& dir) {
    dos::DirEntry e;
    int rc = dos::stat_path(dir, e);
    if (rc == dos::kOk && (e.attr & dos::kAttrDirectory)) return true;
    if (medium_error(rc) || rc == dos::kInvalidDrive)
      out_line(path_error_text(rc, dir));
    else
      out_line("Path not found");
    return false;
  };
  std::string_view typed = dest_.typed;
  if (is_drive_only(typed) || typed.back() == '\\') {
    target_.kind = TargetKind::kDirectory;
    target_.dir = full;
    return must_be_dir(full);
  }
  if (dos::has_wildcards(full)) {
    target_.kind = TargetKind::kPattern;
    split_path(full, target_.dir, target_.name);
    return must_be_dir(target_.dir);
  }
  dos::DirEntry e;
  int rc = dos::stat_path(full, e);
  if (medium_error(rc)) {
    out_line(disk_error_text(rc, full, false));
    return false;
  }
  if (rc == dos::kOk && (e.attr & dos::kAttrDirectory)) {
    target_.kind = TargetKind::kDirectory;
    target_.dir = full;
    return true;
  }
  target_.kind = TargetKind::kFile;
  split_path(full, target_.dir, target_.name);
  return must_be_dir(target_.dir);
}

std::string CopyCommand::target_for(const Source& s) const {
  switch (target_.kind) {
    case TargetKind::kDirectory: return join_path(target_.dir, s.name);
    case TargetKind::kPattern: return join_path(target_.dir, dos::apply_wildcards(target_.name, s.name));
    case TargetKind::kFile: break;
  }
  return join_path(target_.dir, target_.name);
}

std::string CopyCommand::long_name_for(const Source& s) const {
  switch (target_.kind) {
    case TargetKind::kDirectory: return s.long_name;
    case TargetKind::kPattern: return dos::apply_wildcards(target_.name, s.name) == s.name ? s.long_name : std::string();
    case TargetKind::kFile: break;
  }
  return {};
}

// Writes the rest of from into to as its mode says: a text file ends at its
// first Ctrl-Z. 0 or the error code; a Ctrl-C ends it early (the caller looks).
int pour(dos::File& from, dos::File& to, Mode mode) {
  if (mode == Mode::kBinary) return to.copy_from(from);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (break_requested()) return dos::kOk;
    std::size_t n = 0;
    if (int e = from.read(buf, n)) return e;
    if (n == 0) return dos::kOk;
    std::string_view chunk(buf.data(), n);
    std::size_t z = chunk.find(kCtrlZ);
    if (int rc = to.write(chunk.substr(0, z))) return rc;
    if (z != std::string_view::npos) return dos::kOk;
  }
}

bool interrupted() {
  if (!break_requested()) return false;
  out_line("^C");
  return true;
}

Outcome CopyCommand::copy_one(const Source& s, const std::string& target, const std::string& long_name) {
  if (show_names_) out_line(s.shown);
  // Onto its own directory the source has the same DOS name there: the
  // entry its long name would land on is then this one too.
  if (dos::same_file(s.path, target)) {
    out_line("File cannot be copied onto itself");
    return Outcome::kFailed;
  }
  dos::File in;
  if (int rc = dos::open_file(s.path, in)) {
    out_line(medium_error(rc) ? disk_error_text(rc, s.path, false) : path_error_text(rc, s.path));
    return Outcome::kFailed;
  }
  dos::File outf;
  if (int rc = dos::create_file(target, outf, long_name)) {
    out_line(write_error_text(rc, target));
    return Outcome::kFailed;
  }
  Mode src = s.mode == Mode::kUnset ? Mode::kBinary : s.mode;
  Mode dst = target_.mode == Mode::kUnset ? Mode::kBinary : target_.mode;
  int rc = pour(in, outf, src);
  if (rc == dos::kOk && dst == Mode::kAscii && !break_requested()) rc = outf.write(std::string_view(&kCtrlZ, 1));
  if (rc) {
    out_line(rc == dos::kReadFault ? disk_error_text(rc, s.path, false) : write_error_text(rc, target));
    return Outcome::kFailed; // the File goes without its commit: the disk stays as it was
  }
  if (interrupted()) return Outcome::kInterrupted;
  // A copy of one file keeps its date and time, as DOS's does.
  outf.set_mtime(s.mtime);
  if (int c = outf.commit()) {
    out_line(write_error_text(c, target));
    return Outcome::kFailed;
  }
  ++copied_;
  return Outcome::kDone;
}

Outcome CopyCommand::concatenate(const std::string& target) {
  dos::File outf;
  bool created = false;
  for (const Source& s : files_) {
    if (show_names_) out_line(s.shown);
    if (!created) {
      if (int rc = dos::create_file(target, outf)) {
        out_line(write_error_text(rc, target));
        return Outcome::kFailed;
      }
      created = true;
    }
    dos::File in;
    if (int rc = dos::open_file(s.path, in)) {
      out_line(medium_error(rc) ? disk_error_text(rc, s.path, false) : path_error_text(rc, s.path));
      return Outcome::kFailed;
    }
    // Joined files are text unless /B says otherwise.
    Mode src = s.mode == Mode::kUnset ? Mode::kAscii : s.mode;
    if (int rc = pour(in, outf, src)) {
      out_line(rc == dos::kReadFault ? disk_error_text(rc, s.path, false) : write_error_text(rc, target));
      return Outcome::kFailed;
    }
    if (interrupted()) return Outcome::kInterrupted;
  }
  Mode dst = target_.mode == Mode::kUnset ? Mode::kAscii : target_.mode;
  if (dst == Mode::kAscii) {
    if (int rc = outf.write(std::string_view(&kCtrlZ, 1))) {
      out_line(write_error_text(rc, target));
      return Outcome::kFailed;
    }
  }
  if (int rc = outf.commit()) {
    out_line(write_error_text(rc, target));
    return Outcome::kFailed;
  }
  ++copied_;
  return Outcome::kDone;
}

int CopyCommand::run(std::string_view tail) {
  if (!parse(tail)) return 1;
  bool any = false;
  for (const Item& it : sources_) {
    bool matched = false;
    if (!expand(it, matched)) {
      report_count();
      return 1;
    }
    any = any || matched;
  }
  if (joined_) show_names_ = true;
  if (!any) {
    out_line("File not found");
    report_count();
    return 1;
  }
  if (!resolve_target()) {
    report_count();
    return 1;
  }
  // Several files onto one file join into it; "+" joins even into a directory.
  bool join = joined_ || (target_.kind == TargetKind::kFile && files_.size() > 1);
  Outcome result = Outcome::kDone;
  if (join) {
    // Without a target the first source takes the others.
    std::string target = has_dest_ ? target_for(files_.front()) : files_.front().path;
    // A target that a wildcard also found later on is not read into itself
    // (DOS would have lost it); first, or named with "+", it is what the
    // others are appended to.
    for (std::size_t i = files_.size(); i-- > 1;) {
      if (files_[i].by_pattern && dos::same_file(files_[i].path, target))
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    result = concatenate(target);
  } else {
    for (const Source& f : files_) {
      if (interrupted()) return 1;
      result = copy_one(f, target_for(f), long_name_for(f));
      if (result != Outcome::kDone) break;
    }
  }
  if (result == Outcome::kInterrupted) return 1; // DOS ends at once after ^C
  report_count();
  return result == Outcome::kDone ? 0 : 1;
}

} // namespace

int cmd_copy(std::string_view tail) {
  CopyCommand c;
  int rc = c.run(tail);
  con::flush();
  return rc;
}

} // namespace qx::shell
