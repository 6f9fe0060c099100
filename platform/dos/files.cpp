// Files: the handles DOS gives out, over the open files of the volumes and
// the devices; the private names a file is written aside under.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

bool (*g_break_check)() = nullptr;
detail::Console g_console;

// Whether a created file put in place counts as one of a run's files.
bool g_count_files = true;
// The created file a copy is going into, and its size when the copy began:
// what it has grown by is the part of the copy not counted yet.
const detail::OpenFile* g_copying = nullptr;
std::uint64_t g_copy_base = 0;

} // namespace

namespace detail {

// A run's figures, made again when their time is due.
void figures_tick() {
  if (!con::progress_due()) return;
  std::uint64_t in_flight = 0;
  if (g_copying) {
    std::uint64_t now = g_copying->size();
    in_flight = now > g_copy_base ? now - g_copy_base : 0;
  }
  con::progress_show(in_flight);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool break_requested() {
  // Asked between the chunks of every long copy: the clock of the figures too.
  figures_tick();
  age_kept_locks();
  return g_break_check && g_break_check();
}

const Console& console() { return g_console; }

int OpenFile::copy_through(OpenFile& from, std::uint64_t left) {
  // A host file not read yet is copied as it was opened: its end is known,
  // and no read is made to find it (a file that grows meanwhile is copied as it was).
  // (An empty one is read: a host file system may size a file it fills as it is read 0.)
  std::int64_t bound = from.unread_size() > 0 ? from.unread_size() : -1;
  // As large as the file, up to 1 MB; never zeroed, as it is written before it is read.
  std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 4096, 1u << 20));
  std::unique_ptr<char[]> storage(new char[n]);
  std::span<char> buffer(storage.get(), n);
  for (;;) {
    if (break_requested()) {
      fail_writes(kWriteFault); // a part of a file is never put in place
      return kOk;
    }
    if (bound == 0) return kOk;
    std::span<char> want = bound > 0 && static_cast<std::uint64_t>(bound) < n
                               ? buffer.first(static_cast<std::size_t>(bound))
                               : buffer;
    std::size_t got = 0;
    if (int e = from.read(want, got)) {
      fail_writes(e);
      return fail(e);
    }
    if (got == 0) return kOk;
    if (bound > 0) bound -= static_cast<std::int64_t>(std::min<std::size_t>(got, static_cast<std::size_t>(bound)));
    if (int e = write(buffer.first(got))) return e;
  }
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
  g_console.write = write;
  g_console.read_key = read_key;
}

File::File() = default;
File::File(std::unique_ptr<detail::OpenFile> impl, bool counted) : impl_(std::move(impl)), counted_(counted) {}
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
  int e = impl_->write(data);
  if (counted_ && e == kOk) {
    con::progress_wrote(data.size());
    detail::figures_tick();
  }
  return e;
}

int File::copy_from(File& from) {
  if (!impl_ || !from.impl_) return detail::fail(kInvalidHandle);
  if (!counted_) return impl_->copy_from(*from.impl_);
  const std::uint64_t before = impl_->size();
  g_copying = impl_.get();
  g_copy_base = before;
  int e = impl_->copy_from(*from.impl_);
  g_copying = nullptr;
  const std::uint64_t after = impl_->size();
  if (after > before) con::progress_wrote(after - before);
  detail::figures_tick();
  return e;
}

std::uint64_t File::size() const { return impl_ ? impl_->size() : 0; }

int File::set_mtime(std::int64_t seconds) {
  if (!impl_) return detail::fail(kInvalidHandle);
  return impl_->set_mtime(seconds);
}

int File::commit() {
  if (!impl_) return detail::fail(kInvalidHandle);
  const std::uint64_t size = counted_ ? impl_->size() : 0;
  int e = impl_->commit();
  impl_.reset();
  if (e) return detail::fail(e);
  if (counted_) {
    // Bytes always; as a file only when the command's files are its own.
    if (g_count_files) con::progress_file_done(size);
    detail::figures_tick();
  }
  return kOk;
}

void count_created_files(bool on) { g_count_files = on; }

void detail::file_copied(std::uint64_t size) {
  con::progress_wrote(size);
  if (g_count_files) con::progress_file_done(size);
  figures_tick();
}

void file_stored(std::uint64_t size) {
  con::progress_file_done(size);
  detail::figures_tick();
}

int File::close() {
  impl_.reset(); // given up: a created file leaves the medium as it was
  return kOk;
}


namespace detail {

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
  out = File(detail::device_file(fd, con));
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

int create_file(std::string_view path, File& out) { return create_file(path, out, {}); }

namespace {

// known_free: the caller made the directory and knows the name is not taken.
int create_at(std::string_view path, File& out, std::string_view long_name, bool known_free) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  p.long_name = long_name;
  p.known_free = known_free;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  if (std::string dev = device_of(p.parts.back()); !dev.empty()) return open_device_at(p, dev, true, out);
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  std::unique_ptr<detail::OpenFile> f;
  if (int e = v->create(p, f)) return detail::fail(e);
  out = File(std::move(f), true);
  return kOk;
}

} // namespace

int create_file(std::string_view path, File& out, std::string_view long_name) {
  return create_at(path, out, long_name, false);
}

int open_listed(std::string_view path, const DirEntry& listed, File& out) {
  out.close();
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (p.parts.empty()) return detail::fail(kAccessDenied);
  if (std::string dev = device_of(p.parts.back()); !dev.empty()) return open_device_at(p, dev, false, out);
  // Only an entry of that very name: anything else is looked up as ever.
  if (p.parts.back() == listed.name) {
    p.listed = true;
    p.long_name = listed.long_name;
  }
  detail::Volume* v = volume_for(p);
  if (!v) return kInvalidDrive;
  std::unique_ptr<detail::OpenFile> f;
  if (int e = v->open(p, f)) return detail::fail(e);
  out = File(std::move(f));
  return kOk;
}

int create_new_file(std::string_view path, File& out, std::string_view long_name) {
  return create_at(path, out, long_name, true);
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
