// Current, new and removed directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/internal.h"

namespace qx::dos {

int current_directory(int drive, std::string& out) {
  if (drive == 0) drive = get_default_drive();
  if (!drive_exists(drive)) return detail::fail(kInvalidDrive);
  if (!drive_ready(drive)) return detail::fail(kNotReady);
  out = detail::to_text({drive, detail::state().cwd[static_cast<std::size_t>(drive - 1)]});
  return kOk;
}

int get_current_directory(int drive, std::span<char> out) {
  std::string text;
  if (current_directory(drive, text)) return -1;
  if (text.size() + 1 > out.size()) {
    detail::fail(kInvalidPath);
    return -1;
  }
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
  return 0;
}

int change_directory(std::string_view path) {
  detail::DosPath p;
  if (detail::parse_path(path, p)) return -1;
  if (detail::to_text(p).size() > kMaxDirPath) {
    detail::fail(kInvalidPath);
    return -1;
  }
  detail::HostDir dir;
  if (detail::resolve_dir(p, dir)) return -1;
  detail::state().cwd[static_cast<std::size_t>(p.drive - 1)] = p.parts;
  return 0;
}

int make_directory(std::string_view path) {
  detail::DosPath p;
  if (detail::parse_path(path, p)) return -1;
  if (p.parts.empty() || detail::to_text(p).size() > kMaxDirPath) {
    detail::fail(p.parts.empty() ? kAccessDenied : kInvalidPath);
    return -1;
  }
  detail::Resolved r;
  if (detail::resolve(p, r)) return -1;
  if (r.exists) {
    detail::fail(kAccessDenied);
    return -1;
  }
  if (!detail::writable(r.parent.st)) {
    detail::fail(kAccessDenied);
    return -1;
  }
  // On a diskette the room is reckoned and taken under the drive's lock.
  detail::DriveLock lock;
  if (drive_is_diskette(p.drive)) {
    if (lock.lock(p.drive)) return -1;
    std::uint64_t extra = 0;
    if (detail::diskette_entry_cost(r.parent, extra) != kOk) {
      detail::fail(kDiskFull);
      return -1;
    }
    DiskFree f;
    if (get_disk_free(p.drive, f) || f.avail_clusters < 1 + extra) {
      detail::fail(kDiskFull);
      return -1;
    }
  }
  if (::mkdirat(r.parent.fd(), r.name.c_str(), 0777) != 0) {
    detail::fail(errno == ENOSPC || errno == EDQUOT ? kDiskFull : kAccessDenied);
    return -1;
  }
  detail::note_added(r.parent, r.name, true);
  return 0;
}

int remove_directory(std::string_view path) {
  detail::DosPath p;
  if (detail::parse_path(path, p)) return -1;
  if (p.parts.empty()) {
    detail::fail(kAccessDenied);
    return -1;
  }
  const auto& cwd = detail::state().cwd[static_cast<std::size_t>(p.drive - 1)];
  if (cwd.size() >= p.parts.size() && std::equal(p.parts.begin(), p.parts.end(), cwd.begin())) {
    detail::fail(kRemoveCurrentDir);
    return -1;
  }
  detail::Resolved r;
  if (detail::resolve(p, r)) return -1;
  if (!r.exists || !r.is_dir) {
    detail::fail(kPathNotFound);
    return -1;
  }
  if (::unlinkat(r.parent.fd(), r.name.c_str(), AT_REMOVEDIR) != 0) {
    detail::fail(kAccessDenied);
    return -1;
  }
  detail::note_removed(r.parent, r.name);
  return 0;
}

} // namespace qx::dos
