// Files: reading, and writing that either completes or leaves the disk as it was.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

int write_error(int err) { return err == ENOSPC || err == EDQUOT ? kDiskFull : kWriteFault; }

std::uint64_t round_to(std::uint64_t bytes, std::uint64_t cluster) {
  return cluster ? (bytes + cluster - 1) / cluster * cluster : bytes;
}

bool (*g_break_check)() = nullptr;
void (*g_con_write)(std::string_view) = nullptr;
int (*g_con_key)() = nullptr;

} // namespace

namespace detail {

bool break_requested() { return g_break_check && g_break_check(); }

int OpenFile::copy_through(OpenFile& from, std::uint64_t left) {
  // As large as the file, up to 1 MB; never zeroed, as it is written before it is read.
  std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 4096, 1u << 20));
  std::unique_ptr<char[]> storage(new char[n]);
  std::span<char> buffer(storage.get(), n);
  for (;;) {
    if (break_requested()) {
      fail_writes(kWriteFault); // a part of a file is never put in place
      return kOk;
    }
    std::size_t got = 0;
    if (int e = from.read(buffer, got)) {
      fail_writes(e);
      return fail(e);
    }
    if (got == 0) return kOk;
    if (int e = write(buffer.first(got))) return e;
  }
}

// A file of a host directory, or a device (NUL, CON).
class HostFile : public OpenFile {
 public:
  struct Pending;
  HostFile(int fd, bool con) : fd_(fd), con_(con) {}
  ~HostFile() override { close(); }
  int read(std::span<char> buffer, std::size_t& got) override;
  int write(std::span<const char> data) override;
  int copy_from(OpenFile& from) override;
  std::uint64_t size() const override;
  std::uint64_t remaining() const override;
  int set_mtime(std::int64_t seconds) override;
  int commit() override;
  int host_fd() const override { return con_ ? -1 : fd_; }
  void fail_writes(int code) override { error_ = code; }

  int grow(std::uint64_t bytes); // room on a diskette for the file to reach bytes
  void close();

  int fd_ = -1;
  bool con_ = false;             // the device CON: the screen and the keyboard
  bool con_end_ = false;         // Ctrl-Z typed: CON reads as ended
  int error_ = 0;                // a failed write: the file can no longer be committed
  std::unique_ptr<Pending> pending_;
  std::int64_t quota_ = -1;      // bytes still writable, -1 without a limit
  std::uint32_t cluster_ = 0;    // cluster size for the quota
  std::uint64_t written_ = 0;
};

// Where a created file goes: its directory, held open, and its name there.
// It is written aside, as an unnamed file of the directory (O_TMPFILE) where
// the host file system can, else under a private name that no listing shows;
// either way its name holds the old file, or nothing, until the commit.
struct HostFile::Pending {
  detail::HostDir dir;
  std::string name;      // host name of the file
  std::string temp;      // private name it is written under ("" while unnamed)
  bool replaces = false; // an old file of that name stays until the commit
  // On a diskette: the file it replaces gives its clusters (credit), a new
  // entry may grow its directory (extra), and the rest is claimed as it goes.
  detail::RoomClaim room;
  std::uint64_t credit = 0;
  std::uint64_t extra = 0;
};

int HostFile::grow(std::uint64_t bytes) {
  if (!pending_ || cluster_ == 0) return detail::fail(kDiskFull);
  Pending& pd = *pending_;
  std::uint64_t data = (bytes + cluster_ - 1) / cluster_;
  std::uint64_t want = pd.extra + (data > pd.credit ? data - pd.credit : 0);
  if (want > pd.room.clusters) {
    // A little ahead, so that a file written in small pieces does not ask each time.
    std::uint64_t ahead = want + 64;
    if (detail::claim_room(pd.room.drive, pd.room, ahead - pd.room.clusters) != kOk &&
        detail::claim_room(pd.room.drive, pd.room, want - pd.room.clusters) != kOk)
      return detail::fail(kDiskFull);
  }
  quota_ = static_cast<std::int64_t>((pd.credit + pd.room.clusters - pd.extra) * cluster_);
  return kOk;
}

