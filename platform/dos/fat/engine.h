// The engine's inner parts, shared by its files (image.cpp, check.cpp):
// directory entries, loaded directories, and the state of an open image with
// its FAT in memory. Not for use outside platform/dos/fat.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/fat/fat.h"
#include "platform/dos/fat/layout.h"

namespace qx::dos::fat {

namespace detail {

constexpr std::size_t kSlot = 32;
constexpr std::size_t kMaxDirSlots = 65536;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLongName = 0x0F;

using Name11 = std::array<std::uint8_t, 11>;

inline bool is_long(const std::uint8_t* e) { return (e[11] & 0x3F) == kLongName; }

inline std::uint8_t long_checksum(const std::uint8_t* name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

inline std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

// A path component as the 11 bytes of a directory entry. Strict for names
// about to be written; a lookup takes whatever a directory could hold.
inline bool to_name11(std::string_view s, Name11& out, bool strict) {
  out.fill(' ');
  if (s.empty() || s == "." || s == "..") return false;
  std::size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  static constexpr std::string_view kBad = "\"*+,./:;<=>?[\\]|";
  auto fill = [&](std::string_view part, std::size_t at) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      auto c = static_cast<std::uint8_t>(part[i]);
      if (c < 0x20 || c == '*' || c == '?' || c == '/' || c == '\\') return false;
      if (strict && (c == ' ' || kBad.find(static_cast<char>(c)) != std::string_view::npos)) return false;
      out[at + i] = upper(c);
    }
    return true;
  };
  if (!fill(base, 0) || !fill(ext, 8)) return false;
  if (out[0] == kDeleted) out[0] = 0x05; // a name that starts with E5h is kept as 05h
  return true;
}

inline bool same_name(const std::uint8_t* e, const Name11& n) {
  for (int i = 0; i < 11; ++i)
    if (upper(e[i]) != n[i]) return false;
  return true;
}

inline std::string display_name(const std::uint8_t* e) {
  if (e[11] & kVolume) {
    std::string s(reinterpret_cast<const char*>(e), 11);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  if (std::memcmp(e, ".          ", 11) == 0) return ".";
  if (std::memcmp(e, "..         ", 11) == 0) return "..";
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  // A byte no path can hold shows as '?', which no lookup matches, so the
  // name shown never leads to another entry: a '\\' in it would name a file
  // in a sub-directory, a '.' in it ("C.", "C .") the file "C".
  for (std::string* part : {&base, &ext})
    for (char& c : *part)
      if (static_cast<std::uint8_t>(c) < 0x20 || c == '/' || c == '\\' || c == '.') c = '?';
  if (e[0] == 0x05) base[0] = static_cast<char>(kDeleted);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

inline void put_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The 8.3 name as list() shows it ("README.TXT").
inline std::string short_text(const Name11& n) {
  std::array<std::uint8_t, kSlot> e{};
  std::memcpy(e.data(), n.data(), 11);
  return display_name(e.data());
}

// UTF-8 as UTF-16 (surrogate pairs past FFFFh). Overlong forms, encoded
// surrogates and anything past 10FFFFh are refused.
inline bool utf16_of(std::string_view s, std::vector<std::uint16_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<std::uint8_t>(s[i]);
    std::uint32_t c = 0, min = 0;
    std::size_t n = 0;
    if (b < 0x80) c = b, n = 0;
    else if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 1, min = 0x80;
    else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 2, min = 0x800;
    else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 3, min = 0x10000;
    else return false;
    if (i + n + 1 > s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto x = static_cast<std::uint8_t>(s[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = c << 6 | (x & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    if (c >= 0x10000) {
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
    i += n + 1;
  }
  return true;
}

constexpr std::size_t kMaxLongUnits = 255;

// The long-name entries of a name for the short name they stand before, in
// their on-disk order (the last piece first, 40h on it). None when the long
// name is empty or the short name itself; invalid_name for bad UTF-8, a
// character VFAT forbids, or more than 255 UTF-16 units.
inline Error long_entries(std::string_view name, const Name11& short_name, std::vector<std::uint8_t>& out) {
  out.clear();
  if (name.empty() || name == short_text(short_name)) return Error::ok;
  std::vector<std::uint16_t> u;
  if (!utf16_of(name, u) || u.size() > kMaxLongUnits || name == "." || name == "..") return Error::invalid_name;
  static constexpr std::u16string_view kBad = u"\\/:*?\"<>|";
  for (std::uint16_t c : u)
    if (c < 0x20 || c == 0x7F || kBad.find(static_cast<char16_t>(c)) != std::u16string_view::npos)
      return Error::invalid_name;
  const std::size_t pieces = (u.size() + 12) / 13;
  if (u.size() % 13 != 0) u.push_back(0);
  u.resize(pieces * 13, 0xFFFF);
  const std::uint8_t sum = long_checksum(short_name.data());
  static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  out.assign(pieces * kSlot, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    std::uint8_t* e = out.data() + (pieces - 1 - p) * kSlot;
    e[0] = static_cast<std::uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
    e[11] = kLongName;
    e[13] = sum;
    for (int k = 0; k < 13; ++k) put16(e + kAt[k], u[p * 13 + static_cast<std::size_t>(k)]);
  }
  return Error::ok;
}

// A loaded directory: the root region or a cluster chain, and its bytes.
struct Dir {
  std::uint32_t cluster = 0; // 0: the root
  std::vector<std::uint32_t> chain;
  std::vector<std::uint8_t> bytes;
  std::size_t slots() const { return bytes.size() / kSlot; }
  std::uint8_t* slot(std::size_t i) { return bytes.data() + i * kSlot; }
  const std::uint8_t* slot(std::size_t i) const { return bytes.data() + i * kSlot; }
};

// Where the long-name entries of the short entry at s begin (s when it has
// none): the run just before it whose checksum and order numbers match.
inline std::size_t long_run(const Dir& d, std::size_t s, bool* complete, std::string* name) {
  if (complete) *complete = false;
  std::uint8_t sum = long_checksum(d.slot(s));
  std::size_t i = s;
  unsigned order = 1;
  std::vector<std::uint16_t> units;
  while (i > 0 && order <= 20) {
    const std::uint8_t* e = d.slot(i - 1);
    if (e[0] == kDeleted || e[0] == 0 || !is_long(e) || e[13] != sum || (e[0] & 0x1F) != order) break;
    --i;
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int at : kAt) units.push_back(static_cast<std::uint16_t>(e[at] | e[at + 1] << 8));
    if (e[0] & 0x40) {
      if (complete) *complete = true;
      break;
    }
    ++order;
  }
  if (name && complete && *complete) {
    name->clear();
    for (std::size_t k = 0; k < units.size(); ++k) {
      std::uint32_t c = units[k];
      if (c == 0) break;
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
        ++k;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      put_utf8(*name, c);
    }
  }
  return i;
}

inline Entry entry_of(const Dir& d, std::size_t s) {
  const std::uint8_t* e = d.slot(s);
  Entry out;
  out.name = display_name(e);
  out.attr = e[11];
  out.stamp.time = get16(e + 22);
  out.stamp.date = get16(e + 24);
  out.first_cluster = get16(e + 26);
  out.size = get32(e + 28);
  long_run(d, s, &out.has_long_name, &out.long_name);
  if (!out.has_long_name) out.long_name.clear();
  return out;
}

inline void fill_entry(std::uint8_t* e, const Name11& name, std::uint8_t attr, Stamp st, std::uint32_t cluster,
                std::uint32_t size) {
  std::memset(e, 0, kSlot);
  std::memcpy(e, name.data(), 11);
  e[11] = attr;
  put16(e + 14, st.time);
  put16(e + 16, st.date);
  put16(e + 18, st.date);
  put16(e + 22, st.time);
  put16(e + 24, st.date);
  put16(e + 26, static_cast<std::uint16_t>(cluster));
  put32(e + 28, size);
}

// The components of a path inside the image; one leading separator is
// allowed. An empty component ("A\\\\B", "A\\") is refused, as DOS refuses it:
// an entry with a blank name must not lead back to its own directory.
inline bool split(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.remove_prefix(1);
  if (path.empty()) return true;
  std::size_t at = 0;
  while (true) {
    std::size_t end = path.find_first_of("\\/", at);
    std::string_view part = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (part.empty()) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// A name a live writer will write, in the directory (0: the root) it writes to.
struct Pending {
  std::uint32_t dir = 0;
  Name11 name{};
  bool fresh = false;     // a new entry, not a replacement
  std::size_t slots = 1;  // the entries it will take, its long name's with it
};

// Where a path leads: the directory holding the last component, and the
// entry's slot there (none for the root itself).
struct Found {
  Dir dir;                 // a copy, to change and write back
  const Dir* held = nullptr; // or the directory as held, to look at only (walk's look)
  const Dir& at() const { return held ? *held : dir; }
  std::optional<std::size_t> slot;
  std::vector<std::uint32_t> ancestors; // clusters from the root (0) down to dir's own
};

// The names a loaded directory shows, so that a lookup needs no scan of it:
// by an entry's 11 bytes in upper case (as a path component names it), and
// by the names list() shows (its 8.3 name and its long name, in upper case).
// Labels, "." and ".." are not in it. Each key leads to the first entry that
// has it and counts the entries that do.
struct NameIndex {
  struct Hit {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  std::unordered_map<std::string, Hit> by_bytes, by_shown;
  std::unordered_map<std::size_t, std::array<std::string, 3>> keys; // of each entry in it
  std::size_t end = 0;        // the end mark (slots() when there is none)
  std::size_t first_free = 0; // no slot before it is free
  // A series of names (an alias's numbers), by its first name: every number
  // below this one was shown when last looked; true while no entry left.
  std::unordered_map<std::string, unsigned> taken_below;
};

inline std::string folded(std::string_view x) {
  std::string out(x);
  for (char& c : out) c = static_cast<char>(upper(static_cast<std::uint8_t>(c)));
  return out;
}

inline std::string bytes_key(const std::uint8_t* e) {
  std::string k(11, ' ');
  for (std::size_t i = 0; i < 11; ++i) k[i] = static_cast<char>(upper(e[i]));
  return k;
}

// An entry a lookup by name can find.
inline bool named_entry(const std::uint8_t* e) {
  return e[0] != 0 && e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) &&
         std::memcmp(e, ".          ", 11) != 0 && std::memcmp(e, "..         ", 11) != 0;
}

} // namespace detail

using namespace detail;

struct Image::State {
  std::unique_ptr<Device> dev;
  Geometry g;
  std::uint64_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;
  std::uint64_t root_offset = 0;
  std::uint64_t data_offset = 0;
  std::vector<std::uint8_t> fat;
  // Both FATs as the medium holds them, where they go out in one write
  // (empty else): the write needs no read of the sectors between first.
  std::vector<std::uint8_t> fats;
  bool fat_dirty = false;
  std::vector<std::uint8_t> dirty; // the FAT's sectors changed since the last flush
  std::uint32_t zeros = 0;         // free entries in the FAT
  std::uint32_t next_hint = 2;
  // Clusters that live writers have taken: free in the FAT (in memory and on
  // disk) until their commit, and given to no one else.
  std::vector<std::uint8_t> held;
  std::uint32_t held_count = 0;
  // Directories as last read or written, by first cluster (0: the root). Only
  // the engine writes the image while it is open, and every write of an entry
  // or a directory's chain goes through here, so the copies stay true.
  mutable std::unordered_map<std::uint32_t, Dir> dirs;
  static constexpr std::size_t kMaxCachedDirs = 512;
  // The names of the directories held in dirs, built when first looked up
  // and kept true by each write of their entries.
  mutable std::unordered_map<std::uint32_t, NameIndex> names;

  void forget_dirs() const {
    dirs.clear();
    names.clear();
  }
  void forget_dir(std::uint32_t cluster) const {
    dirs.erase(cluster);
    names.erase(cluster);
  }
  // The names live writers will write, so that no two write one name.
  std::list<Pending> pending;

  bool is_pending(std::uint32_t dir, const Name11& name) const {
    return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.dir == dir && p.name == name; });
  }
  std::size_t pending_new_in(std::uint32_t dir) const {
    std::size_t n = 0;
    for (const Pending& p : pending)
      if (p.dir == dir && p.fresh) n += p.slots;
    return n;
  }

  std::uint32_t max_cluster() const { return g.clusters + 1; }
  std::uint32_t eoc() const { return g.type == FatType::fat12 ? 0xFFF : 0xFFFF; }
  bool is_eoc(std::uint32_t v) const { return v >= (g.type == FatType::fat12 ? 0xFF8u : 0xFFF8u); }
  std::uint64_t cluster_offset(std::uint32_t c) const {
    return data_offset + std::uint64_t(c - 2) * g.cluster_bytes();
  }

  std::uint32_t get(std::uint32_t n) const {
    if (g.type == FatType::fat16) return get16(&fat[std::size_t(n) * 2]);
    std::size_t at = n + n / 2;
    std::uint32_t v = fat[at] | fat[at + 1] << 8;
    return n & 1 ? v >> 4 : v & 0xFFF;
  }
  void set(std::uint32_t n, std::uint32_t v) {
    fat_dirty = true;
    std::uint32_t was = get(n);
    if (g.type == FatType::fat12) v &= 0xFFF;
    if ((was == 0) != (v == 0) && n >= 2 && n <= max_cluster()) {
      if (was == 0) --zeros;
      else ++zeros;
    }
    std::size_t at = g.type == FatType::fat16 ? std::size_t(n) * 2 : n + n / 2;
    dirty[at / g.bytes_per_sector] = 1;
    dirty[(at + 1) / g.bytes_per_sector] = 1;
    if (g.type == FatType::fat16) {
      put16(&fat[at], static_cast<std::uint16_t>(v));
      return;
    }
    if (n & 1) {
      fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | (v << 4 & 0xF0));
      fat[at + 1] = static_cast<std::uint8_t>(v >> 4);
    } else {
      fat[at] = static_cast<std::uint8_t>(v);
      fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | (v >> 8 & 0x0F));
    }
  }

  Error load_fat() {
    fat.assign(fat_bytes, 0);
    fat_dirty = false;
    dirty.assign(fat_bytes / g.bytes_per_sector + 1, 0);
    forget_dirs(); // chains may have changed under them
    fats.clear();
    if (at_once()) {
      fats.assign(std::size_t(fat_bytes) * 2, 0);
      if (!dev->read(fat_offset, fats)) {
        fats.clear();
        return dev->failure();
      }
      std::copy_n(fats.begin(), fat_bytes, fat.begin());
    } else if (!dev->read(fat_offset, fat)) {
      return dev->failure();
    }
    zeros = 0;
    for (std::uint32_t c = 2; c <= max_cluster(); ++c)
      if (get(c) == 0) ++zeros;
    return Error::ok;
  }

  // Every sector of the FAT is written at the next flush (to make the copies equal).
  void dirty_all() {
    fat_dirty = true;
    std::fill(dirty.begin(), dirty.end(), 1);
  }

  // Writes the changed sectors of the FAT to every copy, neighbours in one
  // write. After a failed write the memory copy is read back, so it never
  // claims what the disk does not hold.
  Error flush_fat() {
    if (!fat_dirty) return Error::ok;
    const std::size_t sectors = fat_bytes / g.bytes_per_sector;
    if (auto e = flush_fats_at_once(sectors)) return *e;
    for (std::uint32_t i = 0; i < g.fat_count; ++i) {
      for (std::size_t a = 0; a < sectors;) {
        if (!dirty[a]) {
          ++a;
          continue;
        }
        std::size_t b = a;
        while (b < sectors && dirty[b]) ++b;
        std::size_t from = a * g.bytes_per_sector, len = (b - a) * g.bytes_per_sector;
        if (!dev->write(fat_offset + std::uint64_t(i) * fat_bytes + from, std::span(fat).subspan(from, len))) {
          load_fat();
          return Error::write_fault;
        }
        a = b;
      }
    }
    std::fill(dirty.begin(), dirty.end(), 0);
    fat_dirty = false;
    return Error::ok;
  }

  // The two FATs lie one after the other: their changed sectors go in one
  // write, from the first changed in the first FAT to the last changed in
  // the second, the sectors between as the medium holds them. A program
  // stopped or killed then leaves both FATs as they were, or both changed,
  // never the two apart. nullopt: not two FATs of a size to write so.
  static constexpr std::size_t kMostAtOnce = 256 * 1024;
  bool at_once() const { return g.fat_count == 2 && 2 * std::size_t(fat_bytes) <= kMostAtOnce; }
  std::optional<Error> flush_fats_at_once(std::size_t sectors) {
    if (!at_once()) return std::nullopt;
    if (fats.size() != 2 * std::size_t(fat_bytes)) {
      fats.assign(std::size_t(fat_bytes) * 2, 0);
      if (!dev->read(fat_offset, fats)) {
        Error e = dev->failure();
        fats.clear();
        load_fat();
        return e;
      }
    }
    std::size_t first = 0, last = sectors;
    while (first < sectors && !dirty[first]) ++first;
    while (last > first && !dirty[last - 1]) --last;
    if (first == sectors) return Error::ok;
    const std::size_t bps = g.bytes_per_sector;
    const std::size_t from = first * bps, to = fat_bytes + last * bps;
    for (std::size_t copy = 0; copy < 2; ++copy)
      for (std::size_t sec = first; sec < last; ++sec)
        if (dirty[sec])
          std::copy_n(fat.begin() + static_cast<std::ptrdiff_t>(sec * bps), bps,
                      fats.begin() + static_cast<std::ptrdiff_t>(copy * fat_bytes + sec * bps));
    if (!dev->write(fat_offset + from, std::span(fats).subspan(from, to - from))) {
      load_fat();
      return Error::write_fault;
    }
    std::fill(dirty.begin(), dirty.end(), 0);
    fat_dirty = false;
    return Error::ok;
  }

  // Undoes changes to the FAT that were not written.
  void drop_fat() {
    if (fat_dirty) load_fat();
  }

  // The clusters of a chain. A loop, a free or reserved link or one past the
  // last cluster is a corrupt medium.
  Error chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
    out.clear();
    std::uint32_t c = first;
    while (true) {
      if (c < 2 || c > max_cluster() || out.size() >= g.clusters) return Error::invalid_medium;
      out.push_back(c);
      std::uint32_t next = get(c);
      if (is_eoc(next)) return Error::ok;
      c = next;
    }
  }

  // Free in the FAT and not held by a live writer.
  std::uint32_t free_count() const { return zeros - held_count; }
  void hold(std::uint32_t c) {
    held[c] = 1;
    ++held_count;
  }
  void unhold(std::uint32_t c) {
    held[c] = 0;
    --held_count;
  }

  // n free clusters, not yet marked; disk_full when there are fewer.
  Error pick(std::uint32_t n, std::vector<std::uint32_t>& out) {
    out.clear();
    if (n == 0) return Error::ok;
    std::uint32_t c = next_hint < 2 || next_hint > max_cluster() ? 2 : next_hint;
    for (std::uint32_t seen = 0; seen < g.clusters && out.size() < n; ++seen) {
      if (get(c) == 0 && !held[c]) out.push_back(c);
      c = c == max_cluster() ? 2 : c + 1;
    }
    if (out.size() < n) return Error::disk_full;
    next_hint = c;
    return Error::ok;
  }

  void link(const std::vector<std::uint32_t>& c) {
    for (std::size_t i = 0; i < c.size(); ++i) set(c[i], i + 1 < c.size() ? c[i + 1] : eoc());
  }

  // Writes bytes over the clusters in order, the last one padded with zeros;
  // neighbouring clusters go in one write.
  Error write_clusters(const std::vector<std::uint32_t>& c, std::span<const std::uint8_t> data) {
    std::uint32_t cb = g.cluster_bytes();
    std::vector<std::uint8_t> buf;
    std::size_t i = 0;
    while (i < c.size()) {
      std::size_t j = i + 1;
      while (j < c.size() && c[j] == c[j - 1] + 1) ++j;
      std::size_t from = i * cb, len = (j - i) * cb;
      buf.assign(len, 0);
      if (from < data.size()) std::memcpy(buf.data(), data.data() + from, std::min(len, data.size() - from));
      if (!dev->write(cluster_offset(c[i]), buf)) return Error::write_fault;
      i = j;
    }
    return Error::ok;
  }

  // Whether the clusters hold nothing but zeros on the medium (false when
  // they cannot be read).
  bool zeroed(const std::vector<std::uint32_t>& c) const {
    std::vector<std::uint8_t> buf(g.cluster_bytes());
    for (std::uint32_t x : c) {
      if (!dev->read(cluster_offset(x), buf)) return false;
      if (std::any_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b != 0; })) return false;
    }
    return true;
  }

