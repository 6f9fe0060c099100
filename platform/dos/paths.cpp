// DOS paths over host paths: parsing, the listings with their 8.3 aliases,
// and resolution that never leaves a drive's root.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/dos/internal.h"

namespace qx::dos {

namespace detail {

namespace {

std::unordered_map<std::string, std::shared_ptr<Listing>>& cache() {
  static std::unordered_map<std::string, std::shared_ptr<Listing>> c;
  return c;
}
constexpr std::size_t kCacheLimit = 4096;

// DOS directories already resolved to host directories ("C:\\UTIL" to its
// host path), checked by the directory's identity at each use.
struct KnownDir {
  std::string host;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::unordered_map<std::string, KnownDir>& dir_cache() {
  static std::unordered_map<std::string, KnownDir> c;
  return c;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

bool under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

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
    for (unsigned char c : s) {
      if (out.size() == max) break;
      if (c == ' ' || c == '.') continue;
      out += valid_name_char(c) ? static_cast<char>(std::toupper(c)) : '_';
    }
    return out;
  };
  base = clean(base, 6);
  ext = clean(ext, 3);
  if (base.empty()) base.assign(1, '_');
  return {base, ext};
}

// Gives every entry its DOS name: valid 8.3 names keep their upper-case form
// (an exactly upper-case host name wins a clash), the rest get aliases in host
// name order, so that every program sees the same names.
void assign_names(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.host < b.host; });
  std::set<std::string> taken;
  std::vector<Entry*> need_alias;
  // Exact upper-case names first, then the others that are valid.
  for (int pass = 0; pass < 2; ++pass) {
    for (Entry& e : entries) {
      if (!e.dos.empty()) continue;
      std::string d = as_dos_name(e.host);
      if (d.empty()) continue;
      bool exact = d == e.host;
      if ((pass == 0) != exact) continue;
      if (taken.insert(d).second) e.dos = d;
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

std::shared_ptr<Listing> read_listing(const std::string& host_dir, int drive, const struct stat& dst) {
  DIR* d = ::opendir(host_dir.c_str());
  if (!d) return nullptr;
  auto out = std::make_shared<Listing>();
  out->mtime = dst.st_mtim;
  out->ino = dst.st_ino;
  std::string root;
  int dfd = ::dirfd(d);
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.host = name;
    e.hidden = name[0] == '.';
    unsigned char type = de->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, name.c_str(), &st, 0) != 0) continue; // dangling
      if (type == DT_LNK) {
        // A link is seen only when it stays inside the drive.
        if (root.empty()) root = real_path(drives()[static_cast<std::size_t>(drive - 1)].root);
        std::string target = real_path(host_dir + "/" + name);
        if (root.empty() || target.empty() || !under(target, root)) continue;
      }
      e.is_dir = S_ISDIR(st.st_mode);
    } else {
      e.is_dir = type == DT_DIR;
    }
    out->entries.push_back(std::move(e));
  }
  ::closedir(d);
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

std::shared_ptr<Listing> listing(const std::string& host_dir, int drive, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return nullptr;
  auto& c = cache();
  auto it = c.find(host_dir);
  if (it != c.end() && it->second->ino == st.st_ino) {
    Listing& l = *it->second;
    if (same_time(l.mtime, st.st_mtim)) return it->second;
    // The directory changed by our own hand only: the listing already knows.
    if (l.own_change) {
      l.mtime = st.st_mtim;
      l.own_change = false;
      return it->second;
    }
  }
  auto fresh = read_listing(host_dir, drive, st);
  if (!fresh) return nullptr;
  if (c.size() >= kCacheLimit) c.clear();
  c[host_dir] = fresh;
  return fresh;
}

std::shared_ptr<Listing> listing(const std::string& host_dir, int drive) {
  struct stat st;
  if (::stat(host_dir.c_str(), &st) != 0) return nullptr;
  return listing(host_dir, drive, st);
}

namespace {
// A search under way may hold the listing: change a copy of it, not its own.
Listing* own(std::shared_ptr<Listing>& l) {
  if (l.use_count() > 1) l = std::make_shared<Listing>(*l);
  return l.get();
}
} // namespace

void note_added(const std::string& host_dir, const std::string& name, bool is_dir) {
  auto it = cache().find(host_dir);
  if (it == cache().end()) return;
  Listing& l = *own(it->second);
  if (l.by_dos.count(name)) {
    cache().erase(it);
    return;
  }
  Entry e;
  e.host = e.dos = name;
  e.is_dir = is_dir;
  auto pos = std::lower_bound(l.entries.begin(), l.entries.end(), name,
                              [](const Entry& a, const std::string& n) { return a.dos < n; });
  std::size_t at = static_cast<std::size_t>(pos - l.entries.begin());
  l.entries.insert(pos, std::move(e));
  if (at + 1 == l.entries.size()) {
    l.by_dos.emplace(name, at);
  } else {
    l.index();
  }
  l.own_change = true;
}

void note_removed(const std::string& host_dir, const std::string& host_name) {
  auto it = cache().find(host_dir);
  if (it == cache().end()) return;
  Listing& l = *own(it->second);
  auto pos = std::find_if(l.entries.begin(), l.entries.end(), [&](const Entry& e) { return e.host == host_name; });
  if (pos != l.entries.end()) {
    l.entries.erase(pos);
    l.index();
  }
  l.own_change = true;
  dir_cache().clear(); // a directory may have gone
}

void note_touched(const std::string& host_dir) {
  auto it = cache().find(host_dir);
  if (it != cache().end()) own(it->second)->own_change = true;
}

void forget_listings() {
  cache().clear();
  dir_cache().clear();
}

bool inside_drive(const std::string& host_path, int drive) {
  std::string root = real_path(drives()[static_cast<std::size_t>(drive - 1)].root);
  std::string target = real_path(host_path);
  return !root.empty() && !target.empty() && under(target, root);
}

bool writable(const struct stat& st, const std::string& host_path) {
  // Without any write bit a file is read-only for DOS, even to a superuser.
  if ((st.st_mode & 0222) == 0) return false;
  static const uid_t euid = ::geteuid();
  if (euid == 0) return true;
  if (st.st_uid == euid) return (st.st_mode & S_IWUSR) != 0;
  return ::access(host_path.c_str(), W_OK) == 0;
}

std::uint8_t attributes_of(const struct stat& st, const std::string& host_path, bool hidden) {
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    a |= kAttrArchive;
  } else {
    a |= kAttrSystem;
  }
  if (!writable(st, host_path)) a |= kAttrReadOnly;
  if (hidden) a |= kAttrHidden;
  return a;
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
  std::size_t pos = 0;
  std::vector<std::string_view> comps;
  while (pos <= t.size()) {
    std::size_t end = t.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = t.size();
    comps.push_back(t.substr(pos, end - pos));
    pos = end + 1;
  }
  for (std::size_t i = 0; i < comps.size(); ++i) {
    std::string_view c = comps[i];
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!p.parts.empty()) p.parts.pop_back();
      continue;
    }
    bool last = i + 1 == comps.size();
    std::string name = cut_to_83(c, allow_wildcards && last);
    if (name.empty()) return fail(kInvalidPath);
    p.parts.push_back(std::move(name));
  }
  if (to_text(p).size() > kMaxPath) return fail(kInvalidPath);
  out = std::move(p);
  return kOk;
}

