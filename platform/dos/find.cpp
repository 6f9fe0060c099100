// Find first and find next through the disk transfer area, and listings.
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>

#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

// A search reads its directory once; find next walks on from where it stood.
struct Search {
  std::uint32_t id = 0;
  // Null once the search has run out; the slot keeps its id, so a further find next still reaches
  // it and gets kNoMoreFiles again.
  std::unique_ptr<detail::DirCursor> cursor;
  std::string pattern;
  unsigned mask = 0;
};

// Slots are reused in a ring by id % 64: search 65 takes the slot of search 1, whose next
// find_next then sees a foreign id and ends.
constexpr std::size_t kSearches = 64;
std::array<Search, kSearches> g_searches;
// Starts at 1 because find_next takes id 0, as in a zeroed transfer area, for no search at all.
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
// Each byte is widened before the shift, since a byte of 0x80 or more moved up 24 bits would not
// fit a signed int.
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
  // The date field counts years from 1980, so anything earlier becomes midnight on 1 January 1980.
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seven bits hold the year, so 1980 + 127 is the last one that fits.
  if (year > 2107) year = 2107;
  // 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF; an odd second is rounded down.
  time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<unsigned>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

void fill_dta(std::uint32_t id, const DirEntry& e) {
  std::uint8_t* d = g_dta;
  std::memset(d, 0, 43);
  // The id in the first four bytes is the only link back to the search: find_next reads it from
  // whichever area is current, so searches can be interleaved by switching areas.
  put32(d, id);
  // The upper half of the size is kept apart from the usual 32-bit field; dta_size joins them. 5
  // GiB is stored as 1 here and 0x40000000 there.
  put32(d + kDtaSizeHighOffset, static_cast<std::uint32_t>(e.size >> 32));
  d[kDtaAttrOffset] = e.attr;
  unsigned time = 0, date = 0;
  pack_time(e.mtime, time, date);
  put16(d + kDtaTimeOffset, time);
  put16(d + kDtaDateOffset, date);
  put32(d + kDtaSizeOffset, static_cast<std::uint32_t>(e.size));
  // At most 12 characters, an 8.3 name with its dot, so that the terminating zero still has its
  // place.
  std::size_t n = std::min<std::size_t>(e.name.size(), 12);
  std::memcpy(d + kDtaNameOffset, e.name.data(), n);
  d[kDtaNameOffset + n] = 0;
}

// Normal files are always found; hidden, system and directory entries only
// when the mask asks for them.
bool mask_admits(unsigned mask, std::uint8_t attr) {
  // Read-only and archive bits never keep an entry out. A hidden directory needs both bits in the
  // mask: with the directory bit alone, hidden is left over and the entry is refused.
  unsigned special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
  return (special & ~mask) == 0;
}

int advance(Search& s) {
  DirEntry de;
  while (s.cursor && s.cursor->next(s.pattern, de)) {
    // A search for the label finds only the label; any other, never it.
    if (((de.attr & kAttrVolume) != 0) != ((s.mask & kAttrVolume) != 0)) continue;
    if (!(de.attr & kAttrVolume) && !mask_admits(s.mask, de.attr)) continue;
    fill_dta(s.id, de);
    return kOk;
  }
  // Releases the directory as soon as it is exhausted instead of when the slot is reused.
  s.cursor.reset();
  return detail::fail(kNoMoreFiles);
}

} // namespace

std::uint8_t* get_dta() { return g_dta; }
// Null goes back to the built-in area, so g_dta is never null. A caller's buffer is only pointed
// to and must outlive the searches that use it.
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
  // The last name is split off below as the pattern; what remains is the directory to search.
  if (int e = detail::parse_path(t, p, true)) return e == kInvalidPath ? detail::fail(kPathNotFound) : e;
  if (p.parts.empty()) return detail::fail(kNoMoreFiles); // "C:\.." and the like
  std::string name = p.parts.back();
  p.parts.pop_back();
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  std::unique_ptr<detail::DirCursor> cursor;
  // A directory that isn't there is a missing path; kFileNotFound is kept for a pattern that
  // matches nothing.
  if (int e = v->search(p, cursor)) return detail::fail(e == kFileNotFound ? kPathNotFound : e);
  std::uint32_t id = g_next_id++;
  Search& s = g_searches[id % kSearches];
  // Clearing the slot also drops the cursor of an older search that still held it.
  s = Search{};
  s.id = id;
  s.cursor = std::move(cursor);
  s.pattern = name;
  s.mask = attr_mask;
  int e = advance(s);
  // The same empty result means "file not found" on the first call and "no more files" on later
  // ones.
  return e == kNoMoreFiles ? detail::fail(kFileNotFound) : e;
}

