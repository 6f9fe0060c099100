// RESTORE: the files of a backup set put back on a disk, from diskettes
// asked for in order (or from \BACKUP on a hard disk). Reads both layouts:
// CONTROL.nnn with BACKUP.nnn, and the older BACKUPID.@@@ with each file in
// the root behind its own header. A file is written aside and appears only
// when every part of it has come whole, in order (1, 2, ... to the one marked
// last) and of one file of one run; anything less keeps the file it would
// have replaced, and is said. Where our set carries NAMES.nnn, each file and
// directory made gets its long name back; what DOS sees stays the set's.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "shell/backup_layout.h"
#include "shell/prompt.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;
namespace bl = qx::shell::backup_layout;

// Errorlevels as RESTORE sets them.
constexpr int kExitOk = 0;
constexpr int kExitNoFiles = 1;
constexpr int kExitBroken = 3;
constexpr int kExitError = 4;

constexpr unsigned kKeptAttrs = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive;
// A CONTROL file larger than this is no CONTROL file: a diskette's worth of
// headers is far less.
constexpr std::uint64_t kMaxControl = 4u << 20;

enum class Outcome { Done, NoSet, Broken, Ended, Failed };

// One part of one file, as the diskette in hand holds it.
struct Piece {
  std::string dir;  // the backed-up directory, "DATA\\SUB", "" for the root
  std::string name; // "REPORT.TXT"
  unsigned part = 1;
  bool last = true;
  bool whole = true; // backed up whole (the old layout does not say: taken so)
  std::optional<std::uint32_t> file_size; // the whole file's, where the layout keeps it
  std::string data;  // the DOS path of the file holding its bytes
  std::uint64_t offset = 0, size = 0;
  unsigned attr = dos::kAttrArchive;
  std::uint16_t date = 0, time = 0; // DOS packed
  std::string long_name; // from the diskette's NAMES, "" for none
};

struct Disk {
  unsigned sequence = 0;
  bool last = false;
  std::vector<std::string> dirs; // in the set's order
  std::vector<Piece> pieces;
  std::string backed_up;         // "mm-dd-yyyy"
  std::optional<bl::SetTag> tag; // where our BACKUP wrote the set
  bool inconsistent = false;     // a block's count of headers is not the headers after it
  std::map<std::string, std::string> dir_names; // "DATA\\SUB" to its long name, from NAMES
};

enum class Layout { Unknown, Control, Old };

struct Options {
  bool subdirs = false, prompt = false, modified = false, missing = false;
  std::optional<int> before, after; // yyyymmdd
  std::optional<int> earlier, later; // hhmmss
};

// ---------------------------------------------------------------- small helpers

std::int64_t to_seconds(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = std::max(1, (date >> 5) & 15) - 1;
  tm.tm_mday = std::max(1, date & 31);
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

void to_packed(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

int ymd(std::uint16_t date) { return (1980 + (date >> 9)) * 10000 + ((date >> 5) & 15) * 100 + (date & 31); }
int hms(std::uint16_t time) { return (time >> 11) * 10000 + ((time >> 5) & 63) * 100 + (time & 31) * 2; }

std::string date_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return format("%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

// A name a set may give a file or directory: one 8.3 DOS name, never "." or
// "..", so that no backed-up path can lead outside the target directory.
bool dos_name(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  std::size_t dot = n.find('.');
  std::string_view stem = n.substr(0, dot), ext = dot == std::string_view::npos ? std::string_view{} : n.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  return std::none_of(n.begin(), n.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*+,/:;<=>?[]|\\").find(c) != std::string_view::npos;
  });
}

bool dos_dir(const std::string& dir) {
  if (dir.empty()) return true;
  for (std::size_t at = 0;;) {
    std::size_t cut = dir.find('\\', at);
    if (!dos_name(std::string_view(dir).substr(at, cut == std::string::npos ? std::string::npos : cut - at))) return false;
    if (cut == std::string::npos) return true;
    at = cut + 1;
  }
}

bool in_dir(const std::string& dir, const std::string& top, bool below) {
  if (dir == top) return true;
  if (!below) return false;
  return top.empty() || (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 && dir[top.size()] == '\\');
}

// The longest common leading run of whole directory names.
std::string common_prefix(const std::vector<std::string>& dirs) {
  if (dirs.empty()) return {};
  std::string p = dirs.front();
  for (const std::string& d : dirs)
    while (!in_dir(d, p, true)) {
      std::size_t cut = p.rfind('\\');
      p = cut == std::string::npos ? std::string{} : p.substr(0, cut);
    }
  return p;
}

// Reads a file of the source sequentially, skipping forward to the offsets
// asked for (and opening it again for one behind).
class Source {
 public:
  int seek(const std::string& path, std::uint64_t offset) {
    if (path != path_ || offset < pos_ || !file_.is_open()) {
      file_ = dos::File{};
      path_.clear();
      if (int e = dos::open_file(path, file_)) return e;
      path_ = path;
      pos_ = 0;
    }
    std::vector<char> skip(64 * 1024);
    while (pos_ < offset) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - pos_)), got = 0;
      if (int e = file_.read(std::span<char>(skip.data(), want), got)) return e;
      if (got == 0) return dos::kReadFault;
      pos_ += got;
    }
    return dos::kOk;
  }
  // Exactly buf's size, or kReadFault when the file ends first.
  int read(std::span<char> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
      std::size_t got = 0;
      if (int e = file_.read(buf.subspan(done), got)) return e;
      if (got == 0) return dos::kReadFault;
      done += got;
      pos_ += got;
    }
    return dos::kOk;
  }
  void reset() {
    file_ = dos::File{};
    path_.clear();
  }

 private:
  dos::File file_;
  std::string path_;
  std::uint64_t pos_ = 0;
};

