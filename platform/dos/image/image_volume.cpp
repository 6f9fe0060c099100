// The disk-image volume: a FAT12 or FAT16 file system in a host file, through
// the image engine. The image is read when first used and again whenever the
// file changed since (another program of the session wrote it, or the user
// put a new one in its place); every change is made under an exclusive lock
// of the file, so two programs never write one image at once.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/dos/fat/fat.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

namespace {

// The engine counts its errors in DOS's numbers: one translation for every
// caller, checked here against the DOS layer's own.
static_assert(fat::dos_code(fat::Error::ok) == kOk && fat::dos_code(fat::Error::invalid_medium) == kUnknownMedia &&
              fat::dos_code(fat::Error::invalid_name) == kInvalidPath &&
              fat::dos_code(fat::Error::directory_full) == kCannotMake &&
              fat::dos_code(fat::Error::file_not_found) == kFileNotFound &&
              fat::dos_code(fat::Error::path_not_found) == kPathNotFound &&
              fat::dos_code(fat::Error::access_denied) == kAccessDenied &&
              fat::dos_code(fat::Error::write_protected) == kWriteProtected &&
              fat::dos_code(fat::Error::write_fault) == kWriteFault && fat::dos_code(fat::Error::read_fault) == kReadFault &&
              fat::dos_code(fat::Error::disk_full) == kDiskFull && fat::dos_code(fat::Error::file_exists) == kFileExists &&
              fat::dos_code(fat::Error::not_ready) == kNotReady && fat::dos_code(fat::Error::data_error) == kDataError);

std::string image_path(const DosPath& p) {
  std::string out;
  for (const std::string& part : p.parts) out += "\\" + part;
  return out.empty() ? std::string("\\") : out;
}

std::int64_t to_time(fat::Stamp s) {
  std::tm tm{};
  tm.tm_year = 80 + (s.date >> 9);
  tm.tm_mon = std::max(1, (s.date >> 5) & 15) - 1;
  tm.tm_mday = std::max(1, s.date & 31);
  tm.tm_hour = s.time >> 11;
  tm.tm_min = (s.time >> 5) & 63;
  tm.tm_sec = (s.time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

fat::Stamp to_stamp(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) return {0, (1 << 5) | 1};
  if (year > 2107) year = 2107;
  return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

DirEntry to_entry(const fat::Entry& e) {
  DirEntry d;
  d.name = e.name;
  if (e.has_long_name && e.long_name != e.name) d.long_name = e.long_name;
  d.attr = e.attr;
  d.size = (e.attr & (fat::kDirectory | fat::kVolume)) ? 0 : e.size;
  d.mtime = to_time(e.stamp);
  return d;
}

std::string child_path(const std::string& dir, std::string_view name) {
  return dir == "\\" ? "\\" + std::string(name) : dir + "\\" + std::string(name);
}

// Where an entry given a long name goes in dir (the engine's names of it):
// the entry that shows the name already, long or 8.3 in any case (the engine
// takes no second); else the DOS name asked for when it is free; else a
// fresh alias of the long name. found says it is an existing entry.
std::string place_named(const fat::Image::Names& names, std::string_view dos_name, std::string_view long_name,
                        bool& found) {
  if (std::optional<std::string> at = names.find(long_name)) {
    found = true;
    return *at;
  }
  found = false;
  if (!names.find(dos_name)) return std::string(dos_name);
  // Named parts, not a structured binding: a lambda may not take those everywhere.
  const auto parts = alias_parts(long_name);
  const std::string& base = parts.first;
  const std::string& ext = parts.second;
  auto alias = [&](unsigned n) {
    std::string num = "~" + std::to_string(n);
    std::string b = base.substr(0, 8 - std::min<std::size_t>(8, num.size())) + num;
    return ext.empty() ? b : b + "." + ext;
  };
  constexpr unsigned kLimit = 1000000;
  unsigned n = names.first_free(alias, kLimit);
  return n < kLimit ? alias(n) : std::string(dos_name);
}

const DisketteFormat* format_of(const fat::Geometry& g) {
  return diskette_format_of_size(static_cast<std::uint64_t>(g.total_sectors) * g.bytes_per_sector);
}

// The lock of an image file, held once per process for all its drives on
// that file: flock conflicts between two descriptors of one process too, so
// two drives on one disk (two partitions: COPY C:X D:) would wait for each
// other for ever. The process holds the strongest lock one of them wants.
// The duplicate stays open, unlocked, between locks (one copy after another
// takes a lock each), until a drive on the file closes its own descriptor.
struct HeldLock {
  int fd = -1;     // a duplicate of the first holder's descriptor
  int count[3] {}; // holders by level: 1 shared, 2 exclusive
  int level = 0;
};

// The process's locks. Drives still open when the process ends close after
// it is gone: they find it so, and leave it alone.
struct HeldLocks {
  std::map<std::pair<dev_t, ino_t>, HeldLock> by_file;
  static inline bool gone = false;
  ~HeldLocks() { gone = true; }
};

std::map<std::pair<dev_t, ino_t>, HeldLock>& held_locks() {
  static HeldLocks held;
  return held.by_file;
}

int file_lock(std::pair<dev_t, ino_t> key, int fd, int from, int to) {
  if (HeldLocks::gone) return kOk;
  auto& held = held_locks();
  auto it = held.find(key);
  if (it == held.end()) {
    if (to == 0) return kOk;
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return kTooManyOpenFiles;
    it = held.emplace(key, HeldLock{dup}).first;
  }
  HeldLock& h = it->second;
  int count[3] = {0, h.count[1], h.count[2]};
  if (from > 0 && count[from] > 0) --count[from];
  if (to > 0) ++count[to];
  int want = count[2] ? 2 : count[1] ? 1 : 0;
  if (want == 0) {
    // Unlocked now, not at its close: the holder's own descriptors share the lock.
    if (h.level != 0) ::flock(h.fd, LOCK_UN);
    h = HeldLock{h.fd};
    return kOk;
  }
  if (want != h.level)
    while (::flock(h.fd, want == 2 ? LOCK_EX : LOCK_SH) != 0)
      if (errno != EINTR) return kAccessDenied;
  h.count[1] = count[1];
  h.count[2] = count[2];
  h.level = want;
  return kOk;
}

// A drive closes its descriptor of the file: the duplicate goes too, unless
// a lock is held on it.
void forget_lock(std::pair<dev_t, ino_t> key) {
  if (HeldLocks::gone) return;
  auto& held = held_locks();
  auto it = held.find(key);
  if (it == held.end() || it->second.level != 0) return;
  ::close(it->second.fd);
  held.erase(it);
}

// What a block device holds now, to tell a diskette changed in the drive: its
// size and first sector. Empty when it cannot be read (no medium).
std::vector<std::uint8_t> medium_signature(int fd) {
  std::vector<std::uint8_t> sig(512 + sizeof(std::uint64_t));
  std::uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || size == 0) return {};
  std::memcpy(sig.data() + 512, &size, sizeof size);
  if (::pread(fd, sig.data(), 512, 0) != 512) return {};
  return sig;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The figures of a check, the same in the engine's result and the DOS layer's.
template <class From, class To>
void copy_figures(const From& r, To& out) {
  out.lost_chains = r.lost_chains;
  out.lost_clusters = r.lost_clusters;
  out.cluster_bytes = r.cluster_bytes;
  out.total_clusters = r.total_clusters;
  out.free_clusters = r.free_clusters;
  out.bad_clusters = r.bad_clusters;
  out.directories = r.directories;
  out.directory_clusters = r.directory_clusters;
  out.hidden_files = r.hidden_files;
  out.hidden_clusters = r.hidden_clusters;
  out.user_files = r.user_files;
  out.user_clusters = r.user_clusters;
}

// The check's findings in the drive's terms and back: paths as DOS paths.
DiskCheck from_fat(const fat::CheckResult& r, int drive) {
  DiskCheck out;
  out.has_fat = true;
  for (const fat::Finding& f : r.findings) {
    std::string path = f.path.empty() ? std::string{} : std::string(1, static_cast<char>('A' + drive - 1)) + ":" + f.path;
    out.findings.push_back({static_cast<DiskFinding::Kind>(f.kind), std::move(path), f.cluster});
  }
  copy_figures(r, out);
  return out;
}

fat::CheckResult to_fat(const DiskCheck& c) {
  fat::CheckResult out;
  for (const DiskFinding& f : c.findings) {
    std::string path = f.path.size() >= 2 && f.path[1] == ':' ? f.path.substr(2) : f.path;
    out.findings.push_back({static_cast<fat::Finding::Kind>(f.kind), std::move(path), f.cluster});
  }
  copy_figures(c, out);
  return out;
}

// The two lists of kinds are one list.
static_assert(static_cast<int>(DiskFinding::Kind::cross_linked) == static_cast<int>(fat::Finding::Kind::cross_linked));
static_assert(static_cast<int>(DiskFinding::Kind::size_adjusted) == static_cast<int>(fat::Finding::Kind::size_adjusted));
static_assert(static_cast<int>(DiskFinding::Kind::invalid_cluster) == static_cast<int>(fat::Finding::Kind::invalid_cluster));
static_assert(static_cast<int>(DiskFinding::Kind::first_cluster_invalid) == static_cast<int>(fat::Finding::Kind::first_cluster_invalid));
static_assert(static_cast<int>(DiskFinding::Kind::bad_directory) == static_cast<int>(fat::Finding::Kind::bad_directory));
static_assert(static_cast<int>(DiskFinding::Kind::bad_dot_entries) == static_cast<int>(fat::Finding::Kind::bad_dot_entries));
static_assert(static_cast<int>(DiskFinding::Kind::fats_differ) == static_cast<int>(fat::Finding::Kind::fats_differ));

class ImageVolume;

// Write runs under way, and the volumes keeping their lock for the next file
// of one. A lock is kept this long at most from when it was taken.
int g_write_runs = 0;
constexpr std::int64_t kKeptLockMs = 20;
// Drives still open when the process ends close after the list is gone.
struct KeptLocks {
  std::set<ImageVolume*> volumes;
  static inline bool gone = false;
  ~KeptLocks() { gone = true; }
};
KeptLocks& kept_locks() {
  static KeptLocks kept;
  return kept;
}
void note_kept(ImageVolume* v, bool kept) {
  if (KeptLocks::gone) return;
  if (kept) {
    kept_locks().volumes.insert(v);
  } else {
    kept_locks().volumes.erase(v);
  }
}

std::int64_t now_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a file of the image holds of its volume: the image stays read as it is
// (never read afresh under the file) and locked until the last file is done.
class ImageFileBase : public OpenFile {
 public:
  explicit ImageFileBase(std::shared_ptr<ImageVolume> v);
  ~ImageFileBase() override;

 protected:
  std::shared_ptr<ImageVolume> v_;
};

class ImageVolume : public Volume, public std::enable_shared_from_this<ImageVolume> {
 public:
  ImageVolume(int drive, std::string path, bool new_when_missing, int partition)
      : drive_(drive), path_(std::move(path)), new_when_missing_(new_when_missing), partition_(partition) {}
  ~ImageVolume() override { drop(); }

  int ready() override { return load(); }

  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override {
    std::vector<fat::Entry> entries;
    if (int e = reading([&] { return img_->list(image_path(dir), entries); })) return e == kFileNotFound ? kPathNotFound : e;
    std::vector<DirEntry> list;
    list.reserve(entries.size());
    bool sub = !dir.parts.empty();
    for (const fat::Entry& e : entries) {
      // The label belongs to the root; "." and ".." to a sub-directory.
      if ((e.attr & fat::kVolume) && (sub || (e.attr & fat::kDirectory))) continue;
      if ((e.name == "." || e.name == "..") && !sub) continue;
      list.push_back(to_entry(e));
    }
    out = std::make_unique<ListedCursor>(std::move(list));
    return kOk;
  }

  int stat(const DosPath& path, DirEntry& out) override {
    if (path.parts.empty()) {
      if (int e = load()) return e;
      out = DirEntry{};
      out.attr = kAttrDirectory;
      return kOk;
    }
    fat::Entry e;
    if (int err = reading([&] { return img_->stat(image_path(path), e); })) return err;
    if (e.attr & fat::kVolume) return kFileNotFound;
    out = to_entry(e);
    out.name = path.parts.back();
    return kOk;
  }

  int id(const DosPath& path, FileId& out) override {
    fat::Entry e;
    if (path.parts.empty()) {
      if (int err = load()) return err;
    } else if (int err = reading([&] { return img_->stat(image_path(path), e); })) {
      return err;
    }
    out.dev = (1ull << 63) | static_cast<std::uint64_t>(seen_.st_ino);
    // A cluster is one file's alone; a file without one is known by its path.
    if (path.parts.empty()) {
      out.ino = 0;
    } else if (e.first_cluster) {
      out.ino = e.first_cluster;
    } else {
      out.ino = (1ull << 40) | (std::hash<std::string>()(image_path(path)) & ((1ull << 40) - 1));
    }
    return kOk;
  }

  int check_dir(const DosPath& dir) override {
    if (dir.parts.empty()) return load();
    fat::Entry e;
    if (int err = reading([&] { return img_->stat(image_path(dir), e); })) return err == kFileNotFound ? kPathNotFound : err;
    return (e.attr & fat::kDirectory) ? kOk : kPathNotFound;
  }

  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override;
  int create(const DosPath& path, std::unique_ptr<OpenFile>& out) override;

  int remove(const DosPath& path) override {
    return changing([&] {
      fat::Entry e;
      if (int err = fat::dos_code(img_->stat(image_path(path), e))) return err;
      if (e.attr & (fat::kDirectory | fat::kVolume)) return static_cast<int>(kAccessDenied);
      return fat::dos_code(img_->remove(image_path(path)));
    });
  }

  int rename(const DosPath& from, const DosPath& to) override {
    return changing([&] {
      fat::Entry e;
      if (fat::dos_code(img_->stat(image_path(to), e)) == kOk) return static_cast<int>(kAccessDenied);
      return fat::dos_code(img_->rename(image_path(from), image_path(to)));
    });
  }

  int make_dir(const DosPath& path) override {
    return changing([&] {
      std::string p;
      bool found = false;
      if (int err = named_place(path, p, found)) return err;
      if (found) return static_cast<int>(kAccessDenied);
      const std::string& long_name = path.long_name;
      int e = fat::dos_code(img_->make_directory(p, {}, long_name));
      // A long name the medium cannot hold, or no room in a full root for its
      // entries, leaves DOS's name alone: what fitted as 8.3 still fits.
      if ((e == kInvalidPath || e == kCannotMake) && !long_name.empty())
        e = fat::dos_code(img_->make_directory(image_path(path)));
      return e == kFileExists ? static_cast<int>(kAccessDenied) : e;
    });
  }

  // Where the entry path names goes: with a long name, as place_named puts
  // it in the engine's listing of its directory (existing: an entry that
  // shows the name already); without one, its own DOS path.
  int named_place(const DosPath& path, std::string& p, bool& existing) {
    p = image_path(path);
    existing = false;
    if (path.long_name.empty() || path.parts.empty()) return kOk;
    DosPath up = path;
    up.parts.pop_back();
    fat::Image::Names names;
    if (int err = fat::dos_code(img_->names(image_path(up), names))) return err == kFileNotFound ? kPathNotFound : err;
    p = child_path(image_path(up), place_named(names, path.parts.back(), path.long_name, existing));
    return kOk;
  }

  int find_named(const DosPath& dir, std::string_view name, DirEntry& out) override {
    std::optional<fat::Entry> found;
    int e = reading([&] {
      fat::Image::Names names;
      if (fat::Error err = img_->names(image_path(dir), names); err != fat::Error::ok) return err;
      found = names.entry(name);
      return found ? fat::Error::ok : fat::Error::file_not_found;
    });
    if (e) return e;
    out = to_entry(*found);
    return kOk;
  }

  int remove_dir(const DosPath& path) override {
    return changing([&] {
      fat::Entry e;
      if (int err = fat::dos_code(img_->stat(image_path(path), e))) return err == kFileNotFound ? static_cast<int>(kPathNotFound) : err;
      if (!(e.attr & fat::kDirectory)) return static_cast<int>(kPathNotFound);
      return fat::dos_code(img_->remove_directory(image_path(path)));
    });
  }

  int set_attributes(const DosPath& path, unsigned attr) override {
    return changing([&] { return fat::dos_code(img_->set_attributes(image_path(path), static_cast<std::uint8_t>(attr))); });
  }

  int free_space(DiskFree& out) override {
    if (int e = load()) return e;
    fat::Figures f = img_->figures(); // a file being written counts as what it took
    out.total_clusters = f.total_clusters;
    out.avail_clusters = f.free_clusters;
    out.bytes_per_sector = f.bytes_per_sector;
    out.sectors_per_cluster = f.cluster_bytes / std::max<std::uint32_t>(1, f.bytes_per_sector);
    return kOk;
  }

  int usage(DiskUsage& out) override {
    if (int e = load()) return e;
    out = DiskUsage{};
    const std::uint64_t cluster = img_->figures().cluster_bytes;
    auto round = [&](std::uint64_t bytes) { return (bytes + cluster - 1) / cluster * cluster; };
    // Each directory once, by its first cluster: a damaged image may link one twice.
    std::vector<std::string> pending{"\\"};
    std::set<std::uint32_t> seen;
    while (!pending.empty()) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      std::vector<fat::Entry> entries;
      if (img_->list(dir, entries) != fat::Error::ok) continue;
      for (const fat::Entry& e : entries) {
        if ((e.attr & fat::kVolume) || e.name == "." || e.name == "..") continue;
        if (e.attr & fat::kDirectory) {
          if (e.first_cluster == 0 || !seen.insert(e.first_cluster).second) continue;
          ++out.dirs;
          pending.push_back(dir == "\\" ? "\\" + e.name : dir + "\\" + e.name);
        } else if (e.attr & fat::kHidden) {
          ++out.hidden;
          out.hidden_bytes += round(e.size);
        } else {
          ++out.files;
          out.file_bytes += round(e.size);
        }
      }
    }
    // What the directories take is what is used and not the files'.
    fat::Figures f = img_->figures();
    std::uint64_t used = (f.total_clusters - f.free_clusters) * cluster;
    std::uint64_t files = out.file_bytes + out.hidden_bytes;
    out.dir_bytes = used > files ? used - files : 0;
    return kOk;
  }

  std::uint32_t serial() override { return load() == kOk ? img_->serial() : 0; }
  int label(std::string& out) override {
    if (int e = load()) return e;
    out = img_->label();
    return kOk;
  }
  int set_label(std::string_view label) override {
    return changing([&] { return fat::dos_code(img_->set_label(label)); });
  }
  int check(DiskCheck& out) override {
    out = DiskCheck{};
    fat::CheckResult r;
    if (int e = reading([&] { return fat::check(*img_, r); })) return e;
    out = from_fat(r, drive_);
    return kOk;
  }

  int repair(const DiskCheck& found, bool convert_lost, DiskRepair& out) override {
    out = DiskRepair{};
    fat::RepairResult r;
    int e = changing([&] { return fat::dos_code(fat::repair(*img_, to_fat(found), convert_lost, r)); });
    out.files_made = r.files_made;
    out.clusters_recovered = r.clusters_recovered;
    out.clusters_freed = r.clusters_freed;
    out.chains_left = r.chains_left;
    out.fixes = r.fixes;
    return e;
  }

  const DisketteFormat* medium_format() override { return load() == kOk ? format_of(img_->geometry()) : nullptr; }
  // A medium never formatted is new to DOS, whether its file is there yet or not.
  bool new_diskette() override {
    if (load() != kUnknownMedia) return false;
    if (absent_) return true;
    std::vector<std::uint8_t> first = head(512);
    return first.size() == 512 && blank_sector(first) && foreign_format().empty();
  }
  std::string foreign_format() override {
    int e = load();
    if (fd_ < 0 || (e && e != kUnknownMedia)) return {};
    // A hard disk's image in a diskette drive is the user's disk, whatever it holds.
    if (drives()[static_cast<std::size_t>(drive_ - 1)].diskette && holds_hard_disk())
      return "a hard disk's image";
    return e == kUnknownMedia ? foreign_file_system(head(34 * 1024)) : std::string();
  }
  MediumCaps caps() override {
    MediumCaps c;
    c.keeps_archive = c.keeps_label = c.has_sectors = true;
    c.removable = drives()[static_cast<std::size_t>(drive_ - 1)].diskette;
    return c;
  }
  std::string shown(const DosPath& path) override {
    return path_ + (partition_ ? "@" + std::to_string(partition_) : std::string{}) + ":" + image_path(path);
  }

  // Sectors are the medium's whatever its file system holds: a damaged or
  // unformatted diskette is read and written as it stands.
  int geometry(SectorGeometry& out) override {
    out = SectorGeometry{};
    if (int e = load(); e && !bad_) return e;
    if (fd_ < 0) return kNotReady;
    if (img_) {
      const fat::Geometry& g = img_->geometry();
      out.bytes_per_sector = g.bytes_per_sector;
      out.sectors_per_track = g.sectors_per_track;
      out.heads = g.heads;
      out.sectors = g.total_sectors;
    } else {
      out.bytes_per_sector = 512;
      std::unique_ptr<fat::Device> dev;
      if (int e = raw_device(dev)) return e;
      out.sectors = dev->size() / 512;
      if (const DisketteFormat* f = diskette_format_of_size(out.sectors * 512)) {
        out.sectors_per_track = f->sectors_per_track;
        out.heads = f->heads;
      }
    }
    if (out.sectors_per_track && out.heads)
      out.cylinders = static_cast<std::uint32_t>(out.sectors / (std::uint64_t(out.sectors_per_track) * out.heads));
    return kOk;
  }
  // FORMAT and DISKCOPY write the image file whole: what was read of it goes.
  // A diskette in a block device is formatted and written in place.
  int check_format(const DisketteFormat& f, const FormatRequest& r) override {
    let_go(); // the medium as a whole: no run's lock stays over it
    if (files_ > 0) return kAccessDenied; // its files are being read or written
    if ((load() == kOk || bad_) && fd_ >= 0 && holds_hard_disk()) return kAccessDenied;
    if (!block_device()) return image_media::check_format(path_, f, r);
    if (int e = load(); e && !bad_) return e;
    std::unique_ptr<fat::Device> dev;
    if (int e = raw_device(dev)) return e;
    if (!dev->writable()) return kWriteProtected;
    if (dev->size() != f.image_bytes) return kInvalidParameter;
    if (r.quick && (!img_ || format_of(img_->geometry()) != &f)) return kUnknownMedia;
    return kOk;
  }
  int format(const DisketteFormat& f, const FormatRequest& r) override {
    if (int e = check_format(f, r)) return e;
    if (!block_device()) {
      drop();
      return image_media::format(path_, f, r);
    }
    if (int e = check_format(f, r)) return e;
    fat::FormatOptions o;
    o.label = r.label;
    o.quick = r.quick;
    int e = on_sectors(0, 0, true, [&](fat::Device& dev, std::uint64_t) {
      return fat::dos_code(fat::format(dev, *fat::diskette_format(f.name), o));
    });
    forget_read();
    return e;
  }
  int write_diskette(const DisketteCopy& src, std::span<const std::uint8_t> bytes, bool first_side_only,
                     bool verify) override {
    let_go();
    if (files_ > 0) return kAccessDenied;
    if ((load() == kOk || bad_) && fd_ >= 0 && holds_hard_disk()) return kInvalidParameter;
    if (!block_device()) {
      drop();
      return image_media::write_diskette(path_, src, bytes, first_side_only, verify);
    }
    if (int e = load(); e && !bad_) return e;
    std::uint64_t dev_id = 0, ino = 0;
    if (medium_identity(dev_id, ino) && dev_id == src.dev && ino == src.ino) return kAccessDenied;
    const DisketteFormat* there = img_ ? format_of(img_->geometry()) : nullptr;
    if (there && there->name != src.format->name) return kInvalidParameter;
    if (first_side_only && !there) return kInvalidParameter;
    // Side 0's tracks alone, or every sector.
    std::uint64_t track = std::uint64_t(src.sectors) * src.bytes_per_sector;
    int e = kOk;
    for (std::uint64_t at = 0; e == kOk && at < bytes.size(); at += (first_side_only ? src.sides : 1) * track) {
      std::uint64_t n = first_side_only ? track : bytes.size();
      e = write_sectors(at / src.bytes_per_sector, bytes.subspan(at, n));
      if (!first_side_only) break;
    }
    if (e == kOk && verify) {
      std::vector<std::uint8_t> back(bytes.size());
      if (read_sectors(0, back) != kOk) return kWriteFault;
      for (std::uint64_t at = 0; at < bytes.size(); at += (first_side_only ? src.sides : 1) * track) {
        std::uint64_t n = first_side_only ? track : bytes.size();
        if (!std::equal(bytes.begin() + at, bytes.begin() + at + n, back.begin() + at)) return kWriteFault;
        if (!first_side_only) break;
      }
    }
    return e;
  }
  bool medium_identity(std::uint64_t& dev, std::uint64_t& ino) override {
    if (load() && !bad_) return false;
    dev = seen_.st_dev;
    ino = seen_.st_ino;
    return fd_ >= 0;
  }
  int read_sectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    return on_sectors(first, out.size(), false, [&](fat::Device& dev, std::uint64_t at) {
      if (dev.read(at, out)) return static_cast<int>(kOk);
      // A sector that cannot be read is a data error, unless the medium went.
      return dev.failure() == fat::Error::not_ready ? static_cast<int>(kNotReady) : static_cast<int>(kDataError);
    });
  }
  int write_sectors(std::uint64_t first, std::span<const std::uint8_t> in) override {
    if (files_ > 0) return kAccessDenied; // what its open files read would go
    int e = on_sectors(first, in.size(), true, [&](fat::Device& dev, std::uint64_t at) {
      if (!dev.writable()) return static_cast<int>(kWriteProtected);
      return dev.write(at, in) && dev.sync() ? kOk : static_cast<int>(kWriteFault);
    });
    // What was read of its file system is no longer what it holds.
    forget_read();
    return e;
  }

  // Files of the image: while one is open the image is kept as it is read,
  // and locked (shared for reading, exclusive for writing).
  fat::Image& image() { return *img_; }
  void file_started() { ++files_; }
  void file_ended() {
    --files_;
    if (!keeps_lock()) refresh();
    unlock_if_idle();
  }
  int lock(bool exclusive) {
    int want = exclusive ? 2 : 1;
    if (lock_ >= want) {
      // A lock kept too long is let go and taken again: others get their turn.
      if (!kept_ || now_ms() - locked_ms_ < kKeptLockMs) return kOk;
      let_go();
      if (lock_ >= want) return kOk;
    }
    bool had = lock_ > 0;
    if (int e = file_lock(lock_key_, fd_, lock_, want)) return e;
    lock_ = want;
    if (want == 2) locked_ms_ = now_ms();
    // A shared lock made exclusive is let go of first (flock): another
    // program may have written meanwhile. What is open now was read before;
    // a change under it is refused rather than written over from stale FATs.
    if (had && files_ > 0 && !block_) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || !same_file_state(st, seen_)) {
        file_lock(lock_key_, fd_, lock_, 1);
        lock_ = 1;
        return kAccessDenied;
      }
    }
    // Another program may have written it before the lock was ours. A block
    // device is read afresh then: writes to it leave no trace on its node.
    if (!had) {
      if (block_) reread_ = true;
      if (int e = load()) {
        unlock_if_idle();
        return e;
      }
    }
    if (exclusive && img_ && !writing_) {
      if (int e = fat::dos_code(img_->device().begin_writes())) {
        unlock_if_idle();
        return e;
      }
      writing_ = true;
    }
    return kOk;
  }
  void unlock_if_idle() {
    if (lock_ == 0 || files_ > 0) return;
    if (keeps_lock()) {
      // Kept for the next file of the run: nothing of the image is left
      // half written, and no one that honours the lock writes meanwhile.
      if (!kept_) note_kept(this, true);
      kept_ = true;
      return;
    }
    unlock();
  }
  void unlock() {
    if (kept_) {
      kept_ = false;
      note_kept(this, false);
      refresh(); // the image as the run left it, before another may look
    }
    if (writing_ && img_) img_->device().end_writes();
    writing_ = false;
    file_lock(lock_key_, fd_, lock_, 0);
    lock_ = 0;
  }
  std::uint64_t cluster_bytes() const { return img_->figures().cluster_bytes; }
  std::uint64_t free_clusters() const { return img_->figures().free_clusters; }

  // Lets go of a lock kept for a write run (one a file holds stays with it).
  void let_go() {
    if (kept_ && files_ == 0) unlock();
  }
  // Lets go of a lock kept longer than a run may keep it.
  void age() {
    if (kept_ && now_ms() - locked_ms_ >= kKeptLockMs) let_go();
  }

 private:
  // Whether the exclusive lock stays for the next file: in a write run, on an
  // image file (a block device's medium is looked at afresh at each lock),
  // not for longer than a run may keep it.
  bool keeps_lock() const {
    return g_write_runs > 0 && lock_ == 2 && files_ == 0 && img_ && !block_ && fd_ >= 0 &&
           now_ms() - locked_ms_ < kKeptLockMs;
  }

  bool block_device() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  }

  // What was read of the file system goes: the medium was written under it.
  void forget_read() {
    let_go();
    if (writing_ && img_) img_->device().end_writes();
    writing_ = false;
    img_.reset();
    bad_ = false;
    std::memset(&seen_, 0, sizeof seen_);
  }

  // The medium's own bytes as a device, whatever they hold: the image file,
  // the block device, or the partition of either the drive names.
  int raw_device(std::unique_ptr<fat::Device>& out, bool* partitioned = nullptr) {
    out.reset();
    if (fd_ < 0) return kNotReady;
    int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return kTooManyOpenFiles;
    fat::Error err = fat::Error::ok;
    std::unique_ptr<fat::Device> dev = block_ ? fat::adopt_block(dup, path_, err) : fat::adopt_fd(dup, writable_);
    if (!dev) return err == fat::Error::ok ? static_cast<int>(kReadFault) : fat::dos_code(err);
    return fat::dos_code(fat::open_volume(std::move(dev), partition_, out, partitioned));
  }

  // Whether the medium is a whole hard disk (a partition table, or more than
  // any diskette holds): never formatted or copied over as a diskette.
  bool holds_hard_disk() {
    if (partition_) return true;
    std::unique_ptr<fat::Device> dev;
    bool partitioned = false;
    if (raw_device(dev, &partitioned)) return false;
    struct stat st {};
    std::uint64_t whole = !block_ && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : dev->size();
    return partitioned || whole > find_diskette_format("2.88M")->image_bytes;
  }

  // The first bytes of the medium, as many as it has of want.
  std::vector<std::uint8_t> head(std::size_t want) {
    std::unique_ptr<fat::Device> dev;
    if (raw_device(dev)) return {};
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(want, dev->size())));
    if (!dev->read(0, b)) b.clear();
    return b;
  }

  // A whole-sector access at sector first, under the image's lock.
  template <class F>
  int on_sectors(std::uint64_t first, std::size_t bytes, bool write, F&& f) {
    let_go();
    if (int e = load(); e && !bad_) return e;
    if (fd_ < 0) return kNotReady;
    SectorGeometry g;
    if (int e = geometry(g)) return e;
    if (bytes % g.bytes_per_sector) return kInvalidParameter;
    if (first > g.sectors || bytes / g.bytes_per_sector > g.sectors - first) return kSectorNotFound;
    std::unique_ptr<fat::Device> dev;
    if (int e = raw_device(dev)) return e;
    if (write && !dev->writable()) return kWriteProtected;
    const int before = lock_, want = write ? 2 : 1;
    if (lock_ < want) {
      if (int e = file_lock(lock_key_, fd_, lock_, want)) return e;
      lock_ = want;
    }
    int e = write ? fat::dos_code(dev->begin_writes()) : static_cast<int>(kOk);
    if (e == kOk) {
      e = f(*dev, first * g.bytes_per_sector);
      if (write) dev->end_writes();
    }
    if (write) refresh();
    if (before == 0 && files_ == 0) {
      file_lock(lock_key_, fd_, lock_, 0);
      lock_ = 0;
    } else if (before == 1 && want == 2) {
      file_lock(lock_key_, fd_, 2, 1);
      lock_ = 1;
    }
    return e;
  }

  // Reads the image when it is not read yet or the file changed since.
  int load() {
    absent_ = false;
    if (img_ && (files_ > 0 || kept_)) return kOk; // its open files, or a run, read and write it as it is
    // What another program wrote shows on the open file at once; a new file
    // put in the image's place is looked for by its path, every few moments.
    struct stat st;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    bool by_handle = img_ && fd_ >= 0 && ms - path_checked_ms_ < 50 && ::fstat(fd_, &st) == 0;
    if (!by_handle) {
      if (::stat(path_.c_str(), &st) != 0) {
        const bool gone = errno == ENOENT;
        drop();
        return gone ? missing() : kNotReady;
      }
      path_checked_ms_ = ms;
    }
    const bool block = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !block) {
      drop();
      return kUnknownMedia;
    }
    // A block device's node says nothing of the diskette in it: what it
    // holds is looked at, every few moments, as a file's state is.
    bool same = same_file_state(st, seen_);
    bool again = false; // the same device, to be read again
    if (same && block && fd_ >= 0 && (img_ || bad_))
      again = reread_ || (!by_handle && medium_signature(fd_) != signature_);
    reread_ = false;
    if (img_ && same && !again) return kOk;
    if (!img_ && bad_ && same && !again) return kUnknownMedia;
    if (same && block && fd_ >= 0) return open_image(st, false); // the same descriptor, the lock kept
    int relock = lock_;
    drop();
    // The path is the user's own setting: a link to an image is followed. A
    // block device is opened for reading; it opens itself again to write.
    int fd = block ? -1 : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    bool writable = fd >= 0;
    writable_ = writable;
    if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT ? missing() : errno == ENOMEDIUM || errno == ENXIO ? kNotReady : kReadFault;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
      ::close(fd);
      return kUnknownMedia;
    }
    fd_ = fd;
    lock_key_ = {st.st_dev, st.st_ino};
    if (relock) {
      file_lock(lock_key_, fd_, 0, relock);
      lock_ = relock;
    }
    seen_ = st;
    return open_image(st, writable);
  }

  // Reads the file system of the open file fd_ (of its partition, when the
  // drive names one).
  int open_image(const struct stat& st, bool writable) {
    if (writing_ && img_) img_->device().end_writes();
    writing_ = false;
    img_.reset();
    bad_ = false;
    block_ = S_ISBLK(st.st_mode);
    int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return kTooManyOpenFiles;
    fat::Error err = fat::Error::ok;
    std::unique_ptr<fat::Device> dev;
    if (block_) {
      signature_ = medium_signature(fd_);
      dev = fat::adopt_block(dup, path_, err);
    } else {
      dev = fat::adopt_fd(dup, writable);
    }
    std::unique_ptr<fat::Device> volume;
    if (dev) err = fat::open_volume(std::move(dev), partition_, volume);
    if (err == fat::Error::ok) err = fat::Image::open(std::move(volume), img_);
    if (err == fat::Error::ok) {
      // A run of writes under way goes on over the image read afresh.
      if (lock_ == 2) {
        if (int e = fat::dos_code(img_->device().begin_writes())) return e;
        writing_ = true;
      }
      return kOk;
    }
    img_.reset();
    // No diskette in the drive, or one that cannot be read now: asked again next time.
    if (err == fat::Error::not_ready || err == fat::Error::data_error) {
      if (err == fat::Error::not_ready) drop();
      return fat::dos_code(err);
    }
    bad_ = true;
    return kUnknownMedia;
  }

  // What an image that is not there is: a new diskette, not formatted, where
  // the drive was given a format and the image's directory is there (FORMAT
  // or BACKUP makes it); else no diskette in.
  int missing() {
    if (!new_when_missing_) return kNotReady;
    std::string::size_type slash = path_.rfind('/');
    std::string dir = slash == 0 ? std::string("/") : path_.substr(0, slash);
    struct stat st;
    absent_ = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return absent_ ? kUnknownMedia : kNotReady;
  }

  void drop() {
    if (kept_) {
      kept_ = false;
      note_kept(this, false);
      refresh();
    }
    if (writing_ && img_) img_->device().end_writes();
    writing_ = false;
    img_.reset();
    bad_ = false;
    if (fd_ >= 0 && lock_) file_lock(lock_key_, fd_, lock_, 0);
    if (fd_ >= 0) {
      forget_lock(lock_key_);
      ::close(fd_);
    }
    fd_ = -1;
    lock_ = 0;
  }

  // Notes the image as this program left it. After a change (under the
  // exclusive lock) its time must be one of its own: the host's clock for
  // file times may be coarse, and another program that read the image in the
  // same tick must still see that it changed. Where the writes left a time
  // later than the one it had when the lock was taken (a kernel that stamps
  // a change after a look to the nanosecond does), that is so already;
  // else it is set, to the nanosecond. Setting it costs: every write after
  // it stamps the file afresh.
  void refresh() {
    if (fd_ < 0) return;
    struct stat st;
    if (lock_ == 2 && ::fstat(fd_, &st) == 0) {
      if (later(st.st_mtim, seen_.st_mtim) && !same_file_state(st, seen_)) {
        seen_ = st;
        return;
      }
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      ::clock_gettime(CLOCK_REALTIME, &times[1]);
      const struct timespec& last = later(st.st_mtim, seen_.st_mtim) ? st.st_mtim : seen_.st_mtim;
      if (!later(times[1], last)) {
        times[1] = last;
        if (++times[1].tv_nsec == 1000000000) {
          times[1].tv_nsec = 0;
          ++times[1].tv_sec;
        }
      }
      ::futimens(fd_, times); // a read-only image is not changed, and needs none
      if (::fstat(fd_, &st) == 0) seen_ = st;
    }
    // Under a shared lock nothing of ours changed it: what another wrote
    // (a program that takes no lock) must still be seen as new.
  }
  static bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
  }

  // A look at the image, under a shared lock so that no other program is
  // half way through a change meanwhile.
  template <class F>
  int reading(F&& f) {
    if (int e = load()) return e;
    if (int e = lock(false)) return e;
    int e = img_ ? fat::dos_code(f()) : static_cast<int>(kUnknownMedia);
    unlock_if_idle();
    return e;
  }

  // A change, made under the image's exclusive lock.
  template <class F>
  int changing(F&& f) {
    if (int e = load()) return e;
    if (int e = lock(true)) return e;
    int e = img_ ? f() : static_cast<int>(kUnknownMedia);
    if (!keeps_lock()) refresh();
    unlock_if_idle();
    return e;
  }

  int drive_;
  std::string path_;
  bool new_when_missing_ = false;
  int partition_ = 0;      // the partition of a hard disk it is, 0 for the whole or the first DOS one
  int fd_ = -1;            // the image file, holding the lock
  bool writable_ = false;  // fd_ was opened for writing
  int lock_ = 0;           // 0 none, 1 shared, 2 exclusive
  std::pair<dev_t, ino_t> lock_key_ {}; // the file locked, as the process's locks know it
  bool block_ = false;     // the image is a block device
  bool reread_ = false;    // a block device to be read afresh at the next load
  bool writing_ = false;   // the device was told a run of writes began
  std::vector<std::uint8_t> signature_; // of a block device, as it was read
  std::unique_ptr<fat::Image> img_;
  bool bad_ = false;       // the file as seen_ holds no file system
  bool absent_ = false;    // the last load found a new diskette: no file yet
  struct stat seen_ {};
  int files_ = 0;          // files of the image open now
  bool kept_ = false;      // the exclusive lock kept for a run's next file
  std::int64_t locked_ms_ = 0; // when the exclusive lock was taken
  std::int64_t path_checked_ms_ = -1000000; // when the path was last looked at
};

