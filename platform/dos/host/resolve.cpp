// Resolution of a DOS path of a host volume that never leaves its root:
// every component is looked up through the handle of the directory before
// it, and the directories already resolved are known by their DOS paths.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <unordered_map>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

namespace {

// The host name of a DOS name in a directory: most names stand on the host
// as they are; the others (lower case, aliases) come from the listing.
// "" when the directory has no entry of that DOS name.
// taken tells that the host has an entry of that very name which DOS does
// not see (a link that leads out, or nowhere).
std::string host_name_of(const HostDir& dir, const std::string& dos_name, struct stat& st, bool& taken) {
  taken = false;
  std::string spelled = host_spelling(dos_name);
  if (::fstatat(dir.fd(), spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(st.st_mode) || stat_entry(dir, spelled, st)) return spelled;
    taken = true;
  }
  auto l = listing(dir);
  if (!l) return {};
  const Entry* found = l->find(dos_name);
  if (!found) return {};
  const std::string& host = found->host;
  if (host == spelled || !stat_entry(dir, host, st)) return {};
  return host;
}

// Opens the sub-directory of host name h: the entry itself when it is a
// directory (never following a link), else where a link leads inside the
// drive. 0, ENOENT (no such entry, or a link that leads nowhere inside) or ENOTDIR.
int try_subdir(const HostDir& dir, const std::string& h, HostDir& out, bool& via_link, bool readable = false) {
  via_link = false;
  Fd fd;
  // A handle that reads the entries too, where the directory may be read:
  // its listing then needs no descriptor of its own.
  if (readable) fd = Fd(::openat(dir.fd(), h.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  bool can_read = static_cast<bool>(fd);
  if (!fd) fd = Fd(::openat(dir.fd(), h.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return ENOENT;
    if (errno == EMFILE || errno == ENFILE) return EMFILE;
    struct stat lst;
    if (::fstatat(dir.fd(), h.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return ENOENT;
    if (!S_ISLNK(lst.st_mode)) return ENOTDIR;
    fd = Fd(open_beneath(*dir.root, dir.rel.empty() ? h : dir.rel + "/" + h, O_PATH | O_DIRECTORY));
    if (!fd) return errno == ENOTDIR ? ENOTDIR : ENOENT;
    via_link = true;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
  out.root = dir.root;
  out.rel.clear();
  out.rel.reserve(dir.rel.size() + 1 + h.size());
  if (!dir.rel.empty()) (out.rel += dir.rel) += '/';
  out.rel += h;
  out.handle = std::make_shared<const Fd>(std::move(fd));
  out.readable = can_read;
  out.st = st;
  return 0;
}

// Directories already resolved, by DOS path ("C:\UTIL\BIN"), with their
// handles. A hit is checked at each use on every level from the root down:
// the name it has in its parent, looked at without following links, must
// still be that directory (a link it was reached through must still lead to
// it), so a directory moved away, or a name swapped for a link, is never
// taken for what it was. The cache holds few handles: a program walks one
// directory at a time.
//
// A directory that a walk or a holder holds (pinned) was opened through its
// parent's handle, without following a name that is no directory, by the one
// that holds it: its DOS path leads to that handle without the check from the
// root, as the walk works in the directories it holds. A pinned directory
// whose handle was let go (too many open) is opened again through its
// parent's and must still be the directory it was.
struct KnownDir {
  std::string parent_key;   // "" for a directory of the root
  std::string host;         // its host name in the parent
  bool via_link = false;
  HostDir dir;              // dir.handle empty: a pinned one let go
  std::uint64_t used = 0;
  int pins = 0;
  bool by_pin = false;      // known only because it was pinned: forgotten with its last pin
};
std::unordered_map<std::string, KnownDir>& known_dirs() {
  static std::unordered_map<std::string, KnownDir> k;
  return k;
}
std::uint64_t g_use = 0;
constexpr std::size_t kKnownLimit = 48;   // unpinned entries
std::size_t g_opened = 0;                 // handles given to pinned entries since the last trim
std::size_t g_trim_at = 2 * kKnownLimit;  // entries at which the next trim comes

// Handles of pinned directories kept open: a share of what the process may
// open, so that a walk of a large tree leaves room for the files it opens.
// Read again at the start of each walk.
std::size_t g_open_limit = 0;
std::size_t pinned_open_limit() {
  if (g_open_limit == 0) {
    struct rlimit rl;
    g_open_limit = ::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY
                       ? 64
                       : std::clamp<std::size_t>(static_cast<std::size_t>(rl.rlim_cur / 4), 64, 4096);
  }
  return g_open_limit;
}

std::string dir_key(int drive, const std::vector<std::string>& parts, std::size_t n) {
  std::string key(1, static_cast<char>('A' + drive - 1));
  key += ":";
  for (std::size_t i = 0; i < n; ++i) {
    key += '\\';
    key += parts[i];
  }
  return key;
}

void erase_known(std::unordered_map<std::string, KnownDir>::iterator it) { known_dirs().erase(it); }

// Keeps handles and entries few, in batches so that the cost stays flat
// however many are pinned: the pinned entries used longest ago let go of
// their handles, the unpinned ones used longest ago go.
void trim_known(const std::string& keep) {
  auto& known = known_dirs();
  std::vector<std::pair<std::uint64_t, const std::string*>> open, plain;
  for (auto& [key, k] : known) {
    if (key == keep) continue;
    if (k.pins == 0) plain.emplace_back(k.used, &key);
    else if (k.dir.handle) open.emplace_back(k.used, &key);
  }
  std::sort(open.begin(), open.end());
  std::sort(plain.begin(), plain.end());
  for (std::size_t i = 0; i + pinned_open_limit() < open.size(); ++i) known[*open[i].second].dir.handle.reset();
  std::vector<std::string> gone;
  for (std::size_t i = 0; i + kKnownLimit < plain.size(); ++i) gone.push_back(*plain[i].second);
  for (const std::string& key : gone) known.erase(key);
  g_opened = 0;
  g_trim_at = known.size() + std::max(kKnownLimit, known.size() / 2);
}

void opened_pinned(const std::string& key) {
  if (++g_opened >= pinned_open_limit() / 2) trim_known(key);
}

const KnownDir* known_pinned(HostVolume& v, std::unordered_map<std::string, KnownDir>::iterator it, int depth);

// A known directory that still stands where it stood, or nullptr (then forgotten).
const KnownDir* still_known(HostVolume& v, const std::string& key, int depth = 0) {
  auto& known = known_dirs();
  auto it = known.find(key);
  if (it == known.end()) return nullptr;
  if (it->second.pins > 0) return known_pinned(v, it, depth);
  KnownDir& k = it->second;
  HostDir parent;
  const HostDir* pd = nullptr;
  if (k.parent_key.empty()) {
    if (v.open_root(parent) != kOk) return nullptr;
    pd = &parent;
  } else {
    const KnownDir* up = depth < 64 ? still_known(v, k.parent_key, depth + 1) : nullptr;
    it = known.find(key); // the recursion may have changed the map
    if (it == known.end()) return nullptr;
    if (!up) {
      erase_known(it);
      return nullptr;
    }
    pd = &up->dir;
  }
  struct stat st;
  bool same;
  if (it->second.via_link) {
    Fd fd(open_beneath(*pd->root, pd->rel.empty() ? it->second.host : pd->rel + "/" + it->second.host,
                       O_PATH | O_DIRECTORY));
    same = fd && ::fstat(fd.get(), &st) == 0;
  } else {
    same = ::fstatat(pd->fd(), it->second.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  if (!same || st.st_dev != it->second.dir.st.st_dev || st.st_ino != it->second.dir.st.st_ino) {
    erase_known(it);
    return nullptr;
  }
  // An alias is the directory's only while the listing gives it: a name
  // added beside it may have moved it to another entry.
  const std::string dos_name = key.substr(key.rfind('\\') + 1);
  if (!spelled_as(dos_name, it->second.host)) {
    auto l = listing(*pd);
    const Entry* at = l ? l->find(dos_name) : nullptr;
    it = known.find(key);
    if (it == known.end()) return nullptr;
    if (!at || at->host != it->second.host) {
      erase_known(it);
      return nullptr;
    }
  }
  it->second.used = ++g_use;
  return &it->second;
}

// A pinned directory: its handle, opened again through its parent's when it
// was let go.
const KnownDir* known_pinned(HostVolume& v, std::unordered_map<std::string, KnownDir>::iterator it, int depth) {
  auto& known = known_dirs();
  const std::string key = it->first;
  it->second.used = ++g_use;
  if (it->second.dir.handle) return &it->second;
  HostDir parent;
  if (it->second.parent_key.empty()) {
    if (v.open_root(parent) != kOk) return nullptr;
  } else {
    const KnownDir* up = depth < 64 ? still_known(v, it->second.parent_key, depth + 1) : nullptr;
    if (!up) return nullptr;
    parent = up->dir;
  }
  it = known.find(key);
  if (it == known.end()) return nullptr;
  KnownDir& k = it->second;
  Fd fd(k.via_link ? open_beneath(*parent.root, parent.rel.empty() ? k.host : parent.rel + "/" + k.host, O_PATH | O_DIRECTORY)
                   : ::openat(parent.fd(), k.host.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != k.dir.st.st_dev || st.st_ino != k.dir.st.st_ino)
    return nullptr; // gone or another directory now: resolved afresh, checked from the root
  k.dir.handle = std::make_shared<const Fd>(std::move(fd));
  k.dir.readable = false;
  opened_pinned(key);
  return &k;
}

KnownDir& remember(std::string key, std::string parent_key, const std::string& host, bool via_link,
                   const HostDir& dir) {
  auto& known = known_dirs();
  if (known.size() >= g_trim_at && !known.count(key)) trim_known(key);
  KnownDir& k = known[std::move(key)];
  // Another directory by that path now: what held the old one holds nothing here.
  if (k.pins > 0 && (k.dir.st.st_dev != dir.st.st_dev || k.dir.st.st_ino != dir.st.st_ino)) k.pins = 0;
  k.parent_key = std::move(parent_key);
  k.host = host;
  k.via_link = via_link;
  k.dir = dir;
  k.used = ++g_use;
  k.by_pin = false;
  return k;
}

// Takes one pin away; an entry without pins is an ordinary one again.
void unpin(const std::string& key, std::uint64_t dev, std::uint64_t ino) {
  auto& known = known_dirs();
  auto it = known.find(key);
  if (it == known.end() || it->second.pins == 0 || it->second.dir.st.st_dev != dev || it->second.dir.st.st_ino != ino)
    return;
  if (--it->second.pins > 0) return;
  // Without a handle there is nothing to check from the root; one that only
  // a walk knew is not needed once the walk has left it.
  if (!it->second.dir.handle || it->second.by_pin) known.erase(it);
}

} // namespace

std::shared_ptr<const void> pin_dir(const std::string& key, const std::string& parent_key, const std::string& host,
                                    bool via_link, const HostDir& dir) {
  // A diskette may be changed at any moment: its paths are always checked.
  if (!dir.root || dir.root->removable) return nullptr;
  auto before = known_dirs().find(key);
  const bool by_pin = before == known_dirs().end() || before->second.by_pin;
  KnownDir& k = remember(key, parent_key, host, via_link, dir);
  k.by_pin = by_pin;
  ++k.pins;
  opened_pinned(key);
  struct Pin {
    Pin(std::string k, std::uint64_t d, std::uint64_t i) : key(std::move(k)), dev(d), ino(i) {}
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { unpin(key, dev, ino); }
    std::string key;
    std::uint64_t dev, ino;
  };
  return std::make_shared<const Pin>(key, static_cast<std::uint64_t>(dir.st.st_dev),
                                     static_cast<std::uint64_t>(dir.st.st_ino));
}

int open_child(const HostDir& dir, const std::string& host, HostDir& out, bool& via_link) {
  int e = try_subdir(dir, host, out, via_link, true);
  if (e != EMFILE) return e;
  // Out of descriptors: the held directories let their handles go (each is
  // opened again when next used), and once more.
  for (auto& [key, k] : known_dirs())
    if (k.pins > 0) k.dir.handle.reset();
  g_opened = 0;
  return try_subdir(dir, host, out, via_link, true);
}

void reread_open_limit() { g_open_limit = 0; }

void forget_known_dir(const std::string& host_name) {
  auto& known = known_dirs();
  std::vector<std::string> gone;
  for (const auto& [key, k] : known)
    if (k.host == host_name) gone.push_back(key);
  for (const std::string& key : gone) {
    // Below it too: a pinned directory is not checked from the root.
    for (auto it = known.begin(); it != known.end();) {
      if (it->first == key || (it->first.size() > key.size() && it->first.starts_with(key) && it->first[key.size()] == '\\')) {
        auto next = std::next(it);
        erase_known(it);
        it = next;
      } else {
        ++it;
      }
    }
  }
}

void forget_known_dirs() {
  known_dirs().clear();
  g_opened = 0;
  g_trim_at = 2 * kKnownLimit;
}

int HostVolume::resolve(const DosPath& p, Resolved& out) {
  Resolved r;
  if (p.parts.empty()) {
    if (int e = open_root(r.parent)) return e;
    r.st = r.parent.st;
    r.exists = r.is_dir = true;
    out = std::move(r);
    return kOk;
  }
  std::size_t n = p.parts.size() - 1;
  // The deepest directory of the path that is known and still stands.
  std::size_t start = n;
  std::string key;
  for (; start > 0; --start) {
    key = dir_key(p.drive, p.parts, start);
    if (const KnownDir* k = still_known(*this, key)) {
      r.parent = k->dir;
      break;
    }
  }
  if (start == 0) {
    key.clear();
    if (int e = open_root(r.parent)) return e;
  }
  // The rest, each directory opened through the one before it.
  for (std::size_t i = start; i < n; ++i) {
    const std::string& name = p.parts[i];
    HostDir next;
    bool via_link = false;
    std::string host = host_spelling(name);
    int e = try_subdir(r.parent, host, next, via_link);
    if (e == ENOENT) {
      // Not by its own name: a lower-case name or an alias, from the listing.
      auto l = listing(r.parent);
      if (!l) return fail(kPathNotFound);
      const Entry* it = l->find(name);
      if (!it || it->host == host) return fail(kPathNotFound);
      host = it->host;
      e = try_subdir(r.parent, host, next, via_link);
    }
    if (e) return fail(kPathNotFound);
    std::string child_key = dir_key(p.drive, p.parts, i + 1);
    remember(child_key, key, host, via_link, next);
    key = std::move(child_key);
    r.parent = std::move(next);
  }
  const std::string& name = p.parts.back();
  std::string host = host_name_of(r.parent, name, r.st, r.taken);
  if (host.empty()) {
    r.name = host_spelling(name); // what is made under this DOS name
  } else {
    r.name = std::move(host);
    r.exists = true;
    r.is_dir = S_ISDIR(r.st.st_mode);
  }
  out = std::move(r);
  return kOk;
}

int HostVolume::resolve_to_make(const DosPath& p, Resolved& out) {
  if (int e = resolve(p, out)) return e;
  const std::string& want = p.long_name;
  if (p.parts.empty() || want.empty() || want == out.name || !usable_host_name(want)) return kOk;
  struct stat st;
  if (stat_entry(out.parent, want, st)) {
    out.name = want;
    out.exists = true;
    out.is_dir = S_ISDIR(st.st_mode);
    out.taken = false;
    out.st = st;
    return kOk;
  }
  struct stat lst;
  if (::fstatat(out.parent.fd(), want.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link that leads out or nowhere: DOS does not see it, and it is not taken.
    out.name = want;
    out.exists = out.is_dir = false;
    out.taken = true;
    return kOk;
  }
  // "readme.txt" over an existing README.TXT replaces it, as DOS's name alone would.
  if (out.exists && as_dos_name(want) == p.parts.back()) return kOk;
  out.name = want;
  out.exists = out.is_dir = out.taken = false;
  out.st = {};
  return kOk;
}

bool HostVolume::held_dir(const DosPath& p, HostDir& out) {
  if (ready() != kOk) return false;
  if (p.parts.empty()) return open_root(out) == kOk;
  auto it = known_dirs().find(dir_key(p.drive, p.parts, p.parts.size()));
  if (it == known_dirs().end() || it->second.pins == 0) return false;
  const KnownDir* k = still_known(*this, it->first);
  if (!k) return false;
  out = k->dir;
  return true;
}

int HostVolume::resolve_dir(const DosPath& p, HostDir& out) {
  if (!p.parts.empty() && held_dir(p, out)) return kOk;
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists || !r.is_dir) return fail(kPathNotFound);
  if (p.parts.empty()) {
    out = std::move(r.parent);
    return kOk;
  }
  return open_subdir(r.parent, r.name, out);
}


} // namespace qx::dos::detail
