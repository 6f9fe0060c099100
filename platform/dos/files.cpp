// Files: reading, and writing that either completes or leaves the disk as it was.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos/internal.h"

namespace qx::dos {

namespace {

int write_error(int err) { return err == ENOSPC || err == EDQUOT ? kDiskFull : kWriteFault; }

std::uint64_t round_to(std::uint64_t bytes, std::uint64_t cluster) {
  return cluster ? (bytes + cluster - 1) / cluster * cluster : bytes;
}

} // namespace

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    error_ = other.error_;
    quota_ = other.quota_;
    cluster_ = other.cluster_;
    written_ = other.written_;
    pending_ = std::move(other.pending_);
    final_ = std::move(other.final_);
    parent_ = std::move(other.parent_);
    name_ = std::move(other.name_);
    other.fd_ = -1;
    other.pending_.clear();
  }
  return *this;
}

File::~File() { close(); }

int File::read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno != EINTR) return detail::fail(kReadFault);
  }
}

int File::write(std::span<const char> data) {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) return detail::fail(error_);
  if (quota_ >= 0 && round_to(written_ + data.size(), cluster_) > static_cast<std::uint64_t>(quota_))
    return detail::fail(error_ = kDiskFull);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::fail(error_ = write_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += data.size();
  return kOk;
}

int File::copy_from(File& from) {
  if (fd_ < 0 || from.fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) return detail::fail(error_);
  if (quota_ >= 0) {
    // What is left of the source must fit before a byte of it is written.
    struct stat st;
    if (::fstat(from.fd_, &st) != 0) return detail::fail(kReadFault);
    off_t at = ::lseek(from.fd_, 0, SEEK_CUR);
    std::uint64_t left = st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
    if (round_to(written_ + left, cluster_) > static_cast<std::uint64_t>(quota_)) return detail::fail(error_ = kDiskFull);
  }
  // The kernel copies without the data passing through us where it can.
  bool kernel = true;
  std::vector<char> buffer;
  for (;;) {
    std::size_t chunk = 1u << 24;
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(from.fd_, nullptr, fd_, nullptr, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        n = ::sendfile(fd_, from.fd_, nullptr, chunk);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          kernel = false;
          continue;
        }
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return detail::fail(error_ = write_error(errno));
      }
    } else {
      buffer.resize(1u << 20);
      ssize_t r = ::read(from.fd_, buffer.data(), buffer.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        return detail::fail(error_ = kReadFault);
      }
      if (r == 0) break;
      if (int e = write(std::span<const char>(buffer.data(), static_cast<std::size_t>(r)))) return e;
      continue;
    }
    if (n == 0) break;
    written_ += static_cast<std::uint64_t>(n);
    // A source that grew while it was copied must not overfill a diskette.
    if (quota_ >= 0 && round_to(written_, cluster_) > static_cast<std::uint64_t>(quota_))
      return detail::fail(error_ = kDiskFull);
  }
  return kOk;
}

std::uint64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

int File::set_mtime(std::int64_t seconds) {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return detail::fail(kAccessDenied);
  return kOk;
}

int File::commit() {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) {
    int e = error_;
    close();
    return detail::fail(e);
  }
  if (!final_.empty()) {
    if (::rename(pending_.c_str(), final_.c_str()) != 0) {
      int e = write_error(errno);
      close();
      return detail::fail(e);
    }
    detail::note_touched(parent_);
  }
  pending_.clear();
  close();
  return kOk;
}

int File::close() {
  if (fd_ < 0) return kOk;
  ::close(fd_);
  fd_ = -1;
  if (!pending_.empty()) {
    // Given up: the disk goes back to what it was.
    ::unlink(pending_.c_str());
    if (final_.empty()) {
      detail::note_removed(parent_, name_);
    } else {
      detail::note_touched(parent_);
    }
    pending_.clear();
  }
  quota_ = -1;
  written_ = 0;
  error_ = 0;
  return kOk;
}

