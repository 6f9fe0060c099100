// Find first and find next through the disk transfer area, and listings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>

#include "platform/dos/internal.h"

namespace qx::dos {

namespace {

// A search reads its directory once; find next walks on from where it stood.
struct Search {
  std::uint32_t id = 0;
  std::shared_ptr<detail::Listing> list;
  detail::HostDir dir;    // the directory searched, held open while the search lasts
  std::string pattern;
  unsigned mask = 0;
  std::size_t next = 0;   // next index into list->entries
  int dots = 0;           // "." and ".." still to give (sub-directories only)
  std::int64_t dir_mtime = 0;
};

constexpr std::size_t kSearches = 64;
std::array<Search, kSearches> g_searches;
std::uint32_t g_next_id = 1;

std::array<std::uint8_t, kDtaBytes> g_default_dta{};
std::uint8_t* g_dta = g_default_dta.data();

void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// DOS packs local time: hours, minutes, seconds / 2; year - 1980, month, day.
void pack_time(std::int64_t t, unsigned& time, unsigned& date) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) year = 2107;
  time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<unsigned>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

void fill_dta(std::uint32_t id, const DirEntry& e) {
  std::uint8_t* d = g_dta;
  std::memset(d, 0, 43);
  put32(d, id);
  put32(d + kDtaSizeHighOffset, static_cast<std::uint32_t>(e.size >> 32));
  d[kDtaAttrOffset] = e.attr;
  unsigned time = 0, date = 0;
  pack_time(e.mtime, time, date);
  put16(d + kDtaTimeOffset, time);
  put16(d + kDtaDateOffset, date);
  put32(d + kDtaSizeOffset, static_cast<std::uint32_t>(e.size));
  std::size_t n = std::min<std::size_t>(e.name.size(), 12);
  std::memcpy(d + kDtaNameOffset, e.name.data(), n);
  d[kDtaNameOffset + n] = 0;
}

bool entry_of(const detail::HostDir& dir, const detail::Entry& e, DirEntry& out) {
  struct stat st;
  return detail::entry_status(dir, e, out, st);
}

DirEntry dot_entry(const char* name, std::int64_t mtime) {
  DirEntry e;
  e.name = name;
  e.attr = kAttrDirectory;
  e.mtime = mtime;
  return e;
}

// Normal files are always found; hidden, system and directory entries only
// when the mask asks for them.
bool mask_admits(unsigned mask, std::uint8_t attr) {
  unsigned special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

int advance(Search& s) {
  while (s.dots > 0) {
    const char* name = s.dots == 2 ? "." : "..";
    --s.dots;
    if ((s.mask & kAttrDirectory) && name_matches(s.pattern, name)) {
      fill_dta(s.id, dot_entry(name, s.dir_mtime));
      return kOk;
    }
  }
  while (s.list && s.next < s.list->entries.size()) {
    const detail::Entry& e = s.list->entries[s.next++];
    if (!name_matches(s.pattern, e.dos)) continue;
    DirEntry de;
    if (!entry_of(s.dir, e, de)) continue; // vanished since the listing
    if (!mask_admits(s.mask, de.attr)) continue;
    fill_dta(s.id, de);
    return kOk;
  }
  s.list.reset();
  s.dir = detail::HostDir{};
  return detail::fail(kNoMoreFiles);
}

} // namespace

// An entry looked at through its directory's handle; a link is followed only
// while it stays inside the drive.
bool detail::entry_status(const detail::HostDir& dir, const detail::Entry& e, DirEntry& out, struct stat& st) {
  if (!detail::stat_entry(dir, e.host, st)) return false;
  out.name = e.dos;
  out.attr = detail::attributes_of(st, e.hidden);
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime = st.st_mtim.tv_sec;
  return true;
}

std::uint8_t* get_dta() { return g_dta; }
void set_dta(std::uint8_t* dta) { g_dta = dta ? dta : g_default_dta.data(); }

std::uint64_t dta_size(const std::uint8_t* dta) {
  return (static_cast<std::uint64_t>(get32(dta + kDtaSizeHighOffset)) << 32) | get32(dta + kDtaSizeOffset);
}

int find_first(std::string_view pattern, unsigned attr_mask) {
  std::string_view t = pattern;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // A pattern must end in a name: "C:" or "C:\DOS\" names none.
  if (t.empty() || t.back() == '\\' || t.back() == '/' || t.back() == ':') return detail::fail(kNoMoreFiles);
  detail::DosPath p;
  if (int e = detail::parse_path(t, p, true)) return e == kInvalidPath ? detail::fail(kPathNotFound) : e;
  if (p.parts.empty()) return detail::fail(kNoMoreFiles); // "C:\.." and the like
  std::string name = p.parts.back();
  p.parts.pop_back();
  detail::HostDir dir;
  if (int e = detail::resolve_dir(p, dir)) return e == kPathNotFound || e == kFileNotFound ? detail::fail(kPathNotFound) : e;
  auto list = detail::listing(dir);
  if (!list) return detail::fail(kPathNotFound);
  std::uint32_t id = g_next_id++;
  Search& s = g_searches[id % kSearches];
  s = Search{};
  s.id = id;
  s.list = std::move(list);
  s.pattern = name;
  s.mask = attr_mask;
  if (attr_mask == kAttrVolume) s.list.reset(); // no volume labels here
  if (!p.parts.empty()) {
    s.dots = 2;
    s.dir_mtime = dir.st.st_mtim.tv_sec;
  }
  s.dir = std::move(dir);
  int e = advance(s);
  return e == kNoMoreFiles ? detail::fail(kFileNotFound) : e;
}

int find_next() {
  std::uint32_t id = get32(g_dta);
  Search& s = g_searches[id % kSearches];
  if (id == 0 || s.id != id) return detail::fail(kNoMoreFiles);
  return advance(s);
}

int list_directory(std::string_view dir, std::vector<DirEntry>& out) {
  out.clear();
  detail::DosPath p;
  if (int e = detail::parse_path(dir, p)) return e;
  detail::HostDir hd;
  if (int e = detail::resolve_dir(p, hd)) return e;
  auto list = detail::listing(hd);
  if (!list) return detail::fail(kPathNotFound);
  out.reserve(list->entries.size() + 2);
  if (!p.parts.empty()) {
    std::int64_t t = hd.st.st_mtim.tv_sec;
    out.push_back(dot_entry(".", t));
    out.push_back(dot_entry("..", t));
  }
  for (const detail::Entry& e : list->entries) {
    DirEntry de;
    if (entry_of(hd, e, de)) out.push_back(std::move(de));
  }
  return kOk;
}

int stat_path(std::string_view path, DirEntry& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (std::string dev = p.parts.empty() ? std::string{} : device_of(p.parts.back()); !dev.empty()) {
    // A device stands in every directory, whatever the host holds there.
    out = DirEntry{};
    out.name = dev;
    out.mtime = ::time(nullptr);
    return kOk;
  }
  if (!r.exists) return detail::fail(kFileNotFound);
  const struct stat& st = r.st;
  out.name = p.parts.empty() ? std::string{} : p.parts.back();
  out.attr = detail::attributes_of(st, !r.name.empty() && r.name[0] == '.');
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime = st.st_mtim.tv_sec;
  return kOk;
}

int get_file_attributes(std::string_view path, unsigned& attr) {
  DirEntry e;
  if (int err = stat_path(path, e)) return err;
  attr = e.attr;
  return kOk;
}

int file_id(std::string_view path, FileId& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e;
  if (!r.exists) return detail::fail(kFileNotFound);
  out.dev = static_cast<std::uint64_t>(r.st.st_dev);
  out.ino = static_cast<std::uint64_t>(r.st.st_ino);
  return kOk;
}

bool same_file(std::string_view a, std::string_view b) {
  FileId ia, ib;
  if (file_id(a, ia) || file_id(b, ib)) return false;
  return ia == ib;
}

} // namespace qx::dos
