// Text output and screen areas on the 640 by 480 screen, read back from the
// video model: pixels from the framebuffer, characters from the grid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "func/func.h"
#include "platform/video/font.h"
#include "platform/video/vga.h"
#include "tests/support/form.h"

namespace {

using namespace std::string_literals;

// Paints the screen in one colour index, runs the text and area routines on it, then compares
// pixels, grid characters, the cursor and the global results with expected values. The fill
// differs from index 0, the glyph background, so a written blank can be told from a cell that was
// not reached. The routines read globals such as lchr, page and the scale factors, so these must
// be set before a call. Positions for set_text_position, CalcXY, ClrArea, InpMes and CurDirPrint
// are 1-based; gotoxy, getxy and the helpers here count from 0.
constexpr int kFill = 9; // what the screen shows before a case draws on it

// Row by row, 640 pixels each: (3, 2) reads index 1283. There is no range check, so x must stay
// within 0..639 and y within 0..479.
int Pixel(int x, int y) { return qx::video::framebuffer()[static_cast<std::size_t>(y) * 640 + x]; }

// Mismatching pixels of a cell (0-based) against a character's glyph in colour
// on index 0, over the glyph rows from..to.
int GlyphMismatches(int row, int col, unsigned char c, int colour, int from = 0, int to = 15) {
  const auto& g = qx::video::detail::glyph_of(c);
  int bad = 0;
  for (int y = from; y <= to; ++y)
    for (int x = 0; x < 8; ++x) {
      // With colour 0 both branches want 0, so the cell must then be all zero whatever the
      // character; the erase checks rely on this.
      const int want = qx::video::detail::glyph_pixel(g, x, y) ? colour : 0;
      if (Pixel(col * 8 + x, row * 16 + y) != want) ++bad;
    }
  return bad;
}

// True when every pixel of the cell still shows the fill: nothing was written there.
bool Untouched(int row, int col) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (Pixel(col * 8 + x, row * 16 + y) != kFill) return false;
  return true;
}

std::string RowText(int row) {
  std::string out;
  for (int c = 0; c < 80; ++c) out += static_cast<char>(qx::video::grid_cell(row, c).ch);
  return out;
}

struct Cursor {
  std::int16_t col, row;
};
Cursor Where() {
  Cursor c{};
  getxy(&c.col, &c.row, page);
  return c;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::form_screen(28)) << "mode 18 needs a console font";
    // rectangle takes no colour argument and paints in the current one, so the colour must be set
    // first.
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
  }
};

// ---------------------------------------------------------------- the video service

TEST_F(ScreenTest, ModePageAndCursorGoThroughTheVideoService) {
  std::int16_t cols = 0;
  EXPECT_EQ(getMode(&cols), 18);
  EXPECT_EQ(cols, 80);
  EXPECT_EQ(getPage(), 0);

  // A text position set 1-based reads back 0-based, column first.
  qx::video::set_text_position(3, 77);
  Cursor c = Where();
  EXPECT_EQ(c.col, 76);
  EXPECT_EQ(c.row, 2);

  // gotoxy takes the column first and counts from 0, so its values come back as given.
  gotoxy(10, 20, page);
  c = Where();
  EXPECT_EQ(c.col, 10);
  EXPECT_EQ(c.row, 20);
}

TEST_F(ScreenTest, WritCharFillsItsCellAndLeavesTheCursor) {
  gotoxy(5, 7, page);
  writChar('W', 14, page);
  EXPECT_EQ(GlyphMismatches(7, 5, 'W', 14), 0);
  EXPECT_TRUE(Untouched(7, 6));
  // The cursor stays on the written cell; the second writChar below depends on this, as it reaches
  // the same cell without another gotoxy.
  const Cursor c = Where();
  EXPECT_EQ(c.col, 5);
  EXPECT_EQ(c.row, 7);

  // The same character again in the background colour erases it.
  writChar('W', bclr, page);
  EXPECT_EQ(GlyphMismatches(7, 5, ' ', 0), 0);
}

// ---------------------------------------------------------------- writers

