// The list table and its pages: EnvPage, EnvPrint and EnvPrt on the 640 by
// 480 screen, read back from the video model (characters from the grid,
// pixels from the framebuffer), in one column and in two.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/video/vga.h"
#include "tests/support/form.h"

namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

constexpr int kFill = 9; // what the screen shows before a case draws on it

int Pixel(int x, int y) { return qx::video::framebuffer()[static_cast<std::size_t>(y) * 640 + x]; }

// len characters of a row from a column, both 1-based.
std::string Cells(int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= 80; ++c) out += static_cast<char>(qx::video::grid_cell(row - 1, c - 1).ch);
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The entry texts a column shows on rows 17 to 27; blank rows as "".
Texts Column(int col, int width) {
  Texts out;
  for (int r = 17; r <= 27; ++r) out.push_back(Trim(Cells(r, col, width)));
  return out;
}

std::string Name(int i) { return "C:\\DIR" + std::to_string(1000 + i).substr(1); }

// Entries first..last of the numbered list, then blank lines up to 11.
Texts Expect(int first, int last) {
  Texts out;
  for (int i = first; i <= last; ++i) out.push_back(Name(i));
  while (out.size() < 11) out.push_back("");
  return out;
}

// The table as the fillers leave it: every row blanked, then one trimmed text
// a row (a zero byte after the text, blanks behind it).
void SetList(const Texts& entries) {
  for (auto& row : showarr) StrBlank(row, 1, 50);
  for (std::size_t i = 0; i < entries.size() && i < 300; ++i) {
    std::memcpy(showarr[i], entries[i].data(), entries[i].size());
    showarr[i][entries[i].size()] = '\0';
  }
  show_num = static_cast<std::int16_t>(entries.size()) - 1;
}

void SetNumbered(int n) {
  Texts entries;
  for (int i = 0; i < n; ++i) entries.push_back(Name(i));
  SetList(entries);
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::form_screen(28)) << "mode 18 needs a console font";
    qx::test::form_colours();
    env_page = 22;
    env_page_num = 300;
    env_down = 0;
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
  }
};

// ---------------------------------------------------------------- EnvPage

struct PageCase {
  const char* what;
  int entries;
  std::int16_t col2;          // 0: one column at 4, width 50; else 42 (two columns of 36 at 4 and 42)
  std::int16_t env_page;
  std::int16_t start;         // env_page_num before the first call
  std::vector<int> downs;     // env_down for each call
  std::vector<int> firsts;    // env_page_num after each call
};

TEST_F(ListTest, EnvPagePagesForwardBackAndWraps) {
  const PageCase cases[] = {
      {"25 entries, one column, forward from the top", 25, 0, 22, 300, {0, 0, 0, 0}, {0, 11, 22, 0}},
      {"25 entries, one column, back from the first page", 25, 0, 22, 0, {-1, -1, -1, -1}, {14, 3, 0, 14}},
      {"25 entries, forward and back again", 25, 0, 22, 300, {0, 0, -1, -1}, {0, 11, 0, 14}},
      {"a positive env_down shows the same page again", 25, 0, 22, 11, {1, 1}, {11, 11}},
      {"23 entries, two columns, forward", 23, 42, 22, 300, {0, 0, 0}, {0, 22, 0}},
      {"23 entries, two columns, back from the first page", 23, 42, 22, 0, {-1, -1, -1}, {1, 0, 1}},
      {"an odd env_page: a column holds half of it, rounded down", 25, 0, 23, 300, {0, 0, 0}, {0, 11, 22}},
      {"a single entry stays on its page", 1, 0, 22, 300, {0, 0, -1, 1}, {0, 0, 0, 0}},
      {"an empty list starts at 0 whatever is asked", 0, 0, 22, 300, {0, -1, 1}, {0, 0, 0}},
      {"a page start past the end goes back to the top", 25, 0, 22, 40, {1}, {0}},
      {"a negative page start goes to the top", 25, 0, 22, -7, {1, -1}, {0, 14}},
      {"from the top state, back shows the first page", 25, 0, 22, 300, {-1}, {0}},
      {"exactly one page: forward and back keep it", 11, 0, 22, 0, {0, -1}, {0, 0}},
      {"300 entries: the last page and forward past it", 300, 0, 22, 297, {0, -1}, {0, 289}},
      {"an env_page of 1 still moves a page by one entry", 25, 0, 1, 5, {0, -1}, {6, 5}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.downs.size(), c.firsts.size());
    SetNumbered(c.entries);
    env_page = c.env_page;
    env_page_num = c.start;
    const std::int16_t width = c.col2 > 0 ? 36 : 50;
    const int rows = c.col2 > 0 ? 22 : 11; // a page fills its rows, whatever the step
    for (std::size_t i = 0; i < c.downs.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      env_down = static_cast<std::int16_t>(c.downs[i]);
      EnvPage(17, 27, 4, c.col2, width);
      EXPECT_EQ(env_page_num, c.firsts[i]);
      EXPECT_EQ(env_down, 0) << "reset after each page";
      const int first = env_page_num;
      const int shown_last = c.entries == 0 ? first - 1 : std::min(first + rows - 1, c.entries - 1);
      if (c.col2 == 0) {
        EXPECT_EQ(Column(4, 50), Expect(first, shown_last));
      } else {
        EXPECT_EQ(Column(4, 36), Expect(first, std::min(shown_last, first + 10)));
        EXPECT_EQ(Column(42, 36), Expect(first + 11, shown_last));
      }
    }
  }
}

