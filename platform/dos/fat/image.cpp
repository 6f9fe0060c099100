// The image engine: boot sector, FAT, directories and the file operations.
//
// The FAT is held in memory as copy 1's bytes and written back whole to every
// copy when it changed, so the copies stay equal. Directories are read whole
// (a directory has at most 65,536 entries) and written back one entry at a time.
#include <algorithm>
#include <array>
#include <cstring>
#include <list>

#include "platform/dos/fat/fat.h"
#include "platform/dos/fat/layout.h"

namespace qx::dos::fat {

namespace {

constexpr std::size_t kSlot = 32;
constexpr std::size_t kMaxDirSlots = 65536;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLongName = 0x0F;

using Name11 = std::array<std::uint8_t, 11>;

bool is_long(const std::uint8_t* e) { return (e[11] & 0x3F) == kLongName; }

std::uint8_t long_checksum(const std::uint8_t* name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

// A path component as the 11 bytes of a directory entry. Strict for names
// about to be written; a lookup takes whatever a directory could hold.
bool to_name11(std::string_view s, Name11& out, bool strict) {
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

bool same_name(const std::uint8_t* e, const Name11& n) {
  for (int i = 0; i < 11; ++i)
    if (upper(e[i]) != n[i]) return false;
  return true;
}

std::string display_name(const std::uint8_t* e) {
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

void put_utf8(std::string& out, std::uint32_t c) {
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
std::size_t long_run(const Dir& d, std::size_t s, bool* complete, std::string* name) {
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

Entry entry_of(const Dir& d, std::size_t s) {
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

void fill_entry(std::uint8_t* e, const Name11& name, std::uint8_t attr, Stamp st, std::uint32_t cluster,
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
bool split(std::string_view path, std::vector<std::string_view>& parts) {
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
  bool fresh = false; // a new entry, not a replacement
};

// Where a path leads: the directory holding the last component, and the
// entry's slot there (none for the root itself).
struct Found {
  Dir dir;
  std::optional<std::size_t> slot;
  std::vector<std::uint32_t> ancestors; // clusters from the root (0) down to dir's own
};

} // namespace

struct Image::State {
  std::unique_ptr<Device> dev;
  Geometry g;
  std::uint64_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;
  std::uint64_t root_offset = 0;
  std::uint64_t data_offset = 0;
  std::vector<std::uint8_t> fat;
  bool fat_dirty = false;
  std::uint32_t next_hint = 2;
  // Clusters that live writers have taken: free in the FAT (in memory and on
  // disk) until their commit, and given to no one else.
  std::vector<std::uint8_t> held;
  // The names live writers will write, so that no two write one name.
  std::list<Pending> pending;

  bool is_pending(std::uint32_t dir, const Name11& name) const {
    return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.dir == dir && p.name == name; });
  }
  std::size_t pending_new_in(std::uint32_t dir) const {
    return static_cast<std::size_t>(
        std::count_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.dir == dir && p.fresh; }));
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
    if (g.type == FatType::fat16) {
      put16(&fat[std::size_t(n) * 2], static_cast<std::uint16_t>(v));
      return;
    }
    std::size_t at = n + n / 2;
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
    return dev->read(fat_offset, fat) ? Error::ok : Error::read_fault;
  }

  // Writes the FAT to every copy. After a failed write the memory copy is
  // read back, so it never claims what the disk does not hold.
  Error flush_fat() {
    if (!fat_dirty) return Error::ok;
    for (std::uint32_t i = 0; i < g.fat_count; ++i) {
      if (!dev->write(fat_offset + std::uint64_t(i) * fat_bytes, fat)) {
        load_fat();
        return Error::write_fault;
      }
    }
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
  std::uint32_t free_count() const {
    std::uint32_t n = 0;
    for (std::uint32_t c = 2; c <= max_cluster(); ++c)
      if (get(c) == 0 && !held[c]) ++n;
    return n;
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

  Error load_dir(std::uint32_t cluster, Dir& d) const {
    d.cluster = cluster;
    d.chain.clear();
    if (cluster == 0) {
      d.bytes.assign(std::size_t(g.root_entries) * kSlot, 0);
      return dev->read(root_offset, d.bytes) ? Error::ok : Error::read_fault;
    }
    if (Error e = chain(cluster, d.chain); e != Error::ok) return e;
    std::uint32_t cb = g.cluster_bytes();
    if (d.chain.size() * cb > kMaxDirSlots * kSlot) return Error::invalid_medium;
    d.bytes.assign(d.chain.size() * cb, 0);
    for (std::size_t i = 0; i < d.chain.size(); ++i)
      if (!dev->read(cluster_offset(d.chain[i]), std::span(d.bytes).subspan(i * cb, cb))) return Error::read_fault;
    return Error::ok;
  }

  std::uint64_t slot_offset(const Dir& d, std::size_t i) const {
    if (d.cluster == 0) return root_offset + i * kSlot;
    std::uint32_t cb = g.cluster_bytes();
    return cluster_offset(d.chain[i * kSlot / cb]) + i * kSlot % cb;
  }

  Error write_slot(const Dir& d, std::size_t i) {
    return dev->write(slot_offset(d, i), std::span(d.slot(i), kSlot)) ? Error::ok : Error::write_fault;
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
    std::size_t end = end_of(d), run = 0;
    for (std::size_t i = 0; i < d.slots(); ++i) {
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
    if (Error e = write_clusters(fresh, {}); e != Error::ok) return e;
    if (Error e = barrier(); e != Error::ok) return e;
    set(d.chain.back(), fresh.front());
    link(fresh);
    if (Error e = flush_fat(); e != Error::ok) return e;
    at = d.slots() - run;
    d.chain.insert(d.chain.end(), fresh.begin(), fresh.end());
    d.bytes.resize(d.chain.size() * cb, 0);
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

  Error free_chain(const std::vector<std::uint32_t>& c) {
    for (std::uint32_t x : c) set(x, 0);
    return flush_fat();
  }

  Error walk(std::string_view path, bool want_parent, Found& out, Name11* last_name) const;
};

// Walks the directories a path names. Every component but the last must be a
// directory; last_name gets the last one when want_parent is set (the entry
// itself need not exist then).
Error Image::State::walk(std::string_view path, bool want_parent, Found& out, Name11* last_name) const {
  const State& s = *this;
  std::vector<std::string_view> parts;
  if (!split(path, parts)) return Error::invalid_name;
  std::string_view last;
  if (want_parent) {
    if (parts.empty()) return Error::invalid_name;
    last = parts.back();
    parts.pop_back();
    if (last == "." || last == "..") return Error::invalid_name;
    if (!to_name11(last, *last_name, true)) return Error::invalid_name;
  }
  // The directories from the root down; ".." leaves one, never the root.
  std::vector<std::uint32_t> stack{0};
  Dir d;
  if (Error e = s.load_dir(0, d); e != Error::ok) return e;
  std::optional<std::size_t> slot;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string_view p = parts[k];
    bool final = !want_parent && k + 1 == parts.size();
    Error missing = final ? Error::file_not_found : Error::path_not_found;
    if (p == "." || p == "..") {
      if (p == ".." && stack.size() > 1) stack.pop_back();
      std::uint32_t here = stack.back();
      slot.reset();
      if (!final || here == 0) {
        if (Error e = s.load_dir(here, d); e != Error::ok) return e;
        continue;
      }
      // The last component names a sub-directory by "." or "..": its entry
      // is in the directory above it.
      stack.pop_back();
      if (Error e = s.load_dir(stack.back(), d); e != Error::ok) return e;
      for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
        const std::uint8_t* e = d.slot(i);
        if (e[0] == kDeleted || is_long(e) || !(e[11] & kDirectory) || e[0] == '.') continue;
        if (get16(e + 26) == here) {
          slot = i;
          break;
        }
      }
      if (!slot) return Error::invalid_medium;
      break;
    }
    Name11 n;
    if (!to_name11(p, n, false)) return Error::invalid_name;
    slot.reset();
    for (std::size_t i = 0; i < d.slots(); ++i) {
      const std::uint8_t* e = d.slot(i);
      if (e[0] == 0) break;
      if (e[0] == kDeleted || is_long(e) || (e[11] & kVolume)) continue;
      if (same_name(e, n)) {
        slot = i;
        break;
      }
    }
    if (!slot) return missing;
    const std::uint8_t* e = d.slot(*slot);
    if (final) break;
    if (!(e[11] & kDirectory)) return Error::path_not_found;
    std::uint32_t c = get16(e + 26);
    // A sub-directory can be neither the root nor one of the directories above it.
    if (c == 0 || std::find(stack.begin(), stack.end(), c) != stack.end()) return Error::invalid_medium;
    stack.push_back(c);
    if (Error err = s.load_dir(c, d); err != Error::ok) return err;
    slot.reset();
  }
  out.dir = std::move(d);
  out.slot = slot;
  out.ancestors = std::move(stack);
  return Error::ok;
}

Image::Image(std::unique_ptr<State> state) : s_(std::move(state)) {}
Image::~Image() = default;

const Geometry& Image::geometry() const { return s_->g; }
Device& Image::device() { return *s_->dev; }

Error Image::open(const std::filesystem::path& path, bool writable, std::unique_ptr<Image>& out, std::string* why) {
  Error err = Error::ok;
  std::unique_ptr<Device> dev = open_file(path, writable, err);
  if (!dev) return err;
  return open(std::move(dev), out, why);
}

Error Image::open(std::unique_ptr<Device> device, std::unique_ptr<Image>& out, std::string* why) {
  out.reset();
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return Error::invalid_medium;
  };
  if (!device) return refuse("no device");
  std::array<std::uint8_t, 512> boot {};
  if (device->size() < boot.size()) return refuse("shorter than a boot sector");
  if (!device->read(0, boot)) return Error::read_fault;
  Geometry g;
  std::string reason;
  if (!parse_boot(boot, g, reason)) return refuse(reason.c_str());
  auto s = std::make_unique<State>();
  s->dev = std::move(device);
  s->g = g;
  s->fat_offset = std::uint64_t(g.reserved_sectors) * g.bytes_per_sector;
  s->fat_bytes = g.sectors_per_fat * g.bytes_per_sector;
  s->root_offset = s->fat_offset + std::uint64_t(g.fat_count) * s->fat_bytes;
  std::uint64_t root_sectors = (std::uint64_t(g.root_entries) * kSlot + g.bytes_per_sector - 1) / g.bytes_per_sector;
  s->data_offset = s->root_offset + root_sectors * g.bytes_per_sector;
  if (s->dev->size() < s->data_offset) return refuse("shorter than its FATs and root directory");
  if (Error e = s->load_fat(); e != Error::ok) return e;
  s->held.assign(std::size_t(g.clusters) + 2, 0);
  out.reset(new Image(std::move(s)));
  return Error::ok;
}

Figures Image::figures() const {
  Figures f;
  f.total_clusters = s_->g.clusters;
  f.free_clusters = s_->free_count();
  f.cluster_bytes = s_->g.cluster_bytes();
  f.bytes_per_sector = s_->g.bytes_per_sector;
  return f;
}

std::string Image::label() const {
  Dir d;
  if (s_->load_dir(0, d) != Error::ok) return {};
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && (e[11] & kVolume)) return display_name(e);
  }
  return {};
}

std::uint32_t Image::serial() const { return s_->g.extended ? s_->g.serial : 0; }

Error Image::list(std::string_view dir, std::vector<Entry>& out) {
  out.clear();
  Found f;
  if (Error e = s_->walk(dir, false, f, nullptr); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  Dir d;
  if (f.slot) {
    const std::uint8_t* e = f.dir.slot(*f.slot);
    if (!(e[11] & kDirectory)) return Error::path_not_found;
    std::uint32_t c = get16(e + 26);
    if (c == 0 || std::find(f.ancestors.begin(), f.ancestors.end(), c) != f.ancestors.end())
      return Error::invalid_medium;
    if (Error err = s_->load_dir(c, d); err != Error::ok) return err;
  } else {
    d = std::move(f.dir);
  }
  for (std::size_t i = 0; i < d.slots(); ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (e[0] == kDeleted || is_long(e)) continue;
    out.push_back(entry_of(d, i));
  }
  return Error::ok;
}

Error Image::stat(std::string_view path, Entry& out) {
  Found f;
  if (Error e = s_->walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) {
    out = Entry{};
    out.name.assign(1, '\\');
    out.attr = kDirectory;
    return Error::ok;
  }
  out = entry_of(f.dir, *f.slot);
  return Error::ok;
}

// ---------------------------------------------------------------- reading

struct Reader::Impl {
  Image::State* s = nullptr;
  struct Run {
    std::uint32_t first = 0, count = 0;
  };
  std::vector<Run> runs; // the chain as runs of neighbouring clusters, as far as the size reaches
  std::uint32_t size = 0;
  std::uint64_t pos = 0;
  std::size_t run = 0;
  std::uint64_t run_start = 0; // the byte of the file where runs[run] begins
};

Reader::Reader(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Reader::~Reader() = default;
std::uint32_t Reader::size() const { return p_->size; }

Error Reader::read(std::span<std::uint8_t> out, std::size_t& got) {
  Impl& r = *p_;
  got = 0;
  const std::uint64_t cb = r.s->g.cluster_bytes();
  while (got < out.size() && r.pos < r.size) {
    while (r.pos >= r.run_start + r.runs[r.run].count * cb) {
      r.run_start += r.runs[r.run].count * cb;
      ++r.run;
    }
    const Impl::Run& run = r.runs[r.run];
    std::uint64_t off = r.pos - r.run_start;
    std::uint64_t len = std::min<std::uint64_t>({out.size() - got, r.size - r.pos, run.count * cb - off});
    if (!r.s->dev->read(r.s->cluster_offset(run.first) + off, out.subspan(got, static_cast<std::size_t>(len))))
      return Error::read_fault;
    got += static_cast<std::size_t>(len);
    r.pos += len;
  }
  return Error::ok;
}

Error Image::open_read(std::string_view path, std::unique_ptr<Reader>& out) {
  out.reset();
  State& s = *s_;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (e[11] & (kDirectory | kVolume)) return Error::access_denied;
  auto r = std::make_unique<Reader::Impl>();
  r->s = &s;
  r->size = get32(e + 28);
  if (r->size != 0) {
    std::vector<std::uint32_t> c;
    if (Error err = s.chain(get16(e + 26), c); err != Error::ok) return err;
    std::uint64_t cb = s.g.cluster_bytes();
    // The chain must hold the size; a longer one is only wasted clusters.
    if (c.size() * cb < r->size) return Error::invalid_medium;
    std::size_t used = static_cast<std::size_t>((r->size + cb - 1) / cb);
    for (std::size_t i = 0; i < used; ++i) {
      if (!r->runs.empty() && r->runs.back().first + r->runs.back().count == c[i]) ++r->runs.back().count;
      else r->runs.push_back({c[i], 1});
    }
  }
  out.reset(new Reader(std::move(r)));
  return Error::ok;
}

Error Image::read_file(std::string_view path, std::vector<std::uint8_t>& out) {
  out.clear();
  std::unique_ptr<Reader> r;
  if (Error e = open_read(path, r); e != Error::ok) return e;
  out.resize(r->size());
  std::size_t got = 0;
  if (Error e = r->read(out, got); e != Error::ok || got != out.size()) {
    out.clear();
    return e != Error::ok ? e : Error::read_fault;
  }
  return Error::ok;
}

// ---------------------------------------------------------------- writing

struct Writer::Impl {
  Image::State* s = nullptr;
  std::list<Pending>::iterator pending;
  Name11 name{};
  std::uint32_t dir = 0;        // the directory's first cluster, 0 for the root
  bool replace = false;
  std::uint8_t attr = kArchive;
  std::optional<Stamp> stamp;
  std::uint32_t old_clusters = 0; // of the file it replaces, when it was created

  std::vector<std::uint32_t> clusters; // taken, in order; the FAT learns them at commit
  std::uint64_t size = 0;
  std::uint64_t written = 0;           // bytes on the device, whole clusters
  std::vector<std::uint8_t> held_back; // what follows them
  Error failed = Error::ok;
  bool done = false;
  bool gave_up = false;                // the old file's clusters were given to this one

  std::uint32_t cb() const { return s->g.cluster_bytes(); }
  std::size_t hold_limit() const { return std::max<std::size_t>(64 * 1024, cb()); }

  // Lets go of everything taken; the FAT never knew of it.
  void release() {
    if (done) return;
    for (std::uint32_t c : clusters) s->held[c] = 0;
    clusters.clear();
    held_back.clear();
    s->pending.erase(pending);
    done = true;
  }

  Error fail(Error e) {
    failed = e;
    release();
    return e;
  }

  // The slot of the name in the directory it writes to; the directory is
  // loaded afresh, as other operations may have changed it.
  Error find(Dir& d, std::optional<std::size_t>& slot) {
    slot.reset();
    if (Error e = s->load_dir(dir, d); e != Error::ok) return e;
    for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
      const std::uint8_t* e = d.slot(i);
      if (e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) && same_name(e, name)) {
        slot = i;
        return Error::ok;
      }
    }
    return Error::ok;
  }

  Stamp entry_stamp() const { return stamp ? *stamp : stamp_now(); }

  // Out of free clusters, a replacement takes the old file's, as DOS counted
  // room: the entry is emptied before the clusters are freed, so a crash
  // between leaves an empty file, never a chain that two files share.
  Error give_up_old() {
    Dir d;
    std::optional<std::size_t> slot;
    if (Error e = find(d, slot); e != Error::ok) return e;
    if (!slot) return Error::disk_full;
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume | kReadOnly) || get16(e + 26) == 0) return Error::disk_full;
    std::vector<std::uint32_t> old;
    if (Error err = s->chain(get16(e + 26), old); err != Error::ok) return err;
    fill_entry(d.slot(*slot), name, attr, entry_stamp(), 0, 0);
    if (Error err = s->write_slot(d, *slot); err != Error::ok) return err;
    if (Error err = s->barrier(); err != Error::ok) return err;
    gave_up = true;
    if (Error err = s->free_chain(old); err != Error::ok) {
      s->drop_fat();
      return err;
    }
    return Error::ok;
  }

