// The shared video device: creating, mapping and letting go of it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
  std::string path;
  pid_t creator = 0; // the process that made the file (and removes it)
};

// The same, kept where a signal handler may read it.
char g_signal_path[512];
volatile pid_t g_signal_creator = 0;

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

void complain(const std::string& what) { std::fprintf(stderr, "qx: video device: %s\n", what.c_str()); }

std::string runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  for (const char* dir : {xdg, "/dev/shm", "/tmp"}) {
    if (dir == nullptr || *dir == '\0') continue;
    struct stat st {};
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK | X_OK) == 0) return dir;
  }
  return "/tmp";
}

Device* map_fd(int fd) {
  void* p = ::mmap(nullptr, sizeof(Device), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Device*>(p);
}

// Maps the device that QX_VIDEO names. 1: mapped; 0: the file is gone (the
// session that named it has ended); -1: it is there but unusable.
int map_existing(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    complain(path + ": " + std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != sizeof(Device)) {
    ::close(fd);
    complain(path + ": not a video device of this build (size differs)");
    return -1;
  }
  Device* d = map_fd(fd);
  ::close(fd);
  if (d == nullptr) {
    complain(path + ": cannot map: " + std::strerror(errno));
    return -1;
  }
  if (d->magic != kMagic || d->size != sizeof(Device)) {
    ::munmap(d, sizeof(Device));
    complain(path + ": not a video device of this build");
    return -1;
  }
  Mapping& m = mapping();
  m.device = d;
  m.path = path;
  m.creator = 0;
  return 1;
}

bool create() {
  std::string path = runtime_dir() + "/qx-video-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    complain(path + ": cannot create: " + std::strerror(errno));
    return false;
  }
  if (::ftruncate(fd, static_cast<off_t>(sizeof(Device))) != 0) {
    complain(path + ": cannot size: " + std::strerror(errno));
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  Device* d = map_fd(fd);
  ::close(fd);
  if (d == nullptr) {
    complain(path + ": cannot map: " + std::strerror(errno));
    ::unlink(path.c_str());
    return false;
  }
  init_device(*d);
  Mapping& m = mapping();
  m.device = d;
  m.path = path;
  m.creator = ::getpid();
  if (path.size() < sizeof g_signal_path) {
    std::memcpy(g_signal_path, path.c_str(), path.size() + 1);
    g_signal_creator = m.creator;
  }
  ::setenv(kEnv, path.c_str(), 1);
  return true;
}

void let_go() {
  Mapping& m = mapping();
  if (m.device == nullptr) return;
  ::munmap(m.device, sizeof(Device));
  m.device = nullptr;
  // Only the creator removes the file: a forked child shares its mapping but
  // not its ownership.
  if (m.creator != 0 && m.creator == ::getpid()) {
    ::unlink(m.path.c_str());
    const char* env = std::getenv(kEnv);
    if (env != nullptr && m.path == env) ::unsetenv(kEnv);
  }
  m.creator = 0;
  m.path.clear();
  g_signal_creator = 0;
}

struct RemoveAtExit {
  ~RemoveAtExit() { let_go(); }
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
  static RemoveAtExit remove_at_exit;
  if (m.device != nullptr) return true;
  std::string why;
  if (font(&why) == nullptr) {
    complain("no console font can be read: " + why);
    return false;
  }
  const char* env = std::getenv(kEnv);
  if (env != nullptr && *env != '\0') {
    int r = map_existing(env);
    if (r != 0) return r > 0;
  }
  return create();
}

bool attached() { return detail::mapping().device != nullptr; }

void detach() { detail::let_go(); }

std::string device_path() { return detail::mapping().path; }

void remove_device_file() {
  using namespace detail;
  if (g_signal_creator != 0 && g_signal_creator == ::getpid()) ::unlink(g_signal_path);
}

} // namespace qx::video
