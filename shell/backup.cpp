// BACKUP: files of a directory (and with /S the tree below it) onto a set of
// diskettes in the layout DOS 3.3 to 5 wrote: on each diskette CONTROL.nnn
// and BACKUP.nnn, a file that does not fit continued on the next one. A hard
// disk target takes the set in its \BACKUP directory.
//
// Where DOS went wrong this does not: a diskette already written in this run
// is refused when it is put in again, where DOS overwrote it and lost part of
// the set; a file that changes or vanishes while it is read is reported and
// its header never says it was stored whole. Each disk header carries, in
// bytes DOS leaves reserved, a tag of the run, so that RESTORE can tell the
// diskettes of two runs apart. Long names, which DOS's layout cannot hold,
// go beside CONTROL.nnn in NAMES.nnn, only on a diskette that has one.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <random>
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
namespace bl = backup_layout;

// Errorlevels as BACKUP sets them.
constexpr int kExitOk = 0;
constexpr int kExitNoFiles = 1;
constexpr int kExitBroken = 3;
constexpr int kExitError = 4;

// The most a field of the layout holds: a file, a part, an offset.
constexpr std::uint64_t kMaxBytes = 0xFFFFFFFFu;
// The most file headers one directory block counts.
constexpr std::size_t kMaxHeaders = 0xFFFF;
// The highest diskette number a CONTROL.nnn name holds.
constexpr unsigned kMaxDiskettes = 999;

void (*read_hook)(std::string_view) = nullptr;

struct Options {
  bool subdirs = false;
  bool modified = false;                 // /M
  bool add = false;                      // /A
  std::optional<int> since_date;         // /D: yyyymmdd
  std::optional<int> since_time;         // /T: hhmmss
  const dos::DisketteFormat* size = nullptr; // /F:size (a blank diskette is formatted with or without /F)
  bool log = false;                      // /L
  std::string log_name;                  // /L:file as typed
};

