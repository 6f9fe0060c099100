// Disk figures of a host volume: a hard disk's from the host file system, a
// diskette's from its format less what its files and directories occupy,
// with the room that writers claim under the lock every program honours.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_map>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

std::uint64_t round_up(std::uint64_t bytes, std::uint64_t cluster) { return (bytes + cluster - 1) / cluster; }

// A sub-directory holds its entries, "." and "..", 32 bytes each.
std::uint64_t dir_clusters(std::uint64_t entries, std::uint64_t cluster) {
  return std::max<std::uint64_t>(1, round_up((entries + 2) * 32, cluster));
}

// What one directory holds, as the walk reckons it: read again only when the
// directory changed (every file this machine writes, replaces or removes
// changes its directory), so the room of a diskette is reckoned at each file
// created from one status per directory, not one per file.
struct DirTally {
  struct timespec mtime {}, ctime {};
  std::uint64_t cluster = 0;
  std::uint64_t entries = 0;           // what DOS lists in it
  std::uint64_t files = 0, file_bytes = 0, hidden = 0, hidden_bytes = 0;
  std::vector<std::string> subdirs;
  std::vector<std::string> claims;     // room claimed by writers (the root's)
};

struct TallyHash {
  std::size_t operator()(const DirKey& k) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 1000003u ^ static_cast<std::uint64_t>(k.dev));
  }
};
std::unordered_map<DirKey, DirTally, TallyHash>& tallies() {
  static std::unordered_map<DirKey, DirTally, TallyHash> t;
  return t;
}