int read_whole(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  dos::File f;
  if (int e = dos::open_file(path, f)) return e;
  if (f.size() > limit) return dos::kReadFault;
  out.resize(static_cast<std::size_t>(f.size()));
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t got = 0;
    if (int e = f.read(std::span<char>(reinterpret_cast<char*>(out.data()) + done, out.size() - done), got)) return e;
    if (got == 0) return dos::kReadFault;
    done += got;
  }
  return dos::kOk;
}

// ---------------------------------------------------------------- reading a diskette

enum class Read { Ok, NoSet, Damaged, Error };

// CONTROL.nnn, the number asked for if it is there; else the lowest number
// above it, else the highest below (a diskette holds one: its header then
// tells which diskette it is).
std::optional<std::string> find_control(const std::vector<dos::DirEntry>& entries, unsigned want) {
  constexpr std::string_view stem = "CONTROL";
  std::optional<unsigned> above, below;
  for (const dos::DirEntry& e : entries) {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrVolume)) continue;
    std::size_t dot = e.name.find('.');
    if (dot != stem.size() || e.name.compare(0, dot, stem) != 0 || e.name.size() != dot + 4 ||
        !std::all_of(e.name.begin() + static_cast<long>(dot) + 1, e.name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    unsigned n = static_cast<unsigned>(std::stoul(e.name.substr(dot + 1)));
    if (n >= want && (!above || n < *above)) above = n;
    if (n < want && (!below || n > *below)) below = n;
  }
  if (above) return bl::control_name(*above);
  if (below) return bl::control_name(*below);
  return std::nullopt;
}

// The long names of NAMES.nnn beside CONTROL.nnn, taken only where both are
// of one run and one diskette; any other names file is passed over, and the
// set restores under its DOS names.
void read_names(const std::string& setdir, const std::string& control, Disk& d) {
  if (!d.tag) return;
  unsigned n = static_cast<unsigned>(std::stoul(control.substr(control.find('.') + 1)));
  std::vector<std::uint8_t> bytes;
  if (read_whole(setdir + bl::names_name(n), bl::kMaxNamesBytes, bytes) != dos::kOk) return;
  auto names = bl::decode_names(bytes);
  if (!names || names->run != d.tag->run || names->sequence != d.tag->sequence || n % 1000 != d.tag->sequence % 1000)
    return;
  std::map<std::string, std::string> files;
  for (bl::LongName& l : names->names) (l.directory ? d.dir_names : files).emplace(upper(l.path), std::move(l.name));
  for (Piece& p : d.pieces) {
    auto it = files.find(p.dir.empty() ? p.name : p.dir + "\\" + p.name);
    if (it != files.end()) p.long_name = it->second;
  }
}