  // Takes clusters until the file's bytes fit in them.
  Error grow(std::uint64_t to) {
    std::uint64_t need = (to + cb() - 1) / cb();
    if (need <= clusters.size()) return Error::ok;
    auto more = static_cast<std::uint32_t>(need - clusters.size());
    std::vector<std::uint32_t> fresh;
    Error e = s->pick(more, fresh);
    if (e == Error::disk_full && replace && !gave_up) {
      if (Error g = give_up_old(); g != Error::ok) return g;
      e = s->pick(more, fresh);
    }
    if (e != Error::ok) return e;
    for (std::uint32_t c : fresh) s->held[c] = 1;
    clusters.insert(clusters.end(), fresh.begin(), fresh.end());
    return Error::ok;
  }

  // Writes bytes over the clusters from index `from` on, whole clusters;
  // neighbouring clusters go in one write.
  Error put(std::size_t from, std::span<const std::uint8_t> data) {
    std::size_t n = data.size() / cb(), i = 0;
    while (i < n) {
      std::size_t j = i + 1;
      while (j < n && clusters[from + j] == clusters[from + j - 1] + 1) ++j;
      auto bytes = data.subspan(i * cb(), (j - i) * cb());
      if (!s->dev->write(s->cluster_offset(clusters[from + i]), bytes)) return Error::write_fault;
      i = j;
    }
    return Error::ok;
  }

