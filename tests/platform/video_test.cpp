// The VGA model: modes, palette, drawing, the BIOS calls, the teletype, the
// grid read back from the framebuffer, PNG output and the shared device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/video/device.h"
#include "platform/video/font.h"
#include "platform/video/vga.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::video;
namespace vd = qx::video::detail;

namespace {

std::uint8_t px(int x, int y) { return framebuffer()[static_cast<std::size_t>(y * kWidth + x)]; }

void fill(int x1, int y1, int x2, int y2, int colour) {
  set_color(colour);
  rectangle(true, x1, y1, x2, y2);
}

void outline(int x1, int y1, int x2, int y2, int colour) {
  set_color(colour);
  rectangle(false, x1, y1, x2, y2);
}

// Text as the writers put it: one BIOS character per cell, 1-based position.
void write_at(int row, int col, std::string_view text, int colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    bios_set_cursor(0, row - 1, col - 1 + static_cast<int>(i));
    bios_write_char(static_cast<unsigned char>(text[i]), colour, 0);
  }
}

// A one-row framed message as the form draws it: the text, then a box from two
// pixels left of its first cell to the first column after its last, over the
// top 15 pixel rows of its row.
void message(int row, int col, std::string_view text, int text_colour, int frame_colour) {
  write_at(row, col, text, text_colour);
  int x1 = 8 * (col - 1) - 2, y1 = 16 * (row - 1);
  outline(x1, y1, x1 + 8 * static_cast<int>(text.size()) + 2, y1 + 14, frame_colour);
}

void draw_form() {
  fill(0, 0, 639, 479, 7);
  fill(10, 10, 629, 469, 0);
  outline(15, 15, 624, 222, 11);
  outline(15, 242, 624, 446, 11);
}

std::string row_text(int row) {
  std::string all = screen_text();
  std::size_t at = 0;
  for (int r = 0; r < row; ++r) at = all.find('\n', at) + 1;
  return all.substr(at, all.find('\n', at) - at);
}

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("qxvideo-" + std::to_string(getpid()) + "-" + name)).string();
}

