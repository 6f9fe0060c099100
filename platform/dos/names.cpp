// DOS names: which characters a name may hold, 8.3 forms, and wildcards.
#include <array>
#include <cctype>
#include <cstring>

#include "platform/dos/internal.h"

namespace qx::dos {

namespace detail {

namespace {

// Letters, digits and the marks DOS allows in a name, by character code: a
// name is checked for every path a program names, so no search per character.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = t[static_cast<std::size_t>(c - 'A' + 'a')] = true;
  for (const char* m = "!#$%&'()-@^_`{}~"; *m; ++m) t[static_cast<unsigned char>(*m)] = true;
  return t;
}();

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool valid_name_char(unsigned char c) { return kNameChars[c]; }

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
  std::size_t dot = host.find('.');
  std::string_view base = host.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
  if (base.empty() || !valid_part(base, 8, false) || !valid_part(ext, 3, false)) return {};
  if (dot != std::string_view::npos && ext.empty()) return {}; // "NAME." is no DOS name
  std::string out;
  for (char c : host) out += upper(c);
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

bool has_wildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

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
      out[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

} // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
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