TEST_F(ListTest, EnvPageTwoColumnsFillTheFirstColumnThenTheSecond) {
  SetNumbered(23);
  env_page_num = 300;
  env_down = 0;
  EnvPage(17, 27, 4, 42, 36);
  EXPECT_EQ(Column(4, 36), Expect(0, 10));
  EXPECT_EQ(Column(42, 36), Expect(11, 21));
  EXPECT_EQ(Trim(Cells(28, 1, 80)), "") << "nothing below the list";
  env_down = 0;
  EnvPage(17, 27, 4, 42, 36);
  EXPECT_EQ(Column(4, 36), Expect(22, 22)) << "entry 22 alone";
  EXPECT_EQ(Column(42, 36), Expect(99, 0)) << "and an empty second column";
}

TEST_F(ListTest, EnvPageClearsTheListAreaOnly) {
  SetNumbered(25);
  env_page_num = 0;
  env_down = 1;
  EnvPage(17, 27, 4, 0, 50);
  // Inside the area: background where no text stands; just outside: untouched.
  EXPECT_EQ(Pixel(18, 245), 0);
  EXPECT_EQ(Pixel(621, 443), 0);
  EXPECT_EQ(Pixel(600, 300), 0);
  EXPECT_EQ(Pixel(17, 300), kFill);
  EXPECT_EQ(Pixel(622, 300), kFill);
  EXPECT_EQ(Pixel(300, 244), kFill);
  EXPECT_EQ(Pixel(300, 444), kFill);
  EXPECT_EQ(qx::video::grid_cell(16, 3).fg, htclr) << "entries in the highlight colour";
}

TEST_F(ListTest, EnvPageStartsAgainAtTheTopWhenThePageWouldBeginOnAnEmptyEntry) {
  SetNumbered(25);
  StrBlank(showarr[11], 1, 50); // a hole where the second page would begin
  env_page_num = 0;
  env_down = 0;
  EnvPage(17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 0);
  showarr[11][0] = '\0'; // of length 0
  env_down = 0;
  EnvPage(17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 0);
}

TEST_F(ListTest, EnvPageHoldsAShowNumPastTheTable) {
  SetNumbered(300);
  show_num = 400; // never read past the table's 300 rows
  env_page_num = 0;
  env_down = -1;
  EnvPage(17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 289);
  EXPECT_EQ(Column(4, 50), Expect(289, 299));
}

// ---------------------------------------------------------------- EnvPrint

TEST_F(ListTest, EnvPrintSkipsEmptyEntries) {
  SetList({"C:\\A1", "", "  ", "AB", "C:\\B2", "", "C:\\C3"});
  StrBlank(showarr[1], 1, 50); // all blanks
  showarr[5][0] = '\0';        // length 0, blanks behind
  EnvPrint(17, 27, 4, 0, 50, 0);
  EXPECT_EQ(Column(4, 50), (Texts{"C:\\A1", "C:\\B2", "C:\\C3", "", "", "", "", "", "", "", ""}));
}

TEST_F(ListTest, EnvPrintShowsEntriesBeyondShowNumButStopsAtTheTable) {
  SetNumbered(300);
  show_num = 0;
  EnvPrint(17, 27, 4, 0, 50, 295);
  EXPECT_EQ(Column(4, 50), Expect(295, 299)) << "stops after entry 299";
}