  // The whole clusters held back go out; at the end the last, padded with zeros.
  Error flush(bool last) {
    if (last && held_back.size() % cb() != 0) held_back.resize((held_back.size() / cb() + 1) * cb(), 0);
    std::size_t whole = held_back.size() / cb() * cb();
    if (whole == 0) return Error::ok;
    if (Error e = put(static_cast<std::size_t>(written / cb()), std::span(held_back).first(whole)); e != Error::ok)
      return e;
    held_back.erase(held_back.begin(), held_back.begin() + static_cast<std::ptrdiff_t>(whole));
    written += whole;
    return Error::ok;
  }
};

Writer::Writer(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
Writer::~Writer() { abandon(); }
std::uint64_t Writer::size() const { return p_->size; }
void Writer::set_stamp(Stamp s) { p_->stamp = s; }
void Writer::set_attributes(std::uint8_t attr) { p_->attr = attr & (kReadOnly | kHidden | kSystem | kArchive); }
void Writer::abandon() { p_->release(); }

Error Writer::write(std::span<const std::uint8_t> data) {
  Impl& w = *p_;
  if (w.failed != Error::ok) return w.failed;
  if (w.done) return Error::access_denied;
  if (data.empty()) return Error::ok;
  if (data.size() > 0xFFFFFFFFu - w.size) return w.fail(Error::disk_full);
  if (Error e = w.grow(w.size + data.size()); e != Error::ok) return w.fail(e);
  w.size += data.size();
  if (w.held_back.size() + data.size() <= w.hold_limit()) {
    w.held_back.insert(w.held_back.end(), data.begin(), data.end());
    return Error::ok;
  }
  // Complete the cluster held back, then whole clusters go straight from the
  // caller's bytes; only the part of a cluster at the end is kept.
  std::size_t top = std::min<std::size_t>((w.cb() - w.held_back.size() % w.cb()) % w.cb(), data.size());
  w.held_back.insert(w.held_back.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(top));
  data = data.subspan(top);
  if (Error e = w.flush(false); e != Error::ok) return w.fail(e);
  if (data.empty()) return Error::ok;
  std::size_t whole = data.size() / w.cb() * w.cb();
  if (Error e = w.put(static_cast<std::size_t>(w.written / w.cb()), data.first(whole)); e != Error::ok)
    return w.fail(e);
  w.written += whole;
  w.held_back.assign(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end());
  return Error::ok;
}

Error Writer::commit() {
  Impl& w = *p_;
  if (w.failed != Error::ok) return w.failed;
  if (w.done) return Error::access_denied;
  Image::State& s = *w.s;
  if (Error e = w.flush(true); e != Error::ok) return w.fail(e);
  Dir d;
  std::optional<std::size_t> slot;
  if (Error e = w.find(d, slot); e != Error::ok) return w.fail(e);
  std::vector<std::uint32_t> old;
  if (slot) {
    // Someone may have made the name meanwhile, or made it read-only.
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume)) return w.fail(Error::access_denied);
    if (!w.gave_up) {
      if (e[11] & kReadOnly) return w.fail(Error::access_denied);
      if (!w.replace) return w.fail(Error::file_exists);
    }
    if (get16(e + 26) != 0)
      if (Error err = s.chain(get16(e + 26), old); err != Error::ok) return w.fail(err);
  } else {
    std::size_t at = 0;
    if (Error e = s.find_free(d, 1, at); e != Error::ok) return w.fail(e);
    slot = at;
  }
  // The chain goes into the FAT only now; until the flush it is still held.
  s.link(w.clusters);
  Error e = s.flush_fat();
  if (e == Error::ok) e = s.barrier();
  if (e != Error::ok) {
    s.drop_fat();
    return w.fail(e);
  }
  std::uint32_t first = w.clusters.empty() ? 0 : w.clusters.front();
  for (std::uint32_t c : w.clusters) s.held[c] = 0;
  w.clusters.clear();
  fill_entry(d.slot(*slot), w.name, w.attr, w.entry_stamp(), first, static_cast<std::uint32_t>(w.size));
  if (Error err = s.write_slot(d, *slot); err != Error::ok) return w.fail(err);
  w.release();
  if (!old.empty()) {
    if (Error err = s.barrier(); err != Error::ok) return err;
    if (Error err = s.free_chain(old); err != Error::ok) {
      s.drop_fat();
      return err;
    }
  }
  return Error::ok;
}

