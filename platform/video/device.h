// The video device as it lies in memory: one plain structure, mapped from a
// file shared by the programs of a session, or local to a process that never
// attached. Only the video layer sees this layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video/vga.h"

namespace qx::video::detail {

// Bump the last byte whenever the layout changes, so a program never maps a
// device laid out by an older build.
inline constexpr std::uint32_t kMagic = 0x51585604; // "QXV" + layout 4
inline constexpr std::size_t kConsoleBytes = 256 * 1024;
inline constexpr int kColours = 16;

struct Cursor {
  std::int32_t row;
  std::int32_t col;
};

struct TextCellRaw {
  std::uint8_t ch;
  std::uint8_t attr;
};

// What the BIOS wrote into a cell of the graphics grid, so the grid can tell
// text from drawing.
struct CellRecord {
  std::uint8_t valid;
  std::uint8_t ch;
  std::uint8_t colour;
  std::uint8_t exact; // 1: the cell's pixels are the glyph's still, nothing drawn over them
};

struct Viewport {
  // Clip rectangle in screen pixels, inclusive; empty when x1 > x2 or y1 > y2.
  std::int32_t x1, y1, x2, y2;
  // Origin of the drawing coordinates (the corner as it was given).
  std::int32_t ox, oy;
};

// The session's glyphs, read from the font file once, by the program that
// made the device: the programs that map it take them from here. key is the
// QX_FONT they were read for ("" for the packaged fonts).
inline constexpr std::size_t kFontKeyBytes = 512;
struct SharedFont {
  std::uint32_t ready;
  char key[kFontKeyBytes];
  char path[kFontKeyBytes];
  std::uint8_t glyph[256][16];
  std::uint8_t from_font[256];
};

struct Device {
  std::uint32_t magic;
  std::uint32_t size;
  std::int32_t mode;
  std::int32_t startup_mode;
  std::uint8_t palette[kColours][3]; // red, green, blue, 0..63
  std::int32_t active_page;
  Cursor cursor[kPages];
  std::int32_t cursor_shape;
  std::int32_t cursor_shown;
  std::int32_t text_colour;
  std::int32_t draw_colour;
  Viewport viewport;
  std::int32_t scrolled_lines;
  std::uint8_t framebuffer[kHeight][kWidth];
  TextCellRaw text[kPages][kTextRows][kTextCols];
  CellRecord record[kGridRows][kGridCols];
  SharedFont font;
  alignas(64) std::uint8_t console[kConsoleBytes];
};

// The device this process works on: the mapped one when attached, else the
// process's own.
Device& dev();

// Zeroes n bytes of d from at (pages of a shared device given back whole).
void clear_bytes(Device& d, void* at, std::size_t n);

// Puts a fresh device in its start-up state (mode 3, standard palette).
void init_device(Device& d);
// What a mode set resets: palette, screen, cursors, viewport, colours.
void reset_for_mode(Device& d, int mode);

// The standard palette entry of an index, 6-bit levels.
void standard_colour(int index, std::uint8_t out[3]);

} // namespace qx::video::detail