namespace {
// Opens the device a path names: NUL over the host's null device, CON as a
// handle of it that reads and writes through the console. 0, or the error
// for a device this machine does not have.
int open_device(const std::string& device, bool writing, int& fd, bool& con) {
  con = device == "CON";
  if (device != "NUL" && !con) return detail::fail(writing ? kWriteFault : kReadFault);
  fd = ::open("/dev/null", (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  return fd < 0 ? detail::fail(kTooManyOpenFiles) : kOk;
}
} // namespace

} // namespace detail

void set_break_check(bool (*check)()) { g_break_check = check; }
void set_console(void (*write)(std::string_view), int (*read_key)()) {
  g_con_write = write;
  g_con_key = read_key;
}

File::File() = default;
File::File(std::unique_ptr<detail::OpenFile> impl) : impl_(std::move(impl)) {}
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;
File::~File() = default;

int File::read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  if (!impl_) return detail::fail(kInvalidHandle);
  return impl_->read(buffer, got);
}

int File::write(std::span<const char> data) {
  if (!impl_) return detail::fail(kInvalidHandle);
  return impl_->write(data);
}

int File::copy_from(File& from) {
  if (!impl_ || !from.impl_) return detail::fail(kInvalidHandle);
  return impl_->copy_from(*from.impl_);
}

std::uint64_t File::size() const { return impl_ ? impl_->size() : 0; }

int File::set_mtime(std::int64_t seconds) {
  if (!impl_) return detail::fail(kInvalidHandle);
  return impl_->set_mtime(seconds);
}

int File::commit() {
  if (!impl_) return detail::fail(kInvalidHandle);
  int e = impl_->commit();
  impl_.reset();
  return e ? detail::fail(e) : kOk;
}

int File::close() {
  impl_.reset(); // given up: a created file leaves the medium as it was
  return kOk;
}

namespace detail {

int HostFile::read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (con_) {
    // A line from the keyboard, shown as typed; Ctrl-Z ends the input.
    if (con_end_ || !g_con_key) return kOk;
    while (got + 2 <= buffer.size()) {
      int k = g_con_key();
      if (k < 0 || k == 26 || k == 3) {
        con_end_ = true;
        break;
      }
      if (k == 0) {
        g_con_key(); // an extended key types nothing
        continue;
      }
      char c = static_cast<char>(k);
      if (k == 13 || k == '\n') {
        buffer[got++] = '\r';
        buffer[got++] = '\n';
        if (g_con_write) g_con_write("\n");
        break;
      }
      buffer[got++] = c;
      if (g_con_write) g_con_write(std::string_view(&c, 1));
    }
    return kOk;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno != EINTR) return detail::fail(kReadFault);
  }
}

int HostFile::write(std::span<const char> data) {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) return detail::fail(error_);
  if (con_) {
    std::string_view text(data.data(), data.size());
    if (g_con_write) {
      g_con_write(text);
    } else {
      (void)!::write(STDOUT_FILENO, text.data(), text.size());
    }
    written_ += data.size();
    return kOk;
  }
  if (quota_ >= 0 && round_to(written_ + data.size(), cluster_) > static_cast<std::uint64_t>(quota_) &&
      grow(written_ + data.size()) != kOk)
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

int HostFile::copy_from(OpenFile& from) {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) return detail::fail(error_);
  if (quota_ >= 0) {
    // What is left of the source must fit before a byte of it is written.
    std::uint64_t left = from.remaining();
    if (round_to(written_ + left, cluster_) > static_cast<std::uint64_t>(quota_) && grow(written_ + left) != kOk)
      return detail::fail(error_ = kDiskFull);
  }
  // The kernel copies between host files without the data passing through
  // us, in chunks small enough that a break is seen soon.
  int src = from.host_fd();
  if (con_ || src < 0) return copy_through(from, from.remaining());
  for (;;) {
    if (break_requested()) {
      error_ = kWriteFault; // a part of a file is never put in place
      return kOk;
    }
    std::size_t chunk = 1u << 22;
    ssize_t n = ::copy_file_range(src, nullptr, fd_, nullptr, chunk, 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      n = ::sendfile(fd_, src, nullptr, chunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return copy_through(from, from.remaining());
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::fail(error_ = write_error(errno));
    }
    if (n == 0) break;
    written_ += static_cast<std::uint64_t>(n);
    // A source that grew while it was copied must not overfill a diskette.
    if (quota_ >= 0 && round_to(written_, cluster_) > static_cast<std::uint64_t>(quota_) && grow(written_) != kOk)
      return detail::fail(error_ = kDiskFull);
  }
  return kOk;
}