// CONTROL.nnn read record by record: each opens with its length, which says
// what it is; a file header belongs to the directory block before it.
Read read_control(const std::string& setdir, const std::vector<dos::DirEntry>& entries, const std::string& control,
                  Disk& d, int& error) {
  std::vector<std::uint8_t> bytes;
  if ((error = read_whole(setdir + control, kMaxControl, bytes))) return error == dos::kReadFault ? Read::Damaged : Read::Error;
  auto header = bl::decode_disk_header(bytes);
  if (!header) return Read::Damaged;
  d.sequence = header->sequence;
  d.last = header->last;
  d.tag = header->tag;
  for (const dos::DirEntry& e : entries)
    if (e.name == control) d.backed_up = date_text(e.mtime);
  std::string data = setdir + bl::data_name(static_cast<unsigned>(std::stoul(control.substr(control.find('.') + 1))));
  std::optional<std::string> dir;
  // The headers a block says follow it, against those that do: what reads
  // is restored, and the diskette is said to be damaged.
  std::size_t counted = 0, seen = 0;
  std::size_t at = bl::kDiskHeaderSize;
  while (at < bytes.size()) {
    std::span<const std::uint8_t> rest(bytes.data() + at, bytes.size() - at);
    if (rest[0] == bl::kDirBlockSize) {
      auto b = bl::decode_dir_block(rest);
      if (!b) return Read::Damaged;
      if (dir && seen != counted) d.inconsistent = true;
      dir = upper(b->path);
      d.dirs.push_back(*dir);
      counted = b->entries;
      seen = 0;
      at += bl::kDirBlockSize;
    } else if (rest[0] == bl::kFileHeaderSize && dir) {
      auto h = bl::decode_file_header(rest);
      if (!h) return Read::Damaged;
      Piece p;
      p.dir = *dir;
      p.name = upper(h->name);
      p.part = h->part;
      p.last = h->flags & bl::kLastPart;
      p.whole = h->flags & bl::kBackedUpOk;
      p.file_size = h->file_size;
      p.data = data;
      p.offset = h->offset;
      p.size = h->part_size;
      p.attr = h->attributes & kKeptAttrs;
      p.date = h->date;
      p.time = h->time;
      d.pieces.push_back(std::move(p));
      ++seen;
      at += bl::kFileHeaderSize;
    } else {
      return Read::Damaged;
    }
  }
  if (dir && seen != counted) d.inconsistent = true;
  read_names(setdir, control, d);
  return Read::Ok;
}

// BACKUPID.@@@ and the files beside it, each read for its header.
Read read_old(const std::string& setdir, const std::vector<dos::DirEntry>& entries, Disk& d, int& error) {
  std::vector<std::uint8_t> bytes;
  if ((error = read_whole(setdir + std::string(bl::kOldIdName), bl::kOldIdSize * 4, bytes)))
    return error == dos::kReadFault ? Read::Damaged : Read::Error;
  auto id = bl::decode_old_id(bytes);
  if (!id) return Read::Damaged;
  d.sequence = id->sequence;
  d.last = id->last;
  d.backed_up = format("%02u-%02u-%04u", unsigned(id->month), unsigned(id->day), unsigned(id->year));
  for (const dos::DirEntry& e : entries) {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrVolume) || e.name == bl::kOldIdName) continue;
    std::string path = setdir + e.name;
    std::vector<std::uint8_t> head;
    dos::File f;
    if ((error = dos::open_file(path, f))) return Read::Error;
    head.resize(bl::kOldHeaderSize);
    std::size_t done = 0, got = 0;
    while (done < head.size()) {
      if ((error = f.read(std::span<char>(reinterpret_cast<char*>(head.data()) + done, head.size() - done), got)))
        return Read::Error;
      if (got == 0) break;
      done += got;
    }
    auto h = done == head.size() ? bl::decode_old_header(head) : std::nullopt;
    if (!h) {
      out_line(e.name + " is not a backed-up file, left alone");
      continue;
    }
    std::string full = upper(h->path.substr(1));
    std::size_t cut = full.rfind('\\');
    Piece p;
    p.dir = cut == std::string::npos ? std::string{} : full.substr(0, cut);
    p.name = cut == std::string::npos ? full : full.substr(cut + 1);
    if (p.name.empty()) return Read::Damaged;
    p.part = h->part;
    p.last = h->last;
    p.data = path;
    p.offset = bl::kOldHeaderSize;
    p.size = e.size - bl::kOldHeaderSize;
    p.attr = e.attr & kKeptAttrs;
    to_packed(e.mtime, p.date, p.time);
    if (std::find(d.dirs.begin(), d.dirs.end(), p.dir) == d.dirs.end()) d.dirs.push_back(p.dir);
    d.pieces.push_back(std::move(p));
  }
  return Read::Ok;
}

Read read_disk(const std::string& setdir, unsigned want, Layout& layout, Disk& d, int& error) {
  d = Disk{};
  error = dos::kOk;
  std::vector<dos::DirEntry> entries;
  if ((error = dos::list_directory(setdir, entries)))
    return error == dos::kPathNotFound || error == dos::kFileNotFound ? Read::NoSet : Read::Error;
  if (layout != Layout::Old)
    if (auto control = find_control(entries, want)) {
      layout = Layout::Control;
      return read_control(setdir, entries, *control, d, error);
    }
  if (layout != Layout::Control)
    for (const dos::DirEntry& e : entries)
      if (e.name == bl::kOldIdName && !(e.attr & dos::kAttrDirectory)) {
        layout = Layout::Old;
        return read_old(setdir, entries, d, error);
      }
  return Read::NoSet;
}

