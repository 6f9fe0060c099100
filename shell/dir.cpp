// DIR: the listing of a directory as DOS 5 shows it, wide, bare, paged, or
// with every directory below.
#include <ctime>
#include <utility>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kPageLines = 23; // a screenful before /P waits
constexpr std::size_t kWideColumns = 5;
constexpr std::size_t kWideWidth = 15;

// The switches can be combined. Where /B and /W are both given, /B wins, because list_one tests it
// first.
struct Options {
  bool pause = false, wide = false, sub = false, bare = false;
};

// Directories pass this filter like files, so a pattern such as *.TXT selects among both.
bool listed(const dos::DirEntry& e, const std::string& pattern) {
  // DOS leaves hidden and system entries out unless asked for them.
  if (e.attr & (dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) return false;
  return dos::name_matches(pattern, e.name);
}

bool is_dot(const std::string& name) { return name == "." || name == ".."; }

void split_name(const std::string& name, std::string& base, std::string& ext) {
  // "." and ".." must stay whole in the base; cut at their first dot, they would leave an empty
  // name column.
  std::size_t dot = is_dot(name) ? std::string::npos : name.find('.');
  base = name.substr(0, dot);
  ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
}

// A size in the ten places of its column: bytes, or K, M, G, T rounded up when
// the bytes would not fit.
std::string size_field(std::uint64_t size) {
  if (size <= 9'999'999'999ULL) return format("%10llu", static_cast<unsigned long long>(size));
  static constexpr char kUnits[] = "KMGTPE";
  std::uint64_t v = size;
  // The string_view leaves out the array's closing zero, which a loop over kUnits itself would
  // take as one more unit.
  for (char unit : std::string_view(kUnits)) {
    // Adding 1023 first rounds up: 10000000000 bytes are exactly 9765625K, and one byte more makes
    // 9765626K. Nine digits at most are let through, so that with the unit the field stays ten
    // wide.
    v = (v + 1023) / 1024;
    if (v <= 999'999'999ULL) return format("%9llu%c", static_cast<unsigned long long>(v), unit);
  }
  return format("%9llu%c", static_cast<unsigned long long>(v), 'E');
}

std::string stamp(std::int64_t mtime) {
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Twelve-hour clock: 00:05 becomes 12:05a, 12:30 becomes 12:30p and 13:00 becomes 1:00p.
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  return format("%02d-%02d-%02d  %2d:%02d%c", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min,
                tm.tm_hour < 12 ? 'a' : 'p');
}

std::string entry_line(const dos::DirEntry& e) {
  std::string base, ext;
  split_name(e.name, base, ext);
  // A space and nine places for <DIR> take the same ten columns as size_field, so the dates line
  // up for files and directories.
  if (e.attr & dos::kAttrDirectory)
    return format("%-8s %-3s %-9s %s", base.c_str(), ext.c_str(), "<DIR>", stamp(e.mtime).c_str());
  return format("%-8s %-3s%s %s", base.c_str(), ext.c_str(), size_field(e.size).c_str(), stamp(e.mtime).c_str());
}

std::string totals_line(std::uint64_t files, std::uint64_t bytes) {
  // The bytes end in the column where the free bytes below them end.
  return format("%9llu file(s) %10llu bytes", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes));
}

// Holds the state of one listing. Its lines all go out through emit, which keeps the page count
// and the stop flag, so the other methods need not look for a key or Ctrl-C after each line.
class Lister {
 public:
  Lister(Options o, int drive, std::string pattern) : o_(o), drive_(drive), pattern_(std::move(pattern)) {}

  // Lists dir (and, with /S, the directories below). false when nothing matched.
  bool run(const std::string& dir);
  bool stopped() const { return stopped_; }

 private:
  void emit(std::string_view text);
  void header();
  void list_one(const std::string& dir, const std::vector<dos::DirEntry>& matches);
  void walk(const std::string& dir);
  void free_line();

  Options o_;
  int drive_;
  std::string pattern_;
  std::string current_;     // the directory being listed, for "(continuing ...)"
  // Lines since the last pause, not since the start.
  int lines_ = 0;
  // Once set it is never cleared, and emit drops whatever still comes.
  bool stopped_ = false;
  // Sums over all directories listed. With /S, run also takes files_ still at zero to mean that
  // nothing matched.
  std::uint64_t files_ = 0, bytes_ = 0;
};

void Lister::emit(std::string_view text) {
  if (stopped_) return;
  if (break_requested()) {
    out_line("^C");
    stopped_ = true;
    return;
  }
  if (o_.pause && lines_ >= kPageLines) {
    if (!pause_for_key()) {
      if (break_requested()) out_line("^C");
      stopped_ = true;
      return;
    }
    lines_ = 0;
    if (!o_.bare) {
      out_line("(continuing " + current_ + ")");
      // The notice takes a line of the new page, leaving 22 for the listing; with /B there is no
      // notice and all 23 are free.
      ++lines_;
    }
  }
  out_line(text);
  ++lines_;
}

void Lister::header() {
  if (o_.bare) return;
  char letter = static_cast<char>('A' + drive_ - 1);
  std::string label = label_of(drive_);
  emit(label.empty() ? format(" Volume in drive %c has no label", letter)
                     : format(" Volume in drive %c is %s", letter, label.c_str()));
  if (std::string serial = serial_line(drive_); !serial.empty()) emit(" " + serial);
}

void Lister::list_one(const std::string& dir, const std::vector<dos::DirEntry>& matches) {
  current_ = dir;
  std::uint64_t files = 0, bytes = 0;
  if (!o_.bare) {
    if (o_.sub) emit("");
    emit(" Directory of " + dir);
    emit("");
  }
  std::string row;
  std::size_t column = 0;
  for (const dos::DirEntry& e : matches) {
    bool is_dir = e.attr & dos::kAttrDirectory;
    if (o_.bare) {
      // Skipped before the counters below, so with /B a directory's own dot entries do not count
      // as files found.
      if (is_dot(e.name)) continue;
      // With /S and /B no heading names the directory, so each line has to carry the full path.
      emit(o_.sub ? join_path(dir, e.name) : e.name);
    } else if (o_.wide) {
      std::string cell = is_dir ? "[" + e.name + "]" : e.name;
      // Pads but never cuts a name. A full 8.3 directory name in brackets is 14 characters, which
      // still leaves a space before the next cell, and five cells make 75 columns.
      cell.resize(std::max(cell.size(), kWideWidth), ' ');
      row += cell;
      if (++column == kWideColumns) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        emit(row);
        row.clear();
        column = 0;
      }
    } else {
      emit(entry_line(e));
    }
    ++files;
    bytes += e.size;
  }
  // What is left here is a last row of fewer than five cells; full rows went out in the loop.
  if (!row.empty()) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    emit(row);
  }
  if (!o_.bare) emit(totals_line(files, bytes));
  files_ += files;
  bytes_ += bytes;
}