Error Image::create(std::string_view path, const WriteOptions& options, std::unique_ptr<Writer>& out) {
  out.reset();
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  Name11 name;
  if (Error e = s.walk(path, true, f, &name); e != Error::ok) return e;
  Dir& d = f.dir;
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) && same_name(e, name)) {
      slot = i;
      break;
    }
  }
  std::vector<std::uint32_t> old;
  if (slot) {
    const std::uint8_t* e = d.slot(*slot);
    if (e[11] & (kDirectory | kVolume) || e[11] & kReadOnly) return Error::access_denied;
    if (!options.replace) return Error::file_exists;
    if (get16(e + 26) != 0)
      if (Error err = s.chain(get16(e + 26), old); err != Error::ok) return err;
  }
  if (s.is_pending(d.cluster, name)) return Error::access_denied;
  if (!slot && d.cluster == 0) {
    // The root cannot grow: every new name being written needs a free slot.
    std::size_t free = 0;
    for (std::size_t i = 0; i < d.slots(); ++i)
      if (d.slot(i)[0] == 0 || d.slot(i)[0] == kDeleted) ++free;
    if (free <= s.pending_new_in(0)) return Error::directory_full;
  }
  auto w = std::make_unique<Writer::Impl>();
  w->s = &s;
  w->name = name;
  w->dir = d.cluster;
  w->replace = options.replace;
  w->attr = options.attr & (kReadOnly | kHidden | kSystem | kArchive);
  w->stamp = options.stamp;
  w->old_clusters = static_cast<std::uint32_t>(old.size());
  w->pending = s.pending.insert(s.pending.end(), Pending{d.cluster, name, !slot});
  out.reset(new Writer(std::move(w)));
  return Error::ok;
}