// ---------------------------------------------------------------- the restore

class Restore {
 public:
  Restore(int source, std::string target_dir, std::string pattern, Options o)
      : source_(source), target_dir_(std::move(target_dir)), pattern_(std::move(pattern)), opt_(o) {
    letter_ = static_cast<char>('A' + source_ - 1);
    on_diskette_ = dos::drive_is_diskette(source_);
    setdir_ = std::string(1, letter_) + (on_diskette_ ? ":\\" : ":\\BACKUP\\");
    target_root_ = target_dir_.substr(0, 3);
    target_rel_ = target_dir_.substr(3);
  }

  int run() {
    Disk d;
    for (unsigned n = 1;; ++n) {
      Outcome o = get_disk(n, d);
      if (o != Outcome::Done) {
        abandon_all(o == Outcome::Broken ? "broken off" : "the rest of it is missing");
        return o == Outcome::Broken ? kExitBroken : kExitError;
      }
      if (!began_) {
        out_line();
        out_line("*** Files were backed up " + d.backed_up + " ***");
        out_line();
        out_line(format("*** Restoring files from drive %c: ***", letter_));
        choose_base(d);
        began_ = true;
      }
      out_line(format("Diskette: %02u", n));
      if (d.inconsistent) {
        // Its files that read whole are restored; that others were lost is said.
        out_line(format("WARNING! Backup diskette %02u is damaged: its file headers do not agree with their count", n));
        failed_ = true;
      }
      con::flush();
      if (Outcome r = restore_disk(d); r != Outcome::Done) {
        abandon_all(r == Outcome::Broken ? "broken off" : "the restore stopped");
        return r == Outcome::Broken ? kExitBroken : kExitError;
      }
      if (d.last) break;
    }
    for (auto& [key, o] : open_) sequence_error(o);
    open_.clear();
    if (!restored_ && !failed_) {
      out_line();
      out_line("WARNING! No files were found to restore");
      return kExitNoFiles;
    }
    return failed_ ? kExitError : kExitOk;
  }

 private:
  // A directory or file of a target: its DOS name as the set gives it, and
  // the long name it is to have ("" for none).
  struct Step {
    std::string dos, long_name;
  };
  struct Target {
    std::string shown;      // the set's DOS path on the target, "C:\DATA\REPORT.TXT"
    std::vector<Step> dirs; // below the target's root
    Step file;
  };

  struct Open {
    std::string target;  // "C:\DATA\REPORT.TXT", as messages show it
    Target where;
    std::string replaced; // the DOS path of the file it replaces, where there is one
    dos::File file;
    unsigned next_part = 2;
    std::uint64_t written = 0;
    Piece first;
    std::optional<std::uint32_t> run;         // the run of our set it began in
    std::string backed_up;                    // the date of the set it began in
    std::optional<unsigned> readonly_cleared; // the attributes to put back when given up
  };

  // Diskette n, or the one the user goes on with: a later diskette is
  // warned of once, and the next key takes whatever later diskette is in (so
  // a set missing one is restored in part; what spans the gap is not). One
  // restored already is asked for again, never read twice. n follows the
  // diskette taken.
  Outcome get_disk(unsigned& n, Disk& d) {
    bool warned = false;
    for (;;) {
      if (on_diskette_ && !warned) {
        Answer a = diskette_prompt(format("Insert backup diskette %02u in drive %c:", n, letter_) + std::string(kLineEnd),
                                   WaitFor::AnyKey, letter_ - 'A' + 1);
        if (a == Answer::Broken) return Outcome::Broken;
        if (a == Answer::Ended) return Outcome::Ended;
      }
      int error = dos::kOk;
      Read r = read_disk(setdir_, n, layout_, d, error);
      bool later = r == Read::Ok && d.sequence > n;
      if (r == Read::Ok && (d.sequence == n || (later && warned))) {
        n = d.sequence;
        return Outcome::Done;
      }
      warned = false;
      if (r == Read::Ok) {
        out_line("WARNING! Diskette is out of sequence");
        if (!on_diskette_) {
          // A hard disk's set has no other diskette to put in: go on past the gap.
          if (!later) return Outcome::Failed;
          n = d.sequence;
          return Outcome::Done;
        }
        if (!later) continue;
        out_line("Replace diskette or continue if OK");
        Answer a = diskette_prompt({}, WaitFor::AnyKey, letter_ - 'A' + 1);
        if (a == Answer::Broken) return Outcome::Broken;
        if (a == Answer::Ended) return Outcome::Ended;
        warned = true;
        continue;
      }
      if (r == Read::NoSet) {
        out_line("Source does not contain backup files");
        if (!began_) return Outcome::NoSet;
      } else if (r == Read::Damaged) {
        out_line(format("Backup diskette %02u is damaged", n));
      } else {
        out_line(disk_error_text(error, std::string(1, letter_) + ":", false));
      }
      if (!on_diskette_) return Outcome::Failed; // nothing else can be put in
    }
  }

