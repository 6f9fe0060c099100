// The CD-ROM volume: an ISO 9660 image in a host file, read-only. The disc is
// read when first used and again whenever the file changed since (another
// disc put in); a file open on the old disc goes on reading it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/dos/cdrom/iso9660.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail {

namespace {

constexpr std::uint64_t kCdSector = 2048;
constexpr std::size_t kDirCacheLimit = 1024;
constexpr int kMaxDepth = 64; // a walk of the disc's own goes no deeper

std::string iso_path(const DosPath& p) {
  std::string out;
  for (const std::string& part : p.parts) out += "\\" + part;
  return out.empty() ? std::string("\\") : out;
}

bool same_disc(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

int dos_code(iso::Error e) {
  switch (e) {
    case iso::Error::ok: return kOk;
    case iso::Error::bad_medium:
    case iso::Error::read_fault:
    case iso::Error::unreadable: return kReadFault;
  }
  return kReadFault;
}

// What a CD-ROM's entries showed under DOS: every file read-only.
DirEntry to_entry(const iso::Node& n, std::string name) {
  DirEntry d;
  d.name = std::move(name);
  d.attr = static_cast<std::uint8_t>((n.is_dir ? kAttrDirectory : kAttrReadOnly) | (n.hidden ? kAttrHidden : 0));
  d.size = n.is_dir ? 0 : n.size;
  d.mtime = n.mtime;
  return d;
}

// One directory of the disc with its DOS names, sorted by them.
struct CdDir {
  struct Item {
    std::string dos;
    iso::Node node;
  };
  std::vector<Item> items;
  std::unordered_map<std::string, std::size_t> by_dos;
  std::int64_t self_mtime = 0, parent_mtime = 0;
};

// A file of the disc being read, in order.
class CdFile : public OpenFile {
 public:
  CdFile(std::shared_ptr<iso::Disc> disc, iso::Node node) : disc_(std::move(disc)), node_(std::move(node)) {}
  int read(std::span<char> buffer, std::size_t& got) override {
    got = 0;
    if (pos_ >= node_.size) return kOk;
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), node_.size - pos_);
    std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer.data()), static_cast<std::size_t>(want));
    if (disc_->read(node_, pos_, out, got) != iso::Error::ok) return kReadFault;
    pos_ += got;
    return kOk;
  }
  int write(std::span<const char>) override { return kAccessDenied; }
  std::uint64_t size() const override { return node_.size; }
  std::uint64_t remaining() const override { return node_.size > pos_ ? node_.size - pos_ : 0; }
  int set_mtime(std::int64_t) override { return kAccessDenied; }
  int commit() override { return kOk; }
  void fail_writes(int) override {}

 private:
  std::shared_ptr<iso::Disc> disc_;
  iso::Node node_;
  std::uint64_t pos_ = 0;
};

class CdVolume : public Volume {
 public:
  explicit CdVolume(std::string path) : path_(std::move(path)) {}

  int ready() override { return load(); }

  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override {
    iso::Node node;
    if (int e = resolve(dir, node)) return e == kFileNotFound ? kPathNotFound : e;
    if (!node.is_dir) return kPathNotFound;
    std::shared_ptr<CdDir> d;
    if (int e = dir_of(node, d)) return e;
    std::vector<DirEntry> list;
    list.reserve(d->items.size() + 2);
    if (!dir.parts.empty()) {
      DirEntry dot;
      dot.attr = kAttrDirectory;
      dot.name = ".";
      dot.mtime = d->self_mtime;
      list.push_back(dot);
      dot.name = "..";
      dot.mtime = d->parent_mtime;
      list.push_back(dot);
    }
    for (const CdDir::Item& i : d->items) list.push_back(to_entry(i.node, i.dos));
    out = std::make_unique<ListedCursor>(std::move(list));
    return kOk;
  }

  int stat(const DosPath& path, DirEntry& out) override {
    iso::Node node;
    if (int e = resolve(path, node)) return e;
    out = to_entry(node, path.parts.empty() ? std::string{} : path.parts.back());
    if (path.parts.empty()) out.mtime = 0;
    return kOk;
  }

  int id(const DosPath& path, FileId& out) override {
    iso::Node node;
    if (int e = resolve(path, node)) return e;
    out.dev = (1ull << 62) | static_cast<std::uint64_t>(seen_.st_ino);
    // Where its bytes lie is a file's own, but every empty file may lie at one place.
    if (node.is_dir || node.size > 0)
      out.ino = node.key();
    else
      out.ino = (1ull << 62) | (std::hash<std::string>()(iso_path(path)) & ((1ull << 40) - 1));
    return kOk;
  }

