// Modes, palette, cursors, the graphics library's drawing and the BIOS calls.
#include "platform/video/vga.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/video/device.h"
#include "platform/video/font.h"

namespace qx::video {

using detail::dev;
using detail::Device;

namespace detail {

namespace {

// Red, green and blue levels run from 0 to 63, the range the palette stores; colour_of scales them
// to 0..255. Entry 6 has its green halved to 21, which makes it brown instead of dark yellow.
constexpr std::uint8_t kStandard[kColours][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

constexpr std::uint8_t kBlankAttr = 7;

} // namespace

void standard_colour(int index, std::uint8_t out[3]) {
  std::memcpy(out, kStandard[index & 15], 3);
}

// Puts back everything a mode set must restore, on all pages. The cursor's shape and visibility,
// the start-up mode and the console area are left as they are.
void reset_for_mode(Device& d, int mode) {
  d.mode = mode;
  std::memcpy(d.palette, kStandard, sizeof d.palette);
  d.active_page = 0;
  for (Cursor& c : d.cursor) c = {0, 0};
  d.text_colour = 15;
  d.draw_colour = 15;
  d.viewport = {0, 0, kWidth - 1, kHeight - 1, 0, 0};
  clear_bytes(d, d.framebuffer, sizeof d.framebuffer);
  for (auto& page : d.text)
    for (auto& row : page)
      for (TextCellRaw& cell : row) cell = {' ', kBlankAttr};
  std::memset(d.record, 0, sizeof d.record);
  d.scrolled_lines = 0;
}

// The clearing must come first, since it covers the whole structure. The start-up mode stored here
// is the one set_mode uses for kModeDefault.
void init_device(Device& d) {
  clear_bytes(d, &d, sizeof d);
  d.magic = kMagic;
  d.size = sizeof(Device);
  d.startup_mode = kModeColorText80;
  d.cursor_shape = 0x0607; // the adapter's underline cursor
  d.cursor_shown = 1;
  reset_for_mode(d, kModeColorText80);
}

} // namespace detail

namespace {

using detail::CellRecord;
using detail::TextCellRaw;

CanShowHook g_can_show = nullptr;

bool known_mode(int mode) { return is_graphics(mode) || mode == kModeText80 || mode == kModeColorText80; }

// Keeps stored cursor positions within 16 bits, so adding a column offset to them later cannot
// overflow an int.
int clamp16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

std::uint8_t level(std::uint32_t v, int shift) { return static_cast<std::uint8_t>((v >> shift) & 0x3F); }

// Red is in the lowest byte, and only six bits of each byte count: 0x3F0015 gives red 21, green 0,
// blue 63. The index is not checked here, so callers must pass 0..15.
void set_entry(int index, std::uint32_t value) {
  std::uint8_t* e = dev().palette[index];
  e[0] = level(value, 0);
  e[1] = level(value, 8);
  e[2] = level(value, 16);
}

// The mask wraps a page number into 0..7, so page 8 means page 0. It works only while kPages is a
// power of two.
detail::Cursor& cursor_of(int page) { return dev().cursor[page & (kPages - 1)]; }

int rows_of_mode() { return is_graphics(dev().mode) ? kGridRows : kTextRows; }

// The cells a drawing touched no longer hold only their glyphs' pixels.
void not_exact(int x1, int y1, int x2, int y2) {
  // Takes inclusive pixel bounds already clipped to the screen, as they index the records
  // directly. Pixels 10 to 20 across touch columns 1 and 2. The records stay valid; only
  // draw_cell's shortcut is turned off for them.
  Device& d = dev();
  for (int r = y1 / kCellH; r <= y2 / kCellH; ++r)
    for (int c = x1 / kCellW; c <= x2 / kCellW; ++c) d.record[r][c].exact = 0;
}

// A record is stale once a fill has covered every pixel its glyph set.
void forget_covered_records(int x1, int y1, int x2, int y2) {
  // Only this one rectangle is considered: two fills that each cover half a glyph leave its
  // record, and recorded_char then judges by the pixels. A glyph with no set pixels counts as
  // covered as soon as its cell is touched.
  Device& d = dev();
  for (int r = y1 / kCellH; r <= y2 / kCellH; ++r) {
    for (int c = x1 / kCellW; c <= x2 / kCellW; ++c) {
      CellRecord& rec = d.record[r][c];
      if (!rec.valid) continue;
      const detail::Glyph& g = detail::glyph_of(rec.ch);
      bool covered = true;
      for (int y = 0; y < kCellH && covered; ++y)
        for (int x = 0; x < kCellW && covered; ++x) {
          if (!detail::glyph_pixel(g, x, y)) continue;
          int px = c * kCellW + x, py = r * kCellH + y;
          covered = px >= x1 && px <= x2 && py >= y1 && py <= y2;
        }
      if (covered) rec = {};
    }
  }
}

// Fills a rectangle of screen pixels, clipped to the viewport.
void fill(long long x1, long long y1, long long x2, long long y2, std::uint8_t colour) {
  // Coordinates are screen pixels with both ends included. They stay 64-bit until clipped, because
  // adding the viewport's origin may exceed an int; after clipping the casts lose nothing. An
  // empty viewport has its first edge beyond its last and returns early.
  Device& d = dev();
  const detail::Viewport& v = d.viewport;
  long long cx1 = std::max<long long>(x1, v.x1), cy1 = std::max<long long>(y1, v.y1);
  long long cx2 = std::min<long long>(x2, v.x2), cy2 = std::min<long long>(y2, v.y2);
  if (cx1 > cx2 || cy1 > cy2) return;
  auto l = static_cast<int>(cx1), t = static_cast<int>(cy1);
  auto r = static_cast<int>(cx2), b = static_cast<int>(cy2);
  for (int y = t; y <= b; ++y) std::memset(&d.framebuffer[y][l], colour, static_cast<std::size_t>(r - l + 1));
  not_exact(l, t, r, b);
  forget_covered_records(l, t, r, b);
}

// The BIOS draws a whole cell, ignoring the library's viewport.
void draw_cell(int row, int col, unsigned char ch, int colour) {
  Device& d = dev();
  if (row < 0 || row >= kGridRows || col < 0 || col >= kGridCols) return;
  auto fg = static_cast<std::uint8_t>(colour & 15);
  // The shortcut below trusts the exact flag, so code that changes pixels must clear that flag or
  // keep the record in step. Fills and outlines clear it, while scrolling moves records along with
  // their pixels.
  CellRecord& rec = d.record[row][col];
  // The same character again over its own pixels: nothing to draw (a
  // running count changes a digit or two of its field).
  if (rec.valid && rec.exact && rec.ch == ch && rec.colour == fg) return;
  const detail::Glyph& g = detail::glyph_of(ch);
  // A glyph row of 8 pixels as 8 bytes of 1 or 0, the leftmost first: a row
  // is then one multiply and one store.
  static_assert(kCellW == 8);
  // Built on the first call. The bits 0x41 become the bytes 0, 1, 0, 0, 0, 0, 0, 1.
  static const std::array<std::uint64_t, 256> spread = [] {
    std::array<std::uint64_t, 256> t{};
    for (int bits = 0; bits < 256; ++bits) {
      std::uint8_t px[8];
      for (int x = 0; x < 8; ++x) px[x] = static_cast<std::uint8_t>((bits >> (7 - x)) & 1);
      std::memcpy(&t[static_cast<std::size_t>(bits)], px, sizeof px); // the bytes in screen order
    }
    return t;
  }();
  for (int y = 0; y < kCellH; ++y) {
    // Each byte is 0 or 1 and fg is at most 15, so the product never carries into a neighbouring
    // byte. With fg 4, 0x41 gives 0, 4, 0, 0, 0, 0, 0, 4; the unset pixels become index 0,
    // overwriting what was there.
    const std::uint64_t row8 = spread[g[static_cast<std::size_t>(y)]] * fg;
    std::memcpy(&d.framebuffer[row * kCellH + y][col * kCellW], &row8, sizeof row8);
  }
  rec = {1, ch, fg, 1};
}

void put_text(int page, int row, int col, unsigned char ch, int attr) {
  // A position off the screen is dropped, while the page number wraps.
  if (row < 0 || row >= kTextRows || col < 0 || col >= kTextCols) return;
  dev().text[page & (kPages - 1)][row][col] = {ch, static_cast<std::uint8_t>(attr & 0xFF)};
}

void scroll_up() {
  Device& d = dev();
  if (is_graphics(d.mode)) {
    // Source and destination overlap, hence memmove. Moving the records by one row as the pixels
    // move by kCellH keeps each record with its glyph, so its exact flag still holds.
    std::memmove(d.framebuffer[0], d.framebuffer[kCellH], sizeof(d.framebuffer[0]) * (kHeight - kCellH));
    std::memset(d.framebuffer[kHeight - kCellH], 0, sizeof(d.framebuffer[0]) * kCellH);
    std::memmove(d.record[0], d.record[1], sizeof(d.record[0]) * (kGridRows - 1));
    std::memset(d.record[kGridRows - 1], 0, sizeof(d.record[0]));
    return;
  }
  auto& page = d.text[d.active_page];
  std::memmove(page[0], page[1], sizeof(page[0]) * (kTextRows - 1));
  for (TextCellRaw& cell : page[kTextRows - 1]) cell = {' ', 7};
  // Counted in text modes only, for take_scrolled_lines; the graphics branch has already returned.
  ++d.scrolled_lines;
}

} // namespace

bool is_graphics(int mode) {
  switch (mode) {
    case kMode640x480x16: case kMode640x350x16: case kMode640x200x16:
    case kMode320x200x256: case kMode320x200x16: case kMode320x200x4:
      return true;
    default:
      return false;
  }
}

void set_can_show_hook(CanShowHook hook) { g_can_show = hook; }

bool set_mode(int mode) {
  Device& d = dev();
  // The default must be resolved before known_mode, which rejects -1, and before the hook, which
  // is asked about a real mode. All checks come ahead of the reset, so a refused mode leaves the
  // screen untouched.
  if (mode == kModeDefault) mode = d.startup_mode;
  if (!known_mode(mode)) return false;
  if (g_can_show != nullptr && !g_can_show(mode)) return false;
  if (is_graphics(mode)) {
    std::string why;
    // Graphics modes draw their characters from the font, so they are refused without one; text
    // modes only store characters and can still be set.
    if (detail::font(&why) == nullptr) {
      static std::string told; // the callers try mode after mode: say it once
      if (told != why) std::fprintf(stderr, "qx: no console font can be read: %s\n", why.c_str());
      told = why;
      return false;
    }
  }
  detail::reset_for_mode(d, mode);
  return true;
}

int current_mode() { return dev().mode; }

void set_text_position(int row, int col) {
  detail::Cursor& c = cursor_of(dev().active_page);
  // Position 1, 1 becomes 0, 0. The subtraction is done in 64 bits so the smallest int cannot
  // overflow, and a position off the screen is stored as it is.
  c.row = clamp16(static_cast<long long>(row) - 1);
  c.col = clamp16(static_cast<long long>(col) - 1);
}

void set_text_color(int index) { dev().text_colour = index & 15; }
int text_color() { return dev().text_colour; }
void set_color(int index) { dev().draw_colour = index & 15; }
int color() { return dev().draw_colour; }

void rectangle(bool filled, int x1, int y1, int x2, int y2) {
  Device& d = dev();
  if (!is_graphics(d.mode)) return; // no pixels to draw on in a text mode
  // Corners may come in either order and are relative to the viewport's origin. With the origin at
  // 100, 50, the corners 30, 20 and 10, 5 give 110..130 across and 55..70 down.
  long long l = std::min(x1, x2) + static_cast<long long>(d.viewport.ox);
  long long r = std::max(x1, x2) + static_cast<long long>(d.viewport.ox);
  long long t = std::min(y1, y2) + static_cast<long long>(d.viewport.oy);
  long long b = std::max(y1, y2) + static_cast<long long>(d.viewport.oy);
  auto colour = static_cast<std::uint8_t>(d.draw_colour & 15);
  if (filled) {
    fill(l, t, r, b, colour);
    return;
  }
  // An outline leaves what lies inside, text records included.
  auto line = [&](long long a1, long long b1, long long a2, long long b2) {
    // Each side is clipped on its own, so a side outside the viewport disappears instead of being
    // drawn along its border.
    const detail::Viewport& v = d.viewport;
    long long cx1 = std::max<long long>(a1, v.x1), cy1 = std::max<long long>(b1, v.y1);
    long long cx2 = std::min<long long>(a2, v.x2), cy2 = std::min<long long>(b2, v.y2);
    for (long long y = cy1; y <= cy2; ++y)
      for (long long x = cx1; x <= cx2; ++x) d.framebuffer[y][x] = colour;
    // An empty range must not reach not_exact: pixels 10 to 9 both divide to column 1, and that
    // cell would be marked though nothing was drawn.
    if (cx1 <= cx2 && cy1 <= cy2)
      not_exact(static_cast<int>(cx1), static_cast<int>(cy1), static_cast<int>(cx2), static_cast<int>(cy2));
  };
  line(l, t, r, t);
  line(l, b, r, b);
  line(l, t, l, b);
  line(r, t, r, b);
}

void set_viewport(int x1, int y1, int x2, int y2) {
  detail::Viewport& v = dev().viewport;
  int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  // The origin keeps the unclipped corner while the bounds are cut to the screen. With a left edge
  // of -10, x = 10 lands on pixel 0. A viewport wholly off the screen ends up with x1 > x2 or y1 >
  // y2, which the drawing code treats as empty.
  v.ox = l;
  v.oy = t;
  v.x1 = std::max(l, 0);
  v.y1 = std::max(t, 0);
  v.x2 = std::min(r, kWidth - 1);
  v.y2 = std::min(b, kHeight - 1);
}

void clear_viewport() {
  Device& d = dev();
  const detail::Viewport& v = d.viewport;
  if (is_graphics(d.mode)) {
    // The bounds are already screen coordinates, so no origin is added.
    fill(v.x1, v.y1, v.x2, v.y2, 0);
    return;
  }
  // In a text mode the cells under the viewport are cleared.
  if (v.x1 > v.x2 || v.y1 > v.y2) return;
  // A cell the viewport covers only in part is blanked whole. The full viewport reaches row 479 /
  // 16 = 29, and put_text drops the rows past the 25 of a text mode.
  for (int r = v.y1 / kCellH; r <= v.y2 / kCellH; ++r)
    for (int c = v.x1 / kCellW; c <= v.x2 / kCellW; ++c) put_text(d.active_page, r, c, ' ', 7);
}

void clear_screen() {
  Device& d = dev();
  set_viewport(0, 0, kWidth - 1, kHeight - 1);
  if (is_graphics(d.mode)) {
    // Pixels and records must be cleared together: a record left exact would make draw_cell skip a
    // character whose pixels are gone. The cursor stays where it is in this branch.
    detail::clear_bytes(d, d.framebuffer, sizeof d.framebuffer);
    std::memset(d.record, 0, sizeof d.record);
    return;
  }
  for (auto& row : d.text[d.active_page])
    for (TextCellRaw& cell : row) cell = {' ', 7};
  cursor_of(d.active_page) = {0, 0};
}

void set_bk_color(std::uint32_t colour_value) { set_entry(0, colour_value); }

void remap_palette(int index, std::uint32_t colour_value) {
  // An index out of range is ignored here, not wrapped as the colour setters do.
  if (index < 0 || index >= detail::kColours) return;
  set_entry(index, colour_value);
}

int cursor_shape() { return dev().cursor_shape; }
void set_cursor_shape(int shape) { dev().cursor_shape = shape; }
void show_cursor(bool on) { dev().cursor_shown = on ? 1 : 0; }
bool cursor_shown() { return dev().cursor_shown != 0; }

// ---------------------------------------------------------------- BIOS

ModeInfo bios_get_mode() { return {dev().mode, kTextCols, dev().active_page}; }

void bios_get_cursor(int page, int& row, int& col) {
  const detail::Cursor& c = cursor_of(page);
  row = c.row;
  col = c.col;
}

void bios_set_cursor(int page, int row, int col) {
  detail::Cursor& c = cursor_of(page);
  c.row = clamp16(row);
  c.col = clamp16(col);
}

void bios_write_char(unsigned char ch, int colour, int page, int count) {
  Device& d = dev();
  const detail::Cursor& c = cursor_of(page);
  // The run does not wrap: from column 78, a count of 5 fills columns 78 and 79 and the rest is
  // dropped. A count of zero or less writes nothing. In graphics modes the page only selects the
  // cursor.
  count = std::min(count, kTextCols);
  for (int i = 0; i < count; ++i) {
    if (is_graphics(d.mode)) draw_cell(c.row, c.col + i, ch, colour);
    else put_text(page, c.row, c.col + i, ch, colour);
  }
}

void bios_set_palette_register(int reg, int value) {
  if (reg < 0 || reg >= detail::kColours) return; // 16 is the border, not shown
  // The EGA's six bits: rgb at two thirds, RGB at one third of full level.
  auto bits = static_cast<unsigned>(value);
  // The value 20 has bits 2 and 4 set, giving red 42, green 21 and blue 0, the standard brown; 63
  // gives full white.
  auto lv = [bits](unsigned hi, unsigned lo) {
    return static_cast<std::uint8_t>(((bits >> hi) & 1u) * 42u + ((bits >> lo) & 1u) * 21u);
  };
  std::uint8_t* e = dev().palette[reg];
  e[0] = lv(2, 5);
  e[1] = lv(1, 4);
  e[2] = lv(0, 3);
}

void bios_set_active_page(int page) {
  Device& d = dev();
  int pages = is_graphics(d.mode) ? 1 : kPages;
  // A page out of range leaves the current one active. Switching neither copies nor clears
  // anything, and each page has its own cursor.
  if (page >= 0 && page < pages) d.active_page = page;
}

void teletype(std::string_view cp437) {
  Device& d = dev();
  bool graphics = is_graphics(d.mode);
  int rows = rows_of_mode();
  detail::Cursor& cur = cursor_of(d.active_page);
  // Works on a copy of the cursor pulled onto the screen, since the setters may store any
  // position, and writes it back after the last character.
  int row = std::clamp(cur.row, 0, rows - 1);
  int col = std::clamp(cur.col, 0, kTextCols - 1);
  auto new_line = [&] {
    col = 0;
    // Scrolling happens only when the row would leave the screen, so row stays a valid index for
    // the next character.
    if (++row == rows) {
      scroll_up();
      row = rows - 1;
    }
  };
  auto put = [&](unsigned char ch) {
    if (graphics) draw_cell(row, col, ch, d.text_colour);
    else put_text(d.active_page, row, col, ch, 7);
    // The wrap is immediate: a character in the last column of the bottom row scrolls the screen
    // at once, without waiting for the next one.
    if (++col == kTextCols) new_line();
  };
  for (unsigned char ch : cp437) {
    switch (ch) {
      case '\r': col = 0; break;
      case '\n': new_line(); break; // the programs write a bare line feed
      // Backspace only moves left and erases nothing; at column 0 it does not go back to the row
      // above.
      case '\b': if (col > 0) --col; break;
      case '\a': break;
      case '\t':
        // Blanks are written up to the next multiple of 8: five from column 3, eight from column
        // 8. Near the right edge the wrap sets the column to 0, which also ends the loop.
        do put(' '); while (col % 8 != 0);
        break;
      default: put(ch); break;
    }
  }
  cur.row = row;
  cur.col = col;
}

// ---------------------------------------------------------------- for the consoles

Rgb colour_of(int index) {
  const std::uint8_t* e = dev().palette[index & 15];
  // Adding 31 rounds to the nearest value: 21 becomes 85, 42 becomes 170 and 63 becomes 255.
  auto eight = [](std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
  return {eight(e[0]), eight(e[1]), eight(e[2])};
}

std::span<const std::uint8_t> framebuffer() {
  // A view of the device's own memory, not a copy, so later drawing shows through it.
  return {&dev().framebuffer[0][0], static_cast<std::size_t>(kWidth) * kHeight};
}

TextCell text_cell(int row, int col) {
  // Off the screen reads as a grey-on-black blank; grid_cell relies on this in text modes, where
  // it makes no check of its own.
  if (row < 0 || row >= kTextRows || col < 0 || col >= kTextCols) return {' ', 7};
  Device& d = dev();
  const TextCellRaw& c = d.text[d.active_page][row][col];
  return {c.ch, c.attr};
}

int take_scrolled_lines() {
  // Taking resets the count, so each scrolled line is reported once.
  int n = dev().scrolled_lines;
  dev().scrolled_lines = 0;
  return n;
}

// Writable memory inside the device; a mode set does not touch it.
std::span<std::uint8_t> console_area() { return {dev().console, detail::kConsoleBytes}; }

} // namespace qx::video
