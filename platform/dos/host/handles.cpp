// Host handles: every way below a drive's root taken through directory
// handles, links followed only while they stay inside.
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

// openat2 is tried once; a kernel (or a sandbox) without it gets the walk.
enum class Openat2 { kUnknown, kYes, kNo };
Openat2 g_openat2 = Openat2::kUnknown;

constexpr int kMaxLinks = 40;

// An absolute link target as a path below the drive's root; false when it
// names something outside.
bool below_root(const HostRoot& r, std::string_view target, std::string& rel) {
  for (const std::string* prefix : {&r.real, &r.path}) {
    const std::string& p = *prefix;
    if (p == "/") {
      rel = std::string(target.substr(1));
      return true;
    }
    if (target.size() >= p.size() && target.compare(0, p.size(), p) == 0 &&
        (target.size() == p.size() || target[p.size()] == '/')) {
      rel = std::string(target.substr(p.size()));
      return true;
    }
  }
  return false;
}

std::string read_link(int dir_fd, const char* name) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(dir_fd, name, buf, sizeof buf);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void push_front_parts(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(pos, end - pos);
    if (!c.empty() && c != ".") parts.emplace_back(c);
    pos = end + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The walk: one component at a time from the root, never following a link
// by the kernel's hand; a link's target is walked in its place, from its own
// directory or (absolute) from the root, and may not climb above the root.
int walk_beneath(const HostRoot& root, std::string_view rel, int flags) {
  const HostRoot* r = &root;
  std::vector<Fd> stack; // directories below the root
  std::deque<std::string> pending;
  push_front_parts(pending, rel);
  int links = 0;
  auto cur = [&] { return stack.empty() ? r->fd->get() : stack.back().get(); };
  auto follow = [&](const std::string& target) {
    if (target.empty() || ++links > kMaxLinks) {
      errno = target.empty() ? ENOENT : ELOOP;
      return false;
    }
    if (target[0] == '/') {
      std::string below;
      if (!below_root(*r, target, below)) {
        errno = EXDEV;
        return false;
      }
      stack.clear();
      push_front_parts(pending, below);
    } else {
      push_front_parts(pending, target);
    }
    return true;
  };
  if (pending.empty()) return ::openat(r->fd->get(), ".", flags | O_CLOEXEC);
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == "..") {
      if (stack.empty()) {
        errno = EXDEV;
        return -1;
      }
      stack.pop_back();
      if (pending.empty()) return ::openat(cur(), ".", flags | O_CLOEXEC);
      continue;
    }
    if (!pending.empty()) {
      Fd fd(::openat(cur(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (!fd || ::fstat(fd.get(), &st) != 0) return -1;
      if (S_ISLNK(st.st_mode)) {
        if (!follow(read_link(fd.get(), ""))) return -1;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      stack.push_back(std::move(fd));
      continue;
    }
    // The last component: opened as it is at this moment, never through a link.
    int fd = ::openat(cur(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (!(flags & O_PATH)) return fd;
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
      std::string target = read_link(fd, "");
      ::close(fd);
      if (!follow(target)) return -1;
      continue;
    }
    if (errno != ELOOP && errno != ENOTDIR && errno != EMLINK) return -1;
    int saved = errno;
    struct stat st;
    if (::fstatat(cur(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      errno = saved;
      return -1;
    }
    if (!follow(read_link(cur(), c.c_str()))) return -1;
  }
  errno = ENOENT;
  return -1;
}

} // namespace

void reread_openat2() {
  // QX_NO_OPENAT2 (for the tests) takes the walk even where the kernel has openat2.
  const char* no = std::getenv("QX_NO_OPENAT2");
  g_openat2 = no && *no ? Openat2::kNo : Openat2::kUnknown;
}

int open_beneath(const HostRoot& root, std::string_view rel, int flags) {
  if (g_openat2 != Openat2::kNo) {
    const HostRoot* r = &root;
    std::string path = rel.empty() ? std::string(".") : std::string(rel);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < 4; ++tries) {
      long fd = ::syscall(SYS_openat2, r->fd->get(), path.c_str(), &how, sizeof how);
      if (fd >= 0) {
        g_openat2 = Openat2::kYes;
        return static_cast<int>(fd);
      }
      if (errno == EAGAIN) continue; // a rename raced with ".."
      break;
    }
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      if (g_openat2 == Openat2::kUnknown) g_openat2 = Openat2::kNo;
    } else if (errno != EXDEV && errno != EAGAIN) {
      if (g_openat2 == Openat2::kUnknown) g_openat2 = Openat2::kYes;
      return -1;
    }
    // EXDEV: maybe an absolute link that stays inside; the walk knows.
  }
  return walk_beneath(root, rel, flags);
}

namespace {
std::string join_rel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}
} // namespace

int open_entry(const HostDir& dir, const std::string& name, int flags) {
  int fd = ::openat(dir.fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (!(flags & O_PATH)) return fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return fd;
    ::close(fd);
  } else if (errno != ELOOP && errno != ENOTDIR && errno != EMLINK) {
    return -1;
  }
  // A link (now): where it leads, from the root, confined.
  return open_beneath(*dir.root, join_rel(dir.rel, name), flags);
}

int open_subdir(const HostDir& dir, const std::string& name, HostDir& out) {
  Fd fd(open_entry(dir, name, O_PATH | O_DIRECTORY));
  if (!fd) return fail(errno == EMFILE || errno == ENFILE ? kTooManyOpenFiles : kPathNotFound);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kPathNotFound);
  out.root = dir.root;
  out.rel = join_rel(dir.rel, name);
  out.handle = std::make_shared<const Fd>(std::move(fd));
  out.readable = false;
  out.st = st;
  return kOk;
}

bool stat_entry(const HostDir& dir, const std::string& name, struct stat& st) {
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  Fd fd(open_beneath(*dir.root, join_rel(dir.rel, name), O_PATH));
  return fd && ::fstat(fd.get(), &st) == 0;
}

int open_readable(const HostDir& dir) { return ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::string shown_path(const HostDir& dir, const std::string& name) {
  std::string out = dir.root ? dir.root->path : std::string{};
  if (!dir.rel.empty()) out += "/" + dir.rel;
  if (!name.empty()) out += "/" + name;
  return out;
}

namespace {

// Whether this program may act on a host file as its owner, group or others
// bits say (a superuser always may).
bool permitted(const struct stat& st, mode_t user, mode_t group, mode_t other) {
  static const uid_t euid = ::geteuid();
  if (euid == 0) return true;
  if (st.st_uid == euid) return (st.st_mode & user) != 0;
  if (st.st_gid == ::getegid()) return (st.st_mode & group) != 0;
  gid_t groups[NGROUPS_MAX];
  int n = ::getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == st.st_gid) return (st.st_mode & group) != 0;
  return (st.st_mode & other) != 0;
}

} // namespace

bool writable(const struct stat& st) {
  // Without any write bit a file is read-only for DOS, even to a superuser.
  if ((st.st_mode & 0222) == 0) return false;
  return permitted(st, S_IWUSR, S_IWGRP, S_IWOTH);
}

bool executable(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return permitted(st, S_IXUSR, S_IXGRP, S_IXOTH);
}

std::uint8_t attributes_of(const struct stat& st, bool hidden) {
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    a |= kAttrArchive;
  } else {
    a |= kAttrSystem;
  }
  if (!writable(st)) a |= kAttrReadOnly;
  if (hidden) a |= kAttrHidden;
  return a;
}

} // namespace qx::dos::detail