TEST_F(ScreenTest, WritStringTrimsAndLimits) {
  struct Case {
    const char* what;
    std::string text;
    std::int16_t lchr;
    int written; // cells written from column 1 on
  };
  const std::string sixty(60, 'S');
  // The count is the smallest of 47, lchr + 1 and the length up to the zero byte, with trailing
  // blanks cut: 60 characters with lchr 28 give 29. The cut is skipped when nothing or just the
  // first character would remain, so an A with four blanks gives 5 cells.
  const Case cases[] = {
      {"60 characters: at most 47", sixty, 60, 47},
      {"60 characters with lchr 28: 29", sixty, 28, 29},
      {"lchr 0: one character", "ABC", 0, 1},
      {"trailing blanks are cut", "AB   ", 28, 2},
      {"inner blanks stay", "A B  ", 28, 3},
      {"blanks only are written", "     ", 28, 5},
      {"blanks only, up to lchr", std::string(40, ' '), 28, 29},
      {"only the first character stands: untrimmed", "A    ", 28, 5},
      {"stops at a zero byte", "AB\0CD"s, 28, 2},
      {"empty text", "", 28, 0},
      {"blanks past the 47th do not count", std::string(47, 'X') + "   ", 60, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Repainted for each case, since cells left by a longer text would make the Untouched check
    // fail for a shorter one.
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
    lchr = c.lchr;
    qx::video::set_text_position(5, 1);
    writString(c.text.c_str(), 14, page);
    for (int i = 0; i < c.written; ++i)
      ASSERT_EQ(GlyphMismatches(4, i, static_cast<unsigned char>(c.text[i]), 14), 0) << "cell " << i;
    EXPECT_TRUE(Untouched(4, c.written));
    const Cursor at = Where();
    EXPECT_EQ(at.col, c.written);
    EXPECT_EQ(at.row, 4);
  }
}

TEST_F(ScreenTest, WrtStrVarLenWritesUpToLast) {
  struct Case {
    const char* what;
    std::string text;
    std::int16_t last;
    int written;
  };
  // last is a 0-based index, so 1 gives two cells, yet 0 gives none rather than one. Trailing
  // blanks are kept and writString's limit of 47 does not apply; a zero byte still ends the text.
  const Case cases[] = {
      {"last 0 writes nothing", "ABCDEF", 0, 0},
      {"last 1 writes two", "ABCDEF", 1, 2},
      {"negative last writes nothing", "ABCDEF", -1, 0},
      {"last past the end stops at the zero byte", "ABC", 40, 3},
      {"stops at an inner zero byte", "AB\0CD"s, 4, 2},
      {"a padded field is written whole, blanks too", "AB    ", 5, 6},
      {"no limit of 47", std::string(60, 'Q'), 59, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
    qx::video::set_text_position(9, 1);
    WrtStrVarLen(c.text.c_str(), 11, page, c.last);
    // Past column 80 the text goes on at the start of the next row.
    for (int i = 0; i < c.written; ++i)
      ASSERT_EQ(GlyphMismatches(8 + i / 80, i % 80, static_cast<unsigned char>(c.text[i]), 11), 0) << "cell " << i;
    EXPECT_TRUE(Untouched(8 + c.written / 80, c.written % 80));
  }
}

TEST_F(ScreenTest, TextReachingColumn80GoesOnAtColumn1OfTheNextRow) {
  for (int writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE(writer == 0 ? "writString" : "WrtStrVarLen");
    // Column 78 leaves three cells on the row, so A, B and C land in 0-based cells 77 to 79, and D
    // and E in cells 0 and 1 below.
    qx::video::set_text_position(3, 78);
    if (writer == 0)
      writString("ABCDE", 14, page);
    else
      WrtStrVarLen("ABCDE", 14, page, 4);
    EXPECT_EQ(RowText(2).substr(77), "ABC");
    EXPECT_EQ(RowText(3).substr(0, 2), "DE");
    const Cursor at = Where();
    EXPECT_EQ(at.col, 2);
    EXPECT_EQ(at.row, 3);
  }
}

TEST_F(ScreenTest, WritingAgainInTheBackgroundErases) {
  qx::video::set_text_position(6, 10);
  writString("ERASE ME", tclr, page);
  EXPECT_EQ(RowText(5).substr(9, 8), "ERASE ME");
  // The first write moved the cursor behind the text, so the start must be set again to cover the
  // same eight cells.
  qx::video::set_text_position(6, 10);
  writString("ERASE ME", bclr, page);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GlyphMismatches(5, 9 + i, ' ', 0), 0) << "cell " << i;
}

// ---------------------------------------------------------------- boxes

TEST_F(ScreenTest, CalcXYBoxesTheText) {
  struct Case {
    const char* what;
    std::int16_t row, col;
    const char* text;
    float c_factor, r_factor;
    std::int16_t x1, y1, x2, y2;
  };
  // At factor 1 the box runs from x1 = 8 * (col - 1) - 2 to x1 + 8 * n + 2 for n characters, and
  // from y1 = 16 * (row - 1) to y1 + 14. Nothing is clipped, so x1 can be negative and x2 can
  // reach 640. In the scaled case x1 is 8 * 1.5 - 2 = 10 and x2 is 10 + 2 * 8 * 1.5 + 2 = 36.
  const Case cases[] = {
      {"three characters at the first cell", 1, 1, "abc", 1.0f, 1.0f, -2, 0, 24, 14},
      {"one character at the last cell", 30, 80, "X", 1.0f, 1.0f, 630, 464, 640, 478},
      {"no characters", 12, 13, "", 1.0f, 1.0f, 94, 176, 96, 190},
      {"a message line", 12, 13, "Not enough room", 1.0f, 1.0f, 94, 176, 216, 190},
      {"scaled: products in floating point, truncated", 2, 2, "AB", 1.5f, 0.5f, 10, 8, 36, 14},
      {"truncated toward zero, not down", 0, 1, "", 1.0f, 0.7f, -2, -11, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c_p_factor = c.c_factor;
    r_factor = c.r_factor;
    CalcXY(c.row, c.col, c.text);
    EXPECT_EQ(x1_xy, c.x1);
    EXPECT_EQ(y1_xy, c.y1);
    EXPECT_EQ(x2_xy, c.x2);
    EXPECT_EQ(y2_xy, c.y2);
  }
  // Puts the factors back to 1: they are globals that outlive this test, and a leftover 0.7 would
  // shift later boxes.
  SetFactors();
}

TEST_F(ScreenTest, ClrAreaClearsTheBoxOfWidthLessOneCharacters) {
  struct Case {
    const char* what;
    std::int16_t row, col, width;
    int x1, x2; // expected cleared pixel columns (clipped)
  };
  // The box is the one CalcXY gives for width - 1 characters, cut at the screen edge: width 5 at
  // column 10 runs from 8 * 9 - 2 = 70 to 70 + 4 * 8 + 2 = 104. Width 1 has no characters and
  // still clears pixels 70 to 72.
  const Case cases[] = {
      {"width 1: three pixels", 5, 10, 1, 70, 72},
      {"width 5: four characters", 5, 10, 5, 70, 104},
      {"column 1: clipped at pixel 0", 20, 1, 3, 0, 16},
      {"the status row", 29, 4, 73, 22, 600},
      {"last column", 30, 80, 2, 630, 639},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
    ClrArea(c.row, c.col, 3, c.width);
    const int y1 = 16 * (c.row - 1), y2 = y1 + 14;
    int wrong = 0;
    for (int y = y1 - 1; y <= y2 + 1; ++y)
      for (int x = c.x1 - 1; x <= c.x2 + 1; ++x) {
        // Pixel has no range check, and the one-pixel border scanned around the box leaves the
        // screen for the boxes at columns 1 and 80.
        if (x < 0 || x > 639 || y < 0 || y > 479) continue;
        const bool in = x >= c.x1 && x <= c.x2 && y >= y1 && y <= y2;
        if (Pixel(x, y) != (in ? 0 : kFill)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(qx::video::color(), 3) << "the colour stays as the drawing colour";
    EXPECT_STREQ(vline, std::string(static_cast<std::size_t>(c.width - 1), ' ').c_str());
    // The viewport is the whole screen again.
    qx::video::set_color(12);
    qx::video::rectangle(true, 0, 0, 639, 479);
    EXPECT_EQ(Pixel(0, 0), 12);
    EXPECT_EQ(Pixel(639, 479), 12);
  }
}

TEST_F(ScreenTest, ClrAreaHoldsAnOutOfRangeWidthToVline) {
  // A width of 500 asks for 499 blanks, but vline must stop at 129 characters; width 0 asks for -1
  // and must give an empty string.
  ClrArea(3, 3, 2, 500);
  EXPECT_EQ(std::strlen(vline), 129u);
  ClrArea(3, 3, 2, 0);
  EXPECT_EQ(std::strlen(vline), 0u);
}

TEST_F(ScreenTest, SetAreaClearsTheRectangle) {
  // The corners are pixel coordinates and belong to the cleared area; the probes at 17, 622, 244
  // and 444 lie just outside its four edges.
  SetArea(18, 245, 621, 443, 6);
  EXPECT_EQ(Pixel(18, 245), 0);
  EXPECT_EQ(Pixel(621, 443), 0);
  EXPECT_EQ(Pixel(17, 245), kFill);
  EXPECT_EQ(Pixel(622, 443), kFill);
  EXPECT_EQ(Pixel(300, 244), kFill);
  EXPECT_EQ(Pixel(300, 444), kFill);
  EXPECT_EQ(qx::video::color(), 6);
  // Repaints the whole screen to show that no clip to the rectangle remains: with one, the corner
  // would still hold the fill.
  qx::video::set_color(12);
  qx::video::rectangle(true, 0, 0, 639, 479);
  EXPECT_EQ(Pixel(639, 479), 12);
}

// ---------------------------------------------------------------- the framed message

TEST_F(ScreenTest, InpMesCentresAndFramesTheMessage) {
  struct Case {
    const char* what;
    std::int16_t row, col;
    std::string text;
    int from_col; // 1-based
  };
  // Column 0 asks for centring: the 1-based start is (80 - n) / 2 + 1 in integer division, so 45
  // characters give 17 + 1 = 18 and 3 give 38 + 1 = 39.
  const Case cases[] = {
      {"28 characters centred", 12, 0, std::string(28, 'M'), 27},
      {"45 characters centred", 13, 0, "Not enough room on disk to copy files - Press", 18},
      {"an odd length rounds down", 12, 0, "ABC", 39},
      {"at a given column", 13, 13, "Directory Not Found - Create ?   Y=Yes  N=No", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
    lchr = 28;
    InpMes(c.row, c.col, c.text.c_str());
    const int n = static_cast<int>(c.text.size());
    // The text in htclr; the frame crosses only its top and bottom pixel rows.
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(GlyphMismatches(c.row - 1, c.from_col - 1 + i, static_cast<unsigned char>(c.text[i]), htclr, 1, 13),
                0)
          << "cell " << i;
    // Skips one cell, because the right edge of the frame runs through the first pixel column of
    // the cell next to the text.
    EXPECT_TRUE(Untouched(c.row - 1, c.from_col - 1 + n + 1));
    // The frame follows the CalcXY box: 28 characters at column 27 give x1 = 206 and x2 = 206 +
    // 224 + 2 = 432. The left edge lies two pixels before the text.
    const int x1 = 8 * (c.from_col - 1) - 2, y1 = 16 * (c.row - 1);
    const int x2 = x1 + 8 * n + 2, y2 = y1 + 14;
    for (int x = x1; x <= x2; x += 7) {
      EXPECT_EQ(Pixel(x, y1), hwin) << "top at " << x;
      EXPECT_EQ(Pixel(x, y2), hwin) << "bottom at " << x;
    }
    for (int y = y1; y <= y2; ++y) {
      EXPECT_EQ(Pixel(x1, y), hwin) << "left at " << y;
      EXPECT_EQ(Pixel(x2, y), hwin) << "right at " << y;
    }
    EXPECT_EQ(Pixel(x1 - 1, y1 + 5), kFill) << "nothing is cleared around it";
    EXPECT_EQ(Pixel(x1, y2 + 1), kFill);
    EXPECT_EQ(lchr, 28);
    EXPECT_EQ(x1_xy, x1);
    EXPECT_EQ(y2_xy, y2);
  }
  // The viewport is the whole screen afterwards.
  qx::video::set_color(12);
  qx::video::rectangle(true, 0, 0, 639, 479);
  EXPECT_EQ(Pixel(639, 479), 12);
}

TEST_F(ScreenTest, InpMesWritesTheWholeMessageWhateverLchr) {
  // lchr 3 would hold writString to 4 characters, but all 20 of this message must appear and lchr
  // must keep its value.
  lchr = 3;
  const std::string text = "Press a key to go on";
  InpMes(12, 1, text.c_str());
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(GlyphMismatches(11, static_cast<int>(i), static_cast<unsigned char>(text[i]), htclr, 1, 13), 0)
        << "cell " << i;
  EXPECT_EQ(lchr, 3);
}

// ---------------------------------------------------------------- geometry

TEST_F(ScreenTest, SetFactorsGivesTheCellGeometry) {
  // Wrong values first, so that a SetFactors that leaves one of them alone is noticed.
  c_p = r_p = o_width = 1;
  c_p_factor = r_factor = r_p_factor = 2.5f;
  SetFactors();
  EXPECT_EQ(c_p, 8);
  EXPECT_EQ(r_p, 16);
  EXPECT_EQ(o_width, 8);
  EXPECT_EQ(c_p_factor, 1.0f);
  EXPECT_EQ(r_factor, 1.0f);
  EXPECT_EQ(r_p_factor, 1.0f);
}

// ---------------------------------------------------------------- the current directory line

TEST_F(ScreenTest, CurDirPrintShowsThePathInItsField) {
  // The current-directory line: 39 positions blanked from column 22, so the
  // label at column 61 stays.
  lchr = 39;
  qx::video::set_text_position(15, 61);
  writString("Files Found:", tclr, page);
  const std::string longer = "C:\\" + std::string(36, 'L'); // 39 characters
  CurDirPrint(longer.c_str(), 15, 22);
  EXPECT_EQ(RowText(14).substr(21, 39), longer);
  EXPECT_EQ(qx::video::grid_cell(14, 21).fg, htclr);
  EXPECT_EQ(RowText(14).substr(60, 12), "Files Found:");

  // A shorter path leaves nothing of the longer one.
  CurDirPrint("C:\\X", 15, 22);
  EXPECT_EQ(RowText(14).substr(21, 4), "C:\\X");
  for (int c = 25; c < 60; ++c) EXPECT_EQ(GlyphMismatches(14, c, ' ', 0), 0) << "cell " << c;
  EXPECT_EQ(RowText(14).substr(60, 12), "Files Found:");
  EXPECT_EQ(lchr, 39);

  // A longer path is cut to the field: the label after it stays whole.
  const std::string too_long = "C:\\" + std::string(46, 'T');
  CurDirPrint(too_long.c_str(), 15, 22);
  // With lchr 39 writString alone would allow 40 cells, and the 40th is cell 60, the first letter
  // of the label; so the path must be cut to 39 of its 49 characters.
  EXPECT_EQ(RowText(14).substr(21, 39), too_long.substr(0, 39));
  EXPECT_EQ(RowText(14).substr(60, 12), "Files Found:");
  EXPECT_EQ(lchr, 39);
}

TEST_F(ScreenTest, CurDirPrintTrimsAPaddedPath) {
  lchr = 39;
  char padded[52];
  // Builds a 50-byte field ended by a zero byte: 7 characters of path and 43 blanks.
  std::memset(padded, ' ', 50);
  std::memcpy(padded, "C:\\UTIL", 7);
  padded[50] = '\0';
  CurDirPrint(padded, 15, 3);
  EXPECT_EQ(RowText(14).substr(2, 7), "C:\\UTIL");
  // The blanks wrote the field; the path's padding was not written again past it.
  const Cursor at = Where();
  EXPECT_EQ(at.col, 2 + 7);
}

} // namespace