void Lister::walk(const std::string& dir) {
  dos::walk_tree(dir, {}, [&](const dos::WalkDir& d) {
    // Keeps a call that comes after a stop from gathering and listing another directory.
    if (stopped_) return false;
    std::vector<dos::DirEntry> matches;
    for (const dos::DirEntry& e : d.entries)
      if (listed(e, pattern_)) matches.push_back(e);
    // A directory without a match prints nothing, not even its heading.
    if (!matches.empty()) list_one(d.path, matches);
    return !stopped_;
  });
}

void Lister::free_line() {
  if (o_.bare) return;
  dos::DiskFree f;
  // A failure here puts its message in place of the free bytes; the listing still counts as
  // successful.
  if (int rc = dos::get_disk_free(drive_, f)) {
    emit(disk_error_text(rc, std::string(1, static_cast<char>('A' + drive_ - 1)) + ":", false));
    return;
  }
  std::uint64_t free = f.avail_clusters * f.sectors_per_cluster * f.bytes_per_sector;
  // Width 28 is that of totals_line up to its byte count: 9 for the files, 9 for " file(s) " and
  // 10 for the bytes.
  emit(format("%28llu bytes free", static_cast<unsigned long long>(free)));
}

bool Lister::run(const std::string& dir) {
  current_ = dir;
  header();
  if (o_.sub) {
    walk(dir);
    // A stop before the first match must not be reported as "File not found"; it falls through,
    // the emits below print nothing, and cmd_dir sees stopped().
    if (files_ == 0 && !stopped_) {
      if (!o_.bare) emit("");
      emit("File not found");
      return false;
    }
    if (!o_.bare) {
      emit("");
      emit("Total files listed:");
      emit(totals_line(files_, bytes_));
    }
    free_line();
    return true;
  }
  std::vector<dos::DirEntry> all, matches;
  if (dos::list_directory(dir, all) == dos::kOk)
    for (const dos::DirEntry& e : all)
      if (listed(e, pattern_)) matches.push_back(e);
  if (matches.empty()) {
    if (!o_.bare) {
      emit(" Directory of " + dir);
      emit("");
    }
    emit("File not found");
    return false;
  }
  list_one(dir, matches);
  free_line();
  return true;
}

} // namespace

