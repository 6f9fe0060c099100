// Reading the graphics screen back as a grid of character cells: text where
// the BIOS wrote text that is still intact, line-drawing characters where thin
// lines cross a cell, and otherwise the colour that fills it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/video/device.h"
#include "platform/video/font.h"
#include "platform/video/vga.h"

namespace qx::video {

namespace {

using detail::dev;

// A vertical stroke this long inside one cell is the end of a one-row box.
constexpr int kMinVerticalRun = 12;

enum Arm : unsigned { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

using Mask = std::array<std::array<bool, kCellW>, kCellH>;

std::uint8_t at(int x, int y) { return dev().framebuffer[y][x]; }

bool inside(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

bool same(int x, int y, std::uint8_t colour) { return inside(x, y) && at(x, y) == colour; }

// A line is one pixel thick: its pixels lie in no 2 by 2 square of their own
// colour. The edge of a filled area does, so fills never read as lines.
bool thin(int x, int y) {
  std::uint8_t c = at(x, y);
  for (int dy = -1; dy <= 0; ++dy)
    for (int dx = -1; dx <= 0; ++dx)
      if (same(x + dx, y + dy, c) && same(x + dx + 1, y + dy, c) && same(x + dx, y + dy + 1, c) &&
          same(x + dx + 1, y + dy + 1, c))
        return false;
  return true;
}

struct Lines {
  unsigned arms = 0;
  int colour = 0;
};

// The arms of the thin lines in a cell whose ground is `ground`; pixels in
// `skip` (a glyph's) take no part.
Lines line_arms(int row, int col, int ground, const Mask& skip) {
  const int x0 = col * kCellW, y0 = row * kCellH;
  std::array<int, 16> count{};
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x) {
      if (skip[y][x]) continue;
      std::uint8_t c = at(x0 + x, y0 + y);
      if (c != ground && thin(x0 + x, y0 + y)) ++count[c];
    }
  int colour = -1;
  for (int c = 0; c < 16; ++c)
    if (count[c] > 0 && (colour < 0 || count[c] > count[colour])) colour = c;
  Lines out;
  if (colour < 0) return out;
  out.colour = colour;
  auto lc = static_cast<std::uint8_t>(colour);

  Mask m{};
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x)
      m[y][x] = !skip[y][x] && at(x0 + x, y0 + y) == lc && thin(x0 + x, y0 + y);

  // An arm: a line pixel on the cell's edge that the neighbouring cell continues.
  auto up_at = [&](int x) { return m[0][x] && same(x0 + x, y0 - 1, lc); };
  auto down_at = [&](int x) { return m[kCellH - 1][x] && same(x0 + x, y0 + kCellH, lc); };
  auto left_at = [&](int y) { return m[y][0] && same(x0 - 1, y0 + y, lc); };
  auto right_at = [&](int y) { return m[y][kCellW - 1] && same(x0 + kCellW, y0 + y, lc); };
  auto any_x = [](auto f, int from, int to) {
    for (int x = from; x <= to; ++x)
      if (f(x)) return true;
    return false;
  };
  unsigned arms = 0;
  if (any_x(up_at, 0, kCellW - 1)) arms |= kUp;
  if (any_x(down_at, 0, kCellW - 1)) arms |= kDown;
  if (any_x(left_at, 0, kCellH - 1)) arms |= kLeft;
  if (any_x(right_at, 0, kCellH - 1)) arms |= kRight;

  // A vertical stroke that goes on in neither direction is the end of a box
  // one row high: it reads as a vertical line, and the stubs of the box's top
  // and bottom edges at its ends are not arms of their own.
  auto except = [&](auto f, int last, int end1, int end2) {
    for (int i = 0; i <= last; ++i)
      if (i != end1 && i != end2 && f(i)) return true;
    return false;
  };
  bool vertical_pair = false;
  if ((arms & (kUp | kDown)) == 0) {
    int best = 0, top = 0;
    for (int x = 0; x < kCellW; ++x)
      for (int y = 0, run = 0; y < kCellH; ++y) {
        run = m[y][x] ? run + 1 : 0;
        if (run > best) { best = run; top = y - run + 1; }
      }
    if (best >= kMinVerticalRun) {
      int bottom = top + best - 1;
      vertical_pair = true;
      arms = kUp | kDown;
      if (except(left_at, kCellH - 1, top, bottom)) arms |= kLeft;
      if (except(right_at, kCellH - 1, top, bottom)) arms |= kRight;
    }
  }
  // The same across: a stroke the full width of the cell, going on neither way.
  if ((arms & (kLeft | kRight)) == 0) {
    for (int y = 0; y < kCellH; ++y) {
      bool full = true;
      for (int x = 0; x < kCellW && full; ++x) full = m[y][x];
      if (!full) continue;
      arms = (vertical_pair ? kUp | kDown : 0u) | kLeft | kRight;
      if (except(up_at, kCellW - 1, 0, kCellW - 1)) arms |= kUp;
      if (except(down_at, kCellW - 1, 0, kCellW - 1)) arms |= kDown;
      break;
    }
  }
  out.arms = arms;
  return out;
}

unsigned char box_char(unsigned arms) {
  switch (arms) {
    case kUp | kDown: case kUp: case kDown: return 0xB3;
    case kLeft | kRight: case kLeft: case kRight: return 0xC4;
    case kDown | kRight: return 0xDA;
    case kDown | kLeft: return 0xBF;
    case kUp | kRight: return 0xC0;
    case kUp | kLeft: return 0xD9;
    case kUp | kDown | kRight: return 0xC3;
    case kUp | kDown | kLeft: return 0xB4;
    case kLeft | kRight | kDown: return 0xC2;
    case kLeft | kRight | kUp: return 0xC1;
    case kUp | kDown | kLeft | kRight: return 0xC5;
    default: return ' ';
  }
}

// The character the BIOS wrote into the cell, when its glyph is still there
// in its colour. Rows crossed whole by a thin line of another colour (a frame
// drawn over the text, such as a message's box) are passed over, and a few
// glyph pixels may have gone back to the ground: the box of a neighbouring
// text ends on the first pixel column of the next cell, and its clearing takes
// that column off the character there.
bool recorded_char(int row, int col, GridCell& out) {
  const detail::CellRecord& rec = dev().record[row][col];
  if (!rec.valid) return false;
  const detail::Glyph& g = detail::glyph_of(rec.ch);
  const int x0 = col * kCellW, y0 = row * kCellH;

  std::array<bool, kCellH> crossed{};
  for (int y = 0; y < kCellH; ++y) {
    std::uint8_t c = at(x0, y0 + y);
    bool whole = c != rec.colour;
    for (int x = 0; x < kCellW && whole; ++x) whole = at(x0 + x, y0 + y) == c && thin(x0 + x, y0 + y);
    crossed[y] = whole;
  }
  Mask glyph{};
  int set = 0;
  std::array<int, 16> ground{};
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x) {
      glyph[y][x] = detail::glyph_pixel(g, x, y);
      if (glyph[y][x]) ++set;
      else if (!crossed[y]) ++ground[at(x0 + x, y0 + y)];
    }
  int bg = 0;
  for (int c = 1; c < 16; ++c)
    if (ground[c] > ground[bg]) bg = c;

