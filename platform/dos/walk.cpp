// One walk of a directory tree for every command and search, so that what a
// total counts is what a copy takes: each directory once, by host identity.
//
// The walk works through the handles of the directories it holds: each
// directory is listed through its own handle and each sub-directory opened
// through its parent's, never resolved from the drive's root again.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

std::string join(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir.back() != '\\') out += '\\';
  out += name;
  return out;
}

bool is_root(const std::string& path) { return path.size() == 3; }

// The key of the known directory above a DOS directory path: "" for one of the root.
std::string parent_key(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  return cut <= 2 ? std::string{} : path.substr(0, cut);
}

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A sub-directory met in a listing.
struct Child {
  std::string dos, host;
  std::uint8_t attr = 0;
  FileId id;
  std::string long_name;
};

// A directory to visit, and the way to it: its parent's handle and its host
// name there, or (none held) its DOS path.
struct Pending {
  WalkDir w;
  detail::HostDir parent;
  std::string host;
  bool last_held = false; // the last of the queue to hold parent's handle
};

// Opens a directory by its DOS path, checked from the root, and holds it.
int open_by_path(const std::string& path, detail::HostDir& dir, std::shared_ptr<const void>& held) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  if (!p.parts.empty()) {
    // In a held directory, by its DOS name through the parent's handle (a
    // lower-case name or an alias takes the way below).
    detail::DosPath up = p;
    up.parts.pop_back();
    detail::HostDir parent;
    bool via_link = false;
    const std::string host = detail::host_spelling(p.parts.back());
    if (detail::held_dir(up, parent) && detail::open_child(parent, host, dir, via_link) == 0) {
      const std::string key = detail::to_text(p);
      held = detail::pin_dir(key, parent_key(key), host, via_link, dir);
      return kOk;
    }
  }
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists || !r.is_dir) return detail::fail(kPathNotFound);
  if (p.parts.empty()) {
    dir = std::move(r.parent);
    return kOk;
  }
  bool via_link = false;
  if (detail::open_child(r.parent, r.name, dir, via_link) != 0) return detail::fail(kPathNotFound);
  held = detail::pin_dir(detail::to_text(p), parent_key(detail::to_text(p)), r.name, via_link, dir);
  return kOk;
}

// Whether a drive's medium lets a walk hold its directories; one that does
// not has them listed by their DOS paths.
bool holds_dirs(int drive) {
  detail::Volume* v = detail::volume_of(drive);
  return v && v->caps().holds_dirs;
}

class Walker {
 public:
  Walker(const WalkOptions& o, const std::function<bool(WalkDir&)>& v, bool host)
      : opt_(o), visit_(v), host_(host) {}

  // Opens p's directory, which must be the one claimed at its parent's visit.
  int open(Pending& p, detail::HostDir& dir, bool& fresh) {
    fresh = false;
    if (!host_) return kOk; // listed by its path
    if (p.parent.handle) {
      bool via_link = false;
      if (detail::open_child(p.parent, p.host, dir, via_link) != 0) return kPathNotFound;
      if (id_of(dir.st) != p.w.id) return kPathNotFound; // another directory since the listing
      // A walk for directories alone gives names, not a place to work in:
      // nothing is held for its visitor.
      if (!opt_.dirs_only) p.w.held = detail::pin_dir(p.w.path, parent_key(p.w.path), p.host, via_link, dir);
      fresh = true;
      return kOk;
    }
    if (int e = open_by_path(p.w.path, dir, p.w.held)) return e;
    if (id_of(dir.st) != p.w.id) {
      p.w.held.reset();
      return kPathNotFound;
    }
    return kOk;
  }