Error Image::write_file(std::string_view path, std::span<const std::uint8_t> data, const WriteOptions& options) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  if (data.size() > 0xFFFFFFFFu) return Error::disk_full;
  std::unique_ptr<Writer> w;
  if (Error e = create(path, options, w); e != Error::ok) return e;
  // The whole size is known: refuse what cannot fit before a byte is
  // written. The old file's clusters count as free for its replacement.
  std::uint64_t cb = s.g.cluster_bytes();
  std::uint64_t need = (data.size() + cb - 1) / cb;
  if (need > std::uint64_t(s.free_count()) + w->p_->old_clusters) return Error::disk_full;
  if (Error e = w->write(data); e != Error::ok) return e;
  return w->commit();
}

Error Image::remove(std::string_view path) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (e[11] & (kDirectory | kVolume | kReadOnly)) return Error::access_denied;
  std::vector<std::uint32_t> c;
  // An empty file may still hold clusters, written by another system: they go too.
  if (get16(e + 26) != 0)
    if (Error err = s.chain(get16(e + 26), c); err != Error::ok) return err;
  if (Error err = s.erase(f.dir, *f.slot); err != Error::ok) return err;
  if (Error err = s.barrier(); err != Error::ok) return err;
  if (Error err = s.free_chain(c); err != Error::ok) return err;
  return Error::ok;
}

