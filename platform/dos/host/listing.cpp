// The listings of host directories, with the 8.3 aliases of the names that
// are no DOS names: one per directory identity (dev/ino), however it was
// reached, read again only when the directory changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <unordered_set>

#include "platform/dos/host/host_volume.h"

namespace qx::dos::detail {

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
// And the entries they hold in all: a walk of a large tree keeps the
// listings of a few directories, not of the whole tree.
constexpr std::size_t kEntryLimit = 16384;
std::size_t g_cached_entries = 0;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

// Gives every entry its DOS name: valid 8.3 names keep their upper-case form
// (an exactly upper-case host name wins a clash), the rest get aliases in host
// name order, so that every program sees the same names.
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
        if (!dir.root || !dir.root->read_only) sweep_private(rfd, name);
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
  if (it != c.end()) {
    g_cached_entries -= std::min(g_cached_entries, it->second->entries.size());
    c.erase(it);
  }
  if (c.size() >= kCacheLimit || g_cached_entries + fresh->entries.size() > kEntryLimit) {
    c.clear();
    g_cached_entries = 0;
  }
  c[key] = fresh;
  g_cached_entries += fresh->entries.size();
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
    g_cached_entries -= std::min(g_cached_entries, it->second->entries.size());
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
    g_cached_entries -= std::min(g_cached_entries, it->second->entries.size());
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
  g_cached_entries = 0;
  forget_known_dirs();
  reread_openat2();
}


} // namespace qx::dos::detail