  Error load_dir(std::uint32_t cluster, Dir& d) const {
    if (auto it = dirs.find(cluster); it != dirs.end()) {
      d = it->second;
      return Error::ok;
    }
    d.cluster = cluster;
    d.chain.clear();
    if (cluster == 0) {
      d.bytes.resize(std::size_t(g.root_entries) * kSlot);
      if (!dev->read(root_offset, d.bytes)) return dev->failure();
    } else {
      if (Error e = chain(cluster, d.chain); e != Error::ok) return e;
      std::uint32_t cb = g.cluster_bytes();
      if (d.chain.size() * cb > kMaxDirSlots * kSlot) return Error::invalid_medium;
      d.bytes.resize(d.chain.size() * cb);
      for (std::size_t i = 0; i < d.chain.size(); ++i)
        if (!dev->read(cluster_offset(d.chain[i]), std::span(d.bytes).subspan(i * cb, cb))) return dev->failure();
    }
    remember(d);
    return Error::ok;
  }

  // keep_names: d differs from the directory held only by zeroed slots past
  // its end, so the names kept of it stand.
  void remember(const Dir& d, bool keep_names = false) const {
    if (!keep_names) names.erase(d.cluster);
    if (auto it = dirs.find(d.cluster); it != dirs.end() && &it->second == &d) return; // d is the one held
    if (dirs.size() >= kMaxCachedDirs) forget_dirs();
    dirs[d.cluster] = d;
  }