Error Image::rename(std::string_view from, std::string_view to) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found src;
  if (Error e = s.walk(from, false, src, nullptr); e != Error::ok) return e;
  if (!src.slot) return Error::access_denied;
  Found dst;
  Name11 name;
  if (Error e = s.walk(to, true, dst, &name); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  const std::uint8_t* se = src.dir.slot(*src.slot);
  if (se[11] & kVolume || se[0] == '.') return Error::access_denied;
  bool is_dir = se[11] & kDirectory;
  std::uint32_t moved = get16(se + 26);
  bool same_dir = src.dir.cluster == dst.dir.cluster;
  for (std::size_t i = 0; i < dst.dir.slots() && dst.dir.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = dst.dir.slot(i);
    if (e[0] == kDeleted || is_long(e) || (e[11] & kVolume) || !same_name(e, name)) continue;
    if (same_dir && i == *src.slot) return Error::ok; // the name it has
    return Error::access_denied;
  }
  if (is_dir) {
    // Not into itself or anything below it.
    if (dst.dir.cluster == moved ||
        std::find(dst.ancestors.begin(), dst.ancestors.end(), moved) != dst.ancestors.end())
      return Error::access_denied;
  }
  std::array<std::uint8_t, kSlot> entry;
  std::memcpy(entry.data(), se, kSlot);
  std::memcpy(entry.data(), name.data(), 11);
  if (same_dir) {
    // The long name was the old name's: it goes.
    std::size_t first = long_run(src.dir, *src.slot, nullptr, nullptr);
    for (std::size_t i = first; i < *src.slot; ++i) {
      src.dir.slot(i)[0] = kDeleted;
      if (Error e = s.write_slot(src.dir, i); e != Error::ok) return e;
    }
    std::memcpy(src.dir.slot(*src.slot), entry.data(), kSlot);
    return s.write_slot(src.dir, *src.slot);
  }
  // Into another directory: the new entry is written before the old one is
  // taken away, so a crash leaves the file in one place or both, never none.
  bool keep_long = std::memcmp(se, name.data(), 11) == 0;
  std::size_t first = keep_long ? long_run(src.dir, *src.slot, nullptr, nullptr) : *src.slot;
  std::size_t n = *src.slot - first + 1, at = 0;
  std::vector<std::uint8_t> run(src.dir.slot(first), src.dir.slot(first) + n * kSlot);
  std::memcpy(run.data() + (n - 1) * kSlot, entry.data(), kSlot);
  if (Error e = s.find_free(dst.dir, n, at); e != Error::ok) return e;
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(dst.dir.slot(at + i), run.data() + i * kSlot, kSlot);
    if (Error e = s.write_slot(dst.dir, at + i); e != Error::ok) return e;
  }
  if (is_dir && moved != 0) {
    Dir sub;
    if (Error e = s.load_dir(moved, sub); e != Error::ok) return e;
    if (sub.slots() > 1 && std::memcmp(sub.slot(1), "..         ", 11) == 0) {
      put16(sub.slot(1) + 26, static_cast<std::uint16_t>(dst.dir.cluster));
      if (Error e = s.write_slot(sub, 1); e != Error::ok) return e;
    }
  }
  if (Error e = s.barrier(); e != Error::ok) return e;
  return s.erase(src.dir, *src.slot);
}

