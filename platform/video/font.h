// The 8 by 16 glyphs of code page 437, read at run time from a console font.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx::video::detail {

// One glyph: 16 rows, the leftmost pixel in the high bit.
using Glyph = std::array<std::uint8_t, 16>;

struct Font {
  std::string path;               // the file the glyphs came from
  std::array<Glyph, 256> glyph{}; // by code page 437 character
  std::array<bool, 256> from_font{}; // false: stand-in ('?' or a drawn block)
};

// The font named by QX_FONT, or the first of the packaged ones that can be
// read. Null when none can; `error` then tells which paths failed and why.
const Font* font(std::string* error = nullptr);

struct Device;
// Puts the font read for this program into a device it made, for the
// programs that map it after.
void share_font(Device& d);

// The glyph of a character in the current font; without a font, a box (and
// blanks stay blank), so that nothing drawn is ever lost silently.
const Glyph& glyph_of(unsigned char c);

// Loads one file (PSF1 or PSF2, plain or gzip). Empty `error` on success.
bool load_font(const std::string& path, Font& out, std::string& error);

// The Unicode character that a code page 437 character shows.
char32_t cp437_unicode(unsigned char c);

inline bool glyph_pixel(const Glyph& g, int x, int y) {
  return (g[static_cast<std::size_t>(y)] >> (7 - x)) & 1;
}

} // namespace qx::video::detail