  int check_dir(const DosPath& dir) override {
    iso::Node node;
    if (int e = resolve(dir, node)) return e == kFileNotFound ? kPathNotFound : e;
    return node.is_dir ? kOk : kPathNotFound;
  }

  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override {
    iso::Node node;
    if (int e = resolve(path, node)) return e;
    if (node.is_dir) return kAccessDenied;
    // What this reader cannot follow is refused, never read wrong.
    if (node.interleaved || node.broken) return kReadFault;
    out = std::make_unique<CdFile>(disc_, std::move(node));
    return kOk;
  }

  int create(const DosPath&, std::unique_ptr<OpenFile>&) override { return refuse(); }
  int remove(const DosPath&) override { return refuse(); }
  int rename(const DosPath&, const DosPath&) override { return refuse(); }
  int make_dir(const DosPath&) override { return refuse(); }
  int remove_dir(const DosPath&) override { return refuse(); }
  int set_attributes(const DosPath&, unsigned) override { return refuse(); }
  int set_label(std::string_view) override { return refuse(); }
  int repair(const DiskCheck&, bool, DiskRepair& out) override {
    out = DiskRepair{};
    return refuse();
  }
  int write_sectors(std::uint64_t, std::span<const std::uint8_t>) override { return refuse(); }

  // No room: the disc's whole volume, in 2048-byte units, and none of it free.
  int free_space(DiskFree& out) override {
    out = DiskFree{};
    if (int e = load()) return e;
    out.total_clusters = sectors();
    out.avail_clusters = 0;
    out.bytes_per_sector = kCdSector;
    out.sectors_per_cluster = 1;
    return kOk;
  }

  int usage(DiskUsage& out) override {
    out = DiskUsage{};
    if (int e = load()) return e;
    auto round = [](std::uint64_t b) { return (b + kCdSector - 1) / kCdSector * kCdSector; };
    // Each directory once, by where it lies: a damaged disc may name one twice.
    std::vector<std::pair<iso::Node, int>> pending{{disc_->root(), 0}};
    std::set<std::uint64_t> seen{disc_->root().key()};
    while (!pending.empty()) {
      auto [node, depth] = std::move(pending.back());
      pending.pop_back();
      std::shared_ptr<CdDir> d;
      if (dir_of(node, d) != kOk) continue;
      for (const CdDir::Item& i : d->items) {
        if (i.node.is_dir) {
          if (depth >= kMaxDepth || !seen.insert(i.node.key()).second) continue;
          ++out.dirs;
          out.dir_bytes += round(i.node.size);
          pending.emplace_back(i.node, depth + 1);
        } else if (i.node.hidden) {
          ++out.hidden;
          out.hidden_bytes += round(i.node.size);
        } else {
          ++out.files;
          out.file_bytes += round(i.node.size);
        }
      }
    }
    return kOk;
  }

  std::uint32_t serial() override { return load() == kOk ? disc_->info().serial : 0; }

  int label(std::string& out) override {
    out.clear();
    if (int e = load()) return e;
    out = disc_->info().volume_id.substr(0, 11);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return kOk;
  }

  int check(DiskCheck& out) override {
    out = DiskCheck{}; // no allocation table of its own
    return load();
  }

  std::string shown(const DosPath& path) override { return path_ + ":" + iso_path(path); }

  MediumCaps caps() override {
    MediumCaps c;
    c.read_only = c.removable = c.keeps_label = c.has_sectors = true;
    return c;
  }

  int geometry(SectorGeometry& out) override {
    out = SectorGeometry{};
    if (int e = load()) return e;
    out.bytes_per_sector = kCdSector;
    out.sectors = sectors();
    return kOk;
  }