  // The entries of a directory as list_directory gives them, and its sub-directories.
  int list(const detail::HostDir& dir, bool fresh, WalkDir& d, std::vector<Child>& subs) {
    if (!host_) {
      if (int e = list_directory(d.path, d.entries)) return e;
      for (std::size_t i = 0; i < d.entries.size(); ++i) {
        const DirEntry& e = d.entries[i];
        if (!(e.attr & kAttrDirectory) || !enters(e.attr)) continue;
        // A sub-directory's own "." and ".." are its first two entries.
        if (e.name == "." || e.name == "..") {
          if (is_root(d.path) || i != (e.name == "." ? 0u : 1u)) d.damaged.push_back(e.name);
          continue;
        }
        FileId id;
        int found = valid_name(e.name) ? file_id(join(d.path, e.name), id) : kInvalidPath;
        if (found == kNotReady) continue; // the diskette went: its next listing says so
        // An entry its own name does not find again is one no path reaches.
        if (found != kOk) {
          d.damaged.push_back(e.name);
          continue;
        }
        subs.push_back({e.name, e.name, e.attr, id, e.long_name});
      }
      // The places of "." and ".." were judged among all the entries.
      if (opt_.dirs_only)
        std::erase_if(d.entries, [](const DirEntry& e) { return !(e.attr & kAttrDirectory); });
      return kOk;
    }
    std::shared_ptr<detail::Listing> l;
    std::vector<detail::Entry> dirs_alone;
    if (opt_.dirs_only) {
      // The listing's entry types say which are directories: only theirs are named.
      struct stat st = dir.st;
      if (!fresh && ::fstat(dir.fd(), &st) != 0) return kPathNotFound;
      if (detail::subdirectories(dir, st, fresh, dirs_alone) != 0) return kPathNotFound;
    } else {
      l = fresh ? detail::listing(dir, dir.st, true) : detail::listing(dir);
      if (!l) return kPathNotFound;
    }
    const std::vector<detail::Entry>& listed = l ? l->entries : dirs_alone;
    d.entries.reserve(listed.size() + 2);
    subs.reserve(static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), [](const detail::Entry& e) { return e.is_dir; })));
    if (!is_root(d.path)) {
      DirEntry dot;
      dot.name = ".";
      dot.attr = kAttrDirectory;
      dot.mtime = dir.st.st_mtim.tv_sec;
      d.entries.push_back(dot);
      dot.name = "..";
      d.entries.push_back(std::move(dot));
    }
    for (const detail::Entry& e : listed) {
      if (opt_.dirs_only && !e.is_dir) continue; // the listing's entry type says so
      // Made in its place (the room is reserved), taken back if it vanished.
      DirEntry& de = d.entries.emplace_back();
      struct stat st;
      if (!detail::entry_status(dir, e, de, st)) {
        d.entries.pop_back();
        continue;
      }
      if (de.attr & kAttrDirectory) subs.push_back({e.dos, e.host, de.attr, id_of(st), de.long_name});
    }
    return kOk;
  }

  // Opens and lists p, claims its sub-directories and visits it; then the
  // children the visitor left in subdirs, in order. false once the visitor
  // stopped. dir holds the directory while its children are taken.
  bool take(Pending& p, detail::HostDir& dir, std::vector<Pending>& children, bool hold_for_children) {
    WalkDir& d = p.w;
    bool fresh = false;
    std::vector<Child> subs;
    d.error = dir.handle ? kOk : open(p, dir, fresh);
    if (d.error == kOk) d.error = list(dir, fresh, d, subs);
    if (d.error != kOk && d.depth == 0) {
      top_error = d.error; // the caller's error, and no visit
      return false;
    }
    // Each claimed child with its path, made once.
    std::vector<std::pair<const Child*, std::string>> claims;
    claims.reserve(subs.size());
    for (const Child& c : subs) {
      if (!enters(c.attr)) continue;
      if (claimed_.count(c.id)) {
        // On a host a link may lead to a directory twice; on an image only damage does.
        if (!host_) d.damaged.push_back(c.dos);
        continue;
      }
      std::string child = join(d.path, c.dos);
      if (child.size() > kMaxDirPath) {
        deep_.emplace_back(c.id, std::move(child));
        continue;
      }
      // Claimed now, before any child is entered, so that which of them the
      // walk enters is known at the visit (TREE draws the last one apart).
      claimed_.insert(c.id);
      if (d.subdirs.empty()) d.subdirs.reserve(subs.size());
      d.subdirs.push_back(c.dos);
      claims.emplace_back(&c, std::move(child));
    }
    if (!visit_(d)) return false;
    children.reserve(d.subdirs.size());
    for (std::size_t i = 0; i < d.subdirs.size(); ++i) {
      auto c = std::find_if(claims.begin(), claims.end(), [&](const auto& x) { return x.first->dos == d.subdirs[i]; });
      if (c == claims.end()) continue; // not one the walk offered
      const Child& sub = *c->first;
      Pending w;
      // A name the visitor gave twice has its path made again.
      w.w.path = c->second.empty() ? join(d.path, d.subdirs[i]) : std::move(c->second);
      c->second.clear();
      w.w.depth = d.depth + 1;
      w.w.id = sub.id;
      w.w.last = i + 1 == d.subdirs.size();
      w.w.long_name = sub.long_name;
      w.w.attr = sub.attr;
      if (hold_for_children && d.error == kOk) {
        w.parent = dir;
        w.host = sub.host;
      }
      children.push_back(std::move(w));
    }
    return true;
  }

  bool depth_first(Pending& p, detail::HostDir dir = {}) {
    std::vector<Pending> children;
    if (!take(p, dir, children, true)) return false;
    p.w.entries = {};
    for (Pending& c : children)
      if (!depth_first(c)) return false;
    return true;
  }

  void by_level(Pending& top, detail::HostDir dir) {
    std::deque<Pending> queue;
    queue.push_back(std::move(top));
    std::size_t held = 0; // parents whose handles the queue holds
    while (!queue.empty()) {
      Pending d = std::move(queue.front());
      queue.pop_front();
      std::vector<Pending> children;
      // A wide level would hold a handle for every parent in the queue:
      // past a bound of parents held its directories are found by their paths.
      if (!take(d, dir, children, held < kQueueHeld)) return;
      if (d.last_held) --held;
      dir = {}; // the start's, opened already; the others open their own
      if (!children.empty() && children.back().parent.handle) {
        children.back().last_held = true;
        ++held;
      }
      for (Pending& c : children) queue.push_back(std::move(c));
    }
  }

  void claim(const FileId& id) { claimed_.insert(id); }
  int top_error = kOk;

  // The directories left out for their length and reached by no other path.
  void unreached(std::vector<std::string>& out) {
    for (auto& [id, path] : deep_)
      if (claimed_.insert(id).second) out.push_back(std::move(path));
  }

 private:
  static constexpr std::size_t kQueueHeld = 256;

  bool enters(std::uint8_t attr) const { return opt_.hidden || !(attr & (kAttrHidden | kAttrSystem)); }

  const WalkOptions& opt_;
  const std::function<bool(WalkDir&)>& visit_;
  const bool host_;
  struct IdHash {
    std::size_t operator()(const FileId& id) const noexcept { return std::hash<std::uint64_t>()(id.ino * 1000003u ^ id.dev); }
  };
  std::unordered_set<FileId, IdHash> claimed_;
  std::vector<std::pair<FileId, std::string>> deep_;
};

} // namespace

