// The devices an image lives on: a host file, or bytes in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos/fat/fat.h"

namespace qx::dos::fat {

namespace {

class FileDevice : public Device {
 public:
  FileDevice(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~FileDevice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDevice(const FileDevice&) = delete;
  FileDevice& operator=(const FileDevice&) = delete;

  std::uint64_t size() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool writable() const override { return writable_; }

  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false; // an error, or the file ends before the image does
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (!writable_) return false;
    std::size_t done = 0;
    while (done < in.size()) {
      ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool sync() override { return !writable_ || ::fdatasync(fd_) == 0; }

 private:
  int fd_;
  bool writable_;
};

} // namespace

std::unique_ptr<Device> open_file(const std::filesystem::path& path, bool writable, Error& err) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    err = errno == ENOENT ? Error::file_not_found
          : errno == EACCES || errno == EROFS ? (writable ? Error::write_protected : Error::access_denied)
                                              : Error::read_fault;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    err = Error::invalid_medium;
    return nullptr;
  }
  err = Error::ok;
  return std::make_unique<FileDevice>(fd, writable);
}

std::unique_ptr<Device> adopt_fd(int fd, bool writable) { return std::make_unique<FileDevice>(fd, writable); }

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
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  Stamp s;
  s.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  s.date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return s;
}

const char* error_text(Error e) {
  switch (e) {
    case Error::ok: return "No error";
    case Error::file_not_found: return "File not found";
    case Error::path_not_found: return "Path not found";
    case Error::access_denied: return "Access denied";
    case Error::write_protected: return "Write protect error";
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