  int read_sectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    if (int e = load()) return e;
    if (out.size() % kCdSector != 0) return kInvalidParameter;
    std::uint64_t count = out.size() / kCdSector;
    if (first > sectors() || count > sectors() - first) return kSectorNotFound;
    fat::Device& dev = disc_->device();
    std::uint64_t at = first * kCdSector;
    // A volume larger than its image: what the image lacks cannot be read.
    if (at > dev.size() || out.size() > dev.size() - at || !dev.read(at, out)) return kDataError;
    return kOk;
  }

 private:
  std::uint64_t sectors() const { return (disc_->info().total_bytes() + kCdSector - 1) / kCdSector; }

  // The medium must be there for DOS to find it write-protected.
  int refuse() {
    if (int e = load()) return e;
    return kWriteProtected;
  }

  // Reads the disc when it is not read yet or the file changed since.
  int load() {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      drop();
      return kNotReady; // no disc in the drive
    }
    if (!S_ISREG(st.st_mode)) {
      drop();
      return kUnknownMedia;
    }
    if (disc_ && same_disc(st, seen_)) return kOk;
    if (!disc_ && bad_ && same_disc(st, seen_)) return kUnknownMedia;
    drop();
    // The path is the user's own setting: a link to an image is followed.
    // Never blocks: what took the image's place may be no regular file.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? kNotReady : kReadFault;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kUnknownMedia;
    }
    seen_ = st;
    std::unique_ptr<iso::Disc> disc;
    if (iso::Disc::open(fat::adopt_fd(fd, false), disc) != iso::Error::ok) {
      bad_ = true;
      return kUnknownMedia;
    }
    disc_ = std::move(disc);
    return kOk;
  }

  void drop() {
    disc_.reset();
    dirs_.clear();
    bad_ = false;
  }

  // The directory's entries, read once for each disc.
  int dir_of(const iso::Node& dir, std::shared_ptr<CdDir>& out) {
    auto it = dirs_.find(dir.key());
    if (it != dirs_.end()) {
      out = it->second;
      return kOk;
    }
    std::vector<iso::Node> nodes;
    if (iso::Error e = disc_->list(dir, nodes); e != iso::Error::ok) return dos_code(e);
    auto d = std::make_shared<CdDir>();
    d->self_mtime = d->parent_mtime = dir.mtime;
    bool had_dot = false, had_dotdot = false;
    std::vector<Entry> names;
    std::unordered_multimap<std::string, std::size_t> index; // ISO name to node
    std::vector<iso::Node> kept;
    for (iso::Node& n : nodes) {
      // The disc's own "." and ".." give their times; a second one is damage.
      if (n.name == "." || n.name == "..") {
        bool& had = n.name == "." ? had_dot : had_dotdot;
        if (!had) (n.name == "." ? d->self_mtime : d->parent_mtime) = n.mtime;
        had = true;
        continue;
      }
      Entry e;
      e.host = n.name;
      e.is_dir = n.is_dir;
      e.hidden = n.hidden;
      names.push_back(std::move(e));
      index.emplace(n.name, kept.size());
      kept.push_back(std::move(n));
    }
    assign_names(names);
    d->items.reserve(names.size());
    for (Entry& e : names) {
      auto at = index.find(e.host);
      if (at == index.end()) continue;
      d->by_dos.emplace(e.dos, d->items.size());
      d->items.push_back({std::move(e.dos), std::move(kept[at->second])});
      index.erase(at);
    }
    if (dirs_.size() >= kDirCacheLimit) dirs_.clear();
    dirs_[dir.key()] = d;
    out = std::move(d);
    return kOk;
  }

  // The record a DOS path names (the root's for the root).
  int resolve(const DosPath& p, iso::Node& out) {
    if (int e = load()) return e;
    out = disc_->root();
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
      if (!out.is_dir) return kPathNotFound;
      std::shared_ptr<CdDir> d;
      if (int e = dir_of(out, d)) return e;
      auto it = d->by_dos.find(p.parts[i]);
      if (it == d->by_dos.end()) return i + 1 == p.parts.size() ? kFileNotFound : kPathNotFound;
      out = d->items[it->second].node;
    }
    return kOk;
  }

  std::string path_;
  std::shared_ptr<iso::Disc> disc_;
  bool bad_ = false;       // the file as seen_ holds no ISO 9660 volume
  struct stat seen_ {};
  std::unordered_map<std::uint64_t, std::shared_ptr<CdDir>> dirs_;
};

} // namespace

std::shared_ptr<Volume> make_cd_volume(int drive, std::string image_path) {
  (void)drive; // nothing of the disc depends on its letter
  return std::make_shared<CdVolume>(std::move(image_path));
}

bool looks_like_iso9660(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char sig[5] = {};
  ssize_t n = ::pread(fd, sig, sizeof sig, static_cast<off_t>(iso::kSignatureOffset));
  ::close(fd);
  return n == 5 && std::string_view(sig, 5) == "CD001";
}

} // namespace qx::dos::detail
