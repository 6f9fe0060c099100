// DOS names: which characters a name may hold, 8.3 forms, and wildcards.
// DOS names are code page 437; host names are UTF-8, and the letters the
// code page has are the same letters in both.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/console/screen.h"
#include "platform/dos/internal.h"

namespace qx::dos {

namespace detail {

namespace {

// The letters of code page 437 past ASCII: the accented Latin ones
// (80h-9Ah, A0h-A5h) and the Greek ones with ß (E0h-EBh, EDh, EEh). Its
// currency signs, lines and other marks are no letters, and no name holds them.
constexpr bool is_cp437_letter(int c) {
  return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || (c >= 0xE0 && c <= 0xEB) || c == 0xED || c == 0xEE;
}

// Letters, digits and the marks DOS allows in a name, by character code: a
// name is checked for every path a program names, so no search per character.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = t[static_cast<std::size_t>(c - 'A' + 'a')] = true;
  for (const char* m = "!#$%&'()-@^_`{}~"; *m; ++m) t[static_cast<unsigned char>(*m)] = true;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = is_cp437_letter(c);
  return t;
}();

// Upper case as names have it. A small letter whose capital the code page
// has becomes that capital (é to É, ñ to Ñ); the others lose their accent,
// as DOS's table for code page 437 took them (â to A, ó to O). The Greek
// letters stay as they are.
constexpr std::array<unsigned char, 256> kUpper = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 'A');
  constexpr std::pair<int, char> kSmall[] = {
      {0x81, '\x9A'}, {0x82, '\x90'}, {0x83, 'A'}, {0x84, '\x8E'}, {0x85, 'A'}, {0x86, '\x8F'}, {0x87, '\x80'},
      {0x88, 'E'},    {0x89, 'E'},    {0x8A, 'E'}, {0x8B, 'I'},    {0x8C, 'I'}, {0x8D, 'I'},    {0x91, '\x92'},
      {0x93, 'O'},    {0x94, '\x99'}, {0x95, 'O'}, {0x96, 'U'},    {0x97, 'U'}, {0x98, 'Y'},    {0xA0, 'A'},
      {0xA1, 'I'},    {0xA2, 'O'},    {0xA3, 'U'}, {0xA4, '\xA5'},
  };
  for (auto [small, capital] : kSmall) t[static_cast<std::size_t>(small)] = static_cast<unsigned char>(capital);
  return t;
}();

char upper(char c) { return static_cast<char>(kUpper[static_cast<unsigned char>(c)]); }

