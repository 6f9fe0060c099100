// Files of a host volume: reading, and writing that either completes or
// leaves the disk as it was (written aside, put in place by the commit, and
// on a diskette within the room claimed for it). Devices are host files too.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

int write_error(int err) { return err == ENOSPC || err == EDQUOT ? kDiskFull : kWriteFault; }

std::uint64_t round_to(std::uint64_t bytes, std::uint64_t cluster) {
  return cluster ? (bytes + cluster - 1) / cluster * cluster : bytes;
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
  std::int64_t unread_size() const override { return opened_size_; }
  // Bytes a copy takes from a file not read yet: its size when it was opened
  // (a file that grows meanwhile is copied as it was). -1 when not known.
  std::int64_t opened_size_ = -1;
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
  HostDir dir;
  std::string name;      // host name of the file
  std::string temp;      // private name it is written under ("" while unnamed)
  bool replaces = false; // an old file of that name stays until the commit
  // On a diskette: the file it replaces gives its clusters (credit), a new
  // entry may grow its directory (extra), and the rest is claimed as it goes.
  std::shared_ptr<const DirectoryDiskettePolicy> policy;
  RoomClaim room;
  std::uint64_t credit = 0;
  std::uint64_t extra = 0;
};

int HostFile::grow(std::uint64_t bytes) {
  if (!pending_ || !pending_->policy || cluster_ == 0) return fail(kDiskFull);
  Pending& pd = *pending_;
  std::uint64_t data = (bytes + cluster_ - 1) / cluster_;
  std::uint64_t want = pd.extra + (data > pd.credit ? data - pd.credit : 0);
  if (want > pd.room.clusters) {
    // A little ahead, so that a file written in small pieces does not ask each time.
    std::uint64_t ahead = want + 64;
    if (pd.policy->claim(pd.room, ahead - pd.room.clusters) != kOk &&
        pd.policy->claim(pd.room, want - pd.room.clusters) != kOk)
      return fail(kDiskFull);
  }
  quota_ = static_cast<std::int64_t>((pd.credit + pd.room.clusters - pd.extra) * cluster_);
  return kOk;
}

int HostFile::read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return fail(kInvalidHandle);
  if (con_) {
    // A line from the keyboard, shown as typed; Ctrl-Z ends the input.
    if (con_end_ || !console().read_key) return kOk;
    while (got + 2 <= buffer.size()) {
      int k = console().read_key();
      if (k < 0 || k == 26 || k == 3) {
        con_end_ = true;
        break;
      }
      if (k == 0) {
        console().read_key(); // an extended key types nothing
        continue;
      }
      char c = static_cast<char>(k);
      if (k == 13 || k == '\n') {
        buffer[got++] = '\r';
        buffer[got++] = '\n';
        if (console().write) console().write("\n");
        break;
      }
      buffer[got++] = c;
      if (console().write) console().write(std::string_view(&c, 1));
    }
    return kOk;
  }
  opened_size_ = -1; // read from: a copy takes what is left
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno != EINTR) return fail(kReadFault);
  }
}

int HostFile::write(std::span<const char> data) {
  if (fd_ < 0) return fail(kInvalidHandle);
  if (error_) return fail(error_);
  if (con_) {
    std::string_view text(data.data(), data.size());
    if (console().write) {
      console().write(text);
    } else {
      (void)!::write(STDOUT_FILENO, text.data(), text.size());
    }
    written_ += data.size();
    return kOk;
  }
  if (quota_ >= 0 && round_to(written_ + data.size(), cluster_) > static_cast<std::uint64_t>(quota_) &&
      grow(written_ + data.size()) != kOk)
    return fail(error_ = kDiskFull);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_ = write_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += data.size();
  return kOk;
}