Error Image::make_directory(std::string_view path, std::optional<Stamp> stamp) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  Name11 name;
  if (Error e = s.walk(path, true, f, &name); e != Error::ok) return e;
  Dir& d = f.dir;
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && !(e[11] & kVolume) && same_name(e, name)) return Error::access_denied;
  }
  if (s.free_count() == 0) return Error::disk_full;
  std::size_t at = 0;
  if (Error e = s.find_free(d, 1, at); e != Error::ok) return e;
  std::vector<std::uint32_t> c;
  if (Error e = s.pick(1, c); e != Error::ok) return e;
  Stamp st = stamp ? *stamp : stamp_now();
  std::vector<std::uint8_t> body(s.g.cluster_bytes(), 0);
  if (body.size() < 2 * kSlot) return Error::invalid_medium; // no room for "." and ".."
  Name11 dot, dotdot;
  std::memcpy(dot.data(), ".          ", 11);
  std::memcpy(dotdot.data(), "..         ", 11);
  fill_entry(body.data(), dot, kDirectory, st, c[0], 0);
  fill_entry(body.data() + kSlot, dotdot, kDirectory, st, d.cluster, 0);
  auto fail = [&](Error e) {
    s.drop_fat();
    return e;
  };
  if (Error e = s.write_clusters(c, body); e != Error::ok) return fail(e);
  s.link(c);
  if (Error e = s.flush_fat(); e != Error::ok) return fail(e);
  if (Error e = s.barrier(); e != Error::ok) return e;
  fill_entry(d.slot(at), name, kDirectory, st, c[0], 0);
  return s.write_slot(d, at);
}

