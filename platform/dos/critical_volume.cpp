// DOS's question after a disk error: a drive's volume seen through a handler
// that asks "Abort, Retry, Fail?". Each attempt goes to the medium in the
// drive at that moment, so that a diskette put in before Retry is the one
// read. Abort is thrown only here, after the medium's call has returned:
// nothing below (the FAT engine above all) ever sees an exception.
#include <array>
#include <memory>
#include <utility>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

CriticalHandler& handler() {
  static CriticalHandler h;
  return h;
}

// Accesses under way: one made inside another (a room check inside a
// write, the handler's own calls) only runs, and the outermost asks.
int g_depth = 0;

struct Inside {
  Inside() { ++g_depth; }
  ~Inside() { --g_depth; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

} // namespace

void set_critical_handler(CriticalHandler h) { handler() = std::move(h); }

bool is_critical_error(int drive, int code) {
  switch (code) {
    case kNotReady:
    case kWriteProtected:
    case kDataError:
    case kGeneralFailure:
    case kReadFault:
    case kWriteFault: return true;
    // A hard disk holding no file system is no medium to change.
    case kUnknownMedia: return drive_is_diskette(drive);
    default: return false;
  }
}

int ask_on_error(int drive, bool writing, const std::function<int()>& access) {
  if (g_depth > 0 || !handler()) return access();
  for (;;) {
    int e = kOk;
    {
      Inside in;
      e = access();
    }
    if (!is_critical_error(drive, e)) return e;
    let_go_kept_locks(); // no lock is held while the user is asked
    CriticalError err{drive, e, writing};
    CriticalAnswer a = CriticalAnswer::fail;
    {
      Inside in;
      a = handler()(err);
    }
    if (a == CriticalAnswer::fail) {
      detail::fail(e); // the handler's own calls may have left another
      return e;
    }
    if (a == CriticalAnswer::abort) throw Aborted(err);
  }
}

namespace detail {

bool asks_on_error() { return static_cast<bool>(handler()); }

namespace {

// A file of the drive: its reads and writes ask as well. Retry goes to the
// same open file (a file being written that failed stays failed, and is never
// put in place).
class CriticalFile : public OpenFile {
 public:
  CriticalFile(int drive, std::unique_ptr<OpenFile> inner) : drive_(drive), inner_(std::move(inner)) {}

  int read(std::span<char> buffer, std::size_t& got) override {
    return ask_on_error(drive_, false, [&] { return inner_->read(buffer, got); });
  }
  int write(std::span<const char> data) override {
    return ask_on_error(drive_, true, [&] { return inner_->write(data); });
  }
  int copy_from(OpenFile& from) override {
    return ask_on_error(drive_, true, [&] { return inner_->copy_from(from); });
  }
  std::uint64_t size() const override { return inner_->size(); }
  std::uint64_t remaining() const override { return inner_->remaining(); }
  int set_mtime(std::int64_t seconds) override {
    return ask_on_error(drive_, true, [&] { return inner_->set_mtime(seconds); });
  }
  int commit() override {
    return ask_on_error(drive_, true, [&] { return inner_->commit(); });
  }
  int host_fd() const override { return inner_->host_fd(); }
  std::int64_t unread_size() const override { return inner_->unread_size(); }
  void fail_writes(int code) override { inner_->fail_writes(code); }

 private:
  int drive_;
  std::unique_ptr<OpenFile> inner_;
};

class CriticalVolume : public VolumeOver {
 public:
  explicit CriticalVolume(int drive) : drive_(drive) {}