int HostFile::copy_from(OpenFile& from) {
  if (fd_ < 0) return fail(kInvalidHandle);
  if (error_) return fail(error_);
  if (quota_ >= 0) {
    // What is left of the source must fit before a byte of it is written.
    std::uint64_t left = from.remaining();
    if (round_to(written_ + left, cluster_) > static_cast<std::uint64_t>(quota_) && grow(written_ + left) != kOk)
      return fail(error_ = kDiskFull);
  }
  // The kernel copies between host files without the data passing through
  // us, in chunks small enough that a break is seen soon (64 MB: a few
  // hundredths of a second), large enough that a large file costs few calls.
  int src = from.host_fd();
  if (con_ || src < 0) return copy_through(from, from.remaining());
  // A source whose size is known ends there, without one more call to find its end.
  std::int64_t left = from.unread_size() > 0 ? from.unread_size() : -1;
  for (;;) {
    if (break_requested()) {
      error_ = kWriteFault; // a part of a file is never put in place
      return kOk;
    }
    if (left == 0) break;
    std::size_t chunk = 1u << 26;
    if (left > 0 && static_cast<std::uint64_t>(left) < chunk) chunk = static_cast<std::size_t>(left);
    ssize_t n = ::copy_file_range(src, nullptr, fd_, nullptr, chunk, 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      n = ::sendfile(fd_, src, nullptr, chunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return copy_through(from, from.remaining());
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_ = write_error(errno));
    }
    if (n == 0) break;
    written_ += static_cast<std::uint64_t>(n);
    if (left > 0) left -= std::min<std::int64_t>(left, n);
    // A source that grew while it was copied must not overfill a diskette.
    if (quota_ >= 0 && round_to(written_, cluster_) > static_cast<std::uint64_t>(quota_) && grow(written_) != kOk)
      return fail(error_ = kDiskFull);
  }
  return kOk;
}

std::uint64_t HostFile::remaining() const {
  // Not read yet: all of it, as its size was when it was opened.
  if (fd_ >= 0 && opened_size_ >= 0) return static_cast<std::uint64_t>(opened_size_);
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
  if (fd_ < 0) return fail(kInvalidHandle);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return fail(kAccessDenied);
  return kOk;
}

} // namespace