int open_file(std::string_view path, File& out) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  if (r.is_dir) return detail::fail(kAccessDenied);
  int fd = ::open(r.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return detail::fail(errno == EMFILE || errno == ENFILE ? kTooManyOpenFiles : kAccessDenied);
  out.fd_ = fd;
  return kOk;
}

int create_file(std::string_view path, File& out) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (r.is_dir) return detail::fail(kAccessDenied);
  if (!detail::writable(r.parent_st, r.parent)) return detail::fail(kAccessDenied);

  std::int64_t quota = -1;
  std::uint32_t cluster = 0;
  if (const DisketteFormat* f = drive_format(p.drive)) {
    std::uint64_t extra = 0;
    // A file replaced keeps its entry.
    if (!r.exists)
      if (int e = detail::diskette_entry_cost(p.drive, r.parent, extra)) return detail::fail(e);
    DiskFree free;
    if (int e = get_disk_free(p.drive, free)) return e;
    std::uint64_t avail = free.avail_clusters > extra ? free.avail_clusters - extra : 0;
    cluster = f->cluster_bytes;
    quota = static_cast<std::int64_t>(avail * cluster);
  }

  int fd = -1;
  if (r.exists) {
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0) return detail::fail(kAccessDenied);
    if (!detail::writable(st, r.host)) return detail::fail(kAccessDenied);
    // Write beside the old file; it is replaced only by the commit.
    std::string tmpl = r.parent + "/.qx~XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return detail::fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
    ::fchmod(fd, st.st_mode & 07777);
    out.pending_ = tmpl;
    out.final_ = r.host;
    detail::note_touched(r.parent);
  } else {
    fd = ::open(r.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return detail::fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
    out.pending_ = r.host;
    out.name_ = r.name;
    detail::note_added(r.parent, r.name, false);
  }
  out.fd_ = fd;
  out.parent_ = r.parent;
  out.quota_ = quota;
  out.cluster_ = cluster;
  return kOk;
}

int delete_file(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  if (r.is_dir) return detail::fail(kAccessDenied);
  struct stat st;
  if (::stat(r.host.c_str(), &st) != 0 || !detail::writable(st, r.host)) return detail::fail(kAccessDenied);
  if (!detail::writable(r.parent_st, r.parent)) return detail::fail(kAccessDenied);
  if (::unlink(r.host.c_str()) != 0) return detail::fail(kAccessDenied);
  detail::note_removed(r.parent, r.name);
  return kOk;
}

int rename_file(std::string_view from, std::string_view to) {
  detail::DosPath a, b;
  if (int e = detail::parse_path(from, a)) return e;
  if (int e = detail::parse_path(to, b)) return e;
  if (a.drive != b.drive) return detail::fail(kNotSameDevice);
  if (a.parts.empty() || b.parts.empty()) return detail::fail(kAccessDenied);
  detail::Resolved ra, rb;
  if (int e = detail::resolve(a, ra)) return e;
  if (!ra.exists) return detail::fail(kFileNotFound);
  if (int e = detail::resolve(b, rb)) return e;
  if (rb.exists) return detail::fail(kAccessDenied);
  struct stat pa, pb;
  if (::stat(ra.parent.c_str(), &pa) != 0 || !detail::writable(pa, ra.parent) || ::stat(rb.parent.c_str(), &pb) != 0 ||
      !detail::writable(pb, rb.parent))
    return detail::fail(kAccessDenied);
  if (::rename(ra.host.c_str(), rb.host.c_str()) != 0) return detail::fail(kAccessDenied);
  detail::note_removed(ra.parent, ra.name);
  detail::note_added(rb.parent, rb.name, ra.is_dir);
  return kOk;
}

int read_file(std::string_view path, std::span<char> buffer, std::size_t& got) {
  got = 0;
  File f;
  if (int e = open_file(path, f)) return e;
  while (got < buffer.size()) {
    std::size_t n = 0;
    if (int e = f.read(buffer.subspan(got), n)) return e;
    if (n == 0) break;
    got += n;
  }
  return kOk;
}

} // namespace qx::dos
