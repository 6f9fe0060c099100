// The terminal writer: brings the terminal from what it shows (the shadow) to
// a frame of cells, writing only what differs, in as few bytes as it can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/area.h"
#include "platform/console/caps.h"

namespace qx::con::detail {

struct Colour {
  std::uint8_t r, g, b;
};

// A cell as it should show: a code page 437 character and its colours.
struct FrameCell {
  unsigned char ch;
  Colour fg, bg;
};

struct Frame {
  int cols = 0, rows = 0;
  std::vector<FrameCell> cells; // rows * cols, row by row
  int cursor_row = 0, cursor_col = 0; // 0-based
  bool cursor_visible = false;
  // A row of the terminal below the frame's own (how far a run is), or -1:
  // written like the others, but outside what a scroll of the frame moves.
  int extra_row = -1;
  std::vector<FrameCell> extra; // cols cells
  FrameCell& at(int r, int c) { return cells[static_cast<std::size_t>(r * cols + c)]; }
  const FrameCell& at(int r, int c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
};

// The depth a terminal without a terminfo entry is driven in, from
// COLORTERM and TERM's name.
Depth depth_from_env(const char* colorterm, const char* term);

// A colour as this depth sends it (24-bit value, or the nearest 256, 16 or 8
// index; Mono: 0). In 8 colours a text colour is keyed as in 16, its bright
// half sent as bold.
std::uint32_t colour_key(Colour c, Depth d);

// The bytes that bring a terminal of term_cols by term_rows from ts's shadow
// to the frame (clipped to the terminal), and ts updated to match. full:
// clear and draw everything (first sync, resize, mode change). scrolled: the
// frame is the shadow moved up by that many lines plus new ones (text modes),
// which the terminal is made to scroll instead of being rewritten.
std::string render(TerminalState& ts, const Frame& frame, int term_cols, int term_rows, const Caps& caps, bool full,
                   int scrolled);
// The same for an ANSI terminal in a UTF-8 locale, in that depth.
std::string render(TerminalState& ts, const Frame& frame, int term_cols, int term_rows, Depth depth, bool full,
                   int scrolled);

// Mono: whether a cell is shown in reverse video, so that what the form
// highlights still stands out (a fill lighter than half, text on a
// background lighter than itself).
bool mono_reverse(const FrameCell& cell);

// A code page 437 character for the screen: control codes as their glyphs.
std::string_view glyph_utf8(unsigned char c);

// A code page 437 character for a terminal whose locale is not UTF-8: the
// line-drawing name (acsc) it has, or 0, and a plain ASCII stand-in.
struct AsciiGlyph {
  char acs;
  char ascii;
};
AsciiGlyph glyph_ascii(unsigned char c);

} // namespace qx::con::detail