// The sixteen colours of the adapter, as 8-bit levels.
constexpr Rgb kStandard[16] = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170}, {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {85, 85, 255}, {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

bool same_rgb(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class Video : public ::testing::Test {
 protected:
  void SetUp() override {
    detach();
    set_can_show_hook(nullptr);
    ASSERT_TRUE(set_mode(kMode640x480x16));
  }
  void TearDown() override {
    set_can_show_hook(nullptr);
    set_mode(kModeDefault);
  }
};

// ---------------------------------------------------------------- modes

TEST_F(Video, ModesAcceptedAndRefused) {
  struct Case {
    int mode;
    bool accepted;
    bool graphics;
  } cases[] = {
      {18, true, true}, {16, true, true}, {14, true, true}, {19, true, true}, {13, true, true},
      {4, true, true},  {2, true, false}, {3, true, false}, {0, false, false}, {1, false, false},
      {5, false, false}, {12, false, false}, {17, false, false}, {20, false, false}, {-2, false, false},
      {255, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(18));
    EXPECT_EQ(set_mode(c.mode), c.accepted) << c.mode;
    EXPECT_EQ(current_mode(), c.accepted ? c.mode : 18) << c.mode;
    EXPECT_EQ(is_graphics(c.mode), c.graphics) << c.mode;
    ModeInfo info = bios_get_mode();
    EXPECT_EQ(info.mode, current_mode());
    EXPECT_EQ(info.columns, 80);
    EXPECT_EQ(info.page, 0);
  }
  EXPECT_TRUE(set_mode(kModeDefault));
  EXPECT_EQ(current_mode(), kModeColorText80);
}

std::vector<int> g_asked;
bool refuse_graphics(int mode) {
  g_asked.push_back(mode);
  return !is_graphics(mode);
}

TEST_F(Video, TheConsoleCanRefuseAMode) {
  fill(0, 0, 9, 9, 5);
  g_asked.clear();
  set_can_show_hook(refuse_graphics);
  EXPECT_FALSE(set_mode(18));
  EXPECT_FALSE(set_mode(16));
  // Refused: nothing changed.
  EXPECT_EQ(current_mode(), 18);
  EXPECT_EQ(px(5, 5), 5);
  EXPECT_TRUE(set_mode(kModeDefault));
  EXPECT_EQ(current_mode(), 3);
  // The hook is asked about the mode really meant, and never about unknown ones.
  EXPECT_FALSE(set_mode(7));
  EXPECT_EQ(g_asked, (std::vector<int>{18, 16, 3}));
  set_can_show_hook(nullptr);
  EXPECT_TRUE(set_mode(18));
}

TEST_F(Video, AModeSetResetsTheScreenButNotTheCursorShape) {
  fill(0, 0, 639, 479, 9);
  write_at(3, 3, "X", 14);
  remap_palette(4, 63);
  set_bk_color(42);
  bios_set_cursor(0, 5, 6);
  bios_set_cursor(3, 7, 8);
  set_viewport(100, 100, 200, 200);
  set_color(4);
  set_text_color(2);
  set_cursor_shape(7);
  show_cursor(false);

  ASSERT_TRUE(set_mode(16));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(same_rgb(colour_of(i), kStandard[i])) << i;
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(px(639, 479), 0);
  EXPECT_EQ(grid_cell(2, 2).ch, ' ');
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  bios_get_cursor(3, row, col);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(color(), 15);
  EXPECT_EQ(text_color(), 15);
  fill(0, 0, 639, 479, 1); // the viewport is the whole screen again
  EXPECT_EQ(px(0, 0), 1);
  EXPECT_EQ(px(639, 479), 1);
  EXPECT_EQ(cursor_shape(), 7);
  EXPECT_FALSE(cursor_shown());
  show_cursor(true);
  EXPECT_TRUE(cursor_shown());
}

// ---------------------------------------------------------------- palette

TEST_F(Video, StandardPalette) {
  for (int i = 0; i < 16; ++i) {
    Rgb got = colour_of(i);
    EXPECT_EQ(got.r, kStandard[i].r) << i;
    EXPECT_EQ(got.g, kStandard[i].g) << i;
    EXPECT_EQ(got.b, kStandard[i].b) << i;
  }
}

TEST_F(Video, RemapPaletteAndBackground) {
  struct Case {
    int index;
    std::uint32_t value;
    int changed; // the index that changes, -1 for none
    Rgb rgb;
  } cases[] = {
      {3, 63u + 256u * 32u + 65536u * 1u, 3, {255, 130, 4}},
      {15, 0, 15, {0, 0, 0}},
      {7, 42u * 65536u, 7, {0, 0, 170}},
      {12, 0xFFFFFFFFu, 12, {255, 255, 255}}, // every level masked to 63
      {12, 64u + 256u * 65u, 12, {0, 4, 0}},   // 64 and 65 masked to 0 and 1
      {16, 63, -1, {}},
      {-1, 63, -1, {}},
      {INT_MAX, 63, -1, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(18));
    remap_palette(c.index, c.value);
    for (int i = 0; i < 16; ++i) {
      Rgb got = colour_of(i);
      if (i == c.changed) {
        EXPECT_EQ(got.r, c.rgb.r) << c.index;
        EXPECT_EQ(got.g, c.rgb.g) << c.index;
        EXPECT_EQ(got.b, c.rgb.b) << c.index;
      } else {
        EXPECT_TRUE(same_rgb(got, kStandard[i])) << c.index << " touched " << i;
      }
    }
  }
  set_bk_color(42u + 42u * 256u);
  EXPECT_EQ(colour_of(0).r, 170);
  EXPECT_EQ(colour_of(0).g, 170);
  EXPECT_EQ(colour_of(0).b, 0);
  EXPECT_EQ(colour_of(1).b, 170); // only index 0
}

TEST_F(Video, PaletteRegisterTakesTheEgaBits) {
  struct Case {
    int reg, value;
    Rgb rgb;
  } cases[] = {
      {0, 0, {0, 0, 0}},         {1, 0x3F, {255, 255, 255}}, {4, 0x04, {170, 0, 0}},
      {6, 0x14, {170, 85, 0}},   {9, 0x39, {85, 85, 255}},   {15, 0x07, {170, 170, 170}},
  };
  for (const Case& c : cases) {
    bios_set_palette_register(c.reg, c.value);
    Rgb got = colour_of(c.reg);
    EXPECT_EQ(got.r, c.rgb.r) << c.reg;
    EXPECT_EQ(got.g, c.rgb.g) << c.reg;
    EXPECT_EQ(got.b, c.rgb.b) << c.reg;
  }
  // The border register and nonsense are not palette entries.
  Rgb before = colour_of(0);
  bios_set_palette_register(16, 0x3F);
  bios_set_palette_register(-1, 0x3F);
  EXPECT_EQ(colour_of(0).r, before.r);
  // Register 0 to 0 after a background colour: black again.
  set_bk_color(63);
  bios_set_palette_register(0, 0);
  EXPECT_EQ(colour_of(0).r, 0);
}

// ---------------------------------------------------------------- drawing

TEST_F(Video, RectanglesTakeTheViewportOriginAndClip) {
  set_viewport(100, 50, 199, 149);
  fill(0, 0, 9, 9, 4);
  EXPECT_EQ(px(100, 50), 4);
  EXPECT_EQ(px(109, 59), 4);
  EXPECT_EQ(px(99, 50), 0);
  EXPECT_EQ(px(110, 50), 0);
  EXPECT_EQ(px(100, 49), 0);

  // An outline partly outside: only its parts inside the viewport appear.
  outline(-5, -5, 200, 10, 2);
  EXPECT_EQ(px(100, 60), 2);
  EXPECT_EQ(px(199, 60), 2);
  EXPECT_EQ(px(200, 60), 0);
  EXPECT_EQ(px(95, 60), 0);
  EXPECT_EQ(px(100, 45), 0);
  EXPECT_EQ(px(105, 55), 4); // the outline leaves the inside alone

  // Corners in either order.
  fill(50, 80, 40, 70, 6);
  EXPECT_EQ(px(140, 120), 6);
  EXPECT_EQ(px(150, 130), 6);
  EXPECT_EQ(px(151, 130), 0);

  // Far outside, or with the largest coordinates: nothing, and no crash.
  fill(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 9);
  EXPECT_EQ(px(100, 50), 9);
  EXPECT_EQ(px(199, 149), 9);
  EXPECT_EQ(px(200, 150), 0);
  EXPECT_EQ(px(99, 49), 0);
  clear_viewport();
  EXPECT_EQ(px(150, 100), 0);

  // A viewport off the screen draws nothing.
  set_viewport(700, 500, 800, 600);
  fill(0, 0, 100, 100, 3);
  clear_viewport();
  for (int x = 0; x < kWidth; x += 7) EXPECT_EQ(px(x, 479), 0);
}

TEST_F(Video, BoxesAtTheScreenEdgeAreClipped) {
  // The box of a text in column 1 begins two pixels left of the screen.
  outline(-2, 0, 24, 14, 11);
  EXPECT_EQ(px(0, 0), 11);
  EXPECT_EQ(px(24, 14), 11);
  EXPECT_EQ(px(0, 7), 0); // the left edge is off the screen
  EXPECT_EQ(px(24, 7), 11);
  EXPECT_EQ(px(12, 7), 0);

  // Clearing such a box through a viewport, as the area routines do.
  fill(0, 0, 639, 479, 7);
  set_viewport(-2, 0, 24, 14);
  clear_viewport();
  set_viewport(0, 0, 639, 479);
  EXPECT_EQ(px(0, 0), 0);
  EXPECT_EQ(px(24, 14), 0);
  EXPECT_EQ(px(25, 0), 7);
  EXPECT_EQ(px(0, 15), 7);

  clear_screen();
  for (int y = 0; y < kHeight; y += 31)
    for (int x = 0; x < kWidth; x += 13) ASSERT_EQ(px(x, y), 0);
}

TEST_F(Video, TextPositionIsTheBiosCursor) {
  set_text_position(3, 77);
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 76);
  bios_set_cursor(0, 29, 79);
  set_text_color(14);
  EXPECT_EQ(text_color(), 14);
  set_text_color(31);
  EXPECT_EQ(text_color(), 15);
  set_color(20);
  EXPECT_EQ(color(), 4);
  // Pages keep their own cursors; a page number is taken as the BIOS takes it.
  bios_set_cursor(2, 4, 5);
  bios_get_cursor(2, row, col);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(col, 5);
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 29);
  bios_get_cursor(10, row, col);
  EXPECT_EQ(row, 4);
}

// ---------------------------------------------------------------- BIOS characters

TEST_F(Video, WriteCharDrawsTheGlyphAndLeavesTheCursor) {
  const vd::Font* font = vd::font();
  ASSERT_NE(font, nullptr);
  fill(0, 0, 639, 479, 7);
  set_viewport(300, 300, 310, 310); // the BIOS ignores the library's viewport
  bios_set_cursor(0, 2, 5);
  bios_write_char('A', 14, 0);
  const vd::Glyph& g = font->glyph['A'];
  int set = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      bool on = vd::glyph_pixel(g, x, y);
      set += on;
      ASSERT_EQ(px(40 + x, 32 + y), on ? 14 : 0) << x << "," << y;
    }
  EXPECT_GT(set, 10);
  EXPECT_EQ(px(39, 32), 7);
  EXPECT_EQ(px(48, 32), 7);
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 5);
  GridCell cell = grid_cell(2, 5);
  EXPECT_EQ(cell.ch, 'A');
  EXPECT_EQ(cell.fg, 14);
  EXPECT_EQ(cell.bg, 0);

  // A count writes along the row and stops at its end.
  bios_set_cursor(0, 4, 77);
  bios_write_char('B', 10, 0, 5);
  EXPECT_EQ(row_text(4).substr(77), "BBB");
  EXPECT_EQ(grid_cell(5, 0).ch, ' ');
  EXPECT_EQ(grid_cell(5, 0).bg, 7);
  bios_get_cursor(0, row, col);
  EXPECT_EQ(col, 77);

  // Off the grid: nothing.
  bios_set_cursor(0, 30, 0);
  bios_write_char('C', 10, 0);
  bios_set_cursor(0, -1, -1);
  bios_write_char('C', 10, 0);
  EXPECT_EQ(px(0, 0), 7);
  EXPECT_EQ(px(0, 479), 7);
}