std::tm local(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// DOS's packed date and time of a file's modification time.
void dos_stamp(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
  std::tm tm = local(seconds);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

std::string two_digits(unsigned n) { return format("%02u", n); }

// "\DATA\SUB" of "C:\DATA\SUB", "" for a root: a directory block's path is
// the rest without the backslash.
std::string block_path(const std::string& dir) { return dir.size() <= 3 ? std::string{} : dir.substr(3); }

struct SourceDir {
  std::string path;                   // "C:\DATA\SUB"
  std::vector<dos::DirEntry> files;
};

// One diskette's CONTROL.nnn as it is built: its directory blocks, each with
// the headers of the file parts after it.
struct Block {
  std::string path;
  std::vector<bl::FileHeader> headers;
};

// DOS marks a set's files read-only and archive, so that DEL *.* leaves them.
constexpr unsigned kSetFileAttrs = dos::kAttrReadOnly | dos::kAttrArchive;

std::vector<std::uint8_t> encode_control(const bl::SetTag& tag, bool last, const std::vector<Block>& blocks) {
  std::vector<std::uint8_t> out;
  auto put = [&](const auto& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  put(bl::encode(bl::DiskHeader{tag.sequence, last, tag}));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::size_t here = out.size();
    std::size_t next = here + bl::kDirBlockSize + blocks[i].headers.size() * bl::kFileHeaderSize;
    bl::DirBlock d;
    d.path = blocks[i].path;
    d.entries = static_cast<std::uint16_t>(blocks[i].headers.size());
    d.next = i + 1 < blocks.size() ? static_cast<std::uint32_t>(next) : bl::kNoNextBlock;
    put(bl::encode(d));
    for (const bl::FileHeader& h : blocks[i].headers) put(bl::encode(h));
  }
  return out;
}

// Reads a whole small file; false when it cannot be read.
bool read_whole(const std::string& path, std::vector<std::uint8_t>& out) {
  out.clear();
  dos::File f;
  if (dos::open_file(path, f)) return false;
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (f.read(buf, got)) return false;
    if (got == 0) return true;
    out.insert(out.end(), buf, buf + got);
    if (out.size() > (1u << 24)) return false; // no CONTROL is this long
  }
}

// Writes a file whole and puts it in place.
int write_whole(const std::string& path, std::span<const std::uint8_t> bytes) {
  dos::File f;
  if (int e = dos::create_file(path, f)) return e;
  if (int e = f.write(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return e;
  return f.commit();
}

// A CONTROL.nnn written whole, over a read-only one of the set, and marked.
int write_control(const std::string& path, std::span<const std::uint8_t> bytes) {
  unsigned attr = 0;
  if (dos::get_file_attributes(path, attr) == dos::kOk && (attr & dos::kAttrReadOnly))
    if (int e = dos::set_file_attributes(path, attr & ~unsigned(dos::kAttrReadOnly))) return e;
  if (int e = write_whole(path, bytes)) return e;
  return dos::set_file_attributes(path, kSetFileAttrs);
}

// Tells this run's diskettes from another's; no secret, only unlikely to repeat.
std::uint32_t new_run_id() {
  std::random_device rd;
  return static_cast<std::uint32_t>(rd()) ^ static_cast<std::uint32_t>(std::time(nullptr));
}

class Backup {
 public:
  Backup(const Options& o, std::string base, std::string pattern, int target)
      : opt_(o), base_(std::move(base)), pattern_(std::move(pattern)), drive_(target),
        letter_(static_cast<char>('A' + target - 1)), hard_(!dos::drive_is_diskette(target)),
        dir_(hard_ ? format("%c:\\BACKUP\\", letter_) : format("%c:\\", letter_)), run_(new_run_id()) {}

  int run() {
    if (!opt_.log_name.empty() || opt_.log) {
      std::string typed = opt_.log_name.empty() ? base_.substr(0, 2) + "\\BACKUP.LOG" : opt_.log_name;
      if (int e = dos::full_path(typed, log_path_)) {
        out_line(path_error_text(e, typed));
        return kExitError;
      }
    }
    std::vector<SourceDir> dirs;
    if (int rc = collect(dirs); rc != kExitOk) return rc;
    std::size_t total = 0;
    for (const SourceDir& d : dirs) total += d.files.size();
    if (total == 0) {
      out_line("WARNING! No files were found to back up");
      return kExitNoFiles;
    }
    if (opt_.modified && !dos::drive_caps(base_[0] - 'A' + 1).keeps_archive)
      out_line(format("Drive %c: keeps no archive bits: /M takes every file", base_[0]));
    if (!log_path_.empty()) out_line("Logging to file " + log_path_);

    if (opt_.add) {
      if (int rc = find_last(); rc != kExitOk) return rc;
    }
    if (int rc = next_diskette(); rc != kExitOk) return rc;
    out_line(format("*** Backing up files to drive %c: ***", letter_));
    out_line("Diskette Number: " + two_digits(number_));
    out_line();
    for (const SourceDir& d : dirs) {
      current_dir_ = d.path;
      for (const dos::DirEntry& e : d.files) {
        if (int rc = store(d.path, e); rc != kExitOk) return end_with(rc);
      }
    }
    if (int rc = close_diskette(true); rc != kExitOk) return end_with(rc);
    if (opt_.add) {
      if (int rc = end_old_last(); rc != kExitOk) return end_with(rc);
    }
    return end_with(problems_ ? kExitError : kExitOk);
  }

 private:
  // ------------------------------------------------------------ the source

  bool wanted(const dos::DirEntry& e) const {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrVolume)) return false;
    if (!dos::name_matches(pattern_, e.name)) return false;
    if (opt_.modified && !(e.attr & dos::kAttrArchive)) return false;
    if (opt_.since_date || opt_.since_time) {
      std::tm tm = local(e.mtime);
      int date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
      int time = tm.tm_hour * 10000 + tm.tm_min * 100 + tm.tm_sec;
      if (opt_.since_date) {
        if (date < *opt_.since_date) return false;
        // /T with /D: on the date itself, from that time on.
        if (opt_.since_time && date == *opt_.since_date && time < *opt_.since_time) return false;
      } else if (time < *opt_.since_time) {
        return false;
      }
    }
    return true;
  }

  int collect(std::vector<SourceDir>& dirs) {
    // Where attributes are made from the host's file kinds, system marks an
    // entry that is no regular file: it is never opened.
    bool derived = !dos::drive_caps(base_[0] - 'A' + 1).keeps_archive;
    name_base();
    int e = dos::walk_tree(base_, dos::WalkOptions{.hidden = true}, [&](dos::WalkDir& w) {
      SourceDir d{w.path, {}};
      if (w.depth > 0 && bl::valid_long_name(w.long_name)) dir_names_[block_path(w.path)] = w.long_name;
      for (dos::DirEntry& entry : w.entries) {
        // A host entry that is no regular file is system and never opened.
        if (derived && (entry.attr & dos::kAttrSystem)) continue;
        if (!wanted(entry)) continue;
        if (!log_path_.empty() && join_path(w.path, entry.name) == log_path_) continue;
        if (entry.size > kMaxBytes) {
          out_line(format("%s - too large to back up", shown(w.path, entry.name).c_str()));
          problems_ = true;
          continue;
        }
        d.files.push_back(std::move(entry));
      }
      dirs.push_back(std::move(d));
      if (!opt_.subdirs) w.subdirs.clear();
      return !break_requested();
    });
    if (break_requested()) return kExitBroken;
    if (e) {
      out_line(e == dos::kPathNotFound ? "Invalid path" : path_error_text(e, base_));
      return kExitError;
    }
    return kExitOk;
  }

  // The long names of the base directory and of those above it, which the
  // walk does not give: each from its parent's listing.
  void name_base() {
    std::string at = base_.substr(0, 3), rel = block_path(base_);
    for (std::size_t from = 0; !rel.empty() && from <= rel.size();) {
      std::size_t cut = std::min(rel.find('\\', from), rel.size());
      std::string part = rel.substr(from, cut - from);
      std::vector<dos::DirEntry> entries;
      if (dos::list_directory(at, entries) == dos::kOk)
        for (const dos::DirEntry& en : entries)
          if (en.name == part && (en.attr & dos::kAttrDirectory) && bl::valid_long_name(en.long_name))
            dir_names_[rel.substr(0, cut)] = en.long_name;
      at = join_path(at, part);
      from = cut + 1;
    }
  }

  // "\DATA\ONE.DAT", as BACKUP shows and logs a file.
  static std::string shown(const std::string& dir, const std::string& name) {
    return join_path(dir, name).substr(2);
  }

  // ------------------------------------------------------------ diskettes

  std::string control_path(unsigned n) const { return dir_ + bl::control_name(n); }
  std::string data_path(unsigned n) const { return dir_ + bl::data_name(n); }
  std::string names_path(unsigned n) const { return dir_ + bl::names_name(n); }

  // The diskette numbers of the CONTROL.nnn files on the medium, with the
  // header of each.
  std::vector<std::pair<unsigned, bl::DiskHeader>> controls() const {
    std::vector<std::pair<unsigned, bl::DiskHeader>> found;
    std::vector<dos::DirEntry> entries;
    if (dos::list_directory(dir_, entries)) return found;
    for (const dos::DirEntry& e : entries) {
      if ((e.attr & (dos::kAttrDirectory | dos::kAttrVolume)) || !e.name.starts_with("CONTROL.") || e.name.size() != 11)
        continue;
      std::string ext = e.name.substr(8);
      if (!std::all_of(ext.begin(), ext.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      std::vector<std::uint8_t> bytes;
      if (!read_whole(dir_ + e.name, bytes)) continue;
      auto h = bl::decode_disk_header(bytes);
      if (h && h->sequence == static_cast<unsigned>(std::stoi(ext))) found.emplace_back(h->sequence, *h);
    }
    return found;
  }

  // The prompt until a diskette that can be used is in: ready, formatted
  // (a blank one formatted here), and none written earlier in this run.
  int ask_for(const std::string& text, bool erase_warning) {
    for (;;) {
      std::string t = text;
      if (erase_warning && !hard_)
        t += format("\nWARNING! Files in the target drive\n%c:\\ root directory will be erased\n", letter_);
      if (hard_) {
        // A hard disk is always in: only the warning, when there is one.
        if (!erase_warning || opt_.add) return kExitOk;
        t = format("WARNING! Files in the target drive\n%c:\\BACKUP directory will be erased\n", letter_);
      }
      Answer a = diskette_prompt(t, WaitFor::AnyKey, drive_);
      if (a == Answer::Broken) return kExitBroken;
      if (a == Answer::Ended) return kExitError;
      out_line();
      if (hard_ || usable() == dos::kOk) return kExitOk;
    }
  }

  // Whether the diskette in the drive holds a file system; a blank one is
  // formatted, as DOS 4.0's BACKUP does (/F:size picks a lower density).
  // kOk, or what was said about it.
  int usable() {
    std::string label;
    // A blank diskette is seen without a read, which would ask about it.
    int e = dos::drive_status(drive_) == dos::kUnknownMedia ? dos::kUnknownMedia : dos::volume_label(drive_, label);
    if (e == dos::kUnknownMedia) {
      const dos::DisketteFormat* f = opt_.size ? opt_.size : dos::default_format(drive_);
      dos::FormatRequest r;
      int fe = f ? dos::check_format(drive_, *f, r) : dos::kInvalidParameter;
      out(format("Formatting %s...", f ? std::string(f->name).c_str() : "?"));
      con::flush();
      dos::FormatReport rep;
      if (!fe) fe = dos::format_drive(drive_, *f, r, rep);
      if (fe) {
        out_line();
        out_line(fe == dos::kInvalidParameter ? "Parameters not supported by drive."
                                              : disk_error_text(fe, format("%c:", letter_), true));
        return fe;
      }
      out_line("Format complete.");
      return dos::kOk;
    }
    if (e) {
      out_line(disk_error_text(e, format("%c:", letter_), false));
      return e;
    }
    return dos::kOk;
  }

  // Whether the diskette in the drive was written earlier in this run: its
  // serial, or a CONTROL of a lower number as this run wrote it.
  std::optional<unsigned> used_before() const {
    std::uint32_t serial = dos::volume_serial(drive_);
    for (const Written& w : written_)
      if (serial != 0 && w.serial == serial) return w.number;
    for (const auto& [n, h] : controls()) {
      (void)h;
      for (const Written& w : written_) {
        std::vector<std::uint8_t> bytes;
        if (w.number == n && read_whole(control_path(n), bytes) && bytes == w.control) return n;
      }
    }
    return std::nullopt;
  }

  // Asks for diskette number_ + 1 and makes it ready to be written.
  int next_diskette() {
    unsigned n = number_ + 1;
    if (n > kMaxDiskettes) {
      out_line("Too many backup diskettes");
      return kExitError;
    }
    // A hard disk's set grows past one number only when BACKUP.001 would
    // pass what its offsets hold; what this run wrote there stays.
    bool warn = !(hard_ && (opt_.add || !written_.empty()));
    for (;;) {
      int rc = ask_for(format("Insert backup diskette %s in drive %c:\n", two_digits(n).c_str(), letter_), warn);
      if (rc != kExitOk) return rc;
      if (hard_) break;
      if (auto used = used_before()) {
        out_line(format("This diskette is already backup diskette %s of this backup", two_digits(*used).c_str()));
        out_line("Insert another diskette");
        continue;
      }
      break;
    }
    number_ = n;
    if (int rc = warn ? erase() : room(); rc != kExitOk) return rc;
    return open_data();
  }

  // DOS's erase of the target's files (the root of a diskette, \BACKUP of
  // a hard disk); directories stay.
  int erase() {
    if (hard_) {
      int e = dos::make_directory(dir_.substr(0, dir_.size() - 1));
      if (e && e != dos::kAccessDenied && e != dos::kFileExists) return write_failed(e);
    }
    std::vector<dos::DirEntry> entries;
    if (int e = dos::list_directory(dir_, entries)) return write_failed(e);
    for (const dos::DirEntry& en : entries) {
      if (en.attr & (dos::kAttrDirectory | dos::kAttrVolume)) continue;
      std::string p = dir_ + en.name;
      if (en.attr & dos::kAttrReadOnly) dos::set_file_attributes(p, 0);
      if (int e = dos::delete_file(p)) return write_failed(e);
    }
    return room();
  }

  int room() {
    dos::DiskFree f;
    if (int e = dos::get_disk_free(drive_, f)) return write_failed(e);
    cluster_ = f.sectors_per_cluster * f.bytes_per_sector;
    if (cluster_ == 0) {
      out_line(format("Cannot read the free space of drive %c:", letter_));
      return kExitError;
    }
    avail_ = f.avail_clusters;
    return kExitOk;
  }

  int open_data() {
    blocks_.clear();
    names_.clear();
    named_.clear();
    names_bytes_ = 0;
    data_bytes_ = 0;
    fresh_ = true;
    if (int e = dos::create_file(data_path(number_), data_)) return write_failed(e);
    return kExitOk;
  }

  std::uint64_t clusters(std::uint64_t bytes) const { return (bytes + cluster_ - 1) / cluster_; }
  std::uint64_t control_bytes() const {
    std::uint64_t n = bl::kDiskHeaderSize;
    for (const Block& b : blocks_) n += bl::kDirBlockSize + b.headers.size() * bl::kFileHeaderSize;
    return n;
  }
  // The data bytes that still fit beside a CONTROL grown by extra bytes, or
  // nullopt when even that CONTROL does not fit. NAMES.nnn, grown by
  // extra_names, takes its clusters too.
  std::optional<std::uint64_t> data_room(std::uint64_t extra, std::uint64_t extra_names) const {
    std::uint64_t control = clusters(control_bytes() + extra) + clusters(names_bytes_ + extra_names);
    if (control > avail_) return std::nullopt;
    std::uint64_t room = (avail_ - control) * cluster_;
    room = room > data_bytes_ ? room - data_bytes_ : 0;
    return std::min(room, kMaxBytes - data_bytes_);
  }

  // Whether the next file header needs a directory block before it. DOS
  // writes a block only where headers follow it (its RESTORE reads a header
  // right after a block), so a directory without files gets none; the set's
  // base directory travels in the tag instead.
  bool needs_block() const {
    return blocks_.empty() || blocks_.back().path != block_path(current_dir_) ||
           blocks_.back().headers.size() == kMaxHeaders;
  }

  // Puts the diskette's files in place: BACKUP.nnn, then CONTROL.nnn, then the label.
  int close_diskette(bool last) {
    if (int e = data_.commit()) return write_failed(e);
    if (int e = dos::set_file_attributes(data_path(number_), kSetFileAttrs)) return write_failed(e);
    if (int rc = write_names(); rc != kExitOk) return rc;
    std::vector<std::uint8_t> control = encode_control(tag(), last, blocks_);
    if (int e = write_control(control_path(number_), control)) return write_failed(e);
    if (!hard_ && dos::medium_keeps_label(drive_)) {
      std::string label = "BACKUP  " + format("%03u", number_);
      if (int e = dos::set_volume_label(drive_, label)) return write_failed(e);
    }
    written_.push_back(Written{number_, hard_ ? 0 : dos::volume_serial(drive_), std::move(control)});
    // The archive bit goes once the file's last part is on a finished diskette.
    for (const std::string& p : to_clear_) {
      unsigned attr = 0;
      if (!dos::get_file_attributes(p, attr)) dos::set_file_attributes(p, attr & ~dos::kAttrArchive);
    }
    to_clear_.clear();
    return kExitOk;
  }

  int move_on() {
    if (int rc = close_diskette(false); rc != kExitOk) return rc;
    out_line();
    if (int rc = next_diskette(); rc != kExitOk) return rc;
    out_line("Diskette Number: " + two_digits(number_));
    out_line();
    return kExitOk;
  }

  bl::SetTag tag() const { return bl::SetTag{run_, number_, block_path(base_)}; }

  // NAMES.nnn when a name on this diskette is not 8.3; else none, and one an
  // earlier run left in \BACKUP goes.
  int write_names() {
    std::string path = names_path(number_);
    if (names_.empty()) {
      unsigned attr = 0;
      if (dos::get_file_attributes(path, attr) != dos::kOk) return kExitOk;
      if (attr & dos::kAttrReadOnly) dos::set_file_attributes(path, 0);
      if (int e = dos::delete_file(path)) return write_failed(e);
      return kExitOk;
    }
    std::string text = bl::encode(bl::NamesFile{run_, number_, names_});
    if (int e = write_control(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      return write_failed(e);
    return kExitOk;
  }

  // The records a part of this file adds to the diskette's NAMES: its
  // directories' long names and its own, each once a diskette.
  std::vector<bl::LongName> names_for(const dos::DirEntry& e) const {
    std::vector<bl::LongName> out;
    std::string rel = block_path(current_dir_);
    for (std::size_t cut = 0; !rel.empty() && cut < rel.size() + 1;) {
      cut = std::min(rel.find('\\', cut), rel.size());
      std::string dir = rel.substr(0, cut);
      auto it = dir_names_.find(dir);
      if (it != dir_names_.end() && !named_.count(dir)) out.push_back(bl::LongName{true, dir, it->second});
      ++cut;
    }
    std::string file = rel.empty() ? e.name : rel + "\\" + e.name;
    if (bl::valid_long_name(e.long_name) && !named_.count(file)) out.push_back(bl::LongName{false, file, e.long_name});
    return out;
  }

  std::uint64_t names_extra(const std::vector<bl::LongName>& adds) const {
    std::uint64_t n = names_.empty() && !adds.empty() ? bl::encode_names_header(run_, number_).size() : 0;
    for (const bl::LongName& l : adds) n += bl::encode_record(l).size();
    return n;
  }

  // ------------------------------------------------------------ one file

  int store(const std::string& dir, const dos::DirEntry& e) {
    std::string path = join_path(dir, e.name);
    std::string name = shown(dir, e.name);
    out_line(name);
    dos::File in;
    if (int oe = dos::open_file(path, in)) {
      out_line(oe == dos::kFileNotFound ? format("%s - file has gone; not backed up", name.c_str())
                                        : format("%s - %s; not backed up", name.c_str(), dos::error_text(oe)));
      problems_ = true;
      return kExitOk;
    }
    bl::FileHeader h;
    h.name = e.name;
    h.file_size = static_cast<std::uint32_t>(e.size);
    h.attributes = e.attr;
    dos_stamp(e.mtime, h.date, h.time);
    unsigned first = 0;
    std::uint64_t left = e.size;
    bool changed = false;
    for (h.part = 1;;) {
      // A block counts its headers in a word: past that, the directory goes
      // on in a block of its own.
      bool block = needs_block();
      std::vector<bl::LongName> adds = names_for(e);
      std::uint64_t extra_names = names_extra(adds);
      auto fit = data_room(bl::kFileHeaderSize + (block ? bl::kDirBlockSize : 0), extra_names);
      if (!fit || (*fit == 0 && left > 0)) {
        if (fresh_) {
          out_line(format("Diskette in drive %c: has no room for a backup", letter_));
          return kExitError;
        }
        if (int rc = move_on(); rc != kExitOk) return rc;
        continue;
      }
      if (block) blocks_.push_back(Block{block_path(current_dir_), {}});
      std::uint64_t take = std::min(left, *fit);
      h.offset = static_cast<std::uint32_t>(data_bytes_);
      std::uint64_t got = 0;
      if (int rc = copy_part(in, path, take, got); rc != kExitOk) return rc;
      if (got < take) changed = true;
      left -= take;
      h.part_size = static_cast<std::uint32_t>(got);
      // Still the file that was listed: the same size and time.
      dos::DirEntry now;
      if (dos::stat_path(path, now) || now.size != e.size || now.mtime != e.mtime) changed = true;
      if (left == 0 && !changed) {
        char extra;
        std::size_t more = 0;
        if (in.read(std::span<char>(&extra, 1), more) || more != 0) changed = true;
      }
      h.flags = (left == 0 || changed) ? bl::kLastPart : 0;
      if (!changed) h.flags |= bl::kBackedUpOk;
      blocks_.back().headers.push_back(h);
      names_bytes_ += extra_names;
      for (bl::LongName& l : adds) {
        named_.insert(l.path);
        names_.push_back(std::move(l));
      }
      fresh_ = false;
      if (first == 0) first = number_;
      if (changed) {
        out_line(format("%s - file changed during the backup; not stored whole", name.c_str()));
        problems_ = true;
        return kExitOk;
      }
      if (left == 0) break;
      if (int rc = move_on(); rc != kExitOk) return rc;
      ++h.part;
    }
    log_.push_back(format("%03u  %s", first, name.c_str()));
    dos::file_stored(e.size);
    if (opt_.modified) to_clear_.push_back(path);
    return kExitOk;
  }

  // Copies take bytes of in into BACKUP.nnn; got says how many there were.
  int copy_part(dos::File& in, const std::string& path, std::uint64_t take, std::uint64_t& got) {
    std::vector<char> buf(64 * 1024);
    bool first = true;
    while (got < take) {
      if (break_requested()) return kExitBroken;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), take - got));
      std::size_t n = 0;
      if (int e = in.read(std::span<char>(buf.data(), want), n)) {
        out_line(disk_error_text(e, path, false));
        return kExitError;
      }
      if (n == 0) break;
      if (int e = data_.write(std::span<const char>(buf.data(), n))) return write_failed(e);
      got += n;
      data_bytes_ += n;
      if (first && read_hook) read_hook(path);
      first = false;
    }
    if (take == 0 && read_hook) read_hook(path);
    return kExitOk;
  }

  // ------------------------------------------------------------ adding to a set

  // /A: the set's last diskette, whose number the new ones follow.
  int find_last() {
    for (;;) {
      int rc = ask_for(hard_ ? std::string{} : format("Insert last backup diskette in drive %c:\n", letter_), false);
      if (rc != kExitOk) return rc;
      unsigned last = 0;
      for (const auto& [n, h] : controls())
        if (h.last) last = std::max(last, n);
      if (last == 0) {
        out_line("Last backup diskette not inserted");
        if (hard_) return kExitError;
        continue;
      }
      std::vector<std::uint8_t> control;
      if (!read_whole(control_path(last), control)) {
        out_line(disk_error_text(dos::last_error(), format("%c:", letter_), false));
        if (hard_) return kExitError;
        continue;
      }
      old_last_ = Written{last, hard_ ? 0 : dos::volume_serial(drive_), control};
      written_.push_back(old_last_);
      number_ = last;
      return kExitOk;
    }
  }

  // /A: once the added diskettes are whole, the old last diskette says it is
  // the last no more. Until then the set ended there and stays readable.
  int end_old_last() {
    std::vector<std::uint8_t> bytes = old_last_.control;
    bytes[bl::kDiskHeaderSize - 1] = 0x00;
    for (;;) {
      if (!hard_) {
        Answer a = diskette_prompt(
            format("Insert backup diskette %s in drive %c:\n", two_digits(old_last_.number).c_str(), letter_),
            WaitFor::AnyKey, drive_);
        if (a == Answer::Broken) return kExitBroken;
        if (a == Answer::Ended) return kExitError;
        out_line();
      }
      std::vector<std::uint8_t> now;
      if (!read_whole(control_path(old_last_.number), now) || now != old_last_.control) {
        out_line(format("Not backup diskette %s of this backup", two_digits(old_last_.number).c_str()));
        if (hard_) return kExitError;
        continue;
      }
      if (int e = write_control(control_path(old_last_.number), bytes)) return write_failed(e);
      return kExitOk;
    }
  }

  // ------------------------------------------------------------ ends

  int write_failed(int e) {
    out_line(write_error_text(e, format("%c:", letter_)));
    return kExitError;
  }

  int end_with(int rc) {
    if (!log_path_.empty() && !log_.empty()) write_log();
    return rc;
  }

  // DOS's log: the date and time of the backup, then each file with the
  // number of the diskette it starts on. An old log is kept and added to.
  void write_log() {
    std::vector<std::uint8_t> bytes;
    read_whole(log_path_, bytes);
    std::tm tm = local(static_cast<std::int64_t>(std::time(nullptr)));
    std::string text = format("%02d-%02d-%04d  %02d:%02d:%02d\r\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (const std::string& l : log_) text += l + "\r\n";
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (int e = write_whole(log_path_, bytes)) out_line(disk_error_text(e, log_path_, true));
  }

  struct Written {
    unsigned number = 0;
    std::uint32_t serial = 0;
    std::vector<std::uint8_t> control;
  };

  Options opt_;
  std::string base_, pattern_;
  int drive_;
  char letter_;
  bool hard_;
  std::string dir_;       // where the set's files go: "A:\" or "C:\BACKUP\"
  std::string log_path_;

  std::uint32_t run_;
  unsigned number_ = 0;   // the diskette being written
  std::vector<Block> blocks_;
  std::map<std::string, std::string> dir_names_; // block path to the directory's long name
  std::vector<bl::LongName> names_;              // this diskette's NAMES records
  std::set<std::string> named_;                  // their paths
  std::uint64_t names_bytes_ = 0;
  std::string current_dir_;
  dos::File data_;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t cluster_ = 0, avail_ = 0;
  bool fresh_ = true;     // nothing stored on this diskette yet

  std::vector<Written> written_;
  Written old_last_;
  std::vector<std::string> to_clear_;
  std::vector<std::string> log_;
  bool problems_ = false; // a file was left out or not stored whole
};

int parse(const Args& a, Options& o) {
  for (const std::string& sw : a.switches) {
    if (sw == "S") {
      o.subdirs = true;
    } else if (sw == "M") {
      o.modified = true;
    } else if (sw == "A") {
      o.add = true;
    } else if (sw.starts_with("D:")) {
      o.since_date = parse_date(std::string_view(sw).substr(2));
      if (!o.since_date) {
        out_line("Invalid date");
        return kExitError;
      }
    } else if (sw.starts_with("T:")) {
      o.since_time = parse_time(std::string_view(sw).substr(2));
      if (!o.since_time) {
        out_line("Invalid time");
        return kExitError;
      }
    } else if (sw == "F") {
      // DOS 4.0 formats a blank diskette anyway: /F alone changes nothing.
    } else if (sw.starts_with("F:")) {
      o.size = diskette_size(sw.substr(2));
      if (!o.size) {
        out_line("Invalid parameter - /" + sw);
        return kExitError;
      }
    } else if (sw == "L") {
      o.log = true;
    } else if (sw.starts_with("L:")) {
      o.log = true;
      o.log_name = sw.substr(2);
    } else {
      out_line("Invalid switch - /" + sw);
      return kExitError;
    }
  }
  return kExitOk;
}

} // namespace

void set_backup_read_hook(void (*hook)(std::string_view path)) { read_hook = hook; }

int backup_main(std::span<const std::string> args) {
  // The files of a run are the ones stored, not BACKUP.nnn and CONTROL.nnn
  // (and the interpreter's next command counts its own again).
  struct StoredFilesCount {
    StoredFilesCount() { dos::count_created_files(false); }
    ~StoredFilesCount() { dos::count_created_files(true); }
  } stored_files_count;
  Args a = parse_args(join_args(args));
  Options o;
  if (int rc = parse(a, o); rc != kExitOk) return rc;
  if (a.params.size() < 2) {
    out_line(a.params.empty() ? "No source drive specified" : "No target drive specified");
    return kExitError;
  }
  if (a.params.size() > 2) {
    out_line("Too many parameters - " + a.params[2]);
    return kExitError;
  }
  // The source: a directory, or files of one by a name or pattern.
  std::string source;
  if (int e = dos::full_path(a.params[0], source, true)) {
    out_line(path_error_text(e, a.params[0]));
    return kExitError;
  }
  std::string base, pattern = "*.*";
  dos::DirEntry st;
  if (source.size() == 3 || (!dos::has_wildcards(source) && !dos::stat_path(source, st) && (st.attr & dos::kAttrDirectory))) {
    base = source;
  } else {
    std::string name;
    split_path(source, base, name);
    pattern = name;
  }
  const std::string& t = a.params[1];
  if (t.size() < 2 || t[1] != ':' || !std::isalpha(static_cast<unsigned char>(t[0])) ||
      (t.size() > 2 && !(t.size() == 3 && t[2] == '\\'))) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  int target = std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1;
  if (!dos::drive_exists(target)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  if (target == base[0] - 'A' + 1) {
    out_line("Source and target drives are the same");
    return kExitError;
  }
  // Nothing can be written there: say so before the warning that its files go.
  if (dos::drive_caps(target).read_only) {
    out_line(disk_error_text(dos::kWriteProtected, t, true));
    return kExitError;
  }
  Backup b(o, base, pattern, target);
  int rc = b.run();
  if (rc == kExitBroken || break_requested()) return kExitBroken;
  return rc;
}

} // namespace qx::shell
