#include "platform/video/font.h"

#include "platform/libs/on_demand.h"
#include "platform/video/device.h"
#include "platform/video/vga.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace qx::video::detail {

namespace {

// Code page 437 as Unicode; 0 and the control codes show the glyphs of the
// display adapter, not control characters.
constexpr std::array<char32_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr const char* kDefaultFonts[] = {
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
    "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
};

// Larger than any console font; a file past it is not one.
constexpr std::size_t kMaxFontBytes = 4u << 20;

struct Gz {
  decltype(&gzopen) open = nullptr;
  decltype(&gzread) read = nullptr;
  decltype(&gzerror) error = nullptr;
  decltype(&gzclose) close = nullptr;
  std::string why; // when one is missing
};

const Gz& gz() {
  static const Gz g = [] {
    Gz z;
    z.open = libs::function<decltype(gzopen)>(libs::Lib::Zlib, "gzopen", &z.why);
    z.read = libs::function<decltype(gzread)>(libs::Lib::Zlib, "gzread", &z.why);
    z.error = libs::function<decltype(gzerror)>(libs::Lib::Zlib, "gzerror", &z.why);
    z.close = libs::function<decltype(gzclose)>(libs::Lib::Zlib, "gzclose", &z.why);
    return z;
  }();
  return g;
}

bool read_all(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
  const Gz& z = gz();
  if (!z.open || !z.read || !z.error || !z.close) {
    error = path + ": " + z.why;
    return false;
  }
  gzFile f = z.open(path.c_str(), "rb"); // also reads a file that is not compressed
  if (f == nullptr) {
    error = path + ": cannot open";
    return false;
  }
  out.clear();
  std::uint8_t buf[16384];
  for (;;) {
    int n = z.read(f, buf, sizeof buf);
    if (n < 0) {
      int code = 0;
      error = path + ": " + z.error(f, &code);
      z.close(f);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxFontBytes) {
      z.close(f);
      error = path + ": too large for a console font";
      return false;
    }
  }
  z.close(f);
  return true;
}

std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// Decodes one UTF-8 character at `at`; advances past it. Malformed bytes give
// U+FFFD so that a damaged table maps nothing useful rather than misreading.
char32_t utf8_next(std::span<const std::uint8_t> d, std::size_t& at) {
  std::uint8_t b = d[at++];
  int extra = 0;
  char32_t cp = 0;
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1Fu; }
  else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0Fu; }
  else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07u; }
  else return 0xFFFD;
  for (int i = 0; i < extra; ++i) {
    if (at >= d.size() || (d[at] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (d[at++] & 0x3Fu);
  }
  return cp;
}

// The code points code page 437 is drawn with, in order, each with its
// character: a font's table is read for these alone, as it goes.
struct Wanted {
  char32_t cp;
  unsigned char c;
};
const std::array<Wanted, 256>& wanted() {
  static const std::array<Wanted, 256> w = [] {
    std::array<Wanted, 256> a{};
    for (std::size_t i = 0; i < 256; ++i) a[i] = {kCp437[i], static_cast<unsigned char>(i)};
    std::sort(a.begin(), a.end(), [](const Wanted& x, const Wanted& y) { return x.cp < y.cp; });
    return a;
  }();
  return w;
}

struct Parsed {
  std::size_t count = 0;                 // glyphs in the font
  std::span<const std::uint8_t> bitmaps; // count * 16 bytes
  bool table = false;                    // it maps Unicode (else: code page 437 order)
  std::array<std::int32_t, 256> glyph;   // by character, the first glyph mapped to it; -1: none
  Parsed() { glyph.fill(-1); }

  void map(char32_t cp, std::size_t g) {
    table = true;
    const auto& w = wanted();
    auto lo = std::lower_bound(w.begin(), w.end(), cp, [](const Wanted& x, char32_t v) { return x.cp < v; });
    for (; lo != w.end() && lo->cp == cp; ++lo)
      if (glyph[lo->c] < 0) glyph[lo->c] = static_cast<std::int32_t>(g);
  }
};

bool parse_psf1(std::span<const std::uint8_t> d, Parsed& p, std::string& error) {
  if (d.size() < 4) { error = "truncated header"; return false; }
  std::uint8_t mode = d[2];
  std::size_t height = d[3];
  if (height != 16) { error = "glyphs are " + std::to_string(height) + " rows high, not 16"; return false; }
  p.count = (mode & 0x01) ? 512 : 256;
  std::size_t end = 4 + p.count * height;
  if (d.size() < end) { error = "truncated glyphs"; return false; }
  p.bitmaps = d.subspan(4, p.count * height);
  if ((mode & 0x06) == 0) return true;
  std::size_t at = end;
  bool in_sequence = false;
  for (std::size_t g = 0; g < p.count && at + 1 < d.size(); at += 2) {
    unsigned u = d[at] | static_cast<unsigned>(d[at + 1]) << 8;
    if (u == 0xFFFF) { ++g; in_sequence = false; continue; }
    if (u == 0xFFFE) { in_sequence = true; continue; }
    if (!in_sequence) p.map(static_cast<char32_t>(u), g);
  }
  return true;
}

bool parse_psf2(std::span<const std::uint8_t> d, Parsed& p, std::string& error) {
  if (d.size() < 32) { error = "truncated header"; return false; }
  std::uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16);
  std::uint32_t charsize = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
  if (width != 8 || height != 16 || charsize != 16) {
    error = "glyphs are " + std::to_string(width) + " by " + std::to_string(height) + ", not 8 by 16";
    return false;
  }
  if (header < 32 || count == 0 || count > 65536 || header > d.size() ||
      (d.size() - header) / charsize < count) {
    error = "truncated glyphs";
    return false;
  }
  p.count = count;
  p.bitmaps = d.subspan(header, std::size_t{count} * charsize);
  if ((flags & 1u) == 0) return true;
  std::size_t at = header + std::size_t{count} * charsize;
  bool in_sequence = false;
  for (std::size_t g = 0; g < p.count && at < d.size();) {
    std::uint8_t b = d[at];
    if (b == 0xFF) { ++g; ++at; in_sequence = false; continue; }
    if (b == 0xFE) { in_sequence = true; ++at; continue; }
    char32_t cp = utf8_next(d, at);
    if (!in_sequence) p.map(cp, g);
  }
  return true;
}