TEST_F(Video, MissingCharactersShowAStandIn) {
  const vd::Font* font = vd::font();
  ASSERT_NE(font, nullptr);
  // The packaged fonts lack the face glyphs (1, 2) but have the letters.
  for (int c : {int{'A'}, int{'z'}, 0xC4, 0xB3})
    EXPECT_TRUE(font->from_font[static_cast<std::size_t>(c)]) << c;
  EXPECT_FALSE(font->from_font[0x01]);
  EXPECT_EQ(font->glyph[0x01], font->glyph['?']);
  EXPECT_EQ(font->glyph[0x00], vd::Glyph{});
  EXPECT_EQ(font->glyph[0xFF], vd::Glyph{});
  // Block elements are drawn when the font has none.
  EXPECT_EQ(font->glyph[0xDB], (vd::Glyph{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(font->glyph[0xDF][0], 0xFF);
  EXPECT_EQ(font->glyph[0xDF][15], 0x00);
}

TEST_F(Video, TextModeCharactersGoToTheTextBuffer) {
  ASSERT_TRUE(set_mode(kModeColorText80));
  bios_set_cursor(0, 4, 10);
  bios_write_char('X', 0x1E, 0, 2);
  EXPECT_EQ(text_cell(4, 10).ch, 'X');
  EXPECT_EQ(text_cell(4, 10).attr, 0x1E);
  EXPECT_EQ(text_cell(4, 11).ch, 'X');
  EXPECT_EQ(text_cell(4, 12).ch, ' ');
  EXPECT_EQ(text_cell(4, 12).attr, 7);
  GridCell g = grid_cell(4, 10);
  EXPECT_EQ(g.fg, 0x0E);
  EXPECT_EQ(g.bg, 0x01);

  // Another page is written, and shown once it is made active.
  bios_set_cursor(1, 0, 0);
  bios_write_char('P', 7, 1);
  EXPECT_EQ(text_cell(0, 0).ch, ' ');
  bios_set_active_page(1);
  EXPECT_EQ(bios_get_mode().page, 1);
  EXPECT_EQ(text_cell(0, 0).ch, 'P');
  bios_set_active_page(9);
  EXPECT_EQ(bios_get_mode().page, 1);
  EXPECT_EQ(screen_text().substr(0, 2), "P\n");
  // Graphics modes have the one page.
  ASSERT_TRUE(set_mode(18));
  bios_set_active_page(1);
  EXPECT_EQ(bios_get_mode().page, 0);
}

// ---------------------------------------------------------------- teletype

TEST_F(Video, TeletypeInTextMode) {
  ASSERT_TRUE(set_mode(kModeColorText80));
  struct Case {
    std::string out;
    int row, col;
    std::string first_line;
  } cases[] = {
      {"AB", 0, 2, "AB"},
      {"AB\n", 1, 0, "AB"},
      {"AB\r\nC", 1, 1, "AB"},
      {"ABC\rX", 0, 1, "XBC"},
      {"AB\bX", 0, 2, "AX"},
      {"\bA", 0, 1, "A"},
      {"A\aB", 0, 2, "AB"},
      {"A\tB", 0, 9, "A       B"},
      {"\t", 0, 8, ""},
      {std::string(80, 'x'), 1, 0, std::string(80, 'x')},
      {std::string(81, 'y'), 1, 1, std::string(80, 'y')},
      {std::string(78, 'z') + "\t!", 1, 1, std::string(78, 'z')},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(kModeColorText80));
    teletype(c.out);
    int row = -1, col = -1;
    bios_get_cursor(0, row, col);
    EXPECT_EQ(row, c.row) << c.out;
    EXPECT_EQ(col, c.col) << c.out;
    EXPECT_EQ(row_text(0), c.first_line) << c.out;
    EXPECT_EQ(text_cell(0, 0).attr, 7);
    EXPECT_EQ(take_scrolled_lines(), 0);
  }
}

TEST_F(Video, TeletypeScrollsAtTheBottom) {
  ASSERT_TRUE(set_mode(kModeColorText80));
  for (int i = 0; i < 30; ++i) teletype("L" + std::to_string(i) + "\n");
  EXPECT_EQ(take_scrolled_lines(), 6);
  EXPECT_EQ(take_scrolled_lines(), 0);
  EXPECT_EQ(row_text(0), "L6");
  EXPECT_EQ(row_text(23), "L29");
  EXPECT_EQ(row_text(24), "");
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(col, 0);
  // Filling the last cell of the screen scrolls too.
  teletype(std::string(80, '#'));
  EXPECT_EQ(take_scrolled_lines(), 1);
  EXPECT_EQ(row_text(23), std::string(80, '#'));
}

TEST_F(Video, TeletypeInGraphicsMode) {
  set_text_color(14);
  bios_set_cursor(0, 28, 0);
  teletype("ab\ncd\n");
  EXPECT_EQ(row_text(28), "cd"); // scrolled up one row of cells at the bottom
  EXPECT_EQ(row_text(27), "ab");
  EXPECT_EQ(grid_cell(28, 0).fg, 14);
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 29);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(take_scrolled_lines(), 0); // counted for the text mode only
}

// ---------------------------------------------------------------- the grid

struct Expect {
  int row, col;
  unsigned char ch;
  int fg, bg;
};

void expect_cells(std::span<const Expect> cases) {
  for (const Expect& e : cases) {
    GridCell g = grid_cell(e.row, e.col);
    EXPECT_EQ(int(g.ch), int(e.ch)) << "cell " << e.row << "," << e.col;
    EXPECT_EQ(g.bg, e.bg) << "cell " << e.row << "," << e.col;
    if (e.ch != ' ') {
      EXPECT_EQ(g.fg, e.fg) << "cell " << e.row << "," << e.col;
    }
  }
}

TEST_F(Video, GridReadsTheBorderAndFrames) {
  draw_form();
  const Expect cases[] = {
      {0, 0, ' ', 7, 7},     {1, 0, ' ', 7, 7},     {29, 79, ' ', 7, 7},   {15, 79, ' ', 7, 7},
      {29, 40, ' ', 7, 7},   // partly grey: rows 6..15 grey
      {28, 1, ' ', 0, 0},    {14, 1, ' ', 0, 0},    {14, 78, ' ', 0, 0},   // partly grey: black rules
      {0, 1, 0xDA, 11, 7},   {0, 2, 0xC4, 11, 7},   {0, 40, 0xC4, 11, 7},  {0, 78, 0xBF, 11, 7},
      {1, 1, 0xB3, 11, 0},   {7, 1, 0xB3, 11, 0},   {12, 78, 0xB3, 11, 0},
      {13, 1, 0xC0, 11, 0},  {13, 40, 0xC4, 11, 0}, {13, 78, 0xD9, 11, 0},
      {15, 1, 0xDA, 11, 0},  {15, 2, 0xC4, 11, 0},  {15, 78, 0xBF, 11, 0},
      {20, 1, 0xB3, 11, 0},  {20, 78, 0xB3, 11, 0},
      {27, 1, 0xC0, 11, 0},  {27, 50, 0xC4, 11, 0}, {27, 78, 0xD9, 11, 0},
      {5, 40, ' ', 0, 0},    {14, 40, ' ', 0, 0},   {28, 40, ' ', 0, 0},
  };
  expect_cells(cases);
  EXPECT_EQ(row_text(0), std::string(" \xDA") + std::string(76, '\xC4') + "\xBF");
  EXPECT_EQ(row_text(5), " \xB3" + std::string(76, ' ') + "\xB3");
  EXPECT_EQ(row_text(14), "");
}

TEST_F(Video, GridReadsTextAndErasedText) {
  draw_form();
  write_at(3, 29, "DOS Disk Command Manager", 15);
  write_at(9, 4, "To Drive Designation:", 10);
  EXPECT_EQ(row_text(2), " \xB3" + std::string(26, ' ') + "DOS Disk Command Manager" + std::string(26, ' ') + "\xB3");
  EXPECT_EQ(row_text(8).substr(3, 21), "To Drive Designation:");
  const Expect cases[] = {
      {2, 28, 'D', 15, 0}, {2, 31, ' ', 0, 0}, {8, 3, 'T', 10, 0}, {8, 23, ':', 10, 0},
  };
  expect_cells(cases);
  // Erased by writing it again in the background colour: blank, not invisible text.
  write_at(3, 29, "DOS Disk Command Manager", 0);
  EXPECT_EQ(row_text(2), " \xB3" + std::string(76, ' ') + "\xB3");
  EXPECT_EQ(grid_cell(2, 28).bg, 0);
  // A filled area over text takes it away.
  fill(24, 128, 24 + 18 * 8 - 1, 143, 0);
  EXPECT_EQ(row_text(8).substr(3, 21), std::string(18, ' ') + "on:");

  // Clearing the area left of a label ends on the first pixel column of its
  // first cell: the label still reads whole. Clearing half a cell does not.
  write_at(15, 61, "Files Found:", 15);
  set_viewport(166, 224, 480, 238);
  clear_viewport();
  set_viewport(0, 0, 639, 479);
  EXPECT_EQ(px(480, 226), 0);
  EXPECT_EQ(row_text(14).substr(60), "Files Found:");
  fill(488, 224, 491, 239, 0);
  EXPECT_EQ(row_text(14).substr(60), "F les Found:");
  // Drawn over in another colour: no longer that character.
  fill(499, 224, 499, 239, 12);
  GridCell over = grid_cell(14, 62);
  EXPECT_EQ(int(over.ch), 0xB3);
  EXPECT_EQ(over.fg, 12);
}

TEST_F(Video, GridReadsAFramedMessage) {
  draw_form();
  const std::string text = "Copying gjpqy, Please wait";
  message(12, 13, text, 15, 11);
  std::string row = row_text(11);
  EXPECT_EQ(row.substr(11, text.size() + 2), "\xB3" + text + "\xB3");
  const Expect cases[] = {
      {11, 11, 0xB3, 11, 0},
      {11, 12, 'C', 15, 0},
      {11, 20, 'g', 15, 0}, // its descender is under the box's bottom edge
      {11, 19, ' ', 0, 0},
      {11, 12 + static_cast<int>(text.size()), 0xB3, 11, 0},
      {10, 12, ' ', 0, 0},
      {12, 12, ' ', 0, 0},
  };
  expect_cells(cases);
  // A second message on the next row, as the prompts stack them.
  message(13, 13, "Enter", 14, 11);
  EXPECT_EQ(row_text(12).substr(11, 7), "\xB3" "Enter\xB3");
  EXPECT_EQ(row_text(11).substr(11, text.size() + 2), "\xB3" + text + "\xB3");
  // Removed as the callers remove it: its area cleared, frame and all.
  set_viewport(8 * 12 - 2, 176, 8 * 12 - 2 + 8 * static_cast<int>(text.size()) + 2, 190);
  clear_viewport();
  set_viewport(0, 0, 639, 479);
  EXPECT_EQ(row_text(11), " \xB3" + std::string(76, ' ') + "\xB3");
}

TEST_F(Video, GridReadsLineJunctions) {
  // Cell (10, 10) spans x 80..87, y 160..175; lines cross at (84, 168).
  struct Line {
    int x1, y1, x2, y2;
  };
  struct Case {
    std::vector<Line> lines;
    unsigned char ch;
  } cases[] = {
      {{{70, 168, 100, 168}}, 0xC4},
      {{{84, 150, 84, 190}}, 0xB3},
      {{{84, 168, 100, 168}, {84, 168, 84, 190}}, 0xDA},
      {{{70, 168, 84, 168}, {84, 168, 84, 190}}, 0xBF},
      {{{84, 168, 100, 168}, {84, 150, 84, 168}}, 0xC0},
      {{{70, 168, 84, 168}, {84, 150, 84, 168}}, 0xD9},
      {{{84, 150, 84, 190}, {84, 168, 100, 168}}, 0xC3},
      {{{84, 150, 84, 190}, {70, 168, 84, 168}}, 0xB4},
      {{{70, 168, 100, 168}, {84, 168, 84, 190}}, 0xC2},
      {{{70, 168, 100, 168}, {84, 150, 84, 168}}, 0xC1},
      {{{70, 168, 100, 168}, {84, 150, 84, 190}}, 0xC5},
      {{{84, 168, 100, 168}}, 0xC4},             // a line that ends in the cell
      {{{80, 168, 87, 168}}, 0xC4},              // one cell wide
      {{{84, 162, 84, 174}}, 0xB3},              // 13 rows, inside the cell
      {{{84, 161, 84, 174}, {80, 168, 87, 168}}, 0xC5}, // both inside the cell
      {{{86, 160, 86, 174}, {86, 168, 100, 168}}, 0xC3}, // a box's end, a line from its middle
      {{{86, 160, 100, 160}, {86, 160, 86, 174}, {86, 174, 100, 174}}, 0xB3}, // a box's end
      {{{84, 162, 84, 171}}, ' '},               // too short for a line
      {{{83, 150, 84, 190}}, ' '},               // two pixels wide: a filled bar
      {{{80, 160, 87, 175}}, ' '},               // the whole cell
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(18));
    for (const Line& l : c.lines) fill(l.x1, l.y1, l.x2, l.y2, 11);
    GridCell g = grid_cell(10, 10);
    EXPECT_EQ(int(g.ch), int(c.ch)) << "case " << (&c - cases);
    if (c.ch != ' ') {
      EXPECT_EQ(g.fg, 11);
      EXPECT_EQ(g.bg, 0);
    }
  }
}

