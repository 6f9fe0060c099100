// The listings of host directories, with the 8.3 aliases of the names that
// are no DOS names: one per directory identity (dev/ino), however it was
// reached, read again only when the directory changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <bit>
#include <cstring>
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
namespace {
// Sorts entries by DOS name: their places sorted first, then each entry moved
// once, rather than moved at every step of the sort.
// A DOS name (8.3: at most 12 bytes, none of them 0) as two numbers that
// compare as the name does, byte by byte.
struct NameKey {
  std::uint64_t high = 0, low = 0;
  std::uint32_t at = 0;
};

void sort_by_dos(std::vector<Entry>& entries) {
  std::vector<NameKey> keys(entries.size());
  bool short_names = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& n = entries[i].dos;
    if (n.size() > 16) short_names = false;
    NameKey& k = keys[i];
    unsigned char b[16] = {};
    std::memcpy(b, n.data(), std::min<std::size_t>(n.size(), 16));
    // Big-endian, so that the numbers compare as the bytes do.
    std::uint64_t h, l;
    std::memcpy(&h, b, 8);
    std::memcpy(&l, b + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      h = __builtin_bswap64(h);
      l = __builtin_bswap64(l);
    }
    k.high = h;
    k.low = l;
    k.at = static_cast<std::uint32_t>(i);
  }
  if (short_names) {
    std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
  } else {
    std::sort(keys.begin(), keys.end(),
              [&](const NameKey& a, const NameKey& b) { return entries[a.at].dos < entries[b.at].dos; });
  }
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const NameKey& k : keys) sorted.push_back(std::move(entries[k.at]));
  entries = std::move(sorted);
}
} // namespace

void assign_names(std::vector<Entry>& entries) {
  // Most directories hold DOS names alone, no two alike: each keeps its own,
  // as the rules below would give it, with no alias to work out.
  bool plain = true;
  for (Entry& e : entries) {
    e.dos = as_dos_name(e.host);
    if (e.dos.empty()) {
      plain = false;
      break;
    }
  }
  if (plain) {
    sort_by_dos(entries);
    if (std::adjacent_find(entries.begin(), entries.end(),
                           [](const Entry& a, const Entry& b) { return a.dos == b.dos; }) == entries.end())
      return;
  }
  for (Entry& e : entries) e.dos.clear();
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
  sort_by_dos(entries);
}

namespace {

// Reads a directory's names straight with getdents64: no stream over the
// descriptor, so no status and flags asked for it again. Each name shown
// goes to take(name, is_dir, hidden); false when the directory cannot be read.
template <typename Take>
bool read_names(const HostDir& dir, bool unread, Take&& take) {
  Fd own;
  int rfd = dir.fd();
  if (dir.readable) {
    if (!unread && ::lseek(rfd, 0, SEEK_SET) != 0) return false;
  } else {
    own = Fd(open_readable(dir));
    if (!own) return false;
    rfd = own.get();
  }
  alignas(8) char buf[32768];
  std::string link;
  for (;;) {
    long n = ::syscall(SYS_getdents64, rfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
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
      const std::string_view shown(name);
      bool is_dir;
      unsigned char type = de->d_type;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        // A link is seen only when it stays inside the drive.
        struct stat st;
        link.assign(shown);
        if (!stat_entry(dir, link, st)) continue; // dangling, or leading out
        is_dir = S_ISDIR(st.st_mode);
      } else {
        is_dir = type == DT_DIR;
      }
      take(shown, is_dir, name[0] == '.');
    }
  }
  return true;
}

std::shared_ptr<Listing> read_listing(const HostDir& dir, const struct stat& dst, bool unread) {
  auto out = std::make_shared<Listing>();
  out->mtime = dst.st_mtim;
  out->entries.reserve(16);
  const bool read = read_names(dir, unread, [&](std::string_view name, bool is_dir, bool hidden) {
    Entry& e = out->entries.emplace_back();
    e.host = name;
    e.is_dir = is_dir;
    e.hidden = hidden;
  });
  return read ? out : nullptr;
}

// The names of directories as a walk for directories alone read them, before
// any DOS name was given: kept, packed, for the search that follows the walk,
// so that it need not read them from the host again. Bounded in bytes.
struct Names {
  struct timespec mtime {};
  std::string packed;              // each host name and a 0 byte
  std::vector<std::uint8_t> flags; // per name: 1 a directory, 2 hidden
};
std::unordered_map<DirKey, Names, KeyHash>& names_kept() {
  static std::unordered_map<DirKey, Names, KeyHash> n;
  return n;
}
constexpr std::size_t kNamesBytes = 2u << 20;
std::size_t g_names_bytes = 0;

void forget_names(const DirKey& key) {
  auto& n = names_kept();
  auto it = n.find(key);
  if (it == n.end()) return;
  g_names_bytes -= std::min(g_names_bytes, it->second.packed.size() + it->second.flags.size());
  n.erase(it);
}

void keep_names(const DirKey& key, Names&& k) {
  const std::size_t bytes = k.packed.size() + k.flags.size();
  forget_names(key);
  if (g_names_bytes + bytes > kNamesBytes) {
    names_kept().clear();
    g_names_bytes = 0;
  }
  if (bytes > kNamesBytes) return;
  names_kept()[key] = std::move(k);
  g_names_bytes += bytes;
}