int walk_tree(std::string_view start, const WalkOptions& options, const std::function<bool(WalkDir&)>& visit,
              std::vector<std::string>* too_deep) {
  detail::reread_open_limit();
  Pending top;
  if (int e = full_path(start, top.w.path)) return e;
  if (top.w.path.size() > kMaxDirPath) return detail::fail(kInvalidPath);
  const bool host = holds_dirs(top.w.path[0] - 'A' + 1);
  detail::HostDir dir;
  int e = host ? open_by_path(top.w.path, dir, top.w.held) : file_id(top.w.path, top.w.id);
  if (e) return e == kFileNotFound ? detail::fail(kPathNotFound) : e;
  if (host) top.w.id = id_of(dir.st);
  Walker w(options, visit, host);
  w.claim(top.w.id);
  if (options.by_level) w.by_level(top, std::move(dir));
  else w.depth_first(top, std::move(dir));
  if (w.top_error != kOk) return detail::fail(w.top_error);
  if (too_deep) w.unreached(*too_deep);
  return kOk;
}

int enter_walked_directory(const WalkDir& d) {
  // Held: opened through its parent's handle and listed a moment ago, its
  // path canonical and within kMaxDirPath. The rest the ordinary way.
  if (!d.held || d.error != kOk || d.path.size() < 3) return change_directory(d.path);
  std::vector<std::string>& cwd = detail::state().cwd[static_cast<std::size_t>(d.path[0] - 'A')];
  cwd.clear();
  for (std::size_t at = 3; at < d.path.size();) {
    std::size_t end = d.path.find('\\', at);
    if (end == std::string::npos) end = d.path.size();
    cwd.emplace_back(d.path, at, end - at);
    at = end + 1;
  }
  return kOk;
}

int hold_directory(std::string_view path, std::shared_ptr<const void>& out) {
  out.reset();
  std::string canonical;
  if (int e = full_path(path, canonical)) return e;
  if (!holds_dirs(canonical[0] - 'A' + 1)) {
    // An image's directories are found by their paths: nothing to hold.
    if (canonical.size() == 3) {
      int e = drive_status(canonical[0] - 'A' + 1);
      return e ? detail::fail(e) : kOk;
    }
    DirEntry st;
    if (int e = stat_path(canonical, st)) return e == kFileNotFound ? detail::fail(kPathNotFound) : e;
    return st.attr & kAttrDirectory ? kOk : detail::fail(kPathNotFound);
  }
  detail::HostDir dir;
  return open_by_path(canonical, dir, out);
}

} // namespace qx::dos

namespace qx::dos {

bool in_drive_tree(std::string_view dir, int drive) {
  std::string canonical;
  if (full_path(dir, canonical) != kOk) return false;
  const int own = canonical[0] - 'A' + 1;
  if (own == drive) return true;
  if (!holds_dirs(own) || !holds_dirs(drive)) return false;
  detail::HostDir root, at;
  std::shared_ptr<const void> held;
  // Not known either way: taken as inside, which only costs a check more.
  if (detail::open_root(drive, root) != kOk || open_by_path(canonical, at, held) != kOk) return true;
  // Up through the host's "..", to the top of its file system tree.
  detail::Fd up;
  int fd = at.fd();
  struct stat st = at.st;
  for (int depth = 0; depth < 4096; ++depth) {
    if (st.st_dev == root.st.st_dev && st.st_ino == root.st.st_ino) return true;
    detail::Fd next(::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat nst;
    if (!next || ::fstat(next.get(), &nst) != 0) return true;
    if (nst.st_dev == st.st_dev && nst.st_ino == st.st_ino) return false; // the top
    up = std::move(next);
    fd = up.get();
    st = nst;
  }
  return true;
}

} // namespace qx::dos