  // Which files go where. When files of the set lie in the target's
  // directory (or below it, with /S), each goes back to its own path;
  // otherwise the directory backed up is restored into the target's. Our
  // sets name that directory in their tag; for others it is the common part
  // of the set's directories. Decided on the first diskette, the one in hand.
  void choose_base(const Disk& d) {
    for (const Piece& p : d.pieces)
      if (in_dir(p.dir, target_rel_, opt_.subdirs)) return;
    into_ = true;
    base_ = d.tag ? upper(d.tag->base) : common_prefix(d.dirs);
  }

  static std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> out;
    for (std::size_t at = 0; !path.empty() && at <= path.size();) {
      std::size_t cut = std::min(path.find('\\', at), path.size());
      out.push_back(path.substr(at, cut - at));
      at = cut + 1;
    }
    return out;
  }

  std::optional<Target> target_of(const Piece& p, const Disk& d) const {
    if (!dos::name_matches(pattern_, p.name)) return std::nullopt;
    Target t;
    std::size_t skip = 0;
    if (into_) {
      if (!in_dir(p.dir, base_, opt_.subdirs)) return std::nullopt;
      skip = parts(base_).size();
      for (std::string& c : parts(target_rel_)) t.dirs.push_back(Step{std::move(c), {}});
    } else if (!in_dir(p.dir, target_rel_, opt_.subdirs)) {
      return std::nullopt;
    }
    // Each directory of the set keeps the long name its NAMES gives it.
    std::vector<std::string> set_dirs = parts(p.dir);
    std::string at;
    for (std::size_t i = 0; i < set_dirs.size(); ++i) {
      at += (i ? "\\" : "") + set_dirs[i];
      if (i < skip) continue;
      auto it = d.dir_names.find(at);
      t.dirs.push_back(Step{set_dirs[i], it == d.dir_names.end() ? std::string{} : it->second});
    }
    t.file = Step{p.name, p.long_name};
    t.shown = target_root_;
    for (const Step& st : t.dirs) t.shown += st.dos + "\\";
    t.shown += p.name;
    return t;
  }

  // The entry of dir a step names: the one that shows its long name; else the
  // one of its DOS name where the long name is that name in other letters
  // (which a make under the long name would take), or where made is set: the
  // make kept no long name (a medium that cannot). kFileNotFound when none.
  static int find_entry(const std::string& dir, const Step& s, bool made, dos::DirEntry& e, std::string& path) {
    if (!s.long_name.empty()) {
      int r = dos::find_long_name(dir, s.long_name, e);
      if (r == dos::kOk) {
        path = join_path(dir, e.name);
        return dos::kOk;
      }
      if (r != dos::kFileNotFound) return r;
      if (!made && dos::upper_name(s.long_name) != s.dos) return dos::kFileNotFound;
    }
    path = join_path(dir, s.dos);
    int r = dos::stat_path(path, e);
    return r == dos::kPathNotFound ? dos::kFileNotFound : r;
  }

  // The DOS path a target's directory has on the target now, found step by
  // step by long name (aliases move as names are added beside them); with
  // make, what is missing is made. kPathNotFound for one missing when not to
  // be made, kAccessDenied where a file has a directory's name.
  int resolve(const std::vector<Step>& dirs, bool make, std::string& out) const {
    std::string at = target_root_;
    for (const Step& s : dirs) {
      dos::DirEntry e;
      std::string next;
      int r = find_entry(at, s, false, e, next);
      if (r == dos::kFileNotFound) {
        if (!make) return dos::kPathNotFound;
        std::string path = join_path(at, s.dos);
        if (int me = s.long_name.empty() ? dos::make_directory(path) : dos::make_directory(path, s.long_name)) return me;
        r = find_entry(at, s, true, e, next);
        if (r == dos::kFileNotFound) r = dos::kPathNotFound;
      }
      if (r) return r;
      if (!(e.attr & dos::kAttrDirectory)) return dos::kAccessDenied;
      at = std::move(next);
    }
    out = std::move(at);
    return dos::kOk;
  }

  // What the target holds now where the file is to go.
  bool existing(const Target& t, dos::DirEntry& now, std::string& path) const {
    std::string dir;
    return resolve(t.dirs, false, dir) == dos::kOk && find_entry(dir, t.file, false, now, path) == dos::kOk;
  }

  // A file this restore put in place, by its identity on the target: the key
  // of the set's file it holds.
  std::optional<std::string> landed_as(const std::string& path) const {
    dos::FileId id;
    if (dos::file_id(path, id) != dos::kOk) return std::nullopt;
    auto it = landed_.find(id);
    if (it == landed_.end()) return std::nullopt;
    return it->second;
  }

  bool passes_filters(const Piece& p) const {
    if (opt_.before && ymd(p.date) > *opt_.before) return false;
    if (opt_.after && ymd(p.date) < *opt_.after) return false;
    if (opt_.earlier && hms(p.time) > *opt_.earlier) return false;
    if (opt_.later && hms(p.time) < *opt_.later) return false;
    return true;
  }

  // Whether a continued part is of the file begun: the same size, date,
  // time and attributes, and of the same run where the set says which (our
  // tag; the old layout's set date; DOS's CONTROL files say nothing of it).
  bool same_file(const Open& o, const Piece& p, const Disk& d) const {
    const Piece& f = o.first;
    if (f.file_size != p.file_size || f.date != p.date || f.time != p.time || f.attr != p.attr) return false;
    if (o.run || d.tag) return o.run && d.tag && *o.run == d.tag->run;
    return layout_ != Layout::Old || o.backed_up == d.backed_up;
  }

  Outcome restore_disk(const Disk& d) {
    source_file_.reset(); // a new diskette: nothing read of the last one goes on
    std::set<std::string> passing;
    passing.swap(passing_);
    std::vector<bool> done(d.pieces.size(), false);
    // The files begun on the diskette before go on first.
    std::map<std::string, Open> carried;
    carried.swap(open_);
    for (auto& entry : carried) {
      const std::string& key = entry.first;
      Open& o = entry.second;
      auto it = std::find_if(d.pieces.begin(), d.pieces.end(), [&](const Piece& p) { return key_of(p) == key; });
      if (it == d.pieces.end() || it->part != o.next_part) {
        if (it != d.pieces.end() && !it->last) passing_.insert(key);
        if (it != d.pieces.end()) done[static_cast<std::size_t>(it - d.pieces.begin())] = true;
        sequence_error(o);
        continue;
      }
      done[static_cast<std::size_t>(it - d.pieces.begin())] = true;
      if (!same_file(o, *it, d)) {
        if (!it->last) passing_.insert(key);
        give_up(o, "its next part is of another backup");
        continue;
      }
      if (Outcome r = append(o, *it); r != Outcome::Done) {
        for (auto& [k2, o2] : carried)
          if (o2.file.is_open()) give_up(o2, r == Outcome::Broken ? "broken off" : "the restore stopped");
        return r;
      }
      if (!it->last) {
        if (o.file.is_open())
          open_.emplace(key, std::move(o));
        else
          passing_.insert(key);
      }
    }
    for (std::size_t i = 0; i < d.pieces.size(); ++i) {
      if (done[i]) continue;
      if (break_requested()) return Outcome::Broken;
      const Piece& p = d.pieces[i];
      std::string key = key_of(p);
      // The rest of a file left out (or given up) on the diskette before is
      // passed by too.
      if (passing.count(key)) {
        if (!p.last) passing_.insert(key);
        continue;
      }
      if (Outcome r = begin(p, d); r != Outcome::Done) return r;
      if (!p.last && !open_.count(key)) passing_.insert(key);
    }
    return Outcome::Done;
  }

  static std::string key_of(const Piece& p) { return p.dir + "\\" + p.name; }

  Outcome begin(const Piece& p, const Disk& d) {
    if (!dos_dir(p.dir) || !dos_name(p.name)) {
      out_line("*** " + p.dir + "\\" + p.name + " not restored: no DOS name ***");
      failed_ = true;
      return Outcome::Done;
    }
    std::optional<Target> target = target_of(p, d);
    if (!target || !passes_filters(p)) return Outcome::Done;
    dos::DirEntry now;
    std::string now_path;
    bool exists = existing(*target, now, now_path);
    // Another file of the set already put under this long name (a medium
    // that compares names in any case, or a hostile NAMES): this one keeps
    // its DOS name rather than replace it.
    if (exists && !target->file.long_name.empty()) {
      auto by = landed_as(now_path);
      if (by && *by != key_of(p)) {
        target->file.long_name.clear();
        exists = existing(*target, now, now_path);
        if (exists && (by = landed_as(now_path)) && *by != key_of(p)) {
          report(target->shown, "another file of the backup has its name");
          return Outcome::Done;
        }
      }
    }
    if (exists && (now.attr & dos::kAttrDirectory)) {
      report(target->shown, "a directory has its name");
      return Outcome::Done;
    }
    std::int64_t backed = to_seconds(p.date, p.time);
    if (opt_.missing && exists) return Outcome::Done;
    if (opt_.modified && exists && std::llabs(now.mtime - backed) <= 1 && (!p.file_size || now.size == *p.file_size))
      return Outcome::Done;
    // A later part whose first never came: what there is of the file is no file.
    if (p.part != 1) {
      sequence_error(target->shown);
      return Outcome::Done;
    }
    if (opt_.prompt && exists) {
      std::string name = target->shown;
      std::string why;
      if (now.attr & dos::kAttrReadOnly)
        why = "is a read-only file";
      else if (now.mtime > backed + 1)
        why = "was changed after it was backed up";
      if (!why.empty()) {
        out_line("Warning! File " + name.substr(name.rfind('\\') + 1) + " " + why);
        int yes = ask_yes_no("Replace the file (Y/N)?");
        if (yes == 0) return break_requested() ? Outcome::Broken : Outcome::Ended;
        if (yes != 'Y') return Outcome::Done;
      }
    }
    out_line(target->shown.substr(2));
    con::flush();
    Open o;
    o.target = target->shown;
    o.where = *target;
    o.first = p;
    if (d.tag) o.run = d.tag->run;
    o.backed_up = d.backed_up;
    std::string dir;
    if (int e = resolve(target->dirs, true, dir)) {
      report(o.target, write_error_text(e, o.target));
      return Outcome::Done;
    }
    if (exists && (now.attr & dos::kAttrReadOnly)) {
      if (int e = dos::set_file_attributes(now_path, now.attr & kKeptAttrs & ~unsigned(dos::kAttrReadOnly))) {
        report(o.target, write_error_text(e, o.target));
        return Outcome::Done;
      }
      o.replaced = now_path;
      o.readonly_cleared = now.attr & kKeptAttrs;
    }
    std::string path = join_path(dir, p.name);
    int ce = target->file.long_name.empty() ? dos::create_file(path, o.file)
                                             : dos::create_file(path, o.file, target->file.long_name);
    if (ce) {
      give_up(o, write_error_text(ce, o.target));
      return ce == dos::kDiskFull ? Outcome::Failed : Outcome::Done;
    }
    Outcome r = append(o, p);
    if (r == Outcome::Done && !p.last && o.file.is_open()) open_.emplace(key_of(p), std::move(o));
    return r;
  }

  // Writes one part; with the last, puts the file in place.
  Outcome append(Open& o, const Piece& p) {
    if (!p.whole) {
      give_up(o, "it was not backed up whole");
      return Outcome::Done;
    }
    if (int e = source_file_.seek(p.data, p.offset)) {
      give_up(o, e == dos::kReadFault ? "its backup is damaged" : disk_error_text(e, p.data, false));
      return Outcome::Done;
    }
    std::vector<char> buf(64 * 1024);
    std::uint64_t left = p.size;
    while (left > 0) {
      if (break_requested()) {
        give_up(o, "broken off");
        return Outcome::Broken;
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
      std::span<char> chunk(buf.data(), n);
      if (int e = source_file_.read(chunk)) {
        source_file_.reset();
        give_up(o, e == dos::kReadFault ? "its backup is damaged" : disk_error_text(e, p.data, false));
        return Outcome::Done;
      }
      if (int e = o.file.write(chunk)) {
        give_up(o, write_error_text(e, o.target));
        return Outcome::Failed;
      }
      left -= n;
      o.written += n;
    }
    o.next_part = p.part + 1;
    if (!p.last) return Outcome::Done;
    if (o.first.file_size && o.written != *o.first.file_size) {
      give_up(o, "its parts do not add up to its size");
      return Outcome::Done;
    }
    if (int e = o.file.set_mtime(to_seconds(o.first.date, o.first.time))) {
      give_up(o, write_error_text(e, o.target));
      return Outcome::Failed;
    }
    if (int e = o.file.commit()) {
      give_up(o, write_error_text(e, o.target));
      return Outcome::Failed;
    }
    o.readonly_cleared.reset();
    // Where it landed: found again by its name, as names made since may
    // have moved its alias.
    std::string landed = o.target, dir;
    dos::DirEntry now;
    if (resolve(o.where.dirs, false, dir) == dos::kOk) find_entry(dir, o.where.file, true, now, landed);
    if (int e = dos::set_file_attributes(landed, o.first.attr)) {
      report(o.target, write_error_text(e, o.target));
      return Outcome::Done;
    }
    if (dos::FileId id; dos::file_id(landed, id) == dos::kOk) landed_[id] = key_of(o.first);
    restored_ = true;
    return Outcome::Done;
  }

  void report(const std::string& target, const std::string& why) {
    out_line("*** " + target.substr(2) + " not restored: " + why + " ***");
    failed_ = true;
  }

  // Drops what was written aside: the file it would replace stays as it was.
  static void drop(Open& o) {
    o.file = dos::File{};
    if (o.readonly_cleared) dos::set_file_attributes(o.replaced, *o.readonly_cleared);
    o.readonly_cleared.reset();
  }

  void give_up(Open& o, const std::string& why) {
    drop(o);
    report(o.target, why);
  }

  void abandon_all(const std::string& why) {
    for (auto& [key, o] : open_) give_up(o, why);
    open_.clear();
  }

  // A file whose parts did not come in order: DOS's words for it.
  void sequence_error(const std::string& target) {
    out_line(target.substr(2));
    out_line("Restore file sequence error");
    failed_ = true;
  }
  void sequence_error(Open& o) {
    drop(o);
    sequence_error(o.target);
  }

  int source_;
  char letter_ = 'A';
  bool on_diskette_ = true;
  std::string setdir_;
  std::string target_dir_, pattern_, target_root_, target_rel_;
  Options opt_;
  Layout layout_ = Layout::Unknown;
  bool into_ = false;
  bool began_ = false; // the first diskette is read
  std::string base_;
  std::map<std::string, Open> open_;
  std::set<std::string> passing_; // files going on to the next diskette that are not restored
  std::map<dos::FileId, std::string> landed_; // files put in place, to the key of the set's file each holds
  Source source_file_;
  bool restored_ = false, failed_ = false;
};

} // namespace