std::uint64_t HostFile::remaining() const {
  struct stat st;
  if (fd_ < 0 || con_ || ::fstat(fd_, &st) != 0) return 0;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
}

std::uint64_t HostFile::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

int HostFile::set_mtime(std::int64_t seconds) {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return detail::fail(kAccessDenied);
  return kOk;
}

namespace {

// Links an unnamed file into dir under name; EEXIST when the name is taken.
int link_unnamed(int fd, const detail::HostDir& dir, const std::string& name) {
  if (::linkat(fd, "", dir.fd(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != EPERM && errno != ENOENT && errno != EINVAL) return errno;
  // Without the privilege for AT_EMPTY_PATH: the same file through /proc.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

} // namespace

int HostFile::commit() {
  if (fd_ < 0) return detail::fail(kInvalidHandle);
  if (error_) {
    int e = error_;
    close();
    return detail::fail(e);
  }
  // On a diskette the file takes its name and gives its claimed room back
  // under the drive's lock: a program reckoning the room meanwhile would
  // otherwise read the directory half way through the swap and see neither.
  DriveLock room_lock;
  if (pending_ && pending_->room.fd) room_lock.lock(pending_->room.drive);
  if (pending_) {
    Pending& pd = *pending_;
    const detail::HostDir& d = pd.dir;
    int err = 0;
    if (pd.temp.empty()) {
      // Unnamed: a new file takes its name at once; a replacement goes under
      // a private name first and then over the old file in one rename.
      err = pd.replaces ? EEXIST : link_unnamed(fd_, d, pd.name);
      // A name taken meanwhile is replaced only when it holds a file.
      struct stat st;
      if (err == EEXIST && !pd.replaces &&
          (::fstatat(d.fd(), pd.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
        err = EACCES;
      if (err == EEXIST) {
        // Under a private name for a moment: locked, so that no other
        // program takes it for a leftover.
        ::flock(fd_, LOCK_EX);
        std::string temp = detail::private_name();
        err = link_unnamed(fd_, d, temp);
        if (err == 0) {
          pd.temp = std::move(temp);
          err = ::renameat(d.fd(), pd.temp.c_str(), d.fd(), pd.name.c_str()) == 0 ? 0 : errno;
          if (err == 0) pd.temp.clear();
        }
      }
    } else if (pd.replaces) {
      err = ::renameat(d.fd(), pd.temp.c_str(), d.fd(), pd.name.c_str()) == 0 ? 0 : errno;
    } else {
      err = ::syscall(SYS_renameat2, d.fd(), pd.temp.c_str(), d.fd(), pd.name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      struct stat st;
      if (err == EEXIST && (::fstatat(d.fd(), pd.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
        err = EACCES; // taken meanwhile: replaced only when it holds a file
      if (err == EEXIST || err == EINVAL) // a file taken meanwhile, or no flag here
        err = ::renameat(d.fd(), pd.temp.c_str(), d.fd(), pd.name.c_str()) == 0 ? 0 : errno;
    }
    if (err) {
      close();
      return detail::fail(err == EISDIR || err == EEXIST || err == ENOTEMPTY || err == EACCES || err == EPERM
                              ? kAccessDenied
                              : write_error(err));
    }
    pd.temp.clear();
    if (pd.replaces) {
      detail::note_touched(d);
    } else {
      detail::note_added(d, pd.name, false);
    }
  }
  pending_.reset();
  close();
  return kOk;
}

void HostFile::close() {
  if (fd_ < 0) return;
  if (pending_ && !pending_->temp.empty()) {
    // Given up: what was written aside goes; the disk is as it was.
    ::unlinkat(pending_->dir.fd(), pending_->temp.c_str(), 0);
    detail::note_touched(pending_->dir);
  }
  pending_.reset();
  ::close(fd_); // an unnamed file goes with its last handle
  fd_ = -1;
  quota_ = -1;
  written_ = 0;
  error_ = 0;
  con_ = con_end_ = false;
}


namespace {
constexpr std::string_view kPrivatePrefix = ".qx~";
} // namespace

std::string private_name(std::string_view kind) {
  static unsigned counter = 0;
  std::string n(kPrivatePrefix);
  n += kind;
  n += std::to_string(::getpid());
  n += '~';
  n += std::to_string(++counter);
  n += '~';
  n += std::to_string(static_cast<unsigned>(::random()) & 0xffffu);
  return n;
}

namespace {

// The program that made a private file, from its name; 0 when not known.
pid_t private_owner(std::string_view name) {
  name.remove_prefix(std::min(name.size(), kPrivatePrefix.size()));
  if (name.starts_with("room~")) name.remove_prefix(5);
  pid_t pid = 0;
  for (char c : name) {
    if (c == '~') return pid;
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return 0;
}
} // namespace

bool is_private_name(std::string_view host_name) { return host_name.starts_with(kPrivatePrefix); }

bool unnamed_files() {
  // QX_NO_TMPFILE (for the tests) writes under private names, as on a host
  // file system without O_TMPFILE.
  static const bool off = [] {
    const char* v = std::getenv("QX_NO_TMPFILE");
    return v && *v;
  }();
  return !off;
}

bool sweep_private(int dir_fd, const char* name) {
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A live writer holds its file locked from the moment it made it.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Unlocked: its writer is gone, unless it is this very instant of making it.
  pid_t owner = private_owner(name);
  bool gone = owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH;
  bool stale = ::time(nullptr) - st.st_mtime > 60;
  if (!gone && !stale) return false;
  return ::unlinkat(dir_fd, name, 0) == 0;
}

} // namespace detail

namespace detail {

int host_open(const DosPath& p, std::unique_ptr<OpenFile>& out) {
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  if (r.is_dir) return detail::fail(kAccessDenied);
  // Only regular files are files to DOS: a FIFO, a socket or a device is
  // never opened (it could block, or never end). Opened without blocking and
  // checked again by its handle, in case the name changed meanwhile.
  if (!S_ISREG(r.st.st_mode)) return detail::fail(kAccessDenied);
  int fd = detail::open_entry(r.parent, r.name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return detail::fail(errno == EMFILE || errno == ENFILE ? kTooManyOpenFiles : kAccessDenied);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return detail::fail(kAccessDenied);
  }
  // O_NONBLOCK means nothing to a regular file: it may stay.
  out = std::make_unique<HostFile>(fd, false);
  return kOk;
}

int host_create(const DosPath& p, std::unique_ptr<OpenFile>& out) {
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (r.is_dir) return detail::fail(kAccessDenied);
  if (!detail::writable(r.parent.st)) return detail::fail(kAccessDenied);

  if (r.exists && !S_ISREG(r.st.st_mode)) return detail::fail(kAccessDenied);
  // A name DOS does not see as a file (a link that leads out, or nowhere) is not taken.
  if (!r.exists && r.taken) return detail::fail(kAccessDenied);
  if (r.exists && !detail::writable(r.st)) return detail::fail(kAccessDenied);
  auto pending = std::make_unique<HostFile::Pending>();
  pending->replaces = r.exists;
  std::int64_t quota = -1;
  std::uint32_t cluster = 0;
  if (const DisketteFormat* f = drive_format(p.drive)) {
    // A replacement takes the old file's clusters, as DOS freed them first,
    // and keeps its entry; a new file takes an entry, and maybe a cluster for it.
    cluster = f->cluster_bytes;
    if (r.exists) {
      pending->credit = (static_cast<std::uint64_t>(r.st.st_size) + cluster - 1) / cluster;
    } else if (int e = detail::diskette_entry_cost(r.parent, pending->extra)) {
      return detail::fail(e);
    }
    pending->room.drive = p.drive;
    if (int e = detail::claim_room(p.drive, pending->room, pending->extra)) return e;
    quota = static_cast<std::int64_t>(pending->credit * cluster);
  }
  int dir = r.parent.fd();
  mode_t mode = r.exists ? (r.st.st_mode & 07777) : 0666;
  int fd = -1;
  if (detail::unnamed_files()) {
    fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return detail::fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
  }
  if (fd < 0) {
    // A host file system without unnamed files: a private name, locked from
    // the moment it is made so that no other program takes it for a leftover.
    std::string temp = detail::private_name();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return detail::fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
    ::flock(fd, LOCK_EX);
    pending->temp = std::move(temp);
    detail::note_touched(r.parent);
  }
  if (r.exists || !pending->temp.empty()) {
    mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    ::fchmod(fd, r.exists ? mode : (0666 & ~umask_now));
  }
  pending->name = r.name;
  pending->dir = std::move(r.parent);
  auto f = std::make_unique<HostFile>(fd, false);
  f->pending_ = std::move(pending);
  f->quota_ = quota;
  f->cluster_ = cluster;
  out = std::move(f);
  return kOk;
}

int host_remove(const DosPath& p) {
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  if (r.is_dir) return detail::fail(kAccessDenied);
  if (!detail::writable(r.st) || !detail::writable(r.parent.st)) return detail::fail(kAccessDenied);
  // The name goes, whatever it holds at this moment: never a file it leads to.
  if (::unlinkat(r.parent.fd(), r.name.c_str(), 0) != 0) return detail::fail(kAccessDenied);
  detail::note_removed(r.parent, r.name);
  return kOk;
}

int host_rename(const DosPath& a, const DosPath& b) {
  detail::Resolved ra, rb;
  if (int e = detail::resolve(a, ra)) return e;
  if (!ra.exists) return detail::fail(kFileNotFound);
  if (int e = detail::resolve(b, rb)) return e;
  if (rb.exists) return detail::fail(kAccessDenied);
  if (!detail::writable(ra.parent.st) || !detail::writable(rb.parent.st)) return detail::fail(kAccessDenied);
  int rc = static_cast<int>(::syscall(SYS_renameat2, ra.parent.fd(), ra.name.c_str(), rb.parent.fd(),
                                      rb.name.c_str(), RENAME_NOREPLACE));
  if (rc != 0 && errno == EINVAL) {
    // A host file system without the flag: the check above stands for it.
    struct stat st;
    if (::fstatat(rb.parent.fd(), rb.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return detail::fail(kAccessDenied);
    rc = ::renameat(ra.parent.fd(), ra.name.c_str(), rb.parent.fd(), rb.name.c_str());
  }
  if (rc != 0) return detail::fail(kAccessDenied);
  detail::note_removed(ra.parent, ra.name);
  detail::note_added(rb.parent, rb.name, ra.is_dir);
  return kOk;
}

} // namespace detail

namespace {
detail::Volume* volume_for(const detail::DosPath& p) {
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) detail::fail(kInvalidDrive);
  return v;
}

// A device stands in every directory; the directory must exist, as for a file.
int open_device_at(const detail::DosPath& p, const std::string& dev, bool writing, File& out) {
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  detail::DosPath dir = p;
  dir.parts.pop_back();
  if (int e = v->check_dir(dir)) return e;
  int fd = -1;
  bool con = false;
  if (int e = detail::open_device(dev, writing, fd, con)) return e;
  out = File(std::make_unique<detail::HostFile>(fd, con));
  return kOk;
}
} // namespace

int open_file(std::string_view path, File& out) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  if (std::string dev = device_of(p.parts.back()); !dev.empty()) return open_device_at(p, dev, false, out);
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  std::unique_ptr<detail::OpenFile> f;
  if (int e = v->open(p, f)) return detail::fail(e);
  out = File(std::move(f));
  return kOk;
}

int create_file(std::string_view path, File& out) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  if (std::string dev = device_of(p.parts.back()); !dev.empty()) return open_device_at(p, dev, true, out);
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  std::unique_ptr<detail::OpenFile> f;
  if (int e = v->create(p, f)) return detail::fail(e);
  out = File(std::move(f));
  return kOk;
}

int delete_file(std::string_view path) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty() || !device_of(p.parts.back()).empty()) return detail::fail(kAccessDenied);
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  if (int e = v->remove(p)) return detail::fail(e);
  return kOk;
}

int rename_file(std::string_view from, std::string_view to) {
  detail::DosPath a, b;
  if (int e = detail::parse_path(from, a)) return e;
  if (int e = detail::parse_path(to, b)) return e;
  if (a.drive != b.drive) return detail::fail(kNotSameDevice);
  if (a.parts.empty() || b.parts.empty()) return detail::fail(kAccessDenied);
  if (!device_of(a.parts.back()).empty() || !device_of(b.parts.back()).empty()) return detail::fail(kAccessDenied);
  detail::Volume* v = volume_for(a);
  if (!v) return kInvalidDrive;
  if (int e = v->rename(a, b)) return detail::fail(e);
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