ImageFileBase::ImageFileBase(std::shared_ptr<ImageVolume> v) : v_(std::move(v)) { v_->file_started(); }
ImageFileBase::~ImageFileBase() { v_->file_ended(); }

// A file of the image being read, its chain followed as it is read.
class ImageReadFile : public ImageFileBase {
 public:
  ImageReadFile(std::shared_ptr<ImageVolume> v, std::unique_ptr<fat::Reader> r)
      : ImageFileBase(std::move(v)), r_(std::move(r)) {}
  ~ImageReadFile() override { r_.reset(); } // before the volume lets the image go
  int read(std::span<char> buffer, std::size_t& got) override {
    got = 0;
    fat::Error e = r_->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), got);
    if (e == fat::Error::data_error || e == fat::Error::not_ready) return fat::dos_code(e);
    if (e != fat::Error::ok) return kReadFault;
    pos_ += got;
    return kOk;
  }
  int write(std::span<const char>) override { return kAccessDenied; }
  std::uint64_t size() const override { return r_->size(); }
  std::uint64_t remaining() const override { return r_->size() > pos_ ? r_->size() - pos_ : 0; }
  int set_mtime(std::int64_t) override { return kAccessDenied; }
  int commit() override { return kOk; }
  void fail_writes(int) override {}

 private:
  std::unique_ptr<fat::Reader> r_;
  std::uint64_t pos_ = 0;
};