// Block elements are pure geometry: drawn when the font lacks them, so shaded
// and half blocks never turn into question marks.
bool block_element(unsigned char c, Glyph& g) {
  for (int y = 0; y < 16; ++y) {
    std::uint8_t row = 0;
    switch (c) {
      case 0xB0: row = (y % 2) ? 0x22 : 0x88; break;                 // light shade
      case 0xB1: row = (y % 2) ? 0x55 : 0xAA; break;                 // medium shade
      case 0xB2: row = (y % 2) ? 0x77 : 0xDD; break;                 // dark shade
      case 0xDB: row = 0xFF; break;                                  // full block
      case 0xDC: row = y >= 8 ? 0xFF : 0x00; break;                  // lower half
      case 0xDD: row = 0xF0; break;                                  // left half
      case 0xDE: row = 0x0F; break;                                  // right half
      case 0xDF: row = y < 8 ? 0xFF : 0x00; break;                   // upper half
      default: return false;
    }
    g[static_cast<std::size_t>(y)] = row;
  }
  return true;
}

Glyph box_glyph() {
  Glyph g{};
  for (int y = 2; y <= 13; ++y) g[static_cast<std::size_t>(y)] = (y == 2 || y == 13) ? 0x7E : 0x42;
  return g;
}

} // namespace

char32_t cp437_unicode(unsigned char c) { return kCp437[c]; }

