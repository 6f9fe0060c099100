// The image wing's part of FORMAT and DISKCOPY: an image file formatted in
// place or made whole beside its name, and a whole diskette written onto it,
// each under the lock every writer of the image takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos::detail::image_media {

namespace {

namespace fs = std::filesystem;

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

// Formats a new image on fd (a file just made, empty), at the format's size, and syncs it.
int fill_new_image(int fd, fat::DisketteFormat f, const FormatRequest& r) {
  if (::ftruncate(fd, static_cast<off_t>(fat::image_bytes(f))) != 0) return errno_code(errno);
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return kTooManyOpenFiles;
  auto dev = fat::adopt_fd(dup, true);
  fat::FormatOptions o = options_of(r);
  o.quick = false;
  o.zeroed = true; // a file just made at its size reads as zeros
  // The format syncs what it wrote, the file's size with it.
  return fat::dos_code(fat::format(*dev, f, o));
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

int write_existing(Fd& fd, const DisketteCopy& src, std::span<const std::uint8_t> b, bool first_side_only, bool verify) {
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
    if (fat::Image::open(fat::adopt_fd(dup, false), img) == fat::Error::ok) there = diskette_format_of_size(std::uint64_t(img->geometry().total_sectors) * img->geometry().bytes_per_sector);
  }
  if (there && there->name != src.format->name) return kInvalidParameter;
  // Half a copy onto side 0 keeps the other side's sectors: a diskette
  // without our format has none to keep.
  if (first_side_only && !there) return kInvalidParameter;
  if (int e = put_sectors(fd.get(), src, b, first_side_only)) return e;
  if (static_cast<std::uint64_t>(st.st_size) > b.size() && ::ftruncate(fd.get(), static_cast<off_t>(b.size())) != 0)
    return errno_code(errno);
  if (::fsync(fd.get()) != 0) return kWriteFault;
  stamp_changed(fd.get());
  if (verify && !verified(fd.get(), src, b, first_side_only)) return kWriteFault;
  return kOk;
}


fat::DisketteFormat fat_format(const DisketteFormat& f) { return *fat::diskette_format(f.name); }

} // namespace

int check_format(const std::string& path, const DisketteFormat& f, const FormatRequest& r) {
  Fd fd;
  int e = open_image(path, fd);
  if (e == kFileNotFound) {
    if (r.quick) return kUnknownMedia;
    std::string dir = fs::path(path).parent_path().string();
    if (::access(dir.c_str(), W_OK) != 0) return errno == EACCES || errno == EROFS ? kWriteProtected : errno_code(errno);
    return kOk;
  }
  if (e) return e;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownMedia;
  if (r.quick && format_on(fd.get()) != fat_format(f)) return kUnknownMedia;
  return kOk;
}

int format(const std::string& path, const DisketteFormat& f, const FormatRequest& r) {
  Fd fd;
  int e = open_image(path, fd);
  if (e == kFileNotFound) return create_image_with(path, [&](int nfd) { return fill_new_image(nfd, fat_format(f), r); });
  if (e) return e;
  return format_image(fd, fat_format(f), r);
}

int write_diskette(const std::string& path, const DisketteCopy& src, std::span<const std::uint8_t> b, bool first_side_only,
                   bool verify) {
  Fd fd;
  int e = open_image(path, fd);
  if (e == kFileNotFound) {
    if (first_side_only) return kInvalidParameter;
    return create_image_with(path, [&](int nfd) {
      if (!write_at(nfd, b, 0)) return static_cast<int>(kWriteFault);
      if (::fsync(nfd) != 0) return static_cast<int>(kWriteFault);
      if (verify && !verified(nfd, src, b, false)) return static_cast<int>(kWriteFault);
      return static_cast<int>(kOk);
    });
  }
  if (e) return e;
  return write_existing(fd, src, b, first_side_only, verify);
}

} // namespace qx::dos::detail::image_media
