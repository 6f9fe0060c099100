// DOS paths over host paths: parsing, the listings with their 8.3 aliases,
// and resolution that never leaves a drive's root: every component is looked
// up through the handle of the directory before it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_set>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace detail {

namespace {

struct KeyHash {
  std::size_t operator()(const DirKey& k) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 1000003u ^ static_cast<std::uint64_t>(k.dev));
  }
};

// Listings by the identity of their directory: a listing belongs to the
// directory, however it was reached.
std::unordered_map<DirKey, std::shared_ptr<Listing>, KeyHash>& cache() {
  static std::unordered_map<DirKey, std::shared_ptr<Listing>, KeyHash> c;
  return c;
}
constexpr std::size_t kCacheLimit = 4096;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The short alias of a host name that is no DOS name: up to six characters of
// its name, "~N", and up to three of its extension.
std::pair<std::string, std::string> alias_parts(const std::string& host) {
  std::string name = host;
  std::size_t lead = name.find_first_not_of(". ");
  name = lead == std::string::npos ? std::string{} : name.substr(lead);
  std::size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string{} : name.substr(dot + 1);
  auto clean = [](const std::string& s, std::size_t max) {
    std::string out;
    for (unsigned char c : alias_chars(s)) {
      if (out.size() == max) break;
      if (c == ' ' || c == '.') continue;
      out += valid_name_char(c) ? static_cast<char>(c) : '_';
    }
    return out;
  };
  base = clean(base, 6);
  ext = clean(ext, 3);
  if (base.empty()) base.assign(1, '_');
  return {base, ext};
}

} // namespace

// Valid 8.3 names keep their upper-case form (an exactly upper-case host name
// wins a clash), the rest get aliases in host name order, so that every
// program sees the same names.
void assign_names(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.host < b.host; });
  // Every directory a walk meets comes through here: each name's DOS form is
  // made once, and the names taken are looked up by hash.
  std::vector<std::string> valid(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) valid[i] = as_dos_name(entries[i].host);
  std::unordered_set<std::string> taken;
  taken.reserve(entries.size() * 2);
  std::vector<Entry*> need_alias;
  // Exact upper-case names first, then the others that are valid.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      if (!e.dos.empty() || valid[i].empty()) continue;
      bool exact = spelled_as(valid[i], e.host);
      if ((pass == 0) != exact) continue;
      if (taken.insert(valid[i]).second) e.dos = std::move(valid[i]);
    }
  }
  for (Entry& e : entries)
    if (e.dos.empty()) need_alias.push_back(&e);
  // Each stem goes on from the number it reached, so that many names with one
  // stem cost no more than a few.
  std::unordered_map<std::string, unsigned> next_number;
  for (Entry* e : need_alias) {
    auto [base, ext] = alias_parts(e->host);
    unsigned& n = next_number[base + "." + ext];
    for (;;) {
      ++n;
      std::string num = std::string(1, '~');
      num += std::to_string(n);
      std::string b = base.substr(0, 8 - std::min<std::size_t>(8, num.size()));
      b += num;
      std::string cand = ext.empty() ? b : b + "." + ext;
      if (taken.insert(cand).second) {
        e->dos = std::move(cand);
        break;
      }
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.dos < b.dos; });
}

namespace {

// Reads a directory's names straight with getdents64: no stream over the
// descriptor, so no status and flags asked for it again.
std::shared_ptr<Listing> read_listing(const HostDir& dir, const struct stat& dst, bool unread) {
  Fd own;
  int rfd = dir.fd();
  if (dir.readable) {
    if (!unread && ::lseek(rfd, 0, SEEK_SET) != 0) return nullptr;
  } else {
    own = Fd(open_readable(dir));
    if (!own) return nullptr;
    rfd = own.get();
  }
  auto out = std::make_shared<Listing>();
  out->mtime = dst.st_mtim;
  out->entries.reserve(16);
  alignas(8) char buf[32768];
  for (;;) {
    long n = ::syscall(SYS_getdents64, rfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buf + at);
      at += de->d_reclen;
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      // What the layer writes beside a file is never shown; what a program
      // that was killed left is removed by the first that meets it.
      if (is_private_name(name)) {
        if (!drive_read_only(dir.drive)) sweep_private(rfd, name);
        continue;
      }
      Entry e;
      e.host = name;
      e.hidden = name[0] == '.';
      unsigned char type = de->d_type;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        // A link is seen only when it stays inside the drive.
        struct stat st;
        if (!stat_entry(dir, e.host, st)) continue; // dangling, or leading out
        e.is_dir = S_ISDIR(st.st_mode);
      } else {
        e.is_dir = type == DT_DIR;
      }
      out->entries.push_back(std::move(e));
    }
  }
  assign_names(out->entries);
  out->index();
  return out;
}

} // namespace

void Listing::index() {
  by_dos.clear();
  by_dos.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_dos.emplace(entries[i].dos, i);
}