int find_next() {
  std::uint32_t id = get32(g_dta);
  Search& s = g_searches[id % kSearches];
  if (id == 0 || s.id != id) return detail::fail(kNoMoreFiles);
  return advance(s);
}

namespace detail {

// Appends to out without clearing it; list_directory does that for its callers.
int Volume::list(const DosPath& dir, std::vector<DirEntry>& out) {
  std::unique_ptr<DirCursor> c;
  if (int e = search(dir, c)) return e;
  DirEntry de;
  while (c->next({}, de))
    if (!(de.attr & kAttrVolume)) out.push_back(std::move(de)); // the label is no entry to list
  return kOk;
}

int Volume::find_named(const DosPath& dir, std::string_view name, DirEntry& out) {
  std::vector<DirEntry> all;
  if (int e = list(dir, all)) return e;
  for (DirEntry& e : all) {
    if (e.name == "." || e.name == "..") continue;
    // An entry with a long name is matched by that name alone, exactly as spelled; its short name
    // counts only when there is no long one.
    if (e.long_name.empty() ? e.name == name : e.long_name == name) {
      out = std::move(e);
      return kOk;
    }
  }
  return kFileNotFound;
}

} // namespace detail

int find_long_name(std::string_view dir, std::string_view name, DirEntry& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(dir, p)) return e;
  if (name.empty()) return detail::fail(kFileNotFound);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->find_named(p, name, out)) return detail::fail(e);
  return kOk;
}

int list_directory(std::string_view dir, std::vector<DirEntry>& out) {
  out.clear();
  detail::DosPath p;
  if (int e = detail::parse_path(dir, p)) return e;
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->list(p, out)) return detail::fail(e);
  return kOk;
}

int stat_path(std::string_view path, DirEntry& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (std::string dev = p.parts.empty() ? std::string{} : device_of(p.parts.back()); !dev.empty()) {
    // A device stands in every directory, whatever the medium holds there.
    detail::DosPath dir = p;
    dir.parts.pop_back();
    // The device name is accepted only if the directory before it checks out.
    if (int e = v->check_dir(dir)) return detail::fail(e);
    out = DirEntry{};
    out.name = dev;
    out.mtime = ::time(nullptr);
    return kOk;
  }
  if (int e = v->stat(p, out)) return detail::fail(e);
  return kOk;
}

int get_file_attributes(std::string_view path, unsigned& attr) {
  DirEntry e;
  // stat_path has already reported the error, so it is passed on as it is.
  if (int err = stat_path(path, e)) return err;
  attr = e.attr;
  return kOk;
}

int set_file_attributes(std::string_view path, unsigned attr) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  // The root has no entry to change, and a device name is no file on the medium.
  if (p.parts.empty() || !device_of(p.parts.back()).empty()) return detail::fail(kAccessDenied);
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  // Directory and label bits are dropped silently, so a caller can hand back the attributes it
  // read.
  if (int e = v->set_attributes(p, attr & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)))
    return detail::fail(e);
  return kOk;
}

int file_id(std::string_view path, FileId& out) {
  detail::DosPath p;
  if (int e = detail::parse_path(path, p)) return e;
  detail::Volume* v = detail::volume_of(p.drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->id(p, out)) return detail::fail(e);
  return kOk;
}

bool same_file(std::string_view a, std::string_view b) {
  FileId ia, ib;
  // A path that can't be identified equals nothing, not even itself.
  if (file_id(a, ia) || file_id(b, ib)) return false;
  return ia == ib;
}

} // namespace qx::dos
