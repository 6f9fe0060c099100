// The shared video device: creating, mapping and letting go of it.
//
// The device is a memory file without a name: the kernel frees it when the
// last program holding it ends, however they end, so a killed session leaves
// nothing behind. It reaches the children as an inherited descriptor whose
// number QX_VIDEO gives.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/video/device.h"
#include "platform/video/font.h"
#include "platform/video/vga.h"

namespace qx::video {

namespace detail {

static_assert(std::is_standard_layout_v<Device> && std::is_trivially_copyable_v<Device>,
              "the device is shared as raw memory");

namespace {

constexpr const char* kEnv = "QX_VIDEO";

struct Mapping {
  Device* device = nullptr;
  int fd = -1;
  pid_t creator = 0; // the process that made the device (and names it in QX_VIDEO)
};

Mapping& mapping() {
  static Mapping m;
  return m;
}

Device& local_device() {
  static Device d; // zero-filled, like a new file
  static bool ready = false;
  if (!ready) {
    init_device(d);
    ready = true;
  }
  return d;
}

} // namespace

// Zeroes part of the device. Whole pages of the shared file are given back
// instead (a punched hole reads as zeros): a page never drawn on then costs
// nothing, and a new device is not written through page by page.
void clear_bytes(Device& d, void* at, std::size_t n) {
  Mapping& m = mapping();
  auto* base = reinterpret_cast<unsigned char*>(&d);
  auto* p = static_cast<unsigned char*>(at);
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (&d == m.device && m.fd >= 0 && page > 0 && p >= base && p + n <= base + sizeof(Device)) {
    const std::size_t off = static_cast<std::size_t>(p - base);
    const std::size_t first = (off + page - 1) / page * page, last = (off + n) / page * page;
    if (last >= first + 4 * page &&
        ::fallocate(m.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(first),
                    static_cast<off_t>(last - first)) == 0) {
      std::memset(p, 0, first - off);
      std::memset(base + last, 0, off + n - last);
      return;
    }
  }
  std::memset(at, 0, n);
}

namespace {

void complain(const std::string& what) { std::fprintf(stderr, "qx: video device: %s\n", what.c_str()); }

// The descriptor QX_VIDEO names, or -1 when it names none: a plain decimal
// number above the standard handles.
int named_fd() {
  const char* v = std::getenv(kEnv);
  if (v == nullptr || *v == '\0') return -1;
  const char* end = v + std::strlen(v);
  int fd = -1;
  auto [at, ec] = std::from_chars(v, end, fd);
  if (ec != std::errc() || at != end || fd <= STDERR_FILENO) return -1;
  return fd;
}

// Whether fd is a device of this build that a session handed down: open for
// reading and writing, a regular file without a name (a memory file: nobody
// else can reach it by a path), of the device's size, with its mark and
// size at the start. Anything else (a stale number that is now some other
// file, a forged one) is not touched.
bool is_device(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 ||
      static_cast<std::size_t>(st.st_size) != sizeof(Device))
    return false;
  std::uint32_t head[2] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  return head[0] == kMagic && head[1] == sizeof(Device);
}

Device* map_fd(int fd) {
  void* p = ::mmap(nullptr, sizeof(Device), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Device*>(p);
}

// Maps the device that QX_VIDEO names; false when it names none of ours.
bool map_existing() {
  int fd = named_fd();
  if (fd < 0 || !is_device(fd)) return false;
  Device* d = map_fd(fd);
  if (d == nullptr) return false;
  // Handed on only to the programs this one starts, not to whatever else
  // a library might run.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Mapping& m = mapping();
  m.device = d;
  m.fd = fd;
  m.creator = 0;
  return true;
}

// A memory file without a name. Where memfd_create is refused (a sandbox),
// an unnamed file in a directory of memory; both are gone with their last
// holder.
int unnamed_file() {
  int fd = ::memfd_create("qx-video", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0) return fd;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  for (const char* dir : {xdg, "/dev/shm"}) {
    if (dir == nullptr || *dir == '\0') continue;
    fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  return -1;
}

bool create() {
  int fd = unnamed_file();
  if (fd < 0) {
    complain(std::string("cannot create: ") + std::strerror(errno));
    return false;
  }
  // Never one of the standard handles, which a child's redirection replaces.
  if (fd <= STDERR_FILENO) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (moved < 0) {
      complain(std::string("cannot create: ") + std::strerror(errno));
      return false;
    }
    fd = moved;
  }
  if (::ftruncate(fd, static_cast<off_t>(sizeof(Device))) != 0) {
    complain(std::string("cannot size: ") + std::strerror(errno));
    ::close(fd);
    return false;
  }
  // Its size is fixed for good: a program that shrank it would leave every
  // other one of the session faulting on its mapping. (A fallback file takes
  // no seals; nothing else can reach it anyway.)
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  Device* d = map_fd(fd);
  if (d == nullptr) {
    complain(std::string("cannot map: ") + std::strerror(errno));
    ::close(fd);
    return false;
  }
  Mapping& m = mapping();
  m.device = d;
  m.fd = fd;
  m.creator = ::getpid();
  init_device(*d);
  ::setenv(kEnv, std::to_string(fd).c_str(), 1);
  return true;
}

void let_go() {
  Mapping& m = mapping();
  if (m.device == nullptr) return;
  ::munmap(m.device, sizeof(Device));
  m.device = nullptr;
  // The creator ends the session's device. Any other program (a forked child
  // of the creator among them) keeps the descriptor it was handed: it is the
  // session's, for its own children and for attaching again.
  if (m.creator != 0 && m.creator == ::getpid()) {
    if (named_fd() == m.fd) ::unsetenv(kEnv);
    ::close(m.fd);
  }
  m.fd = -1;
  m.creator = 0;
}

struct LetGoAtExit {
  ~LetGoAtExit() { let_go(); }
};

} // namespace

Device& dev() {
  Mapping& m = mapping();
  return m.device != nullptr ? *m.device : local_device();
}

} // namespace detail

bool attach() {
  using namespace detail;
  // The mapping's state is made first so that it outlives the exit handler.
  Mapping& m = mapping();
  static LetGoAtExit let_go_at_exit;
  if (m.device != nullptr) return true;
  std::string why;
  // A session's device holds the glyphs its maker read: mapping it reads no
  // font file.
  if (map_existing()) {
    if (font(&why) != nullptr) return true;
    complain("no console font can be read: " + why);
    let_go();
    return false;
  }
  if (font(&why) == nullptr) {
    complain("no console font can be read: " + why);
    return false;
  }
  // No device handed down (outside a session, or a stale or forged number):
  // this program starts a session of its own.
  if (!create()) return false;
  share_font(*m.device);
  return true;
}

bool attached() { return detail::mapping().device != nullptr; }

void detach() { detail::let_go(); }

std::string device_path() {
  const detail::Mapping& m = detail::mapping();
  if (m.device == nullptr) return {};
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m.fd);
}

int device_descriptor() {
  using namespace detail;
  const Mapping& m = mapping();
  if (m.device != nullptr) return m.fd;
  // A program of the session that has not attached still passes it on.
  int fd = named_fd();
  return fd >= 0 && is_device(fd) ? fd : -1;
}

} // namespace qx::video