  // Probes (what the medium is) go to it as they are, never a question; the
  // uses of the medium below ask.
  // Uses of the medium: these ask.
  int ready_to_use(bool writing) override {
    return ask(writing, [&](Volume& v) { return v.ready_to_use(writing); });
  }
  int search(const DosPath& dir, std::unique_ptr<DirCursor>& out) override {
    return ask(false, [&](Volume& v) { return v.search(dir, out); });
  }
  int list(const DosPath& dir, std::vector<DirEntry>& out) override {
    return ask(false, [&](Volume& v) { return v.list(dir, out); });
  }
  int stat(const DosPath& path, DirEntry& out) override {
    return ask(false, [&](Volume& v) { return v.stat(path, out); });
  }
  int id(const DosPath& path, FileId& out) override {
    return ask(false, [&](Volume& v) { return v.id(path, out); });
  }
  int check_dir(const DosPath& dir) override {
    return ask(false, [&](Volume& v) { return v.check_dir(dir); });
  }
  int open(const DosPath& path, std::unique_ptr<OpenFile>& out) override {
    return wrapped(ask(false, [&](Volume& v) { return v.open(path, out); }), out);
  }
  int create(const DosPath& path, std::unique_ptr<OpenFile>& out) override {
    return wrapped(ask(true, [&](Volume& v) { return v.create(path, out); }), out);
  }
  int remove(const DosPath& path) override {
    return ask(true, [&](Volume& v) { return v.remove(path); });
  }
  int rename(const DosPath& from, const DosPath& to) override {
    return ask(true, [&](Volume& v) { return v.rename(from, to); });
  }
  int make_dir(const DosPath& path) override {
    return ask(true, [&](Volume& v) { return v.make_dir(path); });
  }
  int remove_dir(const DosPath& path) override {
    return ask(true, [&](Volume& v) { return v.remove_dir(path); });
  }
  int set_attributes(const DosPath& path, unsigned attr) override {
    return ask(true, [&](Volume& v) { return v.set_attributes(path, attr); });
  }
  int free_space(DiskFree& out) override {
    return ask(false, [&](Volume& v) { return v.free_space(out); });
  }
  int usage(DiskUsage& out) override {
    return ask(false, [&](Volume& v) { return v.usage(out); });
  }
  int label(std::string& out) override {
    return ask(false, [&](Volume& v) { return v.label(out); });
  }
  int set_label(std::string_view label) override {
    return ask(true, [&](Volume& v) { return v.set_label(label); });
  }
  int check(DiskCheck& out) override {
    return ask(false, [&](Volume& v) { return v.check(out); });
  }
  int repair(const DiskCheck& found, bool convert_lost, DiskRepair& out) override {
    return ask(true, [&](Volume& v) { return v.repair(found, convert_lost, out); });
  }
  int geometry(SectorGeometry& out) override {
    return ask(false, [&](Volume& v) { return v.geometry(out); });
  }
  int read_sectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    return ask(false, [&](Volume& v) { return v.read_sectors(first, out); });
  }
  int write_sectors(std::uint64_t first, std::span<const std::uint8_t> in) override {
    return ask(true, [&](Volume& v) { return v.write_sectors(first, in); });
  }

 protected:
  std::shared_ptr<Volume> target() override { return medium_volume(drive_); }

 private:
  // The medium in the drive now, held while its call runs: a diskette
  // changed meanwhile (the change key at the question) forgets it.
  template <class Call>
  int on_medium(Call&& call) {
    std::shared_ptr<Volume> v = medium_volume(drive_);
    return v ? call(*v) : kInvalidDrive;
  }
  template <class Call>
  int ask(bool writing, Call&& call) {
    return ask_on_error(drive_, writing, [&] { return on_medium(call); });
  }
  int wrapped(int e, std::unique_ptr<OpenFile>& out) {
    if (e == kOk && out) out = std::make_unique<CriticalFile>(drive_, std::move(out));
    return e;
  }

  int drive_;
};

} // namespace

Volume* critical_volume(int drive) {
  static std::array<std::unique_ptr<CriticalVolume>, 26> volumes;
  if (drive < 1 || drive > 26) return nullptr;
  auto& v = volumes[static_cast<std::size_t>(drive - 1)];
  if (!v) v = std::make_unique<CriticalVolume>(drive);
  return v.get();
}

} // namespace detail

} // namespace qx::dos
