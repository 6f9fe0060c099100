// The host-directory volume: a hard disk, or a diskette kept as a directory
// (its format's capacity, clusters and root-directory limit kept by its
// diskette policy). It holds its root's handle and what it was made for.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

// FNV-1a of the letter and the host root: stable for a drive, distinct between drives.
std::uint32_t serial_of(int drive, const std::string& path) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  mix(static_cast<unsigned char>('A' + drive - 1));
  for (unsigned char c : path) mix(c);
  return h;
}

// The host volumes made, by drive, for the calls that come with a DOS path
// alone (the walk, the start of a program); volume_of owns them.
std::array<std::weak_ptr<HostVolume>, 26>& made() {
  static std::array<std::weak_ptr<HostVolume>, 26> v;
  return v;
}

} // namespace

HostVolume::HostVolume(int drive, const Drive& d, const Medium& m)
    : drive_(drive), path_(m.path), read_only_(d.read_only), diskette_(d.diskette), serial_(serial_of(drive, m.path)) {
  if (d.diskette && d.format) policy_ = std::make_shared<const DirectoryDiskettePolicy>(*d.format);
}

std::shared_ptr<const HostRoot> HostVolume::root() {
  if (path_.empty()) return nullptr;
  if (root_ && !diskette_) return root_;
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (root_ && root_->st.st_dev == st.st_dev && root_->st.st_ino == st.st_ino) return root_;
  // Another directory by that path now (or the first use): what is held of
  // the old one keeps its own root.
  root_.reset();
  auto r = std::make_shared<HostRoot>();
  r->path = path_;
  r->read_only = read_only_;
  r->removable = diskette_;
  Fd fd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &r->st) != 0 || !S_ISDIR(r->st.st_mode)) return nullptr;
  char buf[PATH_MAX];
  r->real = ::realpath(path_.c_str(), buf) ? std::string(buf) : path_;
  r->fd = std::make_shared<const Fd>(std::move(fd));
  root_ = std::move(r);
  return root_;
}

int HostVolume::open_root(HostDir& out) {
  auto r = root();
  if (!r) return fail(kNotReady);
  out.root = r;
  out.handle = r->fd;
  out.readable = false;
  out.rel.clear();
  out.st = r->st;
  return kOk;
}

int HostVolume::ready() {
  HostDir root;
  return open_root(root);
}

int HostVolume::label(std::string& out) {
  out.clear(); // a host directory keeps no label
  return ready();
}

// The archive bit is derived from the host file, a label has nowhere to go.
MediumCaps HostVolume::caps() {
  MediumCaps c;
  c.removable = diskette_;
  c.holds_dirs = true;
  return c;
}

std::string HostVolume::shown(const DosPath& path) {
  Resolved r;
  if (resolve(path, r) || !r.exists) return {};
  return shown_path(r.parent, r.name);
}

std::shared_ptr<Volume> make_host_volume(int drive, const Drive& d, const Medium& m) {
  auto v = std::make_shared<HostVolume>(drive, d, m);
  made()[static_cast<std::size_t>(drive - 1)] = v;
  return v;
}

HostVolume* host_volume(int drive) {
  Volume* v = volume_of(drive); // brings the drive's medium up to date
  if (!v || !v->caps().holds_dirs) return nullptr;
  return made()[static_cast<std::size_t>(drive - 1)].lock().get();
}

int open_root(int drive, HostDir& out) {
  if (!drive_exists(drive)) return fail(kInvalidDrive);
  HostVolume* v = host_volume(drive);
  return v ? v->open_root(out) : fail(kNotReady);
}

int resolve(const DosPath& p, Resolved& out) {
  if (!drive_exists(p.drive)) return fail(kInvalidDrive);
  HostVolume* v = host_volume(p.drive);
  if (!v) {
    if (int e = drive_status(p.drive)) return fail(e);
    return fail(kNotReady);
  }
  return v->resolve(p, out);
}

bool held_dir(const DosPath& p, HostDir& out) {
  HostVolume* v = drive_exists(p.drive) ? host_volume(p.drive) : nullptr;
  return v && v->held_dir(p, out);
}

} // namespace qx::dos::detail