Error Image::remove_directory(std::string_view path) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e == Error::file_not_found ? Error::path_not_found : e;
  if (!f.slot) return Error::access_denied; // the root
  const std::uint8_t* e = f.dir.slot(*f.slot);
  if (!(e[11] & kDirectory)) return Error::path_not_found;
  std::uint32_t c = get16(e + 26);
  std::vector<std::uint32_t> chain;
  // A file being written there will appear in it.
  if (c != 0 && std::any_of(s.pending.begin(), s.pending.end(), [&](const Pending& p) { return p.dir == c; }))
    return Error::access_denied;
  if (c != 0) {
    Dir sub;
    if (Error err = s.load_dir(c, sub); err != Error::ok) return err;
    for (std::size_t i = 0; i < sub.slots() && sub.slot(i)[0] != 0; ++i) {
      const std::uint8_t* x = sub.slot(i);
      if (x[0] == kDeleted) continue;
      if (!is_long(x) && (std::memcmp(x, ".          ", 11) == 0 || std::memcmp(x, "..         ", 11) == 0)) continue;
      return Error::access_denied;
    }
    chain = sub.chain;
  }
  if (Error err = s.erase(f.dir, *f.slot); err != Error::ok) return err;
  if (Error err = s.barrier(); err != Error::ok) return err;
  return s.free_chain(chain);
}

Error Image::set_attributes(std::string_view path, std::uint8_t attr) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  std::uint8_t* e = f.dir.slot(*f.slot);
  constexpr std::uint8_t kKind = kDirectory | kVolume;
  if ((attr & kKind) != (e[11] & kKind) && (attr & kKind)) return Error::access_denied;
  e[11] = static_cast<std::uint8_t>((e[11] & kKind) | (attr & (kReadOnly | kHidden | kSystem | kArchive)));
  return s.write_slot(f.dir, *f.slot);
}

Error Image::set_stamp(std::string_view path, Stamp stamp) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  Found f;
  if (Error e = s.walk(path, false, f, nullptr); e != Error::ok) return e;
  if (!f.slot) return Error::access_denied;
  std::uint8_t* e = f.dir.slot(*f.slot);
  put16(e + 22, stamp.time);
  put16(e + 24, stamp.date);
  return s.write_slot(f.dir, *f.slot);
}

Error Image::set_label(std::string_view label) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  std::array<std::uint8_t, 11> text;
  if (!label_bytes(label, text)) return Error::invalid_name;
  Dir d;
  if (Error e = s.load_dir(0, d); e != Error::ok) return e;
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < d.slots() && d.slot(i)[0] != 0; ++i) {
    const std::uint8_t* e = d.slot(i);
    if (e[0] != kDeleted && !is_long(e) && (e[11] & kVolume)) {
      slot = i;
      break;
    }
  }
  if (label.empty()) {
    if (slot)
      if (Error e = s.erase(d, *slot); e != Error::ok) return e;
  } else {
    if (!slot) {
      std::size_t at = 0;
      if (Error e = s.find_free(d, 1, at); e != Error::ok) return e;
      slot = at;
    }
    fill_entry(d.slot(*slot), text, kVolume, stamp_now(), 0, 0);
    if (Error e = s.write_slot(d, *slot); e != Error::ok) return e;
  }
  if (s.g.signature == 0x29) {
    std::array<std::uint8_t, 11> field;
    if (label.empty()) std::memcpy(field.data(), "NO NAME    ", 11);
    else field = text;
    if (!s.dev->write(kLabelOffset, field)) return Error::write_fault;
    s.g.bpb_label = label.empty() ? "NO NAME" : display_name(d.slot(*slot));
  }
  return Error::ok;
}

Error Image::set_serial(std::uint32_t serial) {
  State& s = *s_;
  if (!s.dev->writable()) return Error::write_protected;
  if (!s.g.extended) return Error::access_denied;
  std::array<std::uint8_t, 4> b;
  put32(b.data(), serial);
  if (!s.dev->write(kSerialOffset, b)) return Error::write_fault;
  s.g.serial = serial;
  return Error::ok;
}

} // namespace qx::dos::fat