TEST_F(ListTest, EnvPrintColumns) {
  struct Case {
    const char* what;
    std::int16_t first_row, last_row, col2, index;
    Texts col1, col2_texts;
  };
  const Case cases[] = {
      {"one column stops at the last row", 17, 27, 0, 0, Expect(0, 10), Expect(99, 0)},
      {"two columns go on from the first row", 17, 27, 42, 0, Expect(0, 10), Expect(11, 21)},
      {"from an index", 17, 27, 42, 20, Expect(20, 30), Expect(31, 41)},
      {"a second column equal to the first stops after one", 17, 27, 4, 0, Expect(0, 10), Expect(99, 0)},
      {"rows 17 to 19 only", 17, 19, 42, 0, Texts{Name(0), Name(1), Name(2), "", "", "", "", "", "", "", ""},
       Texts{Name(3), Name(4), Name(5), "", "", "", "", "", "", "", ""}},
      {"a first row after the last shows nothing", 20, 19, 42, 0, Expect(99, 0), Expect(99, 0)},
      {"a negative index starts at 0", 17, 27, 0, -3, Expect(0, 10), Expect(99, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetNumbered(60);
    lchr = 28;
    EnvPrint(c.first_row, c.last_row, 4, c.col2, 36, c.index);
    EXPECT_EQ(lchr, 28) << "lchr restored";
    EXPECT_EQ(Column(4, 36), c.col1);
    EXPECT_EQ(Column(42, 36), c.col2_texts);
    EXPECT_EQ(qx::video::grid_cell(27, 3).bg, kFill) << "nothing on row 28";
  }
}

TEST_F(ListTest, EnvPrintReadsNoMoreThanARowOfTheTable) {
  SetList({std::string(50, 'X')});
  std::memset(showarr[1], 'Y', 50); // would show if a wide entry ran into the next row
  showarr[1][50] = '\0';
  EnvPrint(17, 17, 4, 0, 60, 0);
  EXPECT_EQ(Cells(17, 4, 50), std::string(50, 'X'));
  EXPECT_EQ(qx::video::grid_cell(16, 53).bg, kFill) << "column 54 not written: 50 characters at most";
}

// ---------------------------------------------------------------- EnvPrt

TEST_F(ListTest, EnvPrtWritesExactlyWidthCharacters) {
  struct Case {
    const char* what;
    std::string text; // at least width bytes
    std::int16_t row, col, width;
    std::string shown;     // from col, width cells
    int untouched_col;     // 1-based column on the row that must keep the fill; 0: none
  };
  const Case cases[] = {
      {"a trimmed entry in a padded row: blanks after it", "C:\\UTIL"s + '\0' + std::string(42, ' ') + '\0', 17, 4,
       50, "C:\\UTIL" + std::string(43, ' '), 54},
      {"zero bytes inside become blanks", "AB\0CD"s + '\0', 18, 10, 5, "AB CD", 15},
      {"only width characters of a longer text", "ABCDEFGH"s, 19, 10, 3, "ABC", 13},
      {"cut at the right edge of the screen", std::string(10, 'Z'), 20, 75, 10, "ZZZZZZ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EnvPrt(c.text.data(), c.row, c.col, c.width);
    EXPECT_EQ(Cells(c.row, c.col, static_cast<int>(c.shown.size())), c.shown);
    for (int i = 0; i < static_cast<int>(c.shown.size()); ++i) {
      const qx::video::GridCell g = qx::video::grid_cell(c.row - 1, c.col - 1 + i);
      EXPECT_EQ(g.bg, 0) << "cell " << c.col + i << " written";
      if (c.shown[static_cast<std::size_t>(i)] != ' ') {
        EXPECT_EQ(g.fg, htclr);
      }
    }
    if (c.untouched_col > 0) {
      EXPECT_EQ(qx::video::grid_cell(c.row - 1, c.untouched_col - 1).bg, kFill);
    }
  }
  // Nothing wrapped onto the row after the cut one.
  EXPECT_EQ(qx::video::grid_cell(20, 0).bg, kFill);
}

TEST_F(ListTest, EnvPrtOffTheScreenWritesNothing) {
  const std::string text(50, 'Q');
  EnvPrt(text.data(), 31, 4, 50);
  EnvPrt(text.data(), 0, 4, 50);
  EnvPrt(text.data(), 17, 81, 5);
  EnvPrt(text.data(), 17, 4, 0);
  EnvPrt(text.data(), 17, 4, -5);
  for (std::size_t i = 0; i < 640 * 480; ++i)
    ASSERT_EQ(qx::video::framebuffer()[i], kFill) << "pixel " << i;
}

} // namespace