// ---------------------------------------------------------------- resolution

namespace {

// Walks a directory path from the root, component by component.
int walk_dir(int drive, const std::vector<std::string>& parts, std::size_t n, std::string& host) {
  host = drives()[static_cast<std::size_t>(drive - 1)].root;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = parts[i];
    // Most names stand on the host as they are: one look, no listing.
    std::string direct = host + "/" + name;
    struct stat st;
    if (::lstat(direct.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) return fail(kPathNotFound);
      host = std::move(direct);
      continue;
    }
    auto l = listing(host, drive);
    if (!l) return fail(kPathNotFound);
    auto it = l->by_dos.find(name);
    if (it == l->by_dos.end() || !l->entries[it->second].is_dir) return fail(kPathNotFound);
    host += "/" + l->entries[it->second].host;
  }
  return kOk;
}

// The host directory of the first n components, from what is known when it
// still stands, with its status.
int parent_dir(const DosPath& p, std::size_t n, std::string& host, struct stat& st) {
  std::string key(1, static_cast<char>('A' + p.drive - 1));
  key += ":\\";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) key += '\\';
    key += p.parts[i];
  }
  auto& known = dir_cache();
  auto it = known.find(key);
  if (it != known.end() && ::stat(it->second.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_ino == it->second.ino && st.st_dev == it->second.dev) {
    host = it->second.host;
    return kOk;
  }
  if (int e = walk_dir(p.drive, p.parts, n, host)) return e;
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kPathNotFound);
  if (known.size() >= kCacheLimit) known.clear();
  known[key] = KnownDir{host, st.st_dev, st.st_ino};
  return kOk;
}

} // namespace

int resolve(const DosPath& p, Resolved& out) {
  if (!drive_exists(p.drive)) return fail(kInvalidDrive);
  if (!drive_ready(p.drive)) return fail(kNotReady);
  Resolved r;
  if (p.parts.empty()) {
    r.host = r.parent = drives()[static_cast<std::size_t>(p.drive - 1)].root;
    if (::stat(r.host.c_str(), &r.parent_st) != 0) return fail(kNotReady);
    r.exists = r.is_dir = true;
    out = std::move(r);
    return kOk;
  }
  std::size_t n = p.parts.size() - 1;
  if (int e = parent_dir(p, n, r.parent, r.parent_st)) return e;
  const std::string& name = p.parts.back();
  // A listing known to be current answers without asking the host again.
  auto l = listing(r.parent, p.drive, r.parent_st);
  if (!l) return fail(kPathNotFound);
  auto it = l->by_dos.find(name);
  if (it == l->by_dos.end()) {
    r.name = name;
    r.host = r.parent + "/" + name;
  } else {
    r.name = l->entries[it->second].host;
    r.host = r.parent + "/" + r.name;
    r.exists = true;
    r.is_dir = l->entries[it->second].is_dir;
  }
  out = std::move(r);
  return kOk;
}

int resolve_dir(const DosPath& p, std::string& host_dir) {
  Resolved r;
  if (int e = resolve(p, r)) return e;
  if (!r.exists || !r.is_dir) return fail(kPathNotFound);
  host_dir = r.host;
  return kOk;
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
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  out = r.host;
  return kOk;
}

} // namespace qx::dos