// A file being written to the image: its data goes out as it comes, and only
// the commit makes it a file (the engine's crash-safe order).
class ImageWriteFile : public ImageFileBase {
 public:
  // old_clusters: what the file it replaces holds, free for it as DOS counted room.
  ImageWriteFile(std::shared_ptr<ImageVolume> v, std::unique_ptr<fat::Writer> w, std::uint64_t old_clusters)
      : ImageFileBase(std::move(v)), w_(std::move(w)), old_clusters_(old_clusters) {}
  ~ImageWriteFile() override { w_.reset(); } // abandoned unless committed
  int read(std::span<char>, std::size_t& got) override {
    got = 0;
    return kAccessDenied;
  }
  int write(std::span<const char> data) override {
    if (error_) return error_;
    if (int e = fat::dos_code(w_->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                             data.size()))))
      return error_ = e == kDiskFull ? e : kWriteFault;
    return kOk;
  }
  int copy_from(OpenFile& from) override {
    if (error_) return error_;
    // What is left of the source must fit before a byte of it is written.
    // The file it replaces stays whole while this one fits beside it; only
    // when the free clusters run out are its clusters taken, as DOS took them.
    std::uint64_t left = from.remaining();
    std::uint64_t c = v_->cluster_bytes();
    std::uint64_t need = (w_->size() + left + c - 1) / c;
    std::uint64_t have = (w_->size() + c - 1) / c + v_->free_clusters() + old_clusters_;
    if (need > have) return error_ = kDiskFull;
    return copy_through(from, left);
  }
  std::uint64_t size() const override { return w_->size(); }
  int set_mtime(std::int64_t seconds) override {
    w_->set_stamp(to_stamp(seconds));
    return kOk;
  }
  int commit() override {
    if (error_) return error_;
    return fat::dos_code(w_->commit());
  }
  void fail_writes(int code) override { error_ = code; }

 private:
  std::unique_ptr<fat::Writer> w_;
  std::uint64_t old_clusters_ = 0;
  int error_ = 0;
};