bool load_font(const std::string& path, Font& out, std::string& error) {
  error.clear();
  std::vector<std::uint8_t> data;
  if (!read_all(path, data, error)) return false;
  std::span<const std::uint8_t> d(data);
  Parsed p;
  bool ok = false;
  if (d.size() >= 2 && d[0] == 0x36 && d[1] == 0x04) ok = parse_psf1(d, p, error);
  else if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) ok = parse_psf2(d, p, error);
  else error = "not a PSF console font";
  if (!ok) {
    error = path + ": " + error;
    return false;
  }

  auto glyph_at = [&](std::size_t i) {
    Glyph g{};
    for (std::size_t y = 0; y < 16; ++y) g[y] = p.bitmaps[i * 16 + y];
    return g;
  };
  // Without a Unicode table a font is taken to be in code page 437 order.
  auto find = [&](unsigned char c, Glyph& g) {
    if (!p.table) {
      if (c >= p.count) return false;
      g = glyph_at(c);
      return true;
    }
    if (p.glyph[c] < 0) return false;
    g = glyph_at(static_cast<std::size_t>(p.glyph[c]));
    return true;
  };

  Glyph question{};
  if (!find('?', question)) question = box_glyph();
  out.path = path;
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<unsigned char>(i);
    auto at = static_cast<std::size_t>(i);
    Glyph g{};
    if (c == 0x00 || c == 0xFF) {
      g = Glyph{}; // blanks on the adapter, whatever the font holds there
    } else if (find(c, g)) {
      out.from_font[at] = true;
    } else if (!block_element(c, g)) {
      g = question;
    }
    out.glyph[at] = g;
  }
  return true;
}

namespace {

// ---- the glyphs kept between runs
// The first program of a session reads the font's file and decompresses it,
// about half of its own work at a start. The 256 glyphs it made are kept in
// the user's cache under the hash of the file's bytes, so that the next
// start reads them back in one read: a font changed in any way is another
// key, and a kept file that is not whole is passed over.
constexpr std::uint32_t kKeptMagic = 0x31464751; // "QGF1"
constexpr std::size_t kMaxFontFile = 1u << 20;   // compressed; past it, not kept

struct Kept {
  std::uint32_t magic;
  std::uint32_t size; // of this record
  std::uint64_t hash, bytes;
  std::uint8_t glyph[256][16];
  std::uint8_t from_font[256];
};

std::string kept_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/qx";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/qx";
  return {};
}

// The font file's bytes, hashed (FNV-1a); false when it cannot be read whole.
bool hash_file(const std::string& path, std::uint64_t& hash, std::uint64_t& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(16384);
  hash = 14695981039346656037ull;
  bytes = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes + static_cast<std::uint64_t>(n) > kMaxFontFile) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) hash = (hash ^ buf[static_cast<std::size_t>(i)]) * 1099511628211ull;
    bytes += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return ok;
}

std::string kept_name(const std::string& dir, std::uint64_t hash) {
  char name[32];
  std::snprintf(name, sizeof name, "/font-%016llx", static_cast<unsigned long long>(hash));
  return dir + name;
}

bool read_kept(const std::string& dir, std::uint64_t hash, std::uint64_t bytes, const std::string& path,
               Font& out) {
  // Only a plain file of ours: never through a link, never waiting on a FIFO.
  int fd = ::open(kept_name(dir, hash).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  Kept k{};
  ssize_t n = ::read(fd, &k, sizeof k);
  char more = 0;
  const bool whole = n == static_cast<ssize_t>(sizeof k) && ::read(fd, &more, 1) == 0;
  ::close(fd);
  if (!whole || k.magic != kKeptMagic || k.size != sizeof k || k.hash != hash || k.bytes != bytes) return false;
  out.path = path;
  for (std::size_t c = 0; c < 256; ++c) {
    std::copy(std::begin(k.glyph[c]), std::end(k.glyph[c]), out.glyph[c].begin());
    out.from_font[c] = k.from_font[c] != 0;
  }
  return true;
}

// Best effort: a cache that cannot be written only costs the next start.
// Its directories are made the user's alone, as caches are.
void keep(const std::string& dir, std::uint64_t hash, std::uint64_t bytes, const Font& f) {
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  Kept k{};
  k.magic = kKeptMagic;
  k.size = sizeof k;
  k.hash = hash;
  k.bytes = bytes;
  for (std::size_t c = 0; c < 256; ++c) {
    std::copy(f.glyph[c].begin(), f.glyph[c].end(), k.glyph[c]);
    k.from_font[c] = f.from_font[c] ? 1 : 0;
  }
  // Written aside and put in place whole: a reader never sees half of it.
  const std::string name = kept_name(dir, hash);
  const std::string aside = name + "." + std::to_string(::getpid());
  // A new file of its own: whatever lies at that name (a link planted in a
  // shared cache directory) is not written through.
  ::unlink(aside.c_str());
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = ::write(fd, &k, sizeof k) == static_cast<ssize_t>(sizeof k);
  ::close(fd);
  if (!written || ::rename(aside.c_str(), name.c_str()) != 0) ::unlink(aside.c_str());
}

bool load_kept_or_font(const std::string& path, Font& out, std::string& error) {
  const std::string dir = kept_dir();
  std::uint64_t hash = 0, bytes = 0;
  const bool keyed = !dir.empty() && hash_file(path, hash, bytes);
  if (keyed && read_kept(dir, hash, bytes, path, out)) return true;
  if (!load_font(path, out, error)) return false;
  if (keyed) keep(dir, hash, bytes, out);
  return true;
}

struct Entry {
  std::unique_ptr<Font> font;
  std::string error;
};

// Loaded once per setting of QX_FONT, failures included.
std::map<std::string, Entry>& cache() {
  static std::map<std::string, Entry> c;
  return c;
}

// The font the last look-up found: drawing a glyph asks no environment.
const Font* g_current = nullptr;
bool g_looked = false;

std::string font_key() {
  const char* env = std::getenv("QX_FONT");
  return env != nullptr ? env : "";
}

// The glyphs of the session's device, when it holds them for this key.
std::unique_ptr<Font> shared_font(const std::string& key) {
  if (!attached()) return nullptr;
  const SharedFont& s = dev().font;
  if (s.ready != 1 || std::string_view(s.key, strnlen(s.key, sizeof s.key)) != key) return nullptr;
  auto f = std::make_unique<Font>();
  f->path.assign(s.path, strnlen(s.path, sizeof s.path));
  for (std::size_t c = 0; c < 256; ++c) {
    std::copy(std::begin(s.glyph[c]), std::end(s.glyph[c]), f->glyph[c].begin());
    f->from_font[c] = s.from_font[c] != 0;
  }
  return f;
}

} // namespace