  // The directory as held, to change in place and write back through
  // write_slot(s), which keep it and its names true: no copy of it is made.
  // Valid until dirs changes (a failed write forgets it).
  Error held_dir(std::uint32_t cluster, Dir*& out) const {
    const Dir* d = nullptr;
    if (Error e = peek_dir(cluster, d); e != Error::ok) return e;
    out = &dirs.at(cluster);
    return Error::ok;
  }

  // The directory as held, read into dirs first when it is not there: valid
  // until the next change of dirs.
  Error peek_dir(std::uint32_t cluster, const Dir*& out) const {
    if (auto it = dirs.find(cluster); it != dirs.end()) {
      out = &it->second;
      return Error::ok;
    }
    Dir d;
    if (Error e = load_dir(cluster, d); e != Error::ok) return e;
    out = &dirs.at(cluster);
    return Error::ok;
  }

  // The names of d when d is the directory as held (nullptr else: a lookup
  // then scans d itself).
  NameIndex* index_of(const Dir& d) const {
    auto it = dirs.find(d.cluster);
    if (it == dirs.end() || it->second.bytes.size() != d.bytes.size() || it->second.chain != d.chain) return nullptr;
    auto n = names.find(d.cluster);
    if (n == names.end()) {
      n = names.emplace(d.cluster, NameIndex{}).first;
      NameIndex& x = n->second;
      const Dir& c = it->second;
      x.end = end_of(c);
      for (std::size_t i = 0; i < x.end; ++i)
        if (named_entry(c.slot(i))) add_name(x, c, i);
      x.first_free = 0;
      while (x.first_free < x.end && c.slot(x.first_free)[0] != kDeleted) ++x.first_free;
    }
    return &n->second;
  }