// One character of a UTF-8 text from at, which moves past it; 0xFFFFFFFF for
// a byte that starts no well-formed character (at moves past that byte).
char32_t next_char(std::string_view s, std::size_t& at) {
  constexpr char32_t kBad = 0xFFFFFFFF;
  auto b = static_cast<unsigned char>(s[at++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (more < 0) return kBad;
  char32_t c = b & (0x3F >> more);
  if (at + static_cast<std::size_t>(more) > s.size()) return kBad;
  for (int k = 0; k < more; ++k) {
    auto n = static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    if ((n & 0xC0) != 0x80) return kBad;
    c = c << 6 | (n & 0x3F);
  }
  // Overlong forms and surrogates are no characters.
  if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
    return kBad;
  at += static_cast<std::size_t>(more);
  return c;
}

// The code page 437 letter a host letter is in a DOS name, or 0. Capitals
// the code page lacks stand for their small letter (Â as â, so as A).
unsigned char letter_of(char32_t c) {
  static const std::unordered_map<char32_t, unsigned char> table = [] {
    std::unordered_map<char32_t, unsigned char> t;
    for (int b = 0x80; b < 0x100; ++b) {
      if (!is_cp437_letter(b)) continue;
      std::string_view u = con::cp437_to_utf8(static_cast<unsigned char>(b));
      std::size_t at = 0;
      t.emplace(next_char(u, at), static_cast<unsigned char>(b));
    }
    constexpr std::pair<char32_t, unsigned char> kCapitals[] = {
        {U'\u00C2', 0x83}, {U'\u00C0', 0x85}, {U'\u00CA', 0x88}, {U'\u00CB', 0x89}, {U'\u00C8', 0x8A},
        {U'\u00CF', 0x8B}, {U'\u00CE', 0x8C}, {U'\u00CC', 0x8D}, {U'\u00D4', 0x93}, {U'\u00D2', 0x95},
        {U'\u00DB', 0x96}, {U'\u00D9', 0x97}, {U'\u0178', 0x98}, {U'\u00C1', 0xA0}, {U'\u00CD', 0xA1},
        {U'\u00D3', 0xA2}, {U'\u00DA', 0xA3},
    };
    for (auto [capital, small] : kCapitals) t.emplace(capital, small);
    return t;
  }();
  auto it = table.find(c);
  return it == table.end() ? 0 : it->second;
}

// A host name's characters as a DOS name has them, in upper case: ASCII as it
// is, letters of the code page as those letters, and any other character as
// one byte that no name may hold.
std::string dos_chars(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t at = 0; at < host.size();) {
    auto b = static_cast<unsigned char>(host[at]);
    if (b < 0x80) {
      out += upper(static_cast<char>(b));
      ++at;
      continue;
    }
    unsigned char l = letter_of(next_char(host, at));
    out += l ? upper(static_cast<char>(l)) : '\x7F';
  }
  return out;
}

} // namespace

bool valid_name_char(unsigned char c) { return kNameChars[c]; }

unsigned char dos_upper(unsigned char c) { return kUpper[c]; }

std::string host_spelling(std::string_view dos_name) {
  std::string out;
  out.reserve(dos_name.size() + 4);
  for (unsigned char c : dos_name) {
    if (c < 0x80) out += static_cast<char>(c); // ASCII is itself in both
    else out += con::cp437_to_utf8(c);
  }
  return out;
}