int ImageVolume::open(const DosPath& path, std::unique_ptr<OpenFile>& out) {
  if (int e = load()) return e;
  if (!img_) return kUnknownMedia;
  if (int e = lock(false)) return e;
  fat::Entry e;
  std::unique_ptr<fat::Reader> r;
  int err = fat::dos_code(img_->stat(image_path(path), e));
  if (err == kOk && (e.attr & (fat::kDirectory | fat::kVolume))) err = kAccessDenied;
  if (err == kOk) err = fat::dos_code(img_->open_read(image_path(path), r));
  if (err) {
    unlock_if_idle();
    return err;
  }
  out = std::make_unique<ImageReadFile>(shared_from_this(), std::move(r));
  return kOk;
}

int ImageVolume::create(const DosPath& path, std::unique_ptr<OpenFile>& out) {
  // The lock reads the image afresh where another program changed it.
  if (fd_ < 0)
    if (int e = load()) return e;
  if (int e = lock(true)) return e;
  if (!img_) {
    unlock_if_idle();
    return kUnknownMedia;
  }
  auto give_up = [&](int e) {
    unlock_if_idle();
    return e;
  };
  if (!img_->device().writable()) return give_up(kWriteProtected);
  std::string p;
  bool existing = false;
  if (int err = named_place(path, p, existing)) return give_up(err);
  fat::WriteOptions o;
  o.long_name = path.long_name;
  fat::Entry e;
  int found = fat::dos_code(img_->stat(p, e));
  if (found == kOk) {
    if (e.attr & (fat::kDirectory | fat::kVolume | fat::kReadOnly)) return give_up(kAccessDenied);
  } else if (found != kFileNotFound) {
    return give_up(found == kFileNotFound ? kPathNotFound : found);
  }
  o.replace = found == kOk;
  o.take_old_clusters = true;
  o.attr = fat::kArchive;
  std::unique_ptr<fat::Writer> w;
  int err = fat::dos_code(img_->create(p, o, w));
  if ((err == kInvalidPath || err == kCannotMake) && !o.long_name.empty()) {
    // A long name the medium cannot hold, or one a full root has no room in
    // a row for: the file under DOS's name alone, as it fitted before.
    o.long_name.clear();
    p = image_path(path);
    found = fat::dos_code(img_->stat(p, e));
    if (found == kOk && (e.attr & (fat::kDirectory | fat::kVolume | fat::kReadOnly))) return give_up(kAccessDenied);
    if (found != kOk && found != kFileNotFound) return give_up(found);
    o.replace = found == kOk;
    err = fat::dos_code(img_->create(p, o, w));
  }
  if (err) return give_up(err == kFileNotFound ? kPathNotFound : err);
  std::uint64_t c = cluster_bytes();
  std::uint64_t old = found == kOk && e.first_cluster ? (std::uint64_t(e.size) + c - 1) / c : 0;
  out = std::make_unique<ImageWriteFile>(shared_from_this(), std::move(w), old);
  return kOk;
}

} // namespace

