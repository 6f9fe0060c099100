// Current, new and removed directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

int current_directory(int drive, std::string& out) {
  if (drive == 0) drive = get_default_drive();
  if (!drive_exists(drive)) return detail::fail(kInvalidDrive);
  if (int e = drive_status(drive)) return detail::fail(e);
  out = detail::to_text({drive, detail::state().cwd[static_cast<std::size_t>(drive - 1)]});
  return kOk;
}

int get_current_directory(int drive, std::span<char> out) {
  std::string text;
  if (int e = current_directory(drive, text)) return e;
  if (text.size() + 1 > out.size()) return detail::fail(kInvalidPath);
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
  return kOk;
}

int change_directory(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (detail::to_text(p).size() > kMaxDirPath) return detail::fail(kInvalidPath);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->check_dir(p)) return detail::fail(e);
  detail::state().cwd[static_cast<std::size_t>(p.drive - 1)] = p.parts;
  return kOk;
}

int make_directory(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty() || detail::to_text(p).size() > kMaxDirPath)
    return detail::fail(p.parts.empty() ? kAccessDenied : kInvalidPath);
  if (!device_of(p.parts.back()).empty()) return detail::fail(kAccessDenied); // a device, never a directory
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->make_dir(p)) return detail::fail(e);
  return kOk;
}

int remove_directory(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  const auto& cwd = detail::state().cwd[static_cast<std::size_t>(p.drive - 1)];
  if (cwd.size() >= p.parts.size() && std::equal(p.parts.begin(), p.parts.end(), cwd.begin()))
    return detail::fail(kRemoveCurrentDir);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->remove_dir(p)) return detail::fail(e);
  return kOk;
}

namespace detail {

int host_make_dir(const DosPath& p) {
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (r.exists) return detail::fail(kAccessDenied);
  if (!detail::writable(r.parent.st)) return detail::fail(kAccessDenied);
  // On a diskette the room is reckoned and taken under the drive's lock.
  detail::DriveLock lock;
  if (drive_is_diskette(p.drive)) {
    if (int e = lock.lock(p.drive)) return e;
    std::uint64_t extra = 0;
    if (int e = detail::diskette_entry_cost(r.parent, extra)) return detail::fail(e);
    DiskFree f;
    if (get_disk_free(p.drive, f) || f.avail_clusters < 1 + extra) return detail::fail(kDiskFull);
  }
  if (::mkdirat(r.parent.fd(), r.name.c_str(), 0777) != 0)
    return detail::fail(errno == ENOSPC || errno == EDQUOT ? kDiskFull : kAccessDenied);
  detail::note_added(r.parent, r.name, true);
  return kOk;
}

int host_remove_dir(const DosPath& p) {
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists || !r.is_dir) return detail::fail(kPathNotFound);
  if (::unlinkat(r.parent.fd(), r.name.c_str(), AT_REMOVEDIR) != 0) return detail::fail(kAccessDenied);
  detail::note_removed(r.parent, r.name);
  return kOk;
}

int host_check_dir(const DosPath& p) {
  HostDir dir;
  return resolve_dir(p, dir);
}

} // namespace detail

} // namespace qx::dos