bool spelled_as(std::string_view dos_name, std::string_view host) {
  // Most host names are their DOS names byte for byte.
  if (dos_name == host &&
      std::all_of(dos_name.begin(), dos_name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return true;
  std::size_t at = 0;
  for (unsigned char c : dos_name) {
    if (c < 0x80) {
      if (at >= host.size() || static_cast<unsigned char>(host[at]) != c) return false;
      ++at;
      continue;
    }
    std::string_view u = con::cp437_to_utf8(c);
    if (host.substr(at, u.size()) != u) return false;
    at += u.size();
  }
  return at == host.size();
}

std::string alias_chars(std::string_view host) { return dos_chars(host); }

std::pair<std::string, std::string> alias_parts(std::string_view host) {
  std::string_view name = host;
  std::size_t lead = name.find_first_not_of(". ");
  name = lead == std::string_view::npos ? std::string_view{} : name.substr(lead);
  std::size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  auto clean = [](std::string_view s, std::size_t max) {
    std::string out;
    for (unsigned char c : alias_chars(s)) {
      if (out.size() == max) break;
      if (c == ' ' || c == '.') continue;
      out += valid_name_char(c) ? static_cast<char>(c) : '_';
    }
    return out;
  };
  std::string b = clean(base, 6);
  if (b.empty()) b.assign(1, '_');
  return {b, clean(ext, 3)};
}

bool usable_host_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && !is_private_name(name);
}

namespace {

bool valid_part(std::string_view s, std::size_t max, bool allow_wildcards) {
  if (s.size() > max) return false;
  for (char c : s) {
    if (allow_wildcards && (c == '*' || c == '?')) continue;
    if (!valid_name_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

} // namespace

std::string as_dos_name(std::string_view host) {
  if (host.empty() || host == "." || host == "..") return {};
  // An ASCII name of up to twelve bytes, in one pass: what every walk meets
  // most. Anything else takes the rules below.
  if (host.size() <= 12) {
    char out[12];
    std::size_t dot = std::string_view::npos;
    bool ascii = true, valid = true;
    for (std::size_t i = 0; i < host.size(); ++i) {
      const auto c = static_cast<unsigned char>(host[i]);
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      if (c == '.' && dot == std::string_view::npos) {
        dot = i;
        out[i] = '.';
        continue;
      }
      out[i] = static_cast<char>(kUpper[c]);
      valid = valid && kNameChars[kUpper[c]];
    }
    if (ascii) {
      const std::size_t base = dot == std::string_view::npos ? host.size() : dot;
      const std::size_t ext = dot == std::string_view::npos ? 0 : host.size() - dot - 1;
      if (!valid || base == 0 || base > 8 || ext > 3 || (dot != std::string_view::npos && ext == 0)) return {};
      return std::string(out, host.size());
    }
  }
  bool ascii = true;
  for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Eight, a dot and three: an ASCII name any longer is none, and one that
  // fits is its own characters in upper case.
  if (ascii && host.size() > 12) return {};
  std::string out;
  if (ascii) {
    out.resize(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) out[i] = upper(host[i]);
  } else {
    out = dos_chars(host);
  }
  std::string_view name = out;
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || !valid_part(base, 8, false) || !valid_part(ext, 3, false)) return {};
  if (dot != std::string_view::npos && ext.empty()) return {}; // "NAME." is no DOS name
  return out;
}

std::string cut_to_83(std::string_view typed, bool allow_wildcards) {
  if (typed.empty()) return {};
  std::size_t dot = typed.find('.');
  std::string_view base = typed.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : typed.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return {};
  if (base.empty()) return {};
  // DOS drops what lies past 8 and 3 characters.
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  if (!valid_part(base, 8, allow_wildcards) || !valid_part(ext, 3, allow_wildcards)) return {};
  std::string out;
  out.reserve(base.size() + 1 + ext.size());
  for (char c : base) out += upper(c);
  if (!ext.empty()) {
    out += '.';
    for (char c : ext) out += upper(c);
  }
  return out;
}

} // namespace detail

std::string upper_name(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(detail::dos_upper(static_cast<unsigned char>(c)));
  return s;
}

bool has_wildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool valid_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  std::string cut = detail::cut_to_83(name, false);
  return !cut.empty() && cut == upper_name(name);
}

namespace {

// The 11-character form DOS matches in: name and extension padded with blanks,
// a "*" turned into "?" up to the end of its part.
std::string fcb_form(std::string_view name) {
  std::string out(11, ' ');
  std::size_t dot = name.rfind('.');
  if (name == "." || name == "..") dot = std::string_view::npos;
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = static_cast<char>(detail::dos_upper(static_cast<unsigned char>(part[i])));
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

} // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true; // eleven '?': every name, the two directory entries too
  if (name == "." || name == "..") {
    // Only patterns that match everything find the two directory entries.
    std::string p = fcb_form(pattern);
    return p == std::string(11, '?') || pattern == name;
  }
  std::string p = fcb_form(pattern);
  std::string n = fcb_form(name);
  for (std::size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

std::string apply_wildcards(std::string_view pattern, std::string_view name) {
  std::string p = fcb_form(pattern);
  std::string n = fcb_form(name);
  std::string r(11, ' ');
  for (std::size_t i = 0; i < 11; ++i) r[i] = p[i] == '?' ? n[i] : p[i];
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string base = trim(r.substr(0, 8));
  std::string ext = trim(r.substr(8, 3));
  // A blank inside a part ends it, as it does in a directory entry.
  base = base.substr(0, base.find(' '));
  ext = ext.substr(0, ext.find(' '));
  return ext.empty() ? base : base + "." + ext;
}

std::string device_of(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr const char* kDevices[] = {"NUL",  "CON",  "AUX",  "PRN",  "COM1",  "COM2", "COM3",
                                             "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* d : kDevices)
    if (base == d) return base;
  return {};
}

} // namespace qx::dos