void age_kept_locks() {
  if (KeptLocks::gone || kept_locks().volumes.empty()) return;
  std::vector<ImageVolume*> kept(kept_locks().volumes.begin(), kept_locks().volumes.end());
  for (ImageVolume* v : kept) v->age();
}

std::shared_ptr<Volume> make_image_volume(int drive, const std::string& image_path, bool new_when_missing,
                                          int partition) {
  return std::make_shared<ImageVolume>(drive, image_path, new_when_missing, partition);
}

const DisketteFormat* image_diskette_format(const std::string& path) {
  std::unique_ptr<fat::Image> img;
  fat::Error err = fat::Error::ok;
  std::unique_ptr<fat::Device> dev = fat::open_file(path, false, err), whole;
  bool partitioned = false;
  // A disk with a partition table is a hard disk, whatever its partitions are.
  if (!dev || fat::open_volume(std::move(dev), 0, whole, &partitioned) != fat::Error::ok || partitioned) return nullptr;
  if (fat::Image::open(std::move(whole), img) != fat::Error::ok) return nullptr;
  return format_of(img->geometry());
}

bool block_diskette(const std::string& path, const DisketteFormat*& format) {
  format = nullptr;
  fat::Error err = fat::Error::ok;
  std::unique_ptr<fat::Device> dev = fat::open_block(path, err);
  if (!dev) return err == fat::Error::not_ready;
  format = diskette_format_of_size(dev->size());
  return format != nullptr;
}

} // namespace qx::dos::detail

namespace qx::dos {

WriteRun::WriteRun() { ++detail::g_write_runs; }
WriteRun::~WriteRun() {
  if (--detail::g_write_runs == 0) let_go_kept_locks();
}

void let_go_kept_locks() {
  using detail::kept_locks;
  if (detail::KeptLocks::gone || kept_locks().volumes.empty()) return;
  std::vector<detail::ImageVolume*> kept(kept_locks().volumes.begin(), kept_locks().volumes.end());
  for (detail::ImageVolume* v : kept) v->let_go();
}

} // namespace qx::dos