// The names kept for a directory as it is now, as entries without DOS names
// (and forgotten: the listing made of them takes their place); nullptr when none.
std::shared_ptr<Listing> kept_names(const DirKey& key, const struct stat& st) {
  auto& n = names_kept();
  auto it = n.find(key);
  if (it == n.end()) return nullptr;
  std::shared_ptr<Listing> out;
  if (same_time(it->second.mtime, st.st_mtim)) {
    out = std::make_shared<Listing>();
    out->mtime = it->second.mtime;
    out->entries.reserve(it->second.flags.size());
    const char* p = it->second.packed.c_str();
    for (std::uint8_t f : it->second.flags) {
      Entry e;
      e.host = p;
      p += e.host.size() + 1;
      e.is_dir = f & 1;
      e.hidden = f & 2;
      out->entries.push_back(std::move(e));
    }
  }
  forget_names(key);
  return out;
}

// Whether every sub-directory not yet named is sure of its DOS name without
// the others: a host name that is exactly a DOS name keeps it.
bool dirs_named_alone(const std::vector<Entry>& dirs) {
  for (const Entry& e : dirs) {
    std::string dos = as_dos_name(e.host);
    if (dos.empty() || !spelled_as(dos, e.host)) return false;
  }
  return true;
}

} // namespace

const Entry* Listing::find(std::string_view dos) const {
  auto at = std::lower_bound(entries.begin(), entries.end(), dos,
                             [](const Entry& a, std::string_view n) { return a.dos < n; });
  return at != entries.end() && at->dos == dos ? &*at : nullptr;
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
  auto fresh = kept_names(key, st);
  if (!fresh) fresh = read_listing(dir, st, unread);
  if (!fresh) return nullptr;
  assign_names(fresh->entries);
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

int subdirectories(const HostDir& dir, const struct stat& st, bool unread, std::vector<Entry>& out) {
  out.clear();
  if (!S_ISDIR(st.st_mode)) return -1;
  const DirKey key = key_of(st);
  auto it = cache().find(key);
  if (it != cache().end() && same_time(it->second->mtime, st.st_mtim)) {
    for (const Entry& e : it->second->entries)
      if (e.is_dir) out.push_back(e);
    return 0;
  }
  // The names packed for the search as they are read, the directories
  // alone made entries.
  Names kept;
  kept.mtime = st.st_mtim;
  if (!read_names(dir, unread, [&](std::string_view name, bool is_dir, bool hidden) {
        kept.packed += name;
        kept.packed += '\0';
        kept.flags.push_back(static_cast<std::uint8_t>((is_dir ? 1 : 0) | (hidden ? 2 : 0)));
        if (!is_dir) return;
        Entry& e = out.emplace_back();
        e.host = name;
        e.is_dir = true;
        e.hidden = hidden;
      })) {
    out.clear();
    return -1;
  }
  keep_names(key, std::move(kept));
  if (!dirs_named_alone(out)) {
    out.clear();
    // A name the others decide: named whole, as any listing (of the names
    // just kept, not read again).
    auto l = listing(dir, st, false);
    if (!l) return -1;
    for (const Entry& e : l->entries)
      if (e.is_dir) out.push_back(e);
    return 0;
  }
  for (Entry& e : out) e.dos = e.host;
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.dos < b.dos; });
  return 0;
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
  forget_names(key_of(dir));
  auto it = cache().find(key_of(dir));
  if (it == cache().end()) return;
  Listing& l = *own(it->second);
  Entry e;
  e.host = name;
  e.dos = as_dos_name(name);
  // A name that would need an alias, or clash, is left to a fresh reading.
  if (e.dos.empty() || l.find(e.dos)) {
    g_cached_entries -= std::min(g_cached_entries, it->second->entries.size());
    cache().erase(it);
    return;
  }
  e.is_dir = is_dir;
  auto pos = std::lower_bound(l.entries.begin(), l.entries.end(), e.dos,
                              [](const Entry& a, const std::string& n) { return a.dos < n; });
  l.entries.insert(pos, std::move(e));
  own_change(it, dir);
}

void note_removed(const HostDir& dir, const std::string& host_name) {
  forget_names(key_of(dir));
  auto it = cache().find(key_of(dir));
  if (it == cache().end()) {
    forget_known_dir(host_name);
    return;
  }
  Listing& l = *own(it->second);
  auto pos = std::find_if(l.entries.begin(), l.entries.end(), [&](const Entry& e) { return e.host == host_name; });
  // A directory removed or renamed is no longer where its DOS path leads.
  if (pos == l.entries.end() || pos->is_dir) forget_known_dir(host_name);
  if (pos != l.entries.end()) l.entries.erase(pos);
  own_change(it, dir);
}

void note_touched(const HostDir& dir) {
  forget_names(key_of(dir));
  auto it = cache().find(key_of(dir));
  if (it != cache().end()) own_change(it, dir);
}

void forget_listings() {
  cache().clear();
  g_cached_entries = 0;
  names_kept().clear();
  g_names_bytes = 0;
  forget_known_dirs();
  reread_openat2();
}


} // namespace qx::dos::detail