int link_unnamed(int fd, const HostDir& dir, const std::string& name) {
  if (::linkat(fd, "", dir.fd(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != EPERM && errno != ENOENT && errno != EINVAL) return errno;
  // Without the privilege for AT_EMPTY_PATH: the same file through /proc.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

namespace {

int HostFile::commit() {
  if (fd_ < 0) return fail(kInvalidHandle);
  if (error_) {
    int e = error_;
    close();
    return fail(e);
  }
  // On a diskette the file takes its name and gives its claimed room back
  // under the drive's lock: a program reckoning the room meanwhile would
  // otherwise read the directory half way through the swap and see neither.
  DriveLock room_lock;
  if (pending_ && pending_->room.fd) room_lock.lock(*pending_->room.root);
  if (pending_) {
    Pending& pd = *pending_;
    const HostDir& d = pd.dir;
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
        std::string temp = private_name();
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
      return fail(err == EISDIR || err == EEXIST || err == ENOTEMPTY || err == EACCES || err == EPERM
                              ? kAccessDenied
                              : write_error(err));
    }
    pd.temp.clear();
    if (pd.replaces) {
      note_touched(d);
    } else {
      note_added(d, pd.name, false);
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
    note_touched(pending_->dir);
  }
  pending_.reset();
  ::close(fd_); // an unnamed file goes with its last handle
  fd_ = -1;
  quota_ = -1;
  written_ = 0;
  error_ = 0;
  con_ = con_end_ = false;
}
} // namespace

namespace {
// A regular file's handle as open_file gives it; the status read here is the
// size its copy takes.
int host_reader(int fd, std::unique_ptr<OpenFile>& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kAccessDenied);
  }
  // O_NONBLOCK means nothing to a regular file: it may stay.
  auto f = std::make_unique<HostFile>(fd, false);
  f->opened_size_ = static_cast<std::int64_t>(st.st_size);
  out = std::move(f);
  return kOk;
}
} // namespace

int HostVolume::open(const DosPath& p, std::unique_ptr<OpenFile>& out) {
  if (p.listed && !p.parts.empty()) {
    // By the host name its listing gave, in the directory held for it: the
    // name is not looked up again. Gone since, it is looked up as ever.
    DosPath up = p;
    up.parts.pop_back();
    up.listed = false;
    up.long_name.clear();
    std::string host = p.long_name.empty() ? host_spelling(p.parts.back()) : p.long_name;
    HostDir dir;
    if (usable_host_name(host) && resolve_dir(up, dir) == kOk) {
      int fd = open_entry(dir, host, O_RDONLY | O_NONBLOCK);
      if (fd >= 0) return host_reader(fd, out);
      if (errno == EMFILE || errno == ENFILE) return fail(kTooManyOpenFiles);
    }
  }
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists) return fail(kFileNotFound);
  if (r.is_dir) return fail(kAccessDenied);
  // Only regular files are files to DOS: a FIFO, a socket or a device is
  // never opened (it could block, or never end). Opened without blocking and
  // checked again by its handle, in case the name changed meanwhile.
  if (!S_ISREG(r.st.st_mode)) return fail(kAccessDenied);
  int fd = open_entry(r.parent, r.name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail(errno == EMFILE || errno == ENFILE ? kTooManyOpenFiles : kAccessDenied);
  return host_reader(fd, out);
}

int HostVolume::create(const DosPath& p, std::unique_ptr<OpenFile>& out) {
  Resolved r;
  if (p.known_free && !p.parts.empty()) {
    // Free, its maker says: only its directory is looked for.
    DosPath up = p;
    up.parts.pop_back();
    up.known_free = false;
    up.long_name.clear();
    if (int e = resolve_dir(up, r.parent)) return e;
    r.name = usable_host_name(p.long_name) ? p.long_name : host_spelling(p.parts.back());
  } else if (int e = resolve_to_make(p, r)) {
    return e;
  }
  if (r.is_dir) return fail(kAccessDenied);
  if (!writable(r.parent.st)) return fail(kAccessDenied);

  if (r.exists && !S_ISREG(r.st.st_mode)) return fail(kAccessDenied);
  // A name DOS does not see as a file (a link that leads out, or nowhere) is not taken.
  if (!r.exists && r.taken) return fail(kAccessDenied);
  if (r.exists && !writable(r.st)) return fail(kAccessDenied);
  auto pending = std::make_unique<HostFile::Pending>();
  pending->replaces = r.exists;
  std::int64_t quota = -1;
  std::uint32_t cluster = 0;
  if (policy_) {
    // A replacement takes the old file's clusters, as DOS freed them first,
    // and keeps its entry; a new file takes an entry, and maybe a cluster for it.
    cluster = static_cast<std::uint32_t>(policy_->cluster_bytes());
    if (r.exists) {
      pending->credit = (static_cast<std::uint64_t>(r.st.st_size) + cluster - 1) / cluster;
    } else if (int e = policy_->entry_cost(r.parent, pending->extra)) {
      return fail(e);
    }
    pending->policy = policy_;
    pending->room.root = r.parent.root;
    if (int e = policy_->claim(pending->room, pending->extra)) return e;
    quota = static_cast<std::int64_t>(pending->credit * cluster);
  }
  int dir = r.parent.fd();
  mode_t mode = r.exists ? (r.st.st_mode & 07777) : 0666;
  int fd = -1;
  if (unnamed_files()) {
    fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
  }
  if (fd < 0) {
    // A host file system without unnamed files: a private name, locked from
    // the moment it is made so that no other program takes it for a leftover.
    std::string temp = private_name();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(write_error(errno) == kDiskFull ? kDiskFull : kAccessDenied);
    ::flock(fd, LOCK_EX);
    pending->temp = std::move(temp);
    note_touched(r.parent);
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

int HostVolume::remove(const DosPath& p) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists) return fail(kFileNotFound);
  if (r.is_dir) return fail(kAccessDenied);
  if (!writable(r.st) || !writable(r.parent.st)) return fail(kAccessDenied);
  // The name goes, whatever it holds at this moment: never a file it leads to.
  if (::unlinkat(r.parent.fd(), r.name.c_str(), 0) != 0) return fail(kAccessDenied);
  note_removed(r.parent, r.name);
  return kOk;
}

int HostVolume::rename(const DosPath& a, const DosPath& b) {
  Resolved ra, rb;
  if (int e = resolve(a, ra)) return e;
  if (!ra.exists) return fail(kFileNotFound);
  if (int e = resolve(b, rb)) return e;
  if (rb.exists) return fail(kAccessDenied);
  if (!writable(ra.parent.st) || !writable(rb.parent.st)) return fail(kAccessDenied);
  int rc = static_cast<int>(::syscall(SYS_renameat2, ra.parent.fd(), ra.name.c_str(), rb.parent.fd(),
                                      rb.name.c_str(), RENAME_NOREPLACE));
  if (rc != 0 && errno == EINVAL) {
    // A host file system without the flag: the check above stands for it.
    struct stat st;
    if (::fstatat(rb.parent.fd(), rb.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(kAccessDenied);
    rc = ::renameat(ra.parent.fd(), ra.name.c_str(), rb.parent.fd(), rb.name.c_str());
  }
  if (rc != 0) return fail(kAccessDenied);
  note_removed(ra.parent, ra.name);
  note_added(rb.parent, rb.name, ra.is_dir);
  return kOk;
}

std::unique_ptr<OpenFile> device_file(int fd, bool con) { return std::make_unique<HostFile>(fd, con); }

} // namespace qx::dos::detail