  int shown = 0, faded = 0;
  for (int y = 0; y < kCellH; ++y) {
    if (crossed[y]) continue;
    for (int x = 0; x < kCellW; ++x) {
      if (!glyph[y][x]) continue;
      std::uint8_t c = at(x0 + x, y0 + y);
      if (c == rec.colour) ++shown;
      else if (c == bg) ++faded;
      else return false; // drawn over in another colour
    }
  }
  if (set > 0 && (shown == 0 || faded * 4 > shown + faded)) return false;
  // Written again in the background colour: erased, not an invisible character.
  if (set > 0 && rec.colour == bg) return false;
  // A vertical line through the cell is drawing over it, not a frame crossing text.
  if (line_arms(row, col, bg, glyph).arms & (kUp | kDown)) return false;
  if (set == 0) out = {' ', bg, bg};
  else out = {rec.ch, rec.colour, bg};
  return true;
}

} // namespace

namespace {

GridCell classify(int row, int col) {
  const int x0 = col * kCellW, y0 = row * kCellH;
  std::array<int, 16> count{};
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x) ++count[at(x0 + x, y0 + y)];
  int ground = 0;
  for (int c = 1; c < 16; ++c)
    if (count[c] > count[ground]) ground = c;
  if (count[ground] == kCellW * kCellH) return {' ', ground, ground};

  GridCell text{};
  if (recorded_char(row, col, text)) return text;
  Lines lines = line_arms(row, col, ground, Mask{});
  unsigned char ch = box_char(lines.arms);
  if (ch == ' ') return {' ', ground, ground};
  return {ch, lines.colour, ground};
}

// What a cell shows depends on its pixels, the pixels just around it and the
// character recorded there; a cell whose inputs did not change is not
// classified again, so a page of the list costs only the cells it changed.
std::uint64_t cell_inputs(int row, int col) {
  const detail::Device& d = dev();
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  const int x0 = col * kCellW, y0 = row * kCellH;
  for (int y = std::max(0, y0 - 1); y <= std::min(kHeight - 1, y0 + kCellH); ++y) {
    const std::uint8_t* line = d.framebuffer[y];
    std::uint64_t middle;
    std::memcpy(&middle, line + x0, 8);
    mix(middle);
    mix((x0 > 0 ? line[x0 - 1] : 0u) | (x0 + kCellW < kWidth ? unsigned{line[x0 + kCellW]} << 8 : 0u) |
        (static_cast<std::uint64_t>(y) << 16));
  }
  const detail::CellRecord& r = d.record[row][col];
  mix(std::uint64_t{r.valid} | (std::uint64_t{r.ch} << 8) | (std::uint64_t{r.colour} << 16));
  return h;
}

struct Known {
  bool valid = false;
  std::uint64_t inputs = 0;
  GridCell cell{};
};
std::array<std::array<Known, kGridCols>, kGridRows> g_known;

} // namespace

GridCell grid_cell(int row, int col) {
  detail::Device& d = dev();
  if (!is_graphics(d.mode)) {
    TextCell t = text_cell(row, col);
    return {t.ch, t.attr & 15, (t.attr >> 4) & 7};
  }
  if (row < 0 || row >= kGridRows || col < 0 || col >= kGridCols) return {' ', 0, 0};
  Known& k = g_known[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  std::uint64_t inputs = cell_inputs(row, col);
  if (!k.valid || k.inputs != inputs) {
    k.cell = classify(row, col);
    k.inputs = inputs;
    k.valid = true;
  }
  return k.cell;
}

std::string screen_text() {
  bool graphics = is_graphics(dev().mode);
  int rows = graphics ? kGridRows : kTextRows;
  std::string out;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < kTextCols; ++c) {
      unsigned char ch = graphics ? grid_cell(r, c).ch : text_cell(r, c).ch;
      line += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

} // namespace qx::video
