// A diskette kept as a directory, formatted: emptied of everything DOS sees
// in it, under the lock of its room.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

constexpr int kMaxDepth = 256;

// Whether a link of the drive leads out of it (DOS never sees it). One that
// leads nowhere inside is the diskette's own litter.
bool leads_out(const HostRoot& root, const std::string& rel) {
  Fd fd(open_beneath(root, rel, O_PATH));
  return !fd && errno == EXDEV;
}

// Removes everything DOS sees in the directory fd holds (rel below the
// drive's root): files and links into the drive are unlinked (a link's target
// stays as it is), sub-directories emptied through their own handles and
// removed. A link that leads out of the drive, which DOS never sees, is the
// user's own and stays as it is, pointing where it did; nothing on another
// file system is entered.
int empty_directory(const HostRoot& root, int fd, const std::string& rel, dev_t dev, int depth) {
  if (depth > kMaxDepth) return kAccessDenied;
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return kTooManyOpenFiles;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return kAccessDenied;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  int result = kOk;
  for (const std::string& n : names) {
    std::string path = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone meanwhile
    if (S_ISLNK(st.st_mode) && leads_out(root, path)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dev) {
        result = kAccessDenied; // a mount point: not the diskette's to erase
        continue;
      }
      Fd sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat now {};
      if (!sub || ::fstat(sub.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        result = kAccessDenied;
        continue;
      }
      if (int e = empty_directory(root, sub.get(), path, dev, depth + 1)) result = e;
      // One that keeps a link of the user's stays, empty to DOS.
      if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST && result == kOk)
        result = errno_code(errno);
    } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT && result == kOk) {
      result = errno_code(errno);
    }
  }
  return result;
}

} // namespace

int HostVolume::erase() {
  if (path_.empty()) return fail(kNotReady);
  if (::mkdir(path_.c_str(), 0777) != 0 && errno != EEXIST) return errno_code(errno);
  auto r = root();
  if (!r) return fail(kNotReady);
  DriveLock lock;
  if (int e = lock.lock(*r)) return e;
  Fd top(open_beneath(*r, "", O_RDONLY | O_DIRECTORY));
  struct stat st {};
  if (!top || ::fstat(top.get(), &st) != 0) return kNotReady;
  return empty_directory(*r, top.get(), "", st.st_dev, 0);
}

// A diskette kept as a directory keeps the figures of its drive's format:
// it is emptied, never made another format.
int HostVolume::check_format(const DisketteFormat& f, const FormatRequest&) {
  if (!policy_) return kAccessDenied;
  if (policy_->format().name != f.name) return kInvalidParameter;
  if (path_.empty()) return kNotReady;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno != ENOENT) return kNotReady;
  std::string parent = path_.substr(0, std::max<std::size_t>(path_.rfind('/'), 1));
  if (::access(parent.c_str(), W_OK) != 0) return errno_code(errno);
  return kOk;
}

int HostVolume::format(const DisketteFormat& f, const FormatRequest& r) {
  if (int e = check_format(f, r)) return e;
  return erase();
}

} // namespace qx::dos::detail
