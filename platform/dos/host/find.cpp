// The entries of a host directory: searched through its listing, each entry
// looked at only when its name matches; status and attributes of one entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

bool entry_of(const HostDir& dir, const Entry& e, DirEntry& out) {
  struct stat st;
  return entry_status(dir, e, out, st);
}

DirEntry dot_entry(const char* name, std::int64_t mtime) {
  DirEntry e;
  e.name = name;
  e.attr = kAttrDirectory;
  e.mtime = mtime;
  return e;
}

} // namespace

// An entry looked at through its directory's handle; a link is followed only
// while it stays inside the drive.
bool entry_status(const HostDir& dir, const Entry& e, DirEntry& out, struct stat& st) {
  if (!stat_entry(dir, e.host, st)) return false;
  out.name = e.dos;
  if (spelled_as(e.dos, e.host)) out.long_name.clear();
  else out.long_name = e.host;
  out.attr = attributes_of(st, e.hidden);
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime = st.st_mtim.tv_sec;
  return true;
}

namespace {

// The entries of a host directory through its listing, each looked at only
// when its name matches.
class HostCursor : public DirCursor {
 public:
  HostCursor(HostDir dir, std::shared_ptr<Listing> list, bool sub)
      : dir_(std::move(dir)), list_(std::move(list)), dots_(sub ? 2 : 0) {}
  bool next(std::string_view pattern, DirEntry& out) override {
    while (dots_ > 0) {
      const char* name = dots_ == 2 ? "." : "..";
      --dots_;
      if (pattern.empty() || name_matches(pattern, name)) {
        out = dot_entry(name, dir_.st.st_mtim.tv_sec);
        return true;
      }
    }
    while (list_ && next_ < list_->entries.size()) {
      const Entry& e = list_->entries[next_++];
      if (!pattern.empty() && !name_matches(pattern, e.dos)) continue;
      if (entry_of(dir_, e, out)) return true; // else vanished since the listing
    }
    return false;
  }

 private:
  HostDir dir_;     // held open while the search lasts
  std::shared_ptr<Listing> list_;
  int dots_ = 0;
  std::size_t next_ = 0;
};

} // namespace

int HostVolume::search(const DosPath& p, std::unique_ptr<DirCursor>& out) {
  HostDir dir;
  if (int e = resolve_dir(p, dir)) return e == kFileNotFound ? kPathNotFound : e;
  auto list = listing(dir);
  if (!list) return fail(kPathNotFound);
  out = std::make_unique<HostCursor>(std::move(dir), std::move(list), !p.parts.empty());
  return kOk;
}

int HostVolume::list(const DosPath& p, std::vector<DirEntry>& out) {
  HostDir hd;
  if (int e = resolve_dir(p, hd)) return e;
  auto list = listing(hd);
  if (!list) return fail(kPathNotFound);
  out.reserve(list->entries.size() + 2);
  if (!p.parts.empty()) {
    std::int64_t t = hd.st.st_mtim.tv_sec;
    out.push_back(dot_entry(".", t));
    out.push_back(dot_entry("..", t));
  }
  for (const Entry& e : list->entries) {
    DirEntry de;
    if (entry_of(hd, e, de)) out.push_back(std::move(de));
  }
  return kOk;
}

int HostVolume::stat(const DosPath& p, DirEntry& out) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists) return fail(kFileNotFound);
  const struct stat& st = r.st;
  out.name = p.parts.empty() ? std::string{} : p.parts.back();
  out.long_name = p.parts.empty() || spelled_as(out.name, r.name) ? std::string{} : r.name;
  out.attr = attributes_of(st, !r.name.empty() && r.name[0] == '.');
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime = st.st_mtim.tv_sec;
  return kOk;
}

int HostVolume::find_named(const DosPath& dir, std::string_view name, DirEntry& out) {
  // A host entry is known by its host name: looked at by that name, then its
  // DOS name taken from the listing.
  if (!usable_host_name(name)) return kFileNotFound;
  HostDir hd;
  if (int e = resolve_dir(dir, hd)) return e;
  struct stat st;
  if (!stat_entry(hd, std::string(name), st)) return kFileNotFound;
  auto l = listing(hd);
  if (!l) return kFileNotFound;
  for (const Entry& e : l->entries)
    if (e.host == name) return entry_status(hd, e, out, st) ? kOk : kFileNotFound;
  return kFileNotFound;
}

int HostVolume::id(const DosPath& p, FileId& out) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists) return fail(kFileNotFound);
  out.dev = static_cast<std::uint64_t>(r.st.st_dev);
  out.ino = static_cast<std::uint64_t>(r.st.st_ino);
  return kOk;
}

int HostVolume::set_attributes(const DosPath& p, unsigned attr) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists) return fail(kFileNotFound);
  if (p.parts.empty()) return fail(kAccessDenied);
  // Read-only is the owner's write permission; the entry's own handle is
  // changed, never what a name swapped meanwhile leads to.
  Fd fd(open_entry(r.parent, r.name, O_PATH));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return fail(kFileNotFound);
  mode_t mode = st.st_mode & 07777;
  mode_t want = (attr & kAttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (want == mode) return kOk;
  std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(self.c_str(), want) != 0) return fail(kAccessDenied);
  note_touched(r.parent);
  return kOk;
}

} // namespace qx::dos::detail
