// Formatting the medium in a diskette drive: an image gets a fresh FAT file
// system, a diskette kept as a host directory is emptied. And copying an
// image diskette whole onto another, which shares the same care.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"
#include "platform/dos/fat/layout.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

namespace fs = std::filesystem;
using detail::Fd;

const detail::Medium* medium_in(int drive) {
  detail::sync_medium(drive);
  const detail::Drive& d = detail::drives()[drive - 1];
  return &d.slots[static_cast<std::size_t>(d.slot)];
}

int errno_code(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return kPathNotFound;
    case EROFS: return kWriteProtected;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    default: return kAccessDenied;
  }
}

// The format a boot sector names, when it is exactly one of the five.
std::optional<fat::DisketteFormat> format_on(int fd) {
  std::unique_ptr<fat::Image> img;
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0 || fat::Image::open(fat::adopt_fd(dup, false), img) != fat::Error::ok) return std::nullopt;
  const fat::Geometry& g = img->geometry();
  const DisketteFormat* f = diskette_format_of_size(std::uint64_t(g.total_sectors) * g.bytes_per_sector);
  if (!f) return std::nullopt;
  return fat::diskette_format(f->name);
}

// An existing image, opened for writing; its path is the user's own setting,
// so a link to an image is followed, as for reading it.
int open_image(const std::string& path, Fd& out) {
  out = Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (out) return kOk;
  if (errno == ENOENT) return kFileNotFound;
  return errno == EROFS || errno == EACCES || errno == EPERM ? kWriteProtected : errno_code(errno);
}

fat::FormatOptions options_of(const FormatRequest& r) {
  fat::FormatOptions o;
  o.label = r.label;
  o.quick = r.quick;
  return o;
}

// Formats an image that is there, under the lock every writer of it takes.
int format_image(Fd& fd, fat::DisketteFormat f, const FormatRequest& r) {
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return kAccessDenied;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownMedia;
  if (r.quick && format_on(fd.get()) != f) return kUnknownMedia;
  auto bytes = static_cast<off_t>(fat::image_bytes(f));
  if (!r.quick && st.st_size != bytes && ::ftruncate(fd.get(), bytes) != 0) return errno_code(errno);
  int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return kTooManyOpenFiles;
  auto dev = fat::adopt_fd(dup, true);
  return fat::dos_code(fat::format(*dev, f, options_of(r)));
}

// Formats a new image on fd, at the format's size, and syncs it.
int fill_new_image(int fd, fat::DisketteFormat f, const FormatRequest& r) {
  if (::ftruncate(fd, static_cast<off_t>(fat::image_bytes(f))) != 0) return errno_code(errno);
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return kTooManyOpenFiles;
  {
    auto dev = fat::adopt_fd(dup, true);
    fat::FormatOptions o = options_of(r);
    o.quick = false;
    if (int e = fat::dos_code(fat::format(*dev, f, o))) return e;
  }
  return ::fsync(fd) == 0 ? kOk : kWriteFault;
}