int cmd_dir(std::string_view tail) {
  Args a = parse_args(tail);
  Options o;
  for (const std::string& s : a.switches) {
    if (s == "P") {
      o.pause = true;
    } else if (s == "W") {
      o.wide = true;
    } else if (s == "S") {
      o.sub = true;
    } else if (s == "B") {
      o.bare = true;
    } else {
      out_line("Invalid switch - /" + s);
      return 1;
    }
  }
  if (a.params.size() > 1) {
    out_line("Too many parameters - " + a.params[1]);
    return 1;
  }
  std::string dir, pattern = "*.*";
  if (a.params.empty()) {
    if (int rc = dos::current_directory(0, dir)) {
      out_line(disk_error_text(rc, "", false));
      return 1;
    }
  } else {
    // "DIR .TXT" means *.TXT, as DOS takes it.
    std::string typed = a.params[0];
    std::size_t cut = typed.find_last_of("\\:");
    std::size_t at = cut == std::string::npos ? 0 : cut + 1;
    // For C:\.TXT the last separator is at 2, so at is 3 and the name becomes C:\*.TXT. The two
    // tests leave "." and ".." alone, which name directories.
    if (typed.size() > at + 1 && typed[at] == '.' && typed[at + 1] != '.') typed.insert(at, "*");
    std::string full;
    if (int rc = dos::full_path(typed, full, true)) {
      out_line(path_error_text(rc, a.params[0]));
      return 1;
    }
    dos::DirEntry e;
    int rc = !dos::has_wildcards(full) ? dos::stat_path(full, e) : dos::kFileNotFound;
    if (rc == dos::kOk && (e.attr & dos::kAttrDirectory)) {
      dir = full;
    } else {
      // A name that was not found also comes here and serves as a pattern, so a missing file shows
      // up later as no match.
      split_path(full, dir, pattern);
      // "DIR NAME" means NAME.*.
      if (pattern.find('.') == std::string::npos) pattern += ".*";
    }
  }
  int drive = std::toupper(static_cast<unsigned char>(dir[0])) - 'A' + 1;
  // Asked before the Lister starts, so that a drive that is not ready gives only its error and no
  // volume heading.
  if (int e = dos::drive_status(drive)) {
    out_line(disk_error_text(e, dir, false));
    return 1;
  }
  Lister l(o, drive, pattern);
  bool found = l.run(dir);
  con::flush();
  // A listing cut short by Ctrl-C or at the pause returns 1, even if entries were shown.
  return found && !l.stopped() ? 0 : 1;
}

} // namespace qx::shell