TEST_F(Video, GridGivesADominantColourToMixedCells) {
  struct Case {
    int rows_grey;
    int bg;
  } cases[] = {{10, 7}, {9, 7}, {8, 0}, {6, 0}, {16, 7}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set_mode(18));
    fill(80, 160, 87, 160 + c.rows_grey - 1, 7);
    GridCell g = grid_cell(10, 10);
    EXPECT_EQ(g.ch, ' ') << c.rows_grey;
    EXPECT_EQ(g.bg, c.bg) << c.rows_grey;
  }
}

TEST_F(Video, ScreenTextInTextModeIsTheTextBuffer) {
  ASSERT_TRUE(set_mode(kModeText80));
  teletype("C:\\>dir\nVolume in drive C\n");
  std::string s = screen_text();
  EXPECT_EQ(s.substr(0, 26), "C:\\>dir\nVolume in drive C\n");
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 25);
}

// ---------------------------------------------------------------- PNG

struct Png {
  png_uint_32 width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool read_png(const std::string& path, Png& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

void expect_rgb(Rgb got, Rgb want, const char* what) {
  EXPECT_EQ(got.r, want.r) << what;
  EXPECT_EQ(got.g, want.g) << what;
  EXPECT_EQ(got.b, want.b) << what;
}

TEST_F(Video, PngOfTheGraphicsScreen) {
  draw_form();
  remap_palette(11, 10u + 20u * 256u + 30u * 65536u);
  std::string path = temp_path("form.png");
  ASSERT_TRUE(write_png(path));
  Png png;
  ASSERT_TRUE(read_png(path, png));
  fs::remove(path);
  EXPECT_EQ(png.width, 640u);
  EXPECT_EQ(png.height, 480u);
  expect_rgb(png.at(0, 0), {170, 170, 170}, "border");
  expect_rgb(png.at(9, 9), {170, 170, 170}, "border inside corner");
  expect_rgb(png.at(10, 10), {0, 0, 0}, "inside the border");
  expect_rgb(png.at(15, 100), colour_of(11), "frame");
  expect_rgb(png.at(15, 100), {40, 81, 121}, "frame, remapped");
  expect_rgb(png.at(639, 479), {170, 170, 170}, "border far corner");
}

TEST_F(Video, PngOfTheTextScreen) {
  ASSERT_TRUE(set_mode(kModeColorText80));
  bios_set_cursor(0, 0, 0);
  bios_write_char(0xDB, 0x1E, 0); // a full block, yellow on blue
  bios_set_cursor(0, 24, 79);
  bios_write_char('A', 0x4F, 0);
  std::string path = temp_path("text.png");
  ASSERT_TRUE(write_png(path));
  Png png;
  ASSERT_TRUE(read_png(path, png));
  fs::remove(path);
  EXPECT_EQ(png.width, 640u);
  EXPECT_EQ(png.height, 400u);
  expect_rgb(png.at(3, 8), {255, 255, 85}, "block");
  expect_rgb(png.at(8, 8), {0, 0, 0}, "next cell");
  expect_rgb(png.at(632, 384), {170, 0, 0}, "red ground of the last cell");

  // The black-and-white mode writes greys.
  ASSERT_TRUE(set_mode(kModeText80));
  bios_write_char(0xDB, 0x0E, 0);
  ASSERT_TRUE(write_png(path));
  ASSERT_TRUE(read_png(path, png));
  fs::remove(path);
  Rgb c = png.at(3, 8);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.g, c.b);
  EXPECT_GT(c.r, 200);

  EXPECT_FALSE(write_png("/nonexistent-dir/screen.png"));
}

// ---------------------------------------------------------------- fonts

std::string write_psf2(const std::string& name, const std::vector<std::pair<char32_t, vd::Glyph>>& glyphs,
                       bool with_table, std::uint32_t height = 16) {
  std::string data;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  data += "\x72\xB5\x4A\x86";
  u32(0);
  u32(32);
  u32(with_table ? 1 : 0);
  u32(static_cast<std::uint32_t>(glyphs.size()));
  u32(height);
  u32(height);
  u32(8);
  for (const auto& g : glyphs)
    for (std::uint32_t y = 0; y < height; ++y) data += static_cast<char>(y < 16 ? g.second[y] : 0);
  if (with_table) {
    for (const auto& g : glyphs) {
      char32_t c = g.first;
      if (c < 0x80) data += static_cast<char>(c);
      else if (c < 0x800) {
        data += static_cast<char>(0xC0 | (c >> 6));
        data += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        data += static_cast<char>(0xE0 | (c >> 12));
        data += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        data += static_cast<char>(0x80 | (c & 0x3F));
      }
      data += '\xFF';
    }
  }
  std::string path = temp_path(name);
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
  gzclose(f);
  return path;
}

vd::Glyph pattern(std::uint8_t v) {
  vd::Glyph g{};
  g.fill(v);
  return g;
}

TEST(VideoFont, ReadsPsf2WithAUnicodeTable) {
  std::string path = write_psf2("uni.psf.gz",
                                {{U'?', pattern(0x18)}, {U'A', pattern(0x81)}, {U'\u2500', pattern(0xF0)},
                                 {U'\u00E9', pattern(0x0F)}, {U'A', pattern(0x42)}},
                                true);
  vd::Font font;
  std::string error;
  ASSERT_TRUE(vd::load_font(path, font, error)) << error;
  fs::remove(path);
  EXPECT_EQ(font.glyph['A'], pattern(0x81)); // the first glyph a code point names
  EXPECT_EQ(font.glyph[0xC4], pattern(0xF0)); // CP437 horizontal line
  EXPECT_EQ(font.glyph[0x82], pattern(0x0F)); // CP437 e acute
  EXPECT_EQ(font.glyph['B'], pattern(0x18));  // missing: the question mark
  EXPECT_FALSE(font.from_font['B']);
  EXPECT_EQ(font.glyph[0xDC][15], 0xFF);      // a drawn lower half block
}

TEST(VideoFont, ReadsAFontWithoutTableInCodePageOrder) {
  std::vector<std::pair<char32_t, vd::Glyph>> glyphs;
  for (int i = 0; i < 256; ++i) glyphs.push_back({0, pattern(static_cast<std::uint8_t>(i))});
  std::string path = write_psf2("plain.psf.gz", glyphs, false);
  vd::Font font;
  std::string error;
  ASSERT_TRUE(vd::load_font(path, font, error)) << error;
  fs::remove(path);
  EXPECT_EQ(font.glyph['A'], pattern('A'));
  EXPECT_EQ(font.glyph[0xC4], pattern(0xC4));
}

TEST(VideoFont, RefusesWhatIsNotAnEightBySixteenFont) {
  struct Case {
    std::string name, content;
    std::string why;
  } cases[] = {
      {"empty.psf", "", "not a PSF"},
      {"text.psf", "hello, world", "not a PSF"},
      {"short1.psf", std::string("\x36\x04\x00\x10", 4) + std::string(100, '\0'), "truncated"},
      {"tall1.psf", std::string("\x36\x04\x00\x08", 4) + std::string(2048, '\0'), "not 16"},
      {"short2.psf", std::string("\x72\xB5\x4A\x86", 4) + std::string(10, '\0'), "truncated"},
  };
  for (const Case& c : cases) {
    std::string path = temp_path(c.name);
    std::ofstream(path, std::ios::binary) << c.content;
    vd::Font font;
    std::string error;
    EXPECT_FALSE(vd::load_font(path, font, error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    fs::remove(path);
  }
  std::string path = write_psf2("eight.psf.gz", {{U'A', pattern(1)}}, true, 8);
  vd::Font font;
  std::string error;
  EXPECT_FALSE(vd::load_font(path, font, error));
  EXPECT_NE(error.find("not 8 by 16"), std::string::npos) << error;
  fs::remove(path);
}

TEST(VideoFont, PackagedFontsMapTheFormsCharacters) {
  for (const char* path : {"/usr/share/consolefonts/Uni2-VGA16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz"}) {
    vd::Font font;
    std::string error;
    ASSERT_TRUE(vd::load_font(path, font, error)) << error;
    for (int c = 0x20; c < 0x7F; ++c) EXPECT_TRUE(font.from_font[static_cast<std::size_t>(c)]) << path << " " << c;
    for (int c : {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5})
      EXPECT_TRUE(font.from_font[static_cast<std::size_t>(c)]) << path << " " << c;
    EXPECT_NE(font.glyph['A'], font.glyph['B']);
  }
}

// A font's glyphs are kept in the user's cache under the hash of its file:
// the next start reads them from there, a font changed in any way is read
// again, and a kept file that is not whole is passed over and made again.
TEST(VideoFont, GlyphsAreKeptByTheFontsBytes) {
  const fs::path cache = fs::path(temp_path("glyph-cache"));
  fs::remove_all(cache);
  const char* was = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string path = write_psf2("kept.psf.gz", {{U'?', pattern(0x18)}, {U'A', pattern(0x81)}}, true);
  int spelling = 0; // each look-up by a name of its own, as a new program's first would be
  auto glyph_a = [&] {
    std::string name = fs::path(path).parent_path().string();
    for (int i = 0; i <= spelling; ++i) name += "/.";
    name += "/" + fs::path(path).filename().string();
    ++spelling;
    setenv("QX_FONT", name.c_str(), 1);
    const vd::Font* f = vd::font();
    return f ? f->glyph['A'] : vd::Glyph{};
  };
  auto kept_files = [&] {
    std::vector<fs::path> v;
    if (fs::exists(cache / "qx"))
      for (const auto& e : fs::directory_iterator(cache / "qx")) v.push_back(e.path());
    return v;
  };

  EXPECT_EQ(glyph_a(), pattern(0x81));
  std::vector<fs::path> kept = kept_files();
  ASSERT_EQ(kept.size(), 1u);
  const auto whole = fs::file_size(kept[0]);
  // Marked where 'A' is kept: read from there, not from the font's file.
  const std::size_t at_a = 24 + 'A' * 16;
  {
    std::fstream f(kept[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at_a));
    f.write(std::string(16, '\x55').data(), 16);
  }
  EXPECT_EQ(glyph_a(), pattern(0x55));

  // The font changed: its new glyphs, kept beside the old ones.
  write_psf2("kept.psf.gz", {{U'?', pattern(0x18)}, {U'A', pattern(0x42)}}, true);
  EXPECT_EQ(glyph_a(), pattern(0x42));
  kept = kept_files();
  ASSERT_EQ(kept.size(), 2u);

  // Cut short: passed over, and whole again after.
  for (const fs::path& k : kept) fs::resize_file(k, 100);
  EXPECT_EQ(glyph_a(), pattern(0x42));
  std::size_t whole_again = 0;
  for (const fs::path& k : kept_files()) whole_again += fs::file_size(k) == whole;
  EXPECT_EQ(whole_again, 1u);

  // Something else under the name (a FIFO): passed over without waiting on it, and replaced.
  fs::path current;
  for (const fs::path& k : kept_files())
    if (fs::file_size(k) == whole) current = k;
  ASSERT_FALSE(current.empty());
  fs::remove(current);
  ASSERT_EQ(mkfifo(current.c_str(), 0600), 0);
  EXPECT_EQ(glyph_a(), pattern(0x42));
  EXPECT_TRUE(fs::is_regular_file(current));

  unsetenv("QX_FONT");
  if (before) setenv("XDG_CACHE_HOME", before->c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
  fs::remove(path);
  fs::remove_all(cache);
}

TEST(VideoFont, NoFontRefusesTheGraphicsModes) {
  detach();
  setenv("QX_FONT", "/nonexistent/NoSuch-VGA16.psf.gz", 1);
  testing::internal::CaptureStderr();
  bool graphics = set_mode(18);
  bool text = set_mode(kModeColorText80);
  bool attached_ok = attach();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("QX_FONT");
  EXPECT_FALSE(graphics);
  EXPECT_TRUE(text);
  EXPECT_FALSE(attached_ok);
  EXPECT_FALSE(attached());
  EXPECT_NE(err.find("/nonexistent/NoSuch-VGA16.psf.gz"), std::string::npos) << err;
  EXPECT_TRUE(set_mode(18));
  set_mode(kModeDefault);
}

// ---------------------------------------------------------------- the shared device

// The device and inode of an open descriptor; {0, 0} when it is not open.
std::pair<dev_t, ino_t> identity(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// What a file holds (a device's size at most); "" for what is no file.
std::string contents(int fd) {
  std::string bytes(sizeof(vd::Device), '\0');
  ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::string fd_text(int fd) { return std::to_string(fd); }

TEST(VideoDevice, SharedWithAChildProcess) {
  detach();
  unsetenv("QX_VIDEO");
  ASSERT_TRUE(attach());
  ASSERT_TRUE(attached());
  const int fd = device_descriptor();
  ASSERT_GT(fd, 2);
  ASSERT_NE(std::getenv("QX_VIDEO"), nullptr);
  EXPECT_EQ(fd_text(fd), std::getenv("QX_VIDEO"));
  // Another process opens it by the path while this one runs.
  EXPECT_EQ(device_path(), "/proc/" + std::to_string(getpid()) + "/fd/" + fd_text(fd));
  struct stat by_path {};
  ASSERT_EQ(stat(device_path().c_str(), &by_path), 0);
  EXPECT_EQ(std::make_pair(by_path.st_dev, by_path.st_ino), identity(fd));
  EXPECT_EQ(current_mode(), kModeColorText80); // a new device starts in the start-up mode
  EXPECT_EQ(console_area().size(), 256u * 1024u);
  for (std::uint8_t b : console_area()) ASSERT_EQ(b, 0);
  ASSERT_TRUE(set_mode(18));
  fill(0, 0, 639, 479, 7);

  const auto shared = identity(fd);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Map the device afresh, through the environment, as a started program does.
    detach();
    bool ok = attach() && device_descriptor() == fd && identity(fd) == shared && current_mode() == 18 &&
              px(0, 0) == 7;
    fill(100, 100, 109, 109, 5);
    bios_set_cursor(0, 20, 30);
    write_at(21, 31, "Hi", 14);
    console_area()[1000] = 42;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(px(100, 100), 5);
  EXPECT_EQ(px(0, 0), 7);
  EXPECT_EQ(row_text(20).substr(30), "Hi");
  EXPECT_EQ(console_area()[1000], 42);
  int row = -1, col = -1;
  bios_get_cursor(0, row, col);
  EXPECT_EQ(row, 20);
  EXPECT_TRUE(attached()); // the child's end does not end it

  detach();
  EXPECT_FALSE(attached());
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(device_descriptor(), -1);
  EXPECT_EQ(std::getenv("QX_VIDEO"), nullptr);
  EXPECT_NE(px(100, 100), 5); // back on the process's own device
}

// The glyphs are read once a session, by the program that makes the device:
// a program of the session that maps it takes them from there, and so still
// has them with the font file gone.
TEST(VideoDevice, AProgramMappingItReadsNoFontFile) {
  detach();
  unsetenv("QX_VIDEO");
  std::vector<std::pair<char32_t, vd::Glyph>> glyphs;
  for (int i = 0; i < 256; ++i) glyphs.push_back({0, pattern(static_cast<std::uint8_t>(i))});
  const std::string path = write_psf2("session.psf.gz", glyphs, false);
  setenv("QX_FONT", path.c_str(), 1);
  qx::test::TempMachine m;
  ASSERT_TRUE(attach());
  fs::remove(path);
  EXPECT_EQ(vd::dev().font.ready, 1u);
  EXPECT_EQ(vd::dev().font.key, path);
  EXPECT_EQ(vd::dev().font.glyph['A'][0], 'A');

  const int fd = device_descriptor();
  ASSERT_EQ(fcntl(fd, F_SETFD, 0), 0); // handed to the program started below
  std::string out;
  const int status = qx::test::run_process({QX_QXCOMMAND, "/C", "ECHO from the child"},
                                           {{"QX_CONSOLE", "headless"}}, "", out);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("font"), std::string::npos) << out;
  bool shown = false;
  for (int row = 0; row < 25 && !shown; ++row) shown = row_text(row).find("from the child") != std::string::npos;
  EXPECT_TRUE(shown) << "the program did not write on the session's screen: " << out;
  detach();
  unsetenv("QX_FONT");
}

// The device has no name from the start: nothing of it can be left behind,
// whatever ends the program.
TEST(VideoDevice, HasNoNameAnywhere) {
  detach();
  unsetenv("QX_VIDEO");
  const fs::path runtime = temp_path("runtime");
  fs::create_directories(runtime);
  const char* was = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = was ? was : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const bool ok = attach();
  if (was) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(fstat(device_descriptor(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_TRUE(fs::is_empty(runtime));
  // What the kernel calls it ("/memfd:qx-video (deleted)") is no path.
  std::error_code ec;
  const fs::path shown = fs::read_symlink(device_path(), ec);
  ASSERT_FALSE(ec) << device_path();
  EXPECT_FALSE(fs::exists(shown, ec)) << shown;
  // Its size is fixed: no program of the session can pull the memory from
  // under the others' mappings.
  EXPECT_NE(ftruncate(device_descriptor(), 4096), 0);
  EXPECT_EQ(fstat(device_descriptor(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), sizeof(vd::Device));
  detach();
  fs::remove_all(runtime);
}

// QX_VIDEO naming anything but a device of ours (stale, forged, of another
// build) is left alone: the program makes its own device and names that.
TEST(VideoDevice, RefusesWhatIsNoDevice) {
  detach();
  unsetenv("QX_VIDEO");
  // A device's bytes, as a handed-down one would hold them.
  ASSERT_TRUE(attach());
  std::string image(sizeof(vd::Device), '\0');
  ASSERT_EQ(pread(device_descriptor(), image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
  detach();

  auto memory_file = [](const std::string& bytes) {
    int fd = memfd_create("not-ours", 0);
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fd = -1;
    return fd;
  };
  const std::string named = temp_path("named-device");
  std::ofstream(named, std::ios::binary) << image;
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipe_fds), 0);
  int closed = dup(0);
  close(closed);
  const int read_only = memory_file(image);
  const int read_only_view = open(("/proc/self/fd/" + fd_text(read_only)).c_str(), O_RDONLY);

  struct Case {
    const char* name;
    int fd;            // what it names, to be left as it was; -1 for none
    std::string value; // QX_VIDEO
  };
  std::vector<Case> cases = {
      {"not a number", -1, "screen"},
      {"a path, as an older build named it", -1, named},
      {"a number and more", -1, "7x"},
      {"negative", -1, "-5"},
      {"beyond any descriptor", -1, "99999999999"},
      {"a standard handle", -1, "1"},
      {"a descriptor not open", -1, fd_text(closed)},
      {"a pipe", pipe_fds[0], ""},
      {"a named file with a device in it", open(named.c_str(), O_RDWR), ""},
      {"a memory file of another size", memory_file(image.substr(0, 4096)), ""},
      {"a memory file without the mark", memory_file(std::string(image.size(), '\0')), ""},
      {"a device opened for reading only", read_only_view, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value.empty()) {
      ASSERT_GE(c.fd, 0);
      c.value = fd_text(c.fd);
    }
    const auto before = identity(c.fd);
    const std::string bytes_before = contents(c.fd);
    setenv("QX_VIDEO", c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(attach());
    ASSERT_TRUE(set_mode(18));
    fill(0, 0, 639, 479, 9); // drawn on its own device, nowhere else
    testing::internal::GetCapturedStderr();
    const int own = device_descriptor();
    EXPECT_NE(own, c.fd);
    EXPECT_NE(identity(own), before);
    EXPECT_EQ(fd_text(own), std::getenv("QX_VIDEO"));
    if (c.fd >= 0) {
      EXPECT_TRUE(is_open(c.fd)); // not ours to close
      EXPECT_TRUE(contents(c.fd) == bytes_before) << "written into";
    }
    detach();
    EXPECT_FALSE(attached());
  }
  for (const Case& c : cases)
    if (c.fd >= 0) close(c.fd);
  close(pipe_fds[1]);
  close(read_only);
  fs::remove(named);
  unsetenv("QX_VIDEO");
}

// A program started by the DOS layer inherits the screen and its standard
// handles, and nothing else a program of the session happened to hold open.
TEST(VideoDevice, AStartedProgramGetsTheScreenAndNothingElse) {
  detach();
  unsetenv("QX_VIDEO");
  qx::test::TempMachine m;
  fs::copy_file(QX_FD_REPORT, m.host('C', "FDS.EXE"));
  // Left open across a start, as a library or the program's own parent might.
  int stray = open("/dev/null", O_RDONLY);
  int stray_pipe[2] = {-1, -1};
  ASSERT_GE(stray, 0);
  ASSERT_EQ(pipe(stray_pipe), 0);

  // What the started program holds: descriptor to its file's identity.
  auto held = [&](bool in_forked_child) {
    const fs::path report = m.host('C', "REPORT.TXT");
    fs::remove(report);
    std::vector<std::string> args{report.string()};
    int status = -1;
    if (in_forked_child) {
      // A program of the session that never attached passes it on too.
      pid_t pid = fork();
      if (pid == 0) {
        detach();
        _exit(!attached() && qx::dos::spawn_wait("C:\\FDS.EXE", args, status) == qx::dos::kOk ? status : 99);
      }
      int ws = 0;
      waitpid(pid, &ws, 0);
      status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    } else {
      EXPECT_EQ(qx::dos::spawn_wait("C:\\FDS.EXE", args, status), qx::dos::kOk);
    }
    EXPECT_EQ(status, 0);
    std::map<int, std::pair<dev_t, ino_t>> fds;
    std::ifstream in(report);
    int fd = -1;
    unsigned long long dev = 0, ino = 0;
    while (in >> fd >> dev >> ino) fds[fd] = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    return fds;
  };
  auto numbers = [](const std::map<int, std::pair<dev_t, ino_t>>& fds) {
    std::set<int> n;
    for (const auto& [fd, id] : fds) n.insert(fd);
    return n;
  };

  std::set<int> standard;
  for (int fd : {0, 1, 2})
    if (is_open(fd)) standard.insert(fd);
  {
    SCOPED_TRACE("outside a session");
    EXPECT_EQ(numbers(held(false)), standard);
  }
  ASSERT_TRUE(attach());
  const int screen = device_descriptor();
  std::set<int> with_screen = standard;
  with_screen.insert(screen);
  for (bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "from a program of the session not attached" : "from the session's first program");
    auto fds = held(forked);
    EXPECT_EQ(numbers(fds), with_screen);
    EXPECT_EQ(fds[screen], identity(screen));
  }
  // Here it stays this program's own: no other start hands it on.
  EXPECT_TRUE(fcntl(screen, F_GETFD) & FD_CLOEXEC);
  detach();
  close(stray);
  close(stray_pipe[0]);
  close(stray_pipe[1]);
}

} // namespace