  static void add_name(NameIndex& x, const Dir& d, std::size_t s) {
    auto bump = [s](std::unordered_map<std::string, NameIndex::Hit>& m, const std::string& k) {
      auto [it, fresh] = m.try_emplace(k, NameIndex::Hit{s, 0});
      ++it->second.count;
      it->second.first = std::min(it->second.first, s);
    };
    const std::uint8_t* e = d.slot(s);
    std::array<std::string, 3> k;
    k[0] = bytes_key(e);
    k[1] = folded(display_name(e));
    bool complete = false;
    std::string long_name;
    long_run(d, s, &complete, &long_name);
    if (complete) k[2] = folded(long_name);
    if (k[2] == k[1]) k[2].clear();
    bump(x.by_bytes, k[0]);
    bump(x.by_shown, k[1]);
    if (!k[2].empty()) bump(x.by_shown, k[2]);
    x.keys[s] = std::move(k);
  }

  // False when another entry with one of its keys came first: the index is
  // then built afresh.
  static bool drop_name(NameIndex& x, std::size_t s) {
    auto k = x.keys.find(s);
    if (k == x.keys.end()) return true;
    bool fine = true;
    auto drop = [&](std::unordered_map<std::string, NameIndex::Hit>& m, const std::string& key) {
      auto it = m.find(key);
      if (it == m.end()) return;
      if (--it->second.count == 0) m.erase(it);
      else if (it->second.first == s) fine = false;
    };
    drop(x.by_bytes, k->second[0]);
    drop(x.by_shown, k->second[1]);
    if (!k->second[2].empty()) drop(x.by_shown, k->second[2]);
    x.keys.erase(k);
    x.taken_below.clear(); // a number it held may be free now
    return fine;
  }

