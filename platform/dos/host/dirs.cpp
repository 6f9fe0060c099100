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
  if (r.exists || r.taken) return fail(kAccessDenied);
  if (!writable(r.parent.st)) return fail(kAccessDenied);
  DriveLock lock;
  if (policy_) {
    if (int e = lock.lock(*r.parent.root)) return e;
    std::uint64_t extra = 0;
    if (int e = policy_->entry_cost(r.parent, extra)) return fail(e);
    DiskFree f;
    policy_->free_space(*r.parent.root, f);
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
  if (::unlinkat(r.parent.fd(), r.name.c_str(), AT_REMOVEDIR) != 0) return fail(kAccessDenied);
  note_removed(r.parent, r.name);
  return kOk;
}

int HostVolume::check_dir(const DosPath& p) {
  HostDir dir;
  return resolve_dir(p, dir);
}

} // namespace qx::dos::detail