int restore_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  Options o;
  for (const std::string& sw : a.switches) {
    std::string_view value = sw.size() > 2 && sw[1] == ':' ? std::string_view(sw).substr(2) : std::string_view{};
    if (sw == "S") {
      o.subdirs = true;
    } else if (sw == "P") {
      o.prompt = true;
    } else if (sw == "M") {
      o.modified = true;
    } else if (sw == "N") {
      o.missing = true;
    } else if (sw[0] == 'B' || sw[0] == 'A') {
      auto d = parse_date(value);
      if (!d) {
        out_line("Invalid date");
        return kExitError;
      }
      (sw[0] == 'B' ? o.before : o.after) = d;
    } else if (sw[0] == 'E' || sw[0] == 'L') {
      auto t = parse_time(value);
      if (!t) {
        out_line("Invalid time");
        return kExitError;
      }
      (sw[0] == 'E' ? o.earlier : o.later) = t;
    } else {
      out_line("Invalid switch - /" + sw);
      return kExitError;
    }
  }
  if (a.params.size() < 2) {
    out_line(a.params.empty() ? "Insufficient number of parameters" : "No target drive specified");
    return kExitError;
  }
  if (a.params.size() > 2) {
    out_line("Too many parameters - " + a.params[2]);
    return kExitError;
  }
  const std::string& src = a.params[0];
  if (src.size() != 2 || src[1] != ':' || !std::isalpha(static_cast<unsigned char>(src[0]))) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  int source = std::toupper(static_cast<unsigned char>(src[0])) - 'A' + 1;
  if (!dos::drive_exists(source)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  std::string target;
  if (int e = dos::full_path(a.params[1], target, true)) {
    out_line(path_error_text(e, a.params[1]));
    return kExitError;
  }
  if (target[0] - 'A' + 1 == source) {
    out_line("Source and target drives are the same");
    return kExitError;
  }
  // A drive alone, or a directory named without a file pattern, means all its files.
  std::string dir, pattern;
  dos::DirEntry e;
  if (target.size() == 3) {
    dir = target;
    pattern = "*.*";
  } else if (!dos::has_wildcards(target) && dos::stat_path(target, e) == dos::kOk && (e.attr & dos::kAttrDirectory)) {
    dir = target;
    pattern = "*.*";
  } else {
    split_path(target, dir, pattern);
  }
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  if (dir.size() == 2) dir += '\\';
  Restore r(source, dir, pattern, o);
  return r.run();
}

} // namespace qx::shell