  // Slots [a, b) of the held directory c were written: the entries they
  // hold, and those whose long names they may hold, are indexed afresh.
  void renamed(const Dir& c, std::size_t a, std::size_t b) const {
    auto it = names.find(c.cluster);
    if (it == names.end()) return;
    NameIndex& x = it->second;
    const std::size_t old_end = x.end, hi = std::min(c.slots(), b + 21);
    for (std::size_t i = a; i < hi; ++i)
      if (!drop_name(x, i)) {
        names.erase(it);
        return;
      }
    for (std::size_t i = a; i < b && i < old_end; ++i)
      if (c.slot(i)[0] == 0) { // an end mark before the old one: what lies past it goes
        names.erase(it);
        return;
      }
    std::size_t end = old_end;
    while (end < c.slots() && c.slot(end)[0] != 0) ++end;
    x.end = end;
    for (std::size_t i = a; i < std::min(hi, end); ++i)
      if (named_entry(c.slot(i))) add_name(x, c, i);
    for (std::size_t i = std::max(hi, old_end); i < end; ++i)
      if (named_entry(c.slot(i))) add_name(x, c, i);
    for (std::size_t i = a; i < b && i < x.first_free; ++i)
      if (i >= end || c.slot(i)[0] == kDeleted) {
        x.first_free = i;
        break;
      }
    x.first_free = std::min(x.first_free, end);
    while (x.first_free < end && c.slot(x.first_free)[0] != kDeleted) ++x.first_free;
  }

