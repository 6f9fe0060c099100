// Directories of a host volume made and removed, the room of a diskette
// reckoned and taken under its lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

int HostVolume::make_dir(const DosPath& p) {
  Resolved r;
  if (int e = resolve_to_make(p, r)) return e;
  // A name can be taken without existing for DOS, such as a link that leads out of the drive;
  // either case refuses the directory.
  if (r.exists || r.taken) return fail(kAccessDenied);
  if (!writable(r.parent.st)) return fail(kAccessDenied);
  // Declared outside the branch so that the lock taken there lasts through mkdirat; otherwise
  // another program could claim the room just checked.
  DriveLock lock;
  if (policy_) {
    if (int e = lock.lock(*r.parent.root)) return e;
    std::uint64_t extra = 0;
    if (int e = policy_->entry_cost(r.parent, extra)) return fail(e);
    DiskFree f;
    policy_->free_space(*r.parent.root, f);
    // One cluster is for the new directory, extra for its parent's growth: with 512-byte clusters,
    // a parent going from 14 to 15 entries needs 544 bytes, so extra is 1 and two clusters must be
    // free.
    if (f.avail_clusters < 1 + extra) return fail(kDiskFull);
  }
  if (::mkdirat(r.parent.fd(), r.name.c_str(), 0777) != 0)
    return fail(errno == ENOSPC || errno == EDQUOT ? kDiskFull : kAccessDenied);
  note_added(r.parent, r.name, true);
  return kOk;
}

int HostVolume::remove_dir(const DosPath& p) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists || !r.is_dir) return fail(kPathNotFound);
  // The host refuses a directory that still holds anything, even entries DOS never lists.
  if (::unlinkat(r.parent.fd(), r.name.c_str(), AT_REMOVEDIR) != 0) return fail(kAccessDenied);
  note_removed(r.parent, r.name);
  return kOk;
}

int HostVolume::check_dir(const DosPath& p) {
  HostDir dir;
  return resolve_dir(p, dir);
}

} // namespace qx::dos::detail

namespace qx::dos {

// Success does not promise a handle: held is cleared first and filled only if the new directory
// can be pinned.
int make_new_directory(std::string_view path, std::string_view long_name, std::shared_ptr<const void>& held) {
  held.reset();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::HostVolume* v = p.parts.empty() ? nullptr : detail::host_volume(p.drive);
  if (!v || v->diskette() || detail::to_text(p).size() > kMaxDirPath || !device_of(p.parts.back()).empty()) {
    // The room of a diskette, and every other medium, the ordinary way.
    if (int e = make_directory(path, long_name)) return e;
    hold_directory(path, held);
    return kOk;
  }
  // Only its parent is looked for: the name is free.
  detail::DosPath up = p;
  // There is a last part to drop, since an empty path left v null above.
  up.parts.pop_back();
  detail::HostDir parent;
  if (int e = v->resolve_dir(up, parent)) return e;
  if (!parent.root || parent.root->read_only || !detail::writable(parent.st)) return detail::fail(kAccessDenied);
  const std::string name =
      detail::usable_host_name(long_name) ? std::string(long_name) : detail::host_spelling(p.parts.back());
  // If the name is taken after all, mkdirat fails with EEXIST and the caller gets kAccessDenied.
  if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0)
    return detail::fail(errno == ENOSPC || errno == EDQUOT ? kDiskFull : kAccessDenied);
  detail::note_added(parent, name, true);
  detail::HostDir dir;
  bool via_link = false;
  // The directory is already made, so failing to open it, or reaching it through a link, only
  // leaves held empty.
  if (detail::open_child(parent, name, dir, via_link) == 0 && !via_link)
    held = detail::pin_dir(detail::to_text(p), up.parts.empty() ? std::string() : detail::to_text(up), name, false, dir);
  return kOk;
}

} // namespace qx::dos