std::shared_ptr<Listing> listing(const HostDir& dir) {
  struct stat st;
  if (::fstat(dir.fd(), &st) != 0) return nullptr;
  return listing(dir, st);
}

std::shared_ptr<Listing> listing(const HostDir& dir, const struct stat& st, bool unread) {
  if (!S_ISDIR(st.st_mode)) return nullptr;
  auto& c = cache();
  DirKey key = key_of(st);
  auto it = c.find(key);
  if (it != c.end()) {
    Listing& l = *it->second;
    if (same_time(l.mtime, st.st_mtim)) return it->second;
  }
  auto fresh = read_listing(dir, st, unread);
  if (!fresh) return nullptr;
  if (c.size() >= kCacheLimit) c.clear();
  c[key] = fresh;
  return fresh;
}

namespace {
// A search under way may hold the listing: change a copy of it, not its own.
Listing* own(std::shared_ptr<Listing>& l) {
  if (l.use_count() > 1) l = std::make_shared<Listing>(*l);
  return l.get();
}

// After a change of our own the listing knows what it did: it takes the
// directory's time as the change left it, read now. Taking whatever time
// comes next instead would also take a change another program makes after
// ours, and lose it until the directory changes again.
void own_change(decltype(cache().begin()) it, const HostDir& dir) {
  struct stat st;
  if (::fstat(dir.fd(), &st) != 0) {
    cache().erase(it);
    return;
  }
  own(it->second)->mtime = st.st_mtim;
}
} // namespace

void note_added(const HostDir& dir, const std::string& name, bool is_dir) {
  auto it = cache().find(key_of(dir));
  if (it == cache().end()) return;
  Listing& l = *own(it->second);
  Entry e;
  e.host = name;
  e.dos = as_dos_name(name);
  // A name that would need an alias, or clash, is left to a fresh reading.
  if (e.dos.empty() || l.by_dos.count(e.dos)) {
    cache().erase(it);
    return;
  }
  e.is_dir = is_dir;
  auto pos = std::lower_bound(l.entries.begin(), l.entries.end(), e.dos,
                              [](const Entry& a, const std::string& n) { return a.dos < n; });
  std::size_t at = static_cast<std::size_t>(pos - l.entries.begin());
  std::string dos = e.dos;
  l.entries.insert(pos, std::move(e));
  if (at + 1 == l.entries.size()) {
    l.by_dos.emplace(std::move(dos), at);
  } else {
    l.index();
  }
  own_change(it, dir);
}

void note_removed(const HostDir& dir, const std::string& host_name) {
  auto it = cache().find(key_of(dir));
  if (it == cache().end()) {
    forget_known_dir(host_name);
    return;
  }
  Listing& l = *own(it->second);
  auto pos = std::find_if(l.entries.begin(), l.entries.end(), [&](const Entry& e) { return e.host == host_name; });
  // A directory removed or renamed is no longer where its DOS path leads.
  if (pos == l.entries.end() || pos->is_dir) forget_known_dir(host_name);
  if (pos != l.entries.end()) {
    l.entries.erase(pos);
    l.index();
  }
  own_change(it, dir);
}

void note_touched(const HostDir& dir) {
  auto it = cache().find(key_of(dir));
  if (it != cache().end()) own_change(it, dir);
}

void forget_listings() {
  cache().clear();
  forget_known_dirs();
  forget_roots();
}

// ---------------------------------------------------------------- parsing

std::string to_text(const DosPath& p) {
  std::string out;
  out += static_cast<char>('A' + p.drive - 1);
  out += ":\\";
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += '\\';
    out += p.parts[i];
  }
  return out;
}

int parse_path(std::string_view text, DosPath& out, bool allow_wildcards) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  DosPath p;
  p.drive = state().default_drive;
  if (t.size() >= 2 && t[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(t[0]))) return fail(kInvalidDrive);
    p.drive = std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1;
    t.remove_prefix(2);
  }
  if (!drive_exists(p.drive)) return fail(kInvalidDrive);
  bool absolute = !t.empty() && (t.front() == '\\' || t.front() == '/');
  if (!absolute) p.parts = state().cwd[static_cast<std::size_t>(p.drive - 1)];
  // Every path a program names comes through here: its components are taken
  // one by one as they are met, without a list of them first.
  for (std::size_t pos = 0; pos <= t.size();) {
    std::size_t end = pos;
    while (end < t.size() && t[end] != '\\' && t[end] != '/') ++end;
    const std::string_view c = t.substr(pos, end - pos);
    const bool last = end >= t.size();
    pos = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!p.parts.empty()) p.parts.pop_back();
      continue;
    }
    std::string name = cut_to_83(c, allow_wildcards && last);
    if (name.empty()) return fail(kInvalidPath);
    p.parts.push_back(std::move(name));
  }
  // "C:\" and the parts with a backslash between them.
  std::size_t length = 3;
  for (std::size_t i = 0; i < p.parts.size(); ++i) length += p.parts[i].size() + (i ? 1 : 0);
  if (length > kMaxPath) return fail(kInvalidPath);
  out = std::move(p);
  return kOk;
}