  // The first entry that a path component's 11 bytes name.
  std::optional<std::size_t> find_short(const Dir& d, const Name11& n) const {
    if (const NameIndex* x = index_of(d)) {
      auto h = x->by_bytes.find(std::string(n.begin(), n.end()));
      if (h == x->by_bytes.end()) return std::nullopt;
      return h->second.first;
    }
    for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
      const std::uint8_t* e = d.slot(i);
      if (e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) && same_name(e, n)) return i;
    }
    return std::nullopt;
  }

  std::uint64_t slot_offset(const Dir& d, std::size_t i) const {
    if (d.cluster == 0) return root_offset + i * kSlot;
    std::uint32_t cb = g.cluster_bytes();
    return cluster_offset(d.chain[i * kSlot / cb]) + i * kSlot % cb;
  }

  Error write_slot(const Dir& d, std::size_t i) {
    auto it = dirs.find(d.cluster);
    if (!dev->write(slot_offset(d, i), std::span(d.slot(i), kSlot))) {
      if (it != dirs.end()) forget_dir(d.cluster); // what the disk holds there is not known now
      return Error::write_fault;
    }
    if (it != dirs.end()) {
      if (it->second.chain == d.chain && it->second.bytes.size() == d.bytes.size()) {
        if (&it->second != &d) std::memcpy(it->second.slot(i), d.slot(i), kSlot);
        renamed(it->second, i, i + 1);
      } else {
        forget_dir(d.cluster);
      }
    }
    return Error::ok;
  }

  // Slots [at, at + n) as d holds them, the slots of one sector in one
  // write; the sectors in order, or from the last back with last_first.
  Error write_slots(const Dir& d, std::size_t at, std::size_t n, bool last_first) {
    struct Run {
      std::size_t from, count;
    };
    std::vector<Run> runs;
    for (std::size_t i = at; i < at + n; ++i) {
      std::uint64_t sector = slot_offset(d, i) / g.bytes_per_sector;
      if (!runs.empty() && slot_offset(d, i - 1) / g.bytes_per_sector == sector &&
          slot_offset(d, i - 1) + kSlot == slot_offset(d, i))
        ++runs.back().count;
      else
        runs.push_back({i, 1});
    }
    if (last_first) std::reverse(runs.begin(), runs.end());
    auto it = dirs.find(d.cluster);
    bool cached = it != dirs.end() && it->second.chain == d.chain && it->second.bytes.size() == d.bytes.size();
    for (const Run& r : runs) {
      if (!dev->write(slot_offset(d, r.from), std::span(d.slot(r.from), r.count * kSlot))) {
        forget_dir(d.cluster); // what the disk holds there is not known now
        return Error::write_fault;
      }
      if (cached) {
        if (&it->second != &d) std::memcpy(it->second.slot(r.from), d.slot(r.from), r.count * kSlot);
        renamed(it->second, r.from, r.from + r.count);
      }
    }
    if (it != dirs.end() && !cached) forget_dir(d.cluster);
    return Error::ok;
  }

  // A name's long-name entries (on-disk order) and its entry into the free
  // slots find_free gave at `at`, the entry last, so a cut leaves at worst
  // long entries that lead to nothing.
  Error write_named(Dir& d, std::size_t at, std::span<const std::uint8_t> longs, const std::uint8_t* entry) {
    const std::size_t k = longs.size() / kSlot;
    if (k) std::memcpy(d.slot(at), longs.data(), longs.size());
    std::memcpy(d.slot(at + k), entry, kSlot);
    return write_slots(d, at, k + 1, false);
  }

  // Whether k long-name entries fit just before the entry at s once its own
  // are gone.
  static bool fits_before(const Dir& d, std::size_t s, std::size_t k) {
    if (s < k) return false;
    std::size_t first = long_run(d, s, nullptr, nullptr);
    for (std::size_t i = s - k; i < first; ++i)
      if (d.slot(i)[0] != kDeleted) return false;
    return true;
  }

  // The entry at s takes new contents and a new long name where it stands
  // (fits_before must hold): its old long entries go first, then the entry
  // and the new ones go out from the entry's sector back, so a cut leaves
  // the entry with no long name or its own, never one it did not have.
  Error rewrite_named(Dir& d, std::size_t s, std::span<const std::uint8_t> longs, const std::uint8_t* entry) {
    const std::size_t k = longs.size() / kSlot;
    std::size_t first = long_run(d, s, nullptr, nullptr);
    if (first < s) {
      for (std::size_t i = first; i < s; ++i) d.slot(i)[0] = kDeleted;
      if (Error e = write_slots(d, first, s - first, false); e != Error::ok) return e;
    }
    if (k) std::memcpy(d.slot(s - k), longs.data(), longs.size());
    std::memcpy(d.slot(s), entry, kSlot);
    return write_slots(d, s - k, k + 1, true);
  }

  // Whether a complete long name or a short one in d other than the entry
  // at except is the name given, in any case.
  bool long_name_taken(const Dir& d, std::string_view name, std::optional<std::size_t> except) const {
    const std::string want = folded(name);
    if (const NameIndex* x = index_of(d)) {
      auto h = x->by_shown.find(want);
      if (h != x->by_shown.end() && (h->second.count > 1 || !except || h->second.first != *except)) return true;
      // "." and ".." are not in the index; no name that may be written is either.
      if (want != "." && want != "..") return false;
    }
    for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
      const std::uint8_t* e = d.slot(i);
      if (e[0] == kDeleted || is_long(e) || (e[11] & kVolume) || (except && *except == i)) continue;
      bool complete = false;
      std::string other;
      long_run(d, i, &complete, &other);
      if (folded(display_name(e)) == want || (complete && folded(other) == want)) return true;
    }
    return false;
  }

  // The index of the end mark (00h), or slots() when there is none.
  static std::size_t end_of(const Dir& d) {
    for (std::size_t i = 0; i < d.slots(); ++i)
      if (d.slot(i)[0] == 0) return i;
    return d.slots();
  }

  // n free slots in a row, growing a sub-directory by zeroed clusters when it
  // has no such run. When the run takes the end mark's place, the slot after
  // it becomes the new end mark.
  Error find_free(Dir& d, std::size_t n, std::size_t& at) {
    const NameIndex* x = index_of(d);
    std::size_t end = x ? x->end : end_of(d), run = 0;
    for (std::size_t i = x ? x->first_free : 0; i < d.slots(); ++i) {
      bool free = i >= end || d.slot(i)[0] == kDeleted;
      run = free ? run + 1 : 0;
      if (run == n) {
        at = i + 1 - n;
        return mark_end(d, end, i + 1);
      }
    }
    if (d.cluster == 0) return Error::directory_full;
    std::uint32_t cb = g.cluster_bytes();
    std::size_t per = cb / kSlot;
    std::size_t more = (n - run + per - 1) / per;
    if (d.slots() + more * per > kMaxDirSlots) return Error::directory_full;
    std::vector<std::uint32_t> fresh;
    if (Error e = pick(static_cast<std::uint32_t>(more), fresh); e != Error::ok) return e;
    // Zeroed on the medium before the chain takes them in, unless they are
    // zeros already (as on a new diskette).
    if (!zeroed(fresh)) {
      if (Error e = write_clusters(fresh, {}); e != Error::ok) return e;
      if (Error e = barrier(); e != Error::ok) return e;
    }
    set(d.chain.back(), fresh.front());
    link(fresh);
    if (Error e = flush_fat(); e != Error::ok) return e;
    at = d.slots() - run;
    d.chain.insert(d.chain.end(), fresh.begin(), fresh.end());
    d.bytes.resize(d.chain.size() * cb, 0);
    remember(d, x != nullptr);
    return mark_end(d, end, at + n);
  }

  Error mark_end(Dir& d, std::size_t end, std::size_t after) {
    if (after <= end || after >= d.slots() || d.slot(after)[0] == 0) return Error::ok;
    d.slot(after)[0] = 0;
    return write_slot(d, after);
  }

  // Marks the entry at s and its long-name entries deleted, long names first:
  // a crash between leaves the file whole, without its long name.
  Error erase(Dir& d, std::size_t s) {
    std::size_t first = long_run(d, s, nullptr, nullptr);
    for (std::size_t i = first; i <= s; ++i) {
      d.slot(i)[0] = kDeleted;
      if (Error e = write_slot(d, i); e != Error::ok) return e;
    }
    return Error::ok;
  }

  // What was written reaches the medium before what depends on it: the
  // order above holds for a power cut too, not only for a stopped program.
  Error barrier() { return dev->sync() ? Error::ok : Error::write_fault; }

  // A directory freed is forgotten: its first cluster may start another.
  Error free_chain(const std::vector<std::uint32_t>& c) {
    for (std::uint32_t x : c) {
      set(x, 0);
      forget_dir(x);
    }
    return flush_fat();
  }

  // look: out.held, not out.dir, is set; valid until dirs changes.
  Error walk(std::string_view path, bool want_parent, Found& out, Name11* last_name, bool look = false) const;
};

} // namespace qx::dos::fat