// Makes a new image, written unnamed (or under a private name) and given its
// name only when whole, so that nothing half-made is ever left under it; an
// image put there meanwhile is never replaced. fill writes it and syncs it.
template <class Fill>
int create_image_with(const std::string& path, Fill&& fill) {
  fs::path p(path);
  std::string dir = p.parent_path().string();
  std::string name = p.filename().string();
  Fd parent(::open(dir.empty() ? "/" : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno_code(errno);
  if (Fd fd(detail::unnamed_files() ? ::openat(parent.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1); fd) {
    if (int e = fill(fd.get())) return e;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
    if (::linkat(AT_FDCWD, proc, parent.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return kOk;
    if (errno == EEXIST) return kAccessDenied;
    // No way to name an unnamed file here (no /proc): a private name instead.
  }
  std::string aside = detail::private_name("fmt");
  Fd fd(::openat(parent.get(), aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errno_code(errno);
  int e = fill(fd.get());
  if (e == kOk && ::renameat2(parent.get(), aside.c_str(), parent.get(), name.c_str(), RENAME_NOREPLACE) != 0)
    e = errno == EEXIST ? kAccessDenied : errno_code(errno);
  if (e) ::unlinkat(parent.get(), aside.c_str(), 0);
  return e;
}

int create_image(const std::string& path, fat::DisketteFormat f, const FormatRequest& r) {
  return create_image_with(path, [&](int fd) { return fill_new_image(fd, f, r); });
}

fat::DisketteFormat fat_format(const DisketteFormat& f) { return *fat::diskette_format(f.name); }

} // namespace

bool valid_volume_label(std::string_view label) {
  std::array<std::uint8_t, 11> bytes;
  return fat::label_bytes(label, bytes);
}

const DisketteFormat* default_format(int drive) {
  if (!drive_is_diskette(drive)) return nullptr;
  if (const DisketteFormat* f = detail::drives()[drive - 1].format) return f;
  if (const DisketteFormat* f = drive_format(drive)) return f;
  return find_diskette_format("1.44M");
}

DiskFree formatted_free(const DisketteFormat& f) {
  DiskFree out;
  out.bytes_per_sector = 512;
  out.sectors_per_cluster = f.cluster_bytes / out.bytes_per_sector;
  out.total_clusters = f.total_bytes / f.cluster_bytes;
  out.avail_clusters = out.total_clusters;
  return out;
}

bool medium_keeps_label(int drive) { return drive_caps(drive).keeps_label; }

int check_format(int drive, const DisketteFormat& f, const FormatRequest& r) {
  if (!drive_exists(drive)) return detail::fail(kInvalidDrive);
  if (!drive_is_diskette(drive)) return detail::fail(kAccessDenied);
  const detail::Drive& d = detail::drives()[drive - 1];
  const detail::Medium* m = medium_in(drive);
  // A drive given without a format takes any; a directory keeps the drive's
  // figures, so it takes the drive's own format only.
  if (d.format && !(m->image ? drive_takes(*d.format, f) : d.format->name == f.name))
    return detail::fail(kInvalidParameter);
  if (!fat::diskette_format(f.name)) return detail::fail(kInvalidParameter);
  if (!r.label.empty() && !valid_volume_label(r.label)) return detail::fail(kInvalidPath);
  if (m->path.empty()) return detail::fail(kNotReady);
  if (!m->image) {
    struct stat st {};
    if (::stat(m->path.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno != ENOENT) return detail::fail(kNotReady);
    if (::access(fs::path(m->path).parent_path().c_str(), W_OK) != 0) return detail::fail(errno_code(errno));
    return kOk;
  }
  Fd fd;
  int e = open_image(m->path, fd);
  if (e == kFileNotFound) {
    if (r.quick) return detail::fail(kUnknownMedia);
    std::string dir = fs::path(m->path).parent_path().string();
    if (::access(dir.c_str(), W_OK) != 0) return detail::fail(errno == EACCES || errno == EROFS ? kWriteProtected : errno_code(errno));
    return kOk;
  }
  if (e) return detail::fail(e);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return detail::fail(kUnknownMedia);
  if (r.quick && format_on(fd.get()) != fat_format(f)) return detail::fail(kUnknownMedia);
  return kOk;
}

int format_drive(int drive, const DisketteFormat& f, const FormatRequest& r, FormatReport& out) {
  out = FormatReport{};
  if (int e = check_format(drive, f, r)) return e;
  const detail::Medium m = *medium_in(drive);
  int e = kOk;
  if (m.image) {
    Fd fd;
    e = open_image(m.path, fd);
    if (e == kFileNotFound) {
      e = create_image(m.path, fat_format(f), r);
    } else if (e == kOk) {
      e = format_image(fd, fat_format(f), r);
    }
  } else {
    detail::Volume* v = detail::volume_of(drive);
    e = v ? v->erase() : kInvalidDrive;
  }
  // Whatever was written, the drive's medium is not the one it knew.
  detail::medium_replaced(drive);
  detail::forget_listings();
  if (e) return detail::fail(e);

  DiskFree free;
  if (int fe = get_disk_free(drive, free)) return detail::fail(fe);
  std::uint64_t unit = free.sectors_per_cluster * free.bytes_per_sector;
  out.format = &f;
  out.cluster_bytes = static_cast<std::uint32_t>(unit);
  out.total_bytes = free.total_clusters * unit;
  out.avail_clusters = free.avail_clusters;
  out.avail_bytes = free.avail_clusters * unit;
  out.keeps_label = m.image;
  out.serial = volume_serial(drive);
  // Nothing is used on a new medium: what is not free is marked bad (a quick
  // format keeps those marks).
  if (m.image) out.bad_bytes = out.total_bytes - std::min(out.total_bytes, out.avail_bytes);
  return kOk;
}

// ---------------------------------------------------------------- copying diskettes

namespace {

const DisketteFormat* format_of(const fat::Geometry& g) {
  return diskette_format_of_size(std::uint64_t(g.total_sectors) * g.bytes_per_sector);
}

bool take_lock(int fd, int how) {
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool read_all(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_at(int fd, std::span<const std::uint8_t> in, std::uint64_t at) {
  std::size_t done = 0;
  while (done < in.size()) {
    ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes the target gets: the source's, with a serial of its own where
// the boot sector keeps one (an extended boot record, signature 29h).
std::vector<std::uint8_t> target_bytes(const DisketteCopy& src) {
  std::vector<std::uint8_t> b = src.bytes;
  if (b.size() > fat::kSerialOffset + 4 && b[0x26] == 0x29) {
    std::uint32_t serial = fat::new_serial();
    if (src.bytes[fat::kSerialOffset] == (serial & 0xFF) && src.bytes[fat::kSerialOffset + 1] == ((serial >> 8) & 0xFF) &&
        src.bytes[fat::kSerialOffset + 2] == ((serial >> 16) & 0xFF) && src.bytes[fat::kSerialOffset + 3] == (serial >> 24))
      ++serial; // never the source's own
    for (int i = 0; i < 4; ++i) b[fat::kSerialOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial >> (8 * i));
  }
  return b;
}

// Writes the sectors asked for at their places (all of them, or side 0's).
int put_sectors(int fd, const DisketteCopy& src, std::span<const std::uint8_t> b, bool first_side_only) {
  if (!first_side_only || src.sides < 2) return write_at(fd, b, 0) ? kOk : kWriteFault;
  std::uint64_t track = std::uint64_t(src.sectors) * src.bytes_per_sector;
  for (std::uint64_t t = 0; t < src.tracks; ++t) {
    std::uint64_t at = t * src.sides * track;
    if (at + track > b.size()) break;
    if (!write_at(fd, b.subspan(at, track), at)) return kWriteFault;
  }
  return kOk;
}

bool verified(int fd, const DisketteCopy& src, std::span<const std::uint8_t> b, bool first_side_only) {
  std::vector<std::uint8_t> back(b.size());
  if (!read_all(fd, back)) return false;
  if (!first_side_only || src.sides < 2) return std::equal(back.begin(), back.end(), b.begin());
  std::uint64_t track = std::uint64_t(src.sectors) * src.bytes_per_sector;
  for (std::uint64_t t = 0; t < src.tracks; ++t) {
    std::uint64_t at = t * src.sides * track;
    if (at + track <= b.size() && !std::equal(b.begin() + static_cast<std::ptrdiff_t>(at),
                                              b.begin() + static_cast<std::ptrdiff_t>(at + track),
                                              back.begin() + static_cast<std::ptrdiff_t>(at)))
      return false;
  }
  return true;
}

// A change of the image's time to one of its own, to the nanosecond, so that
// a program that read it in the same tick of a coarse clock sees the change.
void stamp_changed(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  if (times[1].tv_sec < st.st_mtim.tv_sec || (times[1].tv_sec == st.st_mtim.tv_sec && times[1].tv_nsec <= st.st_mtim.tv_nsec)) {
    times[1] = st.st_mtim;
    if (++times[1].tv_nsec == 1000000000) {
      times[1].tv_nsec = 0;
      ++times[1].tv_sec;
    }
  }
  ::futimens(fd, times);
}

int write_existing(Fd& fd, const detail::Drive& d, const DisketteCopy& src, bool first_side_only, bool verify) {
  if (!take_lock(fd.get(), LOCK_EX)) return kAccessDenied;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownMedia;
  if (std::uint64_t(st.st_dev) == src.dev && std::uint64_t(st.st_ino) == src.ino) return kAccessDenied;
  // The drive must take the source's format, and a diskette of another
  // format is refused; one with no format of ours is written over whole.
  const DisketteFormat* there = nullptr;
  {
    std::unique_ptr<fat::Image> img;
    int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return kTooManyOpenFiles;
    if (fat::Image::open(fat::adopt_fd(dup, false), img) == fat::Error::ok) there = format_of(img->geometry());
  }
  if (d.format && !drive_takes(*d.format, *src.format)) return kInvalidParameter;
  if (there && there->name != src.format->name) return kInvalidParameter;
  // Half a copy onto side 0 keeps the other side's sectors: a diskette
  // without our format has none to keep.
  if (first_side_only && !there) return kInvalidParameter;
  std::vector<std::uint8_t> b = target_bytes(src);
  if (int e = put_sectors(fd.get(), src, b, first_side_only)) return e;
  if (static_cast<std::uint64_t>(st.st_size) > b.size() && ::ftruncate(fd.get(), static_cast<off_t>(b.size())) != 0)
    return errno_code(errno);
  if (::fsync(fd.get()) != 0) return kWriteFault;
  stamp_changed(fd.get());
  if (verify && !verified(fd.get(), src, b, first_side_only)) return kWriteFault;
  return kOk;
}

} // namespace

int read_diskette(int drive, DisketteCopy& out) {
  out = DisketteCopy{};
  if (!drive_exists(drive) || !drive_is_diskette(drive)) return detail::fail(kInvalidDrive);
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (!v->caps().has_sectors) {
    int e = v->ready();
    return detail::fail(e == kNotReady ? kNotReady : kInvalidParameter);
  }
  SectorGeometry g;
  if (int e = v->geometry(g)) return detail::fail(e);
  const DisketteFormat* f = diskette_format_of_size(g.sectors * g.bytes_per_sector);
  if (!f || g.sectors_per_track == 0 || g.heads == 0 || g.sectors % (std::uint64_t(g.sectors_per_track) * g.heads) != 0)
    return detail::fail(kUnknownMedia);
  out.bytes.resize(g.sectors * g.bytes_per_sector);
  // Track by track, as the drive reads; a track that fails is read again a
  // sector at a time, so that only what is really lost is lost.
  std::uint64_t track = g.sectors_per_track;
  for (std::uint64_t first = 0; first < g.sectors; first += track) {
    auto span = std::span<std::uint8_t>(out.bytes).subspan(first * g.bytes_per_sector, track * g.bytes_per_sector);
    int e = v->read_sectors(first, span);
    if (e == kOk) continue;
    if (e != kDataError) {
      out = DisketteCopy{};
      return detail::fail(e);
    }
    for (std::uint64_t s = 0; s < track; ++s) {
      auto one = span.subspan(s * g.bytes_per_sector, g.bytes_per_sector);
      if (v->read_sectors(first + s, one) == kOk) continue;
      std::fill(one.begin(), one.end(), std::uint8_t{0});
      out.unreadable.push_back(first + s);
    }
  }
  if (out.unreadable.size() == g.sectors) {
    out = DisketteCopy{};
    return detail::fail(kDataError);
  }
  out.format = f;
  out.sectors = g.sectors_per_track;
  out.sides = g.heads;
  out.tracks = static_cast<std::uint32_t>(g.sectors / (std::uint64_t(g.sectors_per_track) * g.heads));
  out.bytes_per_sector = g.bytes_per_sector;
  v->medium_identity(out.dev, out.ino);
  return kOk;
}

int write_diskette(int drive, const DisketteCopy& src, bool first_side_only, bool verify) {
  if (!drive_exists(drive) || !drive_is_diskette(drive)) return detail::fail(kInvalidDrive);
  if (!src.format || src.bytes.empty()) return detail::fail(kInvalidParameter);
  const detail::Drive& d = detail::drives()[drive - 1];
  const detail::Medium m = *medium_in(drive);
  if (m.path.empty()) return detail::fail(kNotReady);
  if (!m.image) return detail::fail(kInvalidParameter);
  Fd fd;
  int e = open_image(m.path, fd);
  if (e == kFileNotFound) {
    if (d.format && !drive_takes(*d.format, *src.format)) return detail::fail(kInvalidParameter);
    if (first_side_only) return detail::fail(kInvalidParameter);
    std::vector<std::uint8_t> b = target_bytes(src);
    e = create_image_with(m.path, [&](int nfd) {
      if (!write_at(nfd, b, 0)) return static_cast<int>(kWriteFault);
      if (::fsync(nfd) != 0) return static_cast<int>(kWriteFault);
      if (verify && !verified(nfd, src, b, false)) return static_cast<int>(kWriteFault);
      return static_cast<int>(kOk);
    });
  } else if (e == kOk) {
    e = write_existing(fd, d, src, first_side_only, verify);
  }
  // Whatever was written, the drive's medium is not the one it knew.
  detail::medium_replaced(drive);
  detail::forget_listings();
  return e ? detail::fail(e) : kOk;
}

} // namespace qx::dos