bool same_stamp(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads a directory's tally. Private files (a file being written, claimed
// room) are not the user's: never counted, and removed when no live program
// holds them.
void read_tally(int rfd, std::uint64_t cluster, DirTally& t) {
  t.entries = t.files = t.file_bytes = t.hidden = t.hidden_bytes = 0;
  t.subdirs.clear();
  t.claims.clear();
  t.cluster = cluster;
  int dup = ::fcntl(rfd, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    if (dup >= 0) ::close(dup);
    return;
  }
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    if (is_private_name(name)) {
      if (!sweep_private(rfd, name.c_str()) && name.starts_with(".qx~room~")) t.claims.push_back(name);
      continue;
    }
    ++t.entries;
    struct stat st;
    if (::fstatat(rfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      t.subdirs.push_back(name);
    } else if (S_ISREG(st.st_mode)) {
      std::uint64_t bytes = round_up(static_cast<std::uint64_t>(st.st_size), cluster) * cluster;
      if (name[0] == '.') {
        ++t.hidden;
        t.hidden_bytes += bytes;
      } else {
        ++t.files;
        t.file_bytes += bytes;
      }
    }
  }
  ::closedir(d);
}

// Walks a host tree through handles, without following links; returns the
// entries of the directory (for what its parent reckons it takes).
std::uint64_t walk(int dir_fd, std::uint64_t cluster, DiskUsage& u, std::uint64_t* claimed = nullptr, int depth = 0) {
  Fd rfd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat dst;
  if (!rfd || ::fstat(rfd.get(), &dst) != 0) return 0;
  auto& all = tallies();
  if (all.size() > 4096) all.clear();
  DirTally& t = all[key_of(dst)];
  // A directory that changed during the read is read again next time.
  if (t.cluster != cluster || !same_stamp(t.mtime, dst.st_mtim) || !same_stamp(t.ctime, dst.st_ctim)) {
    read_tally(rfd.get(), cluster, t);
    // A stamp of the last moments may be shared by a change still to come
    // (the host's clock for them is coarse): such a directory is read again.
    struct stat after;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto recent = [&](const struct timespec& ts) {
      return (now.tv_sec - ts.tv_sec) * 1000000000LL + (now.tv_nsec - ts.tv_nsec) < 100000000LL;
    };
    bool steady = ::fstat(rfd.get(), &after) == 0 && same_stamp(after.st_mtim, dst.st_mtim) &&
                  same_stamp(after.st_ctim, dst.st_ctim) && !recent(dst.st_mtim) && !recent(dst.st_ctim);
    t.mtime = steady ? dst.st_mtim : timespec{};
    t.ctime = steady ? dst.st_ctim : timespec{};
  }
  u.files += t.files;
  u.file_bytes += t.file_bytes;
  u.hidden += t.hidden;
  u.hidden_bytes += t.hidden_bytes;
  if (claimed && depth == 0) {
    // The room a live writer claimed counts as taken; its size changes
    // without its directory changing.
    for (const std::string& name : t.claims) {
      struct stat cst;
      if (::fstatat(rfd.get(), name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(cst.st_mode))
        *claimed += static_cast<std::uint64_t>(cst.st_size) / cluster;
    }
  }
  std::uint64_t entries = t.entries;
  std::vector<std::string> subdirs = t.subdirs; // the recursion may rehash the map
  for (const std::string& s : subdirs) {
    Fd sfd(::openat(rfd.get(), s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sfd) continue;
    ++u.dirs;
    std::uint64_t inside = depth < 4096 ? walk(sfd.get(), cluster, u, nullptr, depth + 1) : 0;
    u.dir_bytes += dir_clusters(inside, cluster) * cluster;
  }
  return entries;
}

} // namespace

void tally_tree(const HostRoot& root, std::uint64_t cluster, DiskUsage& u, std::uint64_t* claimed) {
  walk(root.fd->get(), cluster, u, claimed);
}

std::uint64_t DirectoryDiskettePolicy::used_clusters(const HostRoot& root) const {
  DiskUsage u;
  std::uint64_t claimed = 0;
  tally_tree(root, cluster_bytes(), u, &claimed);
  return (u.dir_bytes + u.file_bytes + u.hidden_bytes) / cluster_bytes() + claimed;
}

void DirectoryDiskettePolicy::free_space(const HostRoot& root, DiskFree& out) const {
  std::uint64_t total = total_clusters();
  std::uint64_t used = used_clusters(root);
  out.total_clusters = total;
  out.avail_clusters = used >= total ? 0 : total - used;
  out.bytes_per_sector = 512;
  out.sectors_per_cluster = cluster_bytes() / 512;
}

int DriveLock::lock(const HostRoot& root) {
  fd_ = Fd(::openat(root.fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) return fail(kNotReady);
  while (::flock(fd_.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(kAccessDenied);
  return kOk;
}

void RoomClaim::release() {
  if (!fd) return;
  if (root) ::unlinkat(root->fd->get(), name.c_str(), 0);
  fd.reset();
  clusters = 0;
}

int DirectoryDiskettePolicy::claim(RoomClaim& claim, std::uint64_t more) const {
  if (more == 0) return kOk;
  if (!claim.root) return fail(kNotReady);
  const HostRoot& root = *claim.root;
  DriveLock lock;
  if (int e = lock.lock(root)) return e;
  std::uint64_t used = used_clusters(root); // our own claim among them
  if (used + more > total_clusters()) return fail(kDiskFull);
  if (!claim.fd) {
    claim.name = private_name("room~");
    claim.fd = Fd(::openat(root.fd->get(), claim.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim.fd) return fail(errno == EROFS ? kWriteProtected : kAccessDenied);
    ::flock(claim.fd.get(), LOCK_EX);
  }
  std::uint64_t now = claim.clusters + more;
  if (::ftruncate(claim.fd.get(), static_cast<off_t>(now * cluster_bytes())) != 0) return fail(kDiskFull);
  claim.clusters = now;
  return kOk;
}

int DirectoryDiskettePolicy::entry_cost(const HostDir& dir, std::uint64_t& extra_clusters) const {
  extra_clusters = 0;
  auto list = listing(dir);
  std::size_t n = list ? list->entries.size() : 0;
  bool is_root = dir.root && key_of(dir.root->st) == key_of(dir);
  // A full root directory refuses the entry whatever room the diskette has left.
  if (is_root) return n + 1 > root_entry_limit() ? kCannotMake : kOk;
  extra_clusters = dir_clusters(n + 1, cluster_bytes()) - dir_clusters(n, cluster_bytes());
  return kOk;
}

int HostVolume::free_space(DiskFree& out) {
  auto r = root();
  if (!r) return fail(kNotReady);
  if (policy_) {
    policy_->free_space(*r, out);
    return kOk;
  }
  struct statvfs vs;
  if (::fstatvfs(r->fd->get(), &vs) != 0) return fail(kReadFault);
  std::uint64_t block = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  if (block == 0) return fail(kReadFault);
  out.bytes_per_sector = block < 512 ? block : 512;
  out.sectors_per_cluster = block / out.bytes_per_sector;
  out.total_clusters = static_cast<std::uint64_t>(vs.f_blocks);
  out.avail_clusters = static_cast<std::uint64_t>(vs.f_bavail);
  return kOk;
}

std::uint64_t HostVolume::cluster_bytes() {
  if (policy_) return policy_->cluster_bytes();
  DiskFree f;
  if (free_space(f)) return 0;
  return f.sectors_per_cluster * f.bytes_per_sector;
}

int HostVolume::usage(DiskUsage& out) {
  std::uint64_t cluster = cluster_bytes();
  if (cluster == 0) return fail(kReadFault);
  out = DiskUsage{};
  auto r = root();
  if (!r) return fail(kNotReady);
  tally_tree(*r, cluster, out);
  return kOk;
}

} // namespace qx::dos::detail
