// The devices an image lives on: a host file, a block device, or bytes in
// memory.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/dos/fat/fat.h"

namespace qx::dos::fat {

namespace {

// Reads and writes go through positioned calls on one descriptor, which the object owns and
// closes, so no shared file offset has to be kept. A failed transfer returns false and leaves its
// reason in failure_, where callers fetch it through failure().
class FileDevice : public Device {
 public:
  FileDevice(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~FileDevice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;

  // Asked of the descriptor at each call, so a file that changes length is seen; a failed fstat
  // counts as size 0.
  std::uint64_t size() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool writable() const override { return writable_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. The
    // buffer may be partly filled when this returns false.
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(n < 0 ? errno : 0, false); // an error, or the file ends before the image does
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (!writable_) return false;
    return write_to(fd_, offset, in);
  }

  bool sync() override { return !writable_ || ::fdatasync(fd_) == 0; }
  Error failure() const override { return failure_; }

 protected:
  // Takes the descriptor as a parameter because BlockDevice writes through a different one than it
  // reads from.
  bool write_to(int fd, std::uint64_t offset, std::span<const std::uint8_t> in) {
    std::size_t done = 0;
    while (done < in.size()) {
      ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(n < 0 ? errno : 0, true);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Notes what a failed call said, as the medium's error.
  bool failed(int err, bool writing) {
    // The order of the tests matters: EIO is a data_error only when reading, and when writing it
    // falls through to write_fault. An err of 0, from a transfer that moved no bytes, ends as
    // read_fault or write_fault.
    failure_ = err == ENOMEDIUM || err == ENXIO ? Error::not_ready
               : err == EIO && !writing        ? Error::data_error
               : err == EROFS                  ? Error::write_protected
               : writing                       ? Error::write_fault
                                               : Error::read_fault;
    return false;
  }

  int fd_;
  bool writable_;
  // Holds the last failure and is not cleared by a later success, so it means something only right
  // after a call that failed.
  Error failure_ = Error::read_fault;
};

// The descriptors a process holds open for writing on a block device, one
// per device: O_EXCL refuses a second exclusive open even by the same
// process, and two drives on one disk (two partitions) may write at once.
struct Writing {
  // users counts open runs of writes, nested ones included, over the devices that share this
  // number; fd is valid while it is above 0.
  int fd = -1;
  int users = 0;
};
std::map<dev_t, Writing>& writing() {
  static std::map<dev_t, Writing> w;
  return w;
}

class BlockDevice : public FileDevice {
 public:
  BlockDevice(int fd, std::string path, dev_t rdev, std::uint64_t size, bool writable)
      : FileDevice(fd, writable), path_(std::move(path)), rdev_(rdev), size_(size) {}
  // Runs still open are ended here, or the shared count would never reach 0 and the exclusive
  // descriptor would stay open. The base destructor then closes the reading descriptor.
  ~BlockDevice() override {
    while (depth_ > 0) end_writes();
  }

  std::uint64_t size() const override { return size_; }

  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    // Written as a subtraction so that a huge offset cannot wrap around: with size_ 1024 and
    // offset 1000, 24 bytes pass and 25 are refused.
    if (!writable_ || offset > size_ || in.size() > size_ - offset) return false;
    // A write outside a run of writes is a run of its own.
    bool own = depth_ == 0;
    if (own && begin_writes() != Error::ok) return false;
    // writable_ is tested again because begin_writes can clear it and still return ok, in which
    // case no shared descriptor exists.
    bool ok = writable_ && write_to(writing()[rdev_].fd, offset, in);
    if (own) end_writes();
    return ok;
  }

  bool sync() override {
    if (depth_ == 0) return true; // nothing written since the last run ended, which synced
    return ::fdatasync(writing()[rdev_].fd) == 0 || failed(errno, true);
  }

  Error begin_writes() override {
    if (!writable_) return Error::ok; // the engine refuses the writes themselves
    // This adds an entry when the device has none, so the failure path below must erase it again.
    Writing& w = writing()[rdev_];
    if (w.users == 0) {
      // Exclusive: a device that is mounted, or that another program writes, is refused.
      int fd = ::open(path_.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
      if (fd < 0) {
        // Saved first, since the calls that follow may change errno.
        int err = errno;
        writing().erase(rdev_);
        if (err == EROFS || err == EACCES || err == EPERM) {
          // The device turns read-only for the rest of its life, and ok is returned with no run
          // opened. end_writes then finds depth_ at 0 and does nothing.
          writable_ = false;
          return Error::ok;
        }
        failed(err, true);
        // A busy device is reported as access_denied here, while failure_ keeps the write_fault
        // that failed() noted.
        return err == EBUSY ? Error::access_denied : failure_;
      }
      w.fd = fd;
    }
    ++w.users;
    ++depth_;
    return Error::ok;
  }

  void end_writes() override {
    if (depth_ == 0) return;
    --depth_;
    auto it = writing().find(rdev_);
    if (it == writing().end()) return;
    ::fdatasync(it->second.fd);
    // With two drives writing on one disk users is 2: the first to end leaves 1 and the descriptor
    // open, the second brings it to 0 and closes it.
    if (--it->second.users == 0) {
      ::close(it->second.fd);
      writing().erase(it);
    }
  }

 private:
  std::string path_;
  dev_t rdev_;
  std::uint64_t size_;
  int depth_ = 0;
};

} // namespace

std::unique_ptr<Device> open_file(const std::filesystem::path& path, bool writable, Error& err) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    // A refusal by permission reads as write_protected if writing was asked for, else as
    // access_denied. There is no O_CREAT, so a missing file is an error.
    err = errno == ENOENT ? Error::file_not_found
          : errno == EACCES || errno == EROFS ? (writable ? Error::write_protected : Error::access_denied)
                                              : Error::read_fault;
    return nullptr;
  }
  struct stat st {};
  // Needed because a directory opens without error for reading.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    err = Error::invalid_medium;
    return nullptr;
  }
  err = Error::ok;
  return std::make_unique<FileDevice>(fd, writable);
}

std::unique_ptr<Device> adopt_fd(int fd, bool writable) { return std::make_unique<FileDevice>(fd, writable); }

// Takes over fd whatever the outcome: refuse closes it, and on success the device does. why may be
// null and is set only on refusal.
std::unique_ptr<Device> adopt_block(int fd, const std::filesystem::path& path, Error& err, std::string* why) {
  auto refuse = [&](Error e, const char* text) -> std::unique_ptr<Device> {
    ::close(fd);
    err = e;
    if (why) *why = text;
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return refuse(Error::invalid_medium, "not a block device");
  std::uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0)
    return errno == ENOMEDIUM || errno == ENXIO ? refuse(Error::not_ready, "no medium in the drive")
                                                : refuse(Error::read_fault, "its size cannot be read");
  if (size == 0) return refuse(Error::not_ready, "no medium in the drive");
  int sector = 0;
  if (::ioctl(fd, BLKSSZGET, &sector) != 0 || sector != 512)
    return refuse(Error::invalid_medium, "logical sectors are not of 512 bytes");
  int ro = 0;
  // If the flag cannot be read, the device is taken as read-only.
  bool writable = ::ioctl(fd, BLKROGET, &ro) == 0 && ro == 0;
  if (writable) {
    // Opened for writing once, without O_EXCL (a mounted device opens so),
    // to learn whether it may be written at all.
    int probe = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (probe >= 0) ::close(probe);
    else if (errno == EROFS || errno == EACCES || errno == EPERM) writable = false;
  }
  err = Error::ok;
  // st_rdev is the number of the device itself, so different paths to one device share an entry in
  // writing().
  return std::make_unique<BlockDevice>(fd, path.string(), st.st_rdev, size, writable);
}

std::unique_ptr<Device> open_block(const std::filesystem::path& path, Error& err, std::string* why) {
  // Read-only is enough, as begin_writes opens its own descriptor by path.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno == ENOMEDIUM || errno == ENXIO ? Error::not_ready
          : errno == ENOENT                    ? Error::file_not_found
          : errno == EACCES                    ? Error::access_denied
                                               : Error::read_fault;
    if (why) *why = std::strerror(errno);
    return nullptr;
  }
  return adopt_block(fd, path, err, why);
}

