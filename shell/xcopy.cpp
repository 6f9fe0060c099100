// XCOPY: copies files and, with /S, whole directory trees.
//
// The tree is walked once: each source directory is listed once, each target
// directory made once (and only when something goes into it, unless /E), and
// paths travel down as canonical DOS texts so nothing is resolved twice.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;

// Errorlevels as XCOPY sets them.
constexpr int kExitOk = 0;
constexpr int kExitNoFiles = 1;
constexpr int kExitAborted = 2;
constexpr int kExitInit = 4;
constexpr int kExitWrite = 5;

struct Options {
  bool archive = false;   // /A, /M: only files whose archive bit is set
  bool clear = false;     // /M: and the bit cleared on the source once copied
  bool empty = false;     // /E
  bool prompt = false;    // /P
  bool subdirs = false;   // /S
  bool wait = false;      // /W
  std::optional<int> since; // /D: yyyymmdd
};

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '\\') out += '\\';
  out += name;
  return out;
}

std::string parent_of(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return path;
  if (cut <= 2) return path.substr(0, 3); // "C:\"
  return path.substr(0, cut);
}

std::string last_part(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_root(const std::string& canonical) { return canonical.size() == 3; }

// A typed path that can only name a directory: "A:", "D:\UTIL\", "\".
bool names_directory(std::string_view typed) {
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
  if (typed.empty()) return true;
  char last = typed.back();
  if (last == '\\' || last == '/') return true;
  if (typed.size() == 2 && typed[1] == ':') return true;
  return typed == "." || typed == ".." || typed.ends_with("\\.") || typed.ends_with("\\..") ||
         (typed.size() == 3 && typed[1] == ':' && typed[2] == '.');
}

int drive_of(const std::string& canonical) { return canonical[0] - 'A' + 1; }

int local_date(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// One key, upper case; -1 when the input has ended or the user broke off.
int ask_key() {
  int k = qx::input::read_key();
  if (k == 0) {
    qx::input::read_key(); // an extended key answers nothing
    return 0;
  }
  if (k == 3) request_break();
  if (k < 0 || k == 3) return -1;
  return std::toupper(k);
}

// Asks until one of the two letters is typed; echoes it as DOS does.
int ask_choice(std::string_view question, char a, char b) {
  for (;;) {
    out(question);
    int k = ask_key();
    if (k < 0) {
      out_line();
      return -1;
    }
    if (k == a || k == b) {
      out(std::string(1, static_cast<char>(k)));
      out_line();
      return k;
    }
    out_line();
  }
}

// A target directory, made on first need.
struct TargetDir {
  std::string path;
  TargetDir* parent = nullptr;
  std::string name;      // below parent: the source's DOS name
  std::string long_name; // and the name its medium keeps beside it
  bool exists = false;   // known to exist
  bool fresh = false;    // made by this copy, so it holds nothing yet
  std::shared_ptr<const void> held; // held while files go into it
};

class Copier {
 public:
  Copier(const Options& o, std::string pattern) : opt_(o), pattern_(std::move(pattern)) {}

  // Where the files go: a directory (names from rename_ when set) or one file.
  std::string rename_;                 // target name pattern with wildcards, or ""
  std::optional<std::string> target_file;

  int copied = 0;
  int found = 0;
  int made = 0; // directories made
  int damaged = 0; // entries passed over for their damage, each named
  int status = kExitOk;

  // Copies a directory of the walk as the walk visits it, in its order; its
  // target is the one of its source's parent with the source's name added.
  bool visit(const dos::WalkDir& d, TargetDir& top) {
    TargetDir* dst = &top;
    if (d.depth > 0 && !target_file) {
      chain_.resize(static_cast<std::size_t>(d.depth));
      auto child = std::make_unique<TargetDir>();
      TargetDir* parent = d.depth == 1 ? &top : chain_[static_cast<std::size_t>(d.depth) - 2].get();
      child->name = d.path.substr(d.path.rfind('\\') + 1);
      child->long_name = d.long_name;
      child->path = join(parent->path, child->name);
      child->parent = parent;
      chain_[static_cast<std::size_t>(d.depth) - 1] = std::move(child);
      dst = chain_.back().get();
    }
    return copy_dir(d, *dst);
  }

 private:
  const Options& opt_;
  std::string pattern_;
  std::vector<std::unique_ptr<TargetDir>> chain_; // by depth, down to the directory in hand

  bool stop(int code, std::string_view message) {
    // What went before it comes first, as it would have one at a time.
    if (!drain()) return false;
    out_line(message);
    status = code;
    return false;
  }

  bool fail_read(int e, const std::string& path) {
    if (medium_error(e)) return stop(kExitWrite, disk_error_text(e, path, false));
    if (e == dos::kInvalidPath) return stop(kExitWrite, "Invalid path");
    if (e == dos::kPathNotFound || e == dos::kFileNotFound) return stop(kExitWrite, "Path not found");
    return stop(kExitWrite, dos::error_text(e));
  }

  bool fail_write(int e, const std::string& path) { return stop(kExitWrite, write_error_text(e, path)); }

  // A copy that failed half way: a read fault is the source drive's, as COPY names it.
  bool fail_copy(int e, const std::string& src, const std::string& target) {
    return e == dos::kReadFault ? stop(kExitWrite, disk_error_text(e, src, false)) : fail_write(e, target);
  }

  // What a damaged entry kept from the copy; the copy goes on without it.
  bool pass_over(const char* what, const std::string& path) {
    if (!drain()) return false;
    out_line(std::string("Damaged ") + what + " not copied - " + path);
    ++damaged;
    return true;
  }

  // Makes a directory; the target's own path may need its missing ancestors too.
  static int make(const std::string& path, bool with_ancestors) {
    int e = dos::make_directory(path);
    if (e == dos::kOk || !with_ancestors || e != dos::kPathNotFound || is_root(parent_of(path))) return e;
    if (int up = make(parent_of(path), true)) {
      dos::DirEntry st;
      if (int s = dos::stat_path(parent_of(path), st)) return s;
      if (!(st.attr & dos::kAttrDirectory)) return up;
    }
    return dos::make_directory(path);
  }

  bool copy_dir(const dos::WalkDir& src, TargetDir& dst) {
    if (src.error) return fail_read(src.error, src.path);
    if (opt_.empty && opt_.subdirs && !target_file && !dst.exists && (!drain() || !ensure(dst))) return false;
    for (const dos::DirEntry& d : src.entries) {
      if (d.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) continue;
      if (!dos::name_matches(pattern_, d.name)) continue;
      if (opt_.archive && !(d.attr & dos::kAttrArchive)) continue;
      if (opt_.since && local_date(d.mtime) < *opt_.since) continue;
      if (break_requested()) {
        status = kExitAborted;
        return false;
      }
      if (!dos::valid_name(d.name)) {
        if (!pass_over("file", join(src.path, d.name))) return false;
        continue;
      }
      ++found;
      if (!copy_one(src.path, d, dst)) return false;
    }
    if (opt_.subdirs)
      for (const std::string& name : src.damaged)
        if (!pass_over("directory", join(src.path, name))) return false;
    return true;
  }

  bool ensure(TargetDir& dir) {
    if (dir.exists) return true;
    if (dir.parent && !ensure(*dir.parent)) return false;
    // Its parent's DOS path is known now; its own name there is the one the
    // medium gives an entry of its long name (a host gives its own aliases).
    if (dir.parent) dir.path = join(dir.parent->path, dir.name);
    dos::DirEntry named;
    if (dir.parent && !dir.long_name.empty() && !dir.parent->fresh &&
        dos::find_long_name(dir.parent->path, dir.long_name, named) == dos::kOk &&
        (named.attr & dos::kAttrDirectory)) {
      dir.path = join(dir.parent->path, named.name);
      dir.exists = true;
      dos::hold_directory(dir.path, dir.held);
      return true;
    }
    // In a directory this copy made, a name that is no alias is the one the
    // copy gets too: nothing else there can take it.
    if (dir.parent && dir.parent->fresh && dir.name.find('~') == std::string::npos) {
      int e = dos::make_new_directory(dir.path, dir.long_name, dir.held);
      if (e == dos::kDiskFull || medium_error(e) || e == dos::kWriteProtected) return fail_write(e, dir.path);
      if (e) return stop(kExitWrite, "Unable to create directory");
      dir.fresh = dir.exists = true;
      ++made;
      return true;
    }
    int made_here = dir.parent ? dos::make_directory(dir.path, dir.long_name) : make(dir.path, true);
    if (made_here == dos::kOk && dir.parent && !dir.long_name.empty() &&
        dos::find_long_name(dir.parent->path, dir.long_name, named) == dos::kOk)
      dir.path = join(dir.parent->path, named.name);
    if (int e = made_here) {
      // It may be there already; anything else is a real failure.
      dos::DirEntry st;
      bool there = (!dir.parent || !dir.parent->fresh) && dir.long_name.empty() && dos::stat_path(dir.path, st) == 0 &&
                   (st.attr & dos::kAttrDirectory);
      if (!there) {
        if (e == dos::kDiskFull || medium_error(e) || e == dos::kWriteProtected) return fail_write(e, dir.path);
        return stop(kExitWrite, "Unable to create directory");
      }
    } else {
      dir.fresh = true;
      ++made;
    }
    dir.exists = true;
    // The files that follow are created through its handle; a directory
    // that cannot be held is found by its path for each of them.
    dos::hold_directory(dir.path, dir.held);
    return true;
  }

  bool copy_one(const std::string& src_dir, const dos::DirEntry& d, TargetDir& dst) {
    std::string src = join(src_dir, d.name);
    if (target_file && dos::same_file(src, *target_file)) return stop(kExitInit, "File cannot be copied onto itself");
    // Into a directory this copy made, under the source's own names: several
    // at once, each shown and put in place in its turn.
    if (!opt_.prompt && !target_file && rename_.empty() && !dst.exists && !queued_.empty()) make_ahead(dst);
    if (!opt_.prompt && !target_file && rename_.empty() && dst.exists && dst.fresh) {
      Queued q{src, d, join(dst.path, d.name), d.long_name};
      if (queue_.add(q.src, q.entry, q.target, q.long_name, d.mtime)) {
        queued_.push_back(std::move(q));
        return !queue_.full() || finish_one();
      }
    }
    if (!drain()) return false;
    ++turns_;
    if (opt_.prompt) {
      int k = ask_choice(src + " (Y/N)?", 'Y', 'N');
      if (k < 0) {
        status = kExitAborted;
        return false;
      }
      if (k == 'N') return true;
    } else {
      out_line(src);
    }
    if (!target_file && !ensure(dst)) return false;
    // The copy keeps the source's long name where it keeps its DOS name.
    std::string target, long_name;
    if (target_file) {
      target = *target_file;
    } else {
      std::string name = rename_.empty() ? d.name : dos::apply_wildcards(rename_, d.name);
      target = join(dst.path, name);
      if (name == d.name) long_name = d.long_name;
    }
    // A target in a directory this copy made, under names that are the
    // source's, has nothing to replace.
    return copy_file(src, d, target, long_name, !target_file && rename_.empty() && dst.fresh);
  }

  // One file, the ordinary way, once its name is shown.
  bool copy_file(const std::string& src, const dos::DirEntry& d, const std::string& target,
                 const std::string& long_name, bool free) {
    // The source as its listing gave it.
    dos::File in;
    if (int e = dos::open_listed(src, d, in)) return fail_read(e, src);
    dos::File outf;
    if (int e = free ? dos::create_new_file(target, outf, long_name) : dos::create_file(target, outf, long_name))
      return fail_write(e, target);
    if (int e = outf.copy_from(in)) return fail_copy(e, src, target);
    if (break_requested()) {
      // Broken off within the file: what was written of it goes.
      status = kExitAborted;
      return false;
    }
    outf.set_mtime(d.mtime);
    if (int e = outf.commit()) return fail_write(e, target);
    copied_one(src, d);
    return true;
  }

  void copied_one(const std::string& src, const dos::DirEntry& d) {
    // A medium that keeps archive bits (an image) has the bit cleared; a host
    // directory keeps none, so its files stay to be copied again.
    if (opt_.clear) dos::set_file_attributes(src, d.attr & ~dos::kAttrArchive);
    ++copied;
  }

  // A copy under way.
  struct Queued {
    std::string src;
    dos::DirEntry entry;
    std::string target, long_name;
  };
  dos::CopyQueue queue_;
  std::deque<Queued> queued_; // in the order of the walk, as queue_ holds them
  int turns_ = 0;             // files whose turn came: their names shown

  // A directory made while copies before its first file were under way, and
  // that file's place in the order: until its turn comes, one at a time
  // would not have made it yet.
  struct Ahead {
    std::string path;
    int first = 0;
  };
  std::deque<Ahead> ahead_;

  // Makes dst, inside a directory this copy made, ahead of the copies under
  // way; one that cannot be made so is made the ordinary way in its turn.
  void make_ahead(TargetDir& dst) {
    while (!ahead_.empty() && ahead_.front().first < turns_) ahead_.pop_front();
    if (!dst.parent || !dst.parent->exists || !dst.parent->fresh || dst.name.find('~') != std::string::npos) return;
    dst.path = join(dst.parent->path, dst.name);
    if (dos::make_new_directory(dst.path, dst.long_name, dst.held) != dos::kOk) {
      dst.held.reset();
      return;
    }
    dst.fresh = dst.exists = true;
    ++made;
    ahead_.push_back({dst.path, turns_ + static_cast<int>(queued_.size())});
  }

  // The oldest copy under way: its name shown, and it put in place. One the
  // queue could not make is made the ordinary way, alone: those after it are
  // given up and taken again after it, so a full disk or a fault is met at
  // the very file it would be met one at a time.
  bool finish_one() {
    // A break stops the copy at the next file, as one at a time it would:
    // the copies under way are given up, not finished.
    if (break_requested()) {
      status = kExitAborted;
      return false;
    }
    Queued q = std::move(queued_.front());
    queued_.pop_front();
    int e = queue_.finish();
    if (e != dos::kOk && break_requested()) {
      status = kExitAborted;
      return false;
    }
    out_line(q.src);
    ++turns_;
    if (e == dos::kOk) {
      copied_one(q.src, q.entry);
      return true;
    }
    queue_.give_up();
    std::deque<Queued> later = std::move(queued_);
    queued_.clear();
    if (!copy_file(q.src, q.entry, q.target, q.long_name, true)) return false;
    for (Queued& l : later) {
      if (break_requested()) {
        status = kExitAborted;
        return false;
      }
      if (queue_.add(l.src, l.entry, l.target, l.long_name, l.entry.mtime)) {
        queued_.push_back(std::move(l));
        if (queue_.full() && !finish_one()) return false;
        continue;
      }
      if (!drain()) return false;
      out_line(l.src);
      ++turns_;
      if (!copy_file(l.src, l.entry, l.target, l.long_name, true)) return false;
    }
    return true;
  }

 public:
  // The copy stopped: the copies under way are given up, and the directories
  // made ahead for them go again (the deepest first), as one at a time would
  // never have made them.
  void abandon() {
    queue_.give_up();
    queued_.clear();
    for (auto a = ahead_.rbegin(); a != ahead_.rend(); ++a)
      if (a->first >= turns_) dos::remove_directory(a->path);
    ahead_.clear();
  }

  // Every copy under way finished, in order; false when one stopped the copy.
  bool drain() {
    while (!queued_.empty())
      if (!finish_one()) return false;
    return true;
  }
};

void print_count(int n) {
  char line[48];
  std::snprintf(line, sizeof line, "%9d File(s) copied", n);
  out_line(line);
}

// Whether target lies in the tree below src (or is src) as DOS names it.
bool inside_tree(const std::string& src, const std::string& target) {
  return target == src || (target.size() > src.size() && target.starts_with(src) &&
                           (src.back() == '\\' || target[src.size()] == '\\'));
}

// The directory a target would be made in: the nearest of it and its
// ancestors that exists.
std::string nearest_existing(std::string target) {
  dos::FileId id;
  while (dos::file_id(target, id) != dos::kOk && !is_root(target)) target = parent_of(target);
  return target;
}

} // namespace

int xcopy_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  Options opt;
  for (const std::string& sw : a.switches) {
    if (sw == "A") opt.archive = true;
    else if (sw == "M") opt.archive = opt.clear = true;
    else if (sw == "E") opt.empty = true;
    else if (sw == "P") opt.prompt = true;
    else if (sw == "S") opt.subdirs = true;
    else if (sw == "V") continue; // every write is checked already
    else if (sw == "W") opt.wait = true;
    else if (sw == "D" || sw.starts_with("D:")) {
      opt.since = sw.size() > 2 ? parse_date(std::string_view(sw).substr(2)) : std::nullopt;
      if (!opt.since) {
        out_line("Invalid date");
        return kExitInit;
      }
    } else {
      out_line("Invalid switch - /" + sw);
      return kExitInit;
    }
  }
  if (a.params.empty() || a.params.size() > 2) {
    out_line("Invalid number of parameters");
    return kExitInit;
  }

  auto path_error = [](int e) {
    out_line(e == dos::kInvalidDrive ? dos::error_text(dos::kInvalidDrive) : "Invalid path");
    return kExitInit;
  };

  // The source: a directory (all its files), or a directory and a name pattern.
  const std::string& typed_src = a.params[0];
  std::string src;
  if (int e = dos::full_path(typed_src, src, true)) return path_error(e);
  // The first look at each drive is a read of it, asked about as one.
  if (int e = dos::ask_on_error(drive_of(src), false, [&] { return dos::drive_status(drive_of(src)); })) {
    out_line(disk_error_text(e, src, false));
    return kExitInit;
  }
  std::string src_dir, pattern;
  bool single = false; // names one file: a missing target is then a file name
  if (names_directory(typed_src) || is_root(src)) {
    src_dir = src;
    pattern = "*.*";
  } else if (dos::has_wildcards(last_part(src))) {
    src_dir = parent_of(src);
    pattern = last_part(src);
  } else {
    dos::DirEntry st;
    int e = dos::stat_path(src, st);
    if (e == 0 && (st.attr & dos::kAttrDirectory)) {
      src_dir = src;
      pattern = "*.*";
    } else {
      src_dir = parent_of(src);
      pattern = last_part(src);
      single = !opt.subdirs;
      if (medium_error(e)) {
        out_line(disk_error_text(e, src, false));
        return kExitInit;
      }
    }
  }
  if (!is_root(src_dir)) {
    dos::DirEntry st;
    int e = dos::stat_path(src_dir, st);
    if (e != 0 || !(st.attr & dos::kAttrDirectory)) {
      out_line(medium_error(e) ? disk_error_text(e, src, false) : std::string("Path not found"));
      return kExitInit;
    }
  }

  // The target: a directory, a directory with a renaming pattern, or one file.
  std::string typed_dst = a.params.size() > 1 ? a.params[1] : std::string();
  std::string dst;
  if (typed_dst.empty()) {
    if (int e = dos::current_directory(0, dst)) {
      out_line(disk_error_text(e, "", true));
      return kExitInit;
    }
  } else if (int e = dos::full_path(typed_dst, dst, true)) {
    return path_error(e);
  }
  if (int e = dos::ask_on_error(drive_of(dst), true, [&] { return dos::drive_status(drive_of(dst)); })) {
    out_line(disk_error_text(e, dst, true));
    return kExitInit;
  }
  std::string dst_dir, rename;
  std::optional<std::string> dst_file;
  bool ask = false;
  if (typed_dst.empty() || names_directory(typed_dst) || is_root(dst)) {
    dst_dir = dst;
  } else if (dos::has_wildcards(last_part(dst))) {
    dst_dir = parent_of(dst);
    rename = last_part(dst);
  } else {
    dos::DirEntry st;
    int e = dos::stat_path(dst, st);
    if (e == 0) {
      if (st.attr & dos::kAttrDirectory) dst_dir = dst;
      else dst_file = dst;
    } else if (medium_error(e)) {
      out_line(disk_error_text(e, dst, true));
      return kExitInit;
    } else if (single) {
      dst_file = dst;
    } else {
      ask = true;
    }
  }

  if (!dst_file && !ask && opt.subdirs && inside_tree(src_dir, dst_dir)) {
    out_line("Cannot perform a cyclic copy");
    return kExitInit;
  }

  if (opt.wait) {
    out("Press any key to begin copying file(s)");
    int k = ask_key();
    out_line();
    if (k < 0) return kExitAborted;
  }
  if (ask) {
    std::string end(kLineEnd);
    std::string q = "Does " + upper(typed_dst) + " specify a file name" + end + "or directory name on the target" + end +
                    "(F = file, D = directory)?";
    int k = ask_choice(q, 'F', 'D');
    if (k < 0) return kExitAborted;
    if (k == 'F') {
      dst_file = dst;
    } else {
      dst_dir = dst;
      if (opt.subdirs && inside_tree(src_dir, dst_dir)) {
        out_line("Cannot perform a cyclic copy");
        return kExitInit;
      }
    }
  }

  out_line("Reading source file(s)...");
  // Copying a directory's files into that same directory, under the same names.
  if (!dst_file && (dst_dir == src_dir || dos::same_file(src_dir, dst_dir))) {
    bool renames = !rename.empty();
    if (renames) {
      std::vector<dos::DirEntry> entries;
      dos::list_directory(src_dir, entries);
      for (const dos::DirEntry& d : entries)
        if (!(d.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem)) && dos::name_matches(pattern, d.name) &&
            dos::apply_wildcards(rename, d.name) == d.name)
          renames = false;
    }
    if (!renames) {
      out_line("File cannot be copied onto itself");
      print_count(0);
      return kExitInit;
    }
  }

  auto walk_error = [&](int e) {
    out_line(medium_error(e)          ? disk_error_text(e, src, false)
             : e == dos::kInvalidPath ? std::string("Invalid path")
                                      : std::string("Path not found"));
    return kExitInit;
  };
  // A target the walk of the source could reach (through a link, or two
  // drives over one host tree) is a cyclic copy when the walk takes it. Then
  // the source's directories are walked first, by identity, before anything
  // is written; the copy enters those alone, never one it made itself.
  std::optional<std::set<dos::FileId>> known;
  if (!dst_file && opt.subdirs) {
    const std::string near = nearest_existing(dst_dir);
    dos::FileId target_id;
    if (dos::file_id(near, target_id) == dos::kOk && dos::in_drive_tree(near, drive_of(src_dir))) {
      known.emplace();
      dos::WalkOptions dirs_only;
      dirs_only.dirs_only = true;
      int walked = dos::walk_tree(src_dir, dirs_only, [&](dos::WalkDir& d) {
        known->insert(d.id);
        return !break_requested();
      });
      if (walked != dos::kOk) return walk_error(walked);
      if (break_requested()) return kExitAborted;
      if (known->count(target_id)) {
        out_line("Cannot perform a cyclic copy");
        return kExitInit;
      }
    }
  }

  // The copy goes with the walk: each directory's files as it is visited, so
  // only the directories on the way down are held, however large the tree.
  Copier c(opt, pattern);
  c.rename_ = rename;
  c.target_file = dst_file;
  TargetDir top;
  if (!dst_file) {
    top.path = dst_dir;
    top.exists = is_root(dst_dir);
  }
  bool stopped = false;
  std::vector<std::string> too_deep;
  // File after file onto a disk image under one lock, unless each is asked for.
  std::optional<dos::WriteRun> run;
  if (!opt.prompt) run.emplace();
  int walked = dos::walk_tree(
      src_dir, {},
      [&](dos::WalkDir& d) {
        if (known && !known->count(d.id)) {
          d.subdirs.clear(); // not the source's when the copy began
          return true;
        }
        if (!c.visit(d, top)) {
          stopped = true;
          return false;
        }
        if (break_requested()) {
          c.status = kExitAborted;
          stopped = true;
          return false;
        }
        return opt.subdirs;
      },
      opt.subdirs ? &too_deep : nullptr);
  if (walked != dos::kOk) return walk_error(walked);
  if (!stopped && break_requested()) return kExitAborted;
  // The copies still under way, in their turn; what stops the copy stops it here.
  bool ok = !stopped && c.drain();
  if (!ok) c.abandon();
  run.reset();
  // /E may have copied a tree of empty directories: that is not "nothing found".
  if (ok && c.found == 0 && c.made == 0 && c.damaged == 0 && too_deep.empty()) {
    out_line("File not found - " + pattern);
    print_count(0);
    return kExitNoFiles;
  }
  // Directories no DOS path can name were not copied: the copy is not whole.
  if (ok && !too_deep.empty()) {
    for (const std::string& d : too_deep) out_line("Path too long - " + d);
    ok = false;
    c.status = kExitWrite;
  }
  // Nor is it with damaged entries left behind (named as they were met).
  if (ok && c.damaged) {
    ok = false;
    c.status = kExitWrite;
  }
  print_count(c.copied);
  return ok ? kExitOk : c.status;
}

} // namespace qx::shell