// ---------------------------------------------------------------- resolution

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
  auto it = l->by_dos.find(dos_name);
  if (it == l->by_dos.end()) return {};
  const std::string& host = l->entries[it->second].host;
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
    fd = Fd(open_beneath(dir.drive, dir.rel.empty() ? h : dir.rel + "/" + h, O_PATH | O_DIRECTORY));
    if (!fd) return errno == ENOTDIR ? ENOTDIR : ENOENT;
    via_link = true;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
  out.drive = dir.drive;
  out.rel = dir.rel.empty() ? h : dir.rel + "/" + h;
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

const KnownDir* known_pinned(std::unordered_map<std::string, KnownDir>::iterator it, int drive, int depth);

// A known directory that still stands where it stood, or nullptr (then forgotten).
const KnownDir* still_known(const std::string& key, int drive, int depth = 0) {
  auto& known = known_dirs();
  auto it = known.find(key);
  if (it == known.end()) return nullptr;
  if (it->second.pins > 0) return known_pinned(it, drive, depth);
  KnownDir& k = it->second;
  HostDir parent;
  const HostDir* pd = nullptr;
  if (k.parent_key.empty()) {
    if (open_root(drive, parent) != kOk) return nullptr;
    pd = &parent;
  } else {
    const KnownDir* up = depth < 64 ? still_known(k.parent_key, drive, depth + 1) : nullptr;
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
    Fd fd(open_beneath(drive, pd->rel.empty() ? it->second.host : pd->rel + "/" + it->second.host,
                       O_PATH | O_DIRECTORY));
    same = fd && ::fstat(fd.get(), &st) == 0;
  } else {
    same = ::fstatat(pd->fd(), it->second.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  if (!same || st.st_dev != it->second.dir.st.st_dev || st.st_ino != it->second.dir.st.st_ino) {
    erase_known(it);
    return nullptr;
  }
  it->second.used = ++g_use;
  return &it->second;
}

// A pinned directory: its handle, opened again through its parent's when it
// was let go.
const KnownDir* known_pinned(std::unordered_map<std::string, KnownDir>::iterator it, int drive, int depth) {
  auto& known = known_dirs();
  const std::string key = it->first;
  it->second.used = ++g_use;
  if (it->second.dir.handle) return &it->second;
  HostDir parent;
  if (it->second.parent_key.empty()) {
    if (open_root(drive, parent) != kOk) return nullptr;
  } else {
    const KnownDir* up = depth < 64 ? still_known(it->second.parent_key, drive, depth + 1) : nullptr;
    if (!up) return nullptr;
    parent = up->dir;
  }
  it = known.find(key);
  if (it == known.end()) return nullptr;
  KnownDir& k = it->second;
  Fd fd(k.via_link ? open_beneath(drive, parent.rel.empty() ? k.host : parent.rel + "/" + k.host, O_PATH | O_DIRECTORY)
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
  if (drive_is_diskette(dir.drive)) return nullptr;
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

int resolve(const DosPath& p, Resolved& out) {
  if (!drive_exists(p.drive)) return fail(kInvalidDrive);
  if (int e = drive_status(p.drive)) return fail(e);
  Resolved r;
  if (p.parts.empty()) {
    if (int e = open_root(p.drive, r.parent)) return e;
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
    if (const KnownDir* k = still_known(key, p.drive)) {
      r.parent = k->dir;
      break;
    }
  }
  if (start == 0) {
    key.clear();
    if (int e = open_root(p.drive, r.parent)) return e;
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
      auto it = l->by_dos.find(name);
      if (it == l->by_dos.end() || l->entries[it->second].host == host) return fail(kPathNotFound);
      host = l->entries[it->second].host;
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

bool held_dir(const DosPath& p, HostDir& out) {
  if (!drive_exists(p.drive) || !drive_ready(p.drive)) return false;
  if (p.parts.empty()) return open_root(p.drive, out) == kOk;
  auto it = known_dirs().find(dir_key(p.drive, p.parts, p.parts.size()));
  if (it == known_dirs().end() || it->second.pins == 0) return false;
  const KnownDir* k = still_known(it->first, p.drive);
  if (!k) return false;
  out = k->dir;
  return true;
}

int resolve_dir(const DosPath& p, HostDir& out) {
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

} // namespace detail

int full_path(std::string_view path, std::string& out, bool allow_wildcards) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p, allow_wildcards)) return e;
  out = detail::to_text(p);
  return kOk;
}

int host_path(std::string_view path, std::string& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  DirEntry e;
  if (int err = v->stat(p, e)) return detail::fail(err);
  out = v->shown(p);
  return kOk;
}

} // namespace qx::dos