// The whole range is checked before copying, so a refused read leaves out untouched.
bool MemoryDevice::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

bool MemoryDevice::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  // Like a disk, not a file: it never grows.
  if (!writable_ || offset > bytes_.size() || in.size() > bytes_.size() - offset) return false;
  std::memcpy(bytes_.data() + offset, in.data(), in.size());
  return true;
}

Stamp stamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  // The date keeps the year in 7 bits counted from 1980, so 0 to 127 reach 2107; only the year is
  // clamped, not the month or day.
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  Stamp s;
  // Seconds are halved to fit 5 bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15, which is 6DAFh.
  s.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  // tm_mon counts from 0, hence the + 1: 31 December 1999 gives 19 << 9 | 12 << 5 | 31, which is
  // 279Fh.
  s.date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return s;
}

// The texts are string literals, so callers must not free them.
const char* error_text(Error e) {
  switch (e) {
    case Error::ok: return "No error";
    case Error::file_not_found: return "File not found";
    case Error::path_not_found: return "Path not found";
    case Error::access_denied: return "Access denied";
    case Error::write_protected: return "Write protect error";
    case Error::not_ready: return "Drive not ready";
    case Error::data_error: return "Data error";
    case Error::invalid_medium: return "Invalid media type";
    case Error::write_fault: return "Write fault";
    case Error::read_fault: return "Read fault";
    case Error::disk_full: return "Insufficient disk space";
    case Error::file_exists: return "File exists";
    case Error::directory_full: return "Cannot make directory entry";
    case Error::invalid_name: return "Invalid path";
  }
  return "Unknown error";
}

} // namespace qx::dos::fat