void share_font(Device& d) {
  const std::string key = font_key();
  auto it = cache().find(key);
  if (it == cache().end() || !it->second.font) return;
  const Font& f = *it->second.font;
  // A name too long for the device is read by each program itself.
  if (key.size() >= kFontKeyBytes || f.path.size() >= kFontKeyBytes) return;
  SharedFont& s = d.font;
  s.ready = 0;
  std::memset(s.key, 0, sizeof s.key);
  std::memset(s.path, 0, sizeof s.path);
  std::memcpy(s.key, key.data(), key.size());
  std::memcpy(s.path, f.path.data(), f.path.size());
  for (std::size_t c = 0; c < 256; ++c) {
    std::copy(f.glyph[c].begin(), f.glyph[c].end(), s.glyph[c]);
    s.from_font[c] = f.from_font[c] ? 1 : 0;
  }
  s.ready = 1;
}

const Font* font(std::string* error) {
  const std::string key = font_key();
  auto it = cache().find(key);
  if (it == cache().end() || !it->second.font) {
    Entry e;
    // In a session the glyphs were read by the program that made its device.
    e.font = shared_font(key);
    if (!e.font && it != cache().end()) e = std::move(it->second); // its failure stands
    if (!e.font && it == cache().end()) {
      std::vector<std::string> paths;
      if (!key.empty()) paths.push_back(key);
      else paths.assign(std::begin(kDefaultFonts), std::end(kDefaultFonts));
      for (const std::string& path : paths) {
        auto f = std::make_unique<Font>();
        std::string why;
        if (load_kept_or_font(path, *f, why)) {
          e.font = std::move(f);
          e.error.clear();
          break;
        }
        e.error += (e.error.empty() ? "" : "; ") + why;
      }
    }
    if (e.font) e.error.clear();
    it = cache().insert_or_assign(key, std::move(e)).first;
  }
  if (error != nullptr) *error = it->second.error;
  g_current = it->second.font.get();
  g_looked = true;
  return g_current;
}

const Glyph& glyph_of(unsigned char c) {
  // Looked up once; a mode set looks again (QX_FONT may have changed).
  if (!g_looked) font();
  if (const Font* f = g_current) return f->glyph[c];
  static const Glyph box = box_glyph();
  static const Glyph blank{};
  return (c == 0x00 || c == 0x20 || c == 0xFF) ? blank : box;
}

} // namespace qx::video::detail
