// The directory picker: the list built from the directory table, the count
// and the first page, the highlight frame, moving, letters, and the selection
// driven by scripted keys and clicks on the headless console. Selection cases
// run in a child process each (the script is read once per process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/video/vga.h"
#include "tests/support/form.h"
#include "tests/support/headless.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Texts = std::vector<std::string>;
using Values = std::map<std::string, std::string>;

// Colour the fixture paints over the whole screen. It must differ from 0, the colour an erased
// frame is checked to have, or an erased frame could not be told from an untouched screen.
constexpr int kFill = 9;

// A drive of 25 directories as the tree scan sorts them. The first-level
// names begin with H, K, M, P and Q too, whose codes are those of the arrow
// and page keys' scan codes.
const Texts kTree = {
    "C:\\",           "C:\\APPS",      "C:\\APPS\\OLD", "C:\\BIN",       "C:\\DATA",
    "C:\\DATA\\2023", "C:\\DOCS",      "C:\\GAMES",     "C:\\GAMES\\SAVE", "C:\\HOME",
    "C:\\KEYS",       "C:\\MAIL",      "C:\\MUSIC",     "C:\\PHOTOS",    "C:\\PROJ",
    "C:\\PROJ\\QX",   "C:\\QUEUE",     "C:\\SRC",       "C:\\TEMP",      "C:\\TOOLS",
    "C:\\UTIL",       "C:\\UTIL\\BIN", "C:\\UTIL\\BIN\\OLD", "C:\\WORK",   "C:\\_MISC",
};

// One byte per pixel, 640 to a row, with x and y from 0. There is no range check, so callers keep
// the point on the screen.
int Pixel(int x, int y) { return qx::video::framebuffer()[static_cast<std::size_t>(y) * 640 + x]; }

std::string Cells(int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= 80; ++c) out += static_cast<char>(qx::video::grid_cell(row - 1, c - 1).ch);
  return out;
}

// The entry text from a column on: up to the first blank, or to the frame's
// edge in the cell after the text.
std::string EntryAt(int row, int col = 4) {
  std::string out;
  for (int c = col; c <= 80; ++c) {
    const unsigned char ch = qx::video::grid_cell(row - 1, c - 1).ch;
    // The frame's edge reads as character 0xB3, so the upper limit stops the text there. A framed
    // C:\APPS comes out without the edge that stands right after its last letter.
    if (ch <= ' ' || ch >= 0x7F) break;
    out += static_cast<char>(ch);
  }
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The directory table as a scan leaves it: paths padded with blanks to 50,
// the free rows filled with "{".
void SetTable(const Texts& paths) {
  for (int r = 0; r < 192; ++r) {
    std::memset(filepath[r], '{', 50);
    filepath[r][50] = '\0';
  }
  // The paths must not be longer than 50 characters: the copy is not limited, and the zero at
  // position 50 has to survive as the row's end.
  for (std::size_t r = 0; r < paths.size() && r < 192; ++r) {
    std::memset(filepath[r], ' ', 50);
    std::memcpy(filepath[r], paths[r].data(), paths[r].size());
  }
}

// Whether the whole outline around n characters at (row, col) is in colour.
bool Framed(int row, int col, int n, int colour) {
  // The outline starts 2 pixels left of the text and ends on the first pixel after it. For 7
  // characters at row 18, column 4 the text covers x 24 to 79, and the outline runs from x 22 to
  // 80 and from y 272 to 286.
  const int x1 = 8 * (col - 1) - 2, y1 = 16 * (row - 1), x2 = x1 + 8 * n + 2, y2 = y1 + 14;
  for (int x = std::max(x1, 0); x <= std::min(x2, 639); ++x)
    if (Pixel(x, y1) != colour || Pixel(x, y2) != colour) return false;
  for (int y = y1; y <= y2; ++y) {
    // At column 1 the left edge would be at x -2, so it is skipped, as the horizontal lines above
    // are clipped. The right edge is not clipped, so the text must end before column 80.
    if (x1 >= 0 && Pixel(x1, y) != colour) return false;
    if (Pixel(x2, y) != colour) return false;
  }
  return true;
}

// The list rows (17 to 27) whose left frame edge, at column 4, shows hwin.
std::string FramedRows() {
  std::string rows;
  // One point per row is enough: x 22 is the left edge for column 4, and y is 7 pixels down,
  // between the horizontal lines. Row 18 is tested at y 279.
  for (int r = 17; r <= 27; ++r)
    if (Pixel(22, 16 * (r - 1) + 7) == hwin) rows += (rows.empty() ? "" : ",") + std::to_string(r);
  return rows;
}

void Colours() {
  qx::test::form_colours();
  env_page = 22;
}

class PickerTest : public ::testing::Test {
 protected:
  // Several tests that walk a table of cases call this again to get a freshly filled screen. The
  // totals go back to 0 because a copy total left from an earlier case would keep ShowDir from
  // writing the size line.
  void SetUp() override {
    ASSERT_TRUE(qx::test::form_screen(28)) << "mode 18 needs a console font";
    Colours();
    to_copy_bytes = 0;
    from_copy_bytes = 0;
    qx::video::set_color(kFill);
    qx::video::rectangle(true, 0, 0, 639, 479);
  }
  // The list of the 25 directories, its first page shown.
  void ShowTree(const Texts& tree = kTree) {
    // The order matters: EnvShowBuild turns the table into showarr and show_num, and ShowDir needs
    // that list for the count and the first page.
    SetTable(tree);
    EnvShowBuild();
    env_page_num = 0;
    ShowDir();
  }
  // The page starting at first, with the entry on row framed.
  void ShowPageAt(int first, std::int16_t row) {
    env_page_num = static_cast<std::int16_t>(first);
    env_down = 1;
    EnvPage(17, 27, 4, 0, 50);
    // Row 17 is the first of the list, so the entry on a row is the page's first index plus row -
    // 17: page 22 and row 19 give entry 24, the last of the 25.
    ShowItem(row, 4, showarr[env_page_num + row - 17], hwin);
  }
};

// ---------------------------------------------------------------- EnvShowBuild

TEST_F(PickerTest, EnvShowBuildCopiesTheUsedRowsTrimmed) {
  SetTable({"C:\\", "C:\\DOS", "C:\\DOS\\SUB"});
  std::memset(showarr[7], 'X', 50); // an old list is replaced whole
  EnvShowBuild();
  // show_num is the index of the last entry, not the count, so three directories give 2 and an
  // empty list gives -1.
  EXPECT_EQ(show_num, 2);
  EXPECT_EQ(std::string(showarr[0]), "C:\\");
  EXPECT_EQ(std::string(showarr[1]), "C:\\DOS");
  EXPECT_EQ(std::string(showarr[2]), "C:\\DOS\\SUB");
  // Blanks behind the terminator, and the table's own terminator at 50.
  EXPECT_EQ(std::string(showarr[1] + 7, 43), std::string(43, ' '));
  EXPECT_EQ(showarr[1][50], '\0');
  for (int i = 3; i < 300; ++i) {
    ASSERT_EQ(std::string(showarr[i]), std::string(50, ' ')) << "row " << i;
  }
}

TEST_F(PickerTest, EnvShowBuildTakesOnlyRowsWithADriveColon) {
  struct Case {
    const char* what;
    // A function and not a list of paths, because some cases need rows that SetTable cannot make.
    // Each one begins with SetTable, which rewrites the table, so nothing is left from the case
    // before.
    std::function<void()> fill;
    int show_num;
    Texts first;
  };
  const Case cases[] = {
      {"free and blank rows between are passed over",
       [] {
         SetTable({"C:\\", "C:\\A"});
         std::memset(filepath[2], ' ', 50);
         std::memcpy(filepath[5], "C:\\B", 4);
         std::memset(filepath[5] + 4, ' ', 46);
       },
       2, {"C:\\", "C:\\A", "C:\\B"}},
      {"an empty table gives an empty list", [] { SetTable({}); }, -1, {}},
      {"row 191 counts too", [] {
         SetTable({"C:\\"});
         std::memset(filepath[191], 0, 51);
         std::memcpy(filepath[191], "D:\\LAST", 7);
       },
       1, {"C:\\", "D:\\LAST"}},
      {"a row with no terminator gives 50 characters", [] {
         SetTable({});
         // Position 50 gets a Q too, so no zero ends the row and the copy has to stop after 50
         // characters by itself.
         std::memset(filepath[0], 'Q', 51);
         filepath[0][1] = ':';
       },
       0, {"Q:" + std::string(48, 'Q')}},
      {"all 192 rows", [] {
         SetTable({});
         for (int r = 0; r < 192; ++r) {
           std::memset(filepath[r], ' ', 50);
           std::memcpy(filepath[r], "C:\\D", 4);
         }
       },
       191, {"C:\\D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fill();
    EnvShowBuild();
    EXPECT_EQ(show_num, c.show_num);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(std::string(showarr[i]), c.first[i]);
    // For the empty list show_num is -1 and this looks at entry 0; for the full table it looks at
    // entry 192, which still lies inside showarr.
    EXPECT_EQ(std::string(showarr[show_num + 1]), std::string(50, ' ')) << "the row after the last is blank";
  }
}

// ---------------------------------------------------------------- ShowDir

TEST_F(PickerTest, ShowDirShowsTheCountAndTheFirstPage) {
  struct Case {
    const char* what;
    Texts tree;
    std::string count;
  };
  const Case cases[] = {
      {"25 directories", kTree, " 25"},
      {"a drive without sub-directories lists its root", {"C:\\"}, "  1"},
      {"an empty list shows no number", {}, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // What the screen held before: an old count and a message on row 13.
    qx::video::set_text_position(15, 76);
    writString("123", hwin, page);
    qx::video::set_text_position(13, 20);
    writString("OLD MESSAGE", htclr, page);
    env_page_num = 40;
    env_down = -1;
    ShowTree(c.tree);
    EXPECT_EQ(Cells(15, 76, 3), c.count);
    if (c.count != "   ") {
      EXPECT_EQ(qx::video::grid_cell(14, 77).fg, hwin);
    }
    EXPECT_EQ(Trim(Cells(13, 13, 53)), "") << "row 13 cleared";
    EXPECT_EQ(env_page_num, 0) << "the first page";
    EXPECT_EQ(env_down, 0);
    EXPECT_EQ(EntryAt(17), c.tree.empty() ? "" : c.tree[0]);
    // Rows 17 to 27 make a page of 11, so the bottom row shows entry 10 when the list is long
    // enough.
    if (c.tree.size() > 10) {
      EXPECT_EQ(EntryAt(27), c.tree[10]);
    }
  }
}

TEST_F(PickerTest, ShowDirShowsTheSizeLineOnlyWithoutACopyTotal) {
  struct Case {
    const char* what;
    std::uint64_t to_copy, from_copy;
    std::string row29; // columns 61 to 74
  };
  // A number has nine columns, 66 to 74. A total that needs more is divided by 1024 until it fits
  // together with its letter: 5000000000 gives 4882812K. 1000000000000 gives 976562500 at first,
  // which leaves no column for the K, so the next step makes 953674M. Fractions are cut off.
  const Case cases[] = {
      {"no totals: Size and blanks", 0, 0, "Size          "},
      {"a from total", 0, 1234, "Size      1234"},
      {"nine digits", 0, 999999999, "Size 999999999"},
      {"more than nine digits in kilobytes", 0, 5000000000ull, "Size  4882812K"},
      {"far more in megabytes", 0, 1000000000000ull, "Size   953674M"},
      {"the largest total", 0, 18446744073709551615ull, "Size 16777215T"},
      {"a copy total leaves row 29 alone", 77, 1234, "     123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The old digits fill the columns of the number. Without a copy total they must be
    // overwritten, if need be by blanks, and with one they show that ShowDir left the row alone.
    qx::video::set_text_position(29, 66);
    writString("123456789", tclr, page);
    to_copy_bytes = c.to_copy;
    from_copy_bytes = c.from_copy;
    ShowTree();
    EXPECT_EQ(Cells(29, 61, 14), c.row29);
    if (c.to_copy == 0) {
      EXPECT_EQ(qx::video::grid_cell(28, 60).fg, htclr);
      if (c.from_copy != 0) {
        EXPECT_EQ(qx::video::grid_cell(28, 73).fg, tclr);
      }
      EXPECT_EQ(Trim(Cells(29, 75, 1)), "") << "nothing past the nine characters";
    }
  }
}

// ---------------------------------------------------------------- ShowItem

TEST_F(PickerTest, ShowItemFramesAndUnframes) {
  ShowTree();
  ShowItem(18, 4, showarr[1], hwin); // C:\APPS, 7 characters
  EXPECT_TRUE(Framed(18, 4, 7, hwin));
  EXPECT_EQ(rw, 18);
  EXPECT_EQ(cl, 4);
  std::int16_t c = 0, r = 0;
  getxy(&c, &r, page);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(r, 17);
  EXPECT_EQ(EntryAt(18), "C:\\APPS") << "the text under the frame still reads";
  EXPECT_EQ(qx::video::grid_cell(17, 2).ch, 0xB3) << "the frame's left edge in the cell before the text";

  // Drawing with bclr puts the same outline down in colour 0, so erasing needs the same entry and
  // place as drawing did. The text has to stay readable afterwards.
  ShowItem(18, 4, showarr[1], bclr);
  EXPECT_TRUE(Framed(18, 4, 7, 0));
  EXPECT_EQ(FramedRows(), "");
  EXPECT_EQ(EntryAt(18), "C:\\APPS");
}

TEST_F(PickerTest, ShowItemOnABlankEntryDrawsNothing) {
  // The pixels are copied before the calls so that a single changed one shows. The position in rw
  // and cl is still set for an entry that draws nothing.
  std::vector<std::uint8_t> before(qx::video::framebuffer().begin(), qx::video::framebuffer().end());
  char blank[51];
  StrBlank(blank, 1, 50);
  ShowItem(20, 4, blank, hwin);
  ShowItem(21, 4, "", hwin);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), qx::video::framebuffer().begin()));
  EXPECT_EQ(rw, 21);
  EXPECT_EQ(cl, 4);
}

TEST_F(PickerTest, ShowItemAtTheScreenEdgeIsClipped) {
  ShowItem(1, 1, "ABC", hwin);
  EXPECT_TRUE(Framed(1, 1, 3, hwin));
  EXPECT_EQ(Pixel(24, 0), hwin);
  EXPECT_EQ(rw, 1);
  EXPECT_EQ(cl, 1);
}

// ---------------------------------------------------------------- ItemRowCol

TEST_F(PickerTest, ItemRowColMovesThePageAndTheFrame) {
  struct Case {
    const char* what;
    Texts tree;
    int first;          // page shown
    std::int16_t row;   // highlight before
    // 3 moves down, 2 up, 4 right and 5 left, as the cases show.
    std::int16_t move;
    int page_after;
    std::int16_t row_after;
  };
  // Up on the root goes to the last full page, 25 - 11 = 14, with the frame on that page's first
  // entry and not on the last one. Down on entry 24, which is page 22 and row 19, wraps to the
  // root.
  const Case cases[] = {
      {"down one row", kTree, 0, 17, 3, 0, 18},
      {"up one row", kTree, 0, 18, 2, 0, 17},
      {"down on the bottom row shows the next page", kTree, 0, 27, 3, 11, 17},
      {"up on the top row shows the page before", kTree, 11, 17, 2, 0, 17},
      {"up on the root shows the last page", kTree, 0, 17, 2, 14, 17},
      {"down on the last entry shows the first page", kTree, 22, 19, 3, 0, 17},
      {"down in a list of one entry keeps it", {"C:\\"}, 0, 17, 3, 0, 17},
      {"up in a list of one entry keeps it", {"C:\\"}, 0, 17, 2, 0, 17},
      {"right stays on the entry", kTree, 0, 20, 4, 0, 20},
      {"left stays on the entry", kTree, 0, 20, 5, 0, 20},
      {"an unknown move code stays", kTree, 0, 20, 9, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ShowTree(c.tree);
    ShowPageAt(c.first, c.row);
    ASSERT_EQ(FramedRows(), std::to_string(c.row));
    std::int16_t row = c.row, col = 4;
    ItemRowCol(&row, &col, c.move, 17, 27, 4, 0, 50);
    EXPECT_EQ(env_page_num, c.page_after);
    EXPECT_EQ(row, c.row_after);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(rw, c.row_after);
    EXPECT_EQ(FramedRows(), std::to_string(c.row_after)) << "one frame, on the new entry";
    const char* entry = showarr[env_page_num + row - 17];
    EXPECT_TRUE(Framed(row, 4, static_cast<int>(std::strlen(entry)), hwin));
    EXPECT_EQ(EntryAt(17), std::string(showarr[env_page_num]));
  }
}

TEST_F(PickerTest, ItemRowColOnAnEmptyListDrawsNoFrame) {
  ShowTree({});
  std::int16_t row = 17, col = 4;
  ItemRowCol(&row, &col, 3, 17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 0);
  EXPECT_EQ(row, 17);
  EXPECT_EQ(FramedRows(), "");
}

// ---------------------------------------------------------------- AlphaPosition

TEST_F(PickerTest, AlphaPositionBringsTheFirstNameFromTheLetterOn) {
  struct Case {
    const char* what;
    Texts tree;
    char key;
    int found;
  };
  // Without C:\_MISC there is no name from Z on, since '_' (0x5F) sorts after 'Z' (0x5A).
  const Texts no_underscore(kTree.begin(), kTree.end() - 1);
  // The key is matched with the first character of the first-level name, right after the root. For
  // 'e' the names on A to D are passed over, and GAMES, entry 7, is the first at or after E.
  // C:\PROJ\QX counts as P, so 'q' goes on to entry 16.
  const Case cases[] = {
      {"d: the first name with D", kTree, 'd', 4},
      {"D as d", kTree, 'D', 4},
      {"e: no E, the next letter", kTree, 'e', 7},
      {"h: HOME", kTree, 'h', 9},
      {"q: QUEUE, not PROJ\\QX", kTree, 'q', 16},
      {"a: the first directory", kTree, 'a', 1},
      {"the space bar: the root", kTree, ' ', 0},
      {"_ finds the name that begins with it", kTree, '_', 24},
      {"z: _ sorts after Z", kTree, 'z', 24},
      {"` after every name: the first page", kTree, '`', 0},
      {"z after every name: the first page", no_underscore, 'z', 0},
      {"a list of the root alone", {"C:\\"}, 'm', 0},
      {"an empty list", {}, 'm', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ShowTree(c.tree);
    ShowItem(20, 4, showarr[3], hwin); // a frame elsewhere goes with the page
    AlphaPosition(c.key, 17, 27, 4, 0, 50);
    EXPECT_EQ(env_page_num, c.found);
    EXPECT_EQ(env_down, 0);
    EXPECT_EQ(rw, 17);
    EXPECT_EQ(cl, 4);
    EXPECT_EQ(EntryAt(17), c.tree.empty() ? "" : c.tree[static_cast<std::size_t>(c.found)])
        << "the page begins with the entry found";
    EXPECT_EQ(FramedRows(), c.tree.empty() ? "" : "17");
  }
}

TEST_F(PickerTest, AlphaPositionInAListOfNamesComparesTheFirstCharacter) {
  for (auto& row : showarr) StrBlank(row, 1, 50);
  const char* names[] = {"ALPHA.TXT", "BETA.TXT", "GAMMA.TXT"};
  for (int i = 0; i < 3; ++i) {
    std::memcpy(showarr[i], names[i], std::strlen(names[i]));
    showarr[i][std::strlen(names[i])] = '\0';
  }
  show_num = 2;
  // These entries have no drive, so the letter is compared with their first character. The second
  // search finds entry 1 although the page then starts at 2, which means it begins at the top of
  // the list and not at the page shown.
  AlphaPosition('c', 17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 2);
  AlphaPosition('B', 17, 27, 4, 0, 50);
  EXPECT_EQ(env_page_num, 1);
}

// ---------------------------------------------------------------- ShowItemSelect

struct Child {
  Values values;
  std::map<std::string, std::vector<std::string>> screens; // "snap" name -> rows
};

// Runs the picker over tree in a child on a headless console fed by script.
Child Pick(const std::string& script, const Texts& tree = kTree, bool mouse_on = true) {
  auto run = qx::test::in_headless_child(script, [&](std::ostream& out) {
    // A failure here is passed on as the value "error", which the tests check before they look at
    // the others.
    if (!qx::video::set_mode(18)) {
      out << "error=no mode 18\n";
      return;
    }
    SetFactors();
    page = getPage();
    lchr = lchr_sv = 28;
    Colours();
    mosyn[0] = mouse_on ? 'Y' : 'N';
    mosyn[1] = '\0';
    mos_sup = 89;
    MouseInit();
    to_copy_bytes = 0;
    from_copy_bytes = 0;
    SetTable(tree);
    EnvShowBuild();
    env_page_num = 0;
    ShowDir();
    // The picker starts on the first list line. ilen gets 99, neither 1 for a choice nor 0 for
    // none, so the value printed below must come from ShowItemSelect.
    cl = 4;
    rw = 17;
    ilen = 99;
    ShowItemSelect(17, 27, 4, 0, 50, &env_page_num, &rw, &cl);
    // ShowItemSelect leaves page and row in the globals passed to it, and the entry follows from
    // both: page 11 and row 18 give entry 12. The range test further down keeps an index outside
    // the 300 entries from being read.
    const int chosen = env_page_num + rw - 17;
    out << "ilen=" << ilen << "\nrw=" << rw << "\ncl=" << cl << "\npage=" << env_page_num << "\nch=" << ch << "\n";
    out << "chosen=" << (chosen >= 0 && chosen < 300 ? std::string(showarr[chosen]) : "?") << "\n";
    out << "top=" << EntryAt(17) << "\n";
    out << "frames=" << FramedRows() << "\n";
    out << "row29=" << Trim(Cells(29, 1, 80)) << "\n";
    out << "lchr=" << lchr << "\n";
  });
  Child result;
  result.values = run.values;
  for (const auto& [name, text] : run.screens) {
    std::istringstream screen(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(screen, line);) rows.push_back(line);
    result.screens[name] = rows;
  }
  return result;
}

// Columns of a UTF-8 screen row (1-based), the line-drawing characters counted as one.
std::string ScreenCells(const std::vector<std::string>& rows, int row, int col, int len) {
  if (row < 1 || static_cast<std::size_t>(row) > rows.size()) return "";
  const std::string& line = rows[static_cast<std::size_t>(row - 1)];
  std::string out;
  int at = 1;
  // The first byte of a UTF-8 character tells its length, and the loop steps over whole characters
  // while counting one column. A frame edge of three bytes becomes one '#', and the columns after
  // it keep their number.
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = 1;
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    if (at >= col && at < col + len) out += n == 1 ? line[i] : '#';
    ++at;
    i += n;
  }
  return Trim(out);
}

struct PickCase {
  const char* what;
  std::string script;
  int ilen;
  std::string chosen; // when ilen is 1
  // Index of the entry on row 17, so page plus rw - 17 is the highlighted entry.
  int page;
  int rw;
  std::string frames; // the framed list row afterwards
};

void RunPicks(const PickCase* cases, std::size_t n, const Texts& tree = kTree, bool mouse_on = true) {
  for (std::size_t i = 0; i < n; ++i) {
    const PickCase& c = cases[i];
    SCOPED_TRACE(c.what);
    Child r = Pick(c.script, tree, mouse_on);
    // Looking up a missing key in the map adds an empty string, so "error" compares equal to ""
    // when the child reported none.
    Values& v = r.values;
    ASSERT_EQ(v["error"], "");
    EXPECT_EQ(v["ilen"], std::to_string(c.ilen));
    // After ESC the position still names an entry, so the chosen text says something only when
    // ilen is 1.
    if (c.ilen == 1) {
      EXPECT_EQ(v["chosen"], c.chosen);
    }
    EXPECT_EQ(v["page"], std::to_string(c.page));
    EXPECT_EQ(v["rw"], std::to_string(c.rw));
    EXPECT_EQ(v["cl"], "4");
    EXPECT_EQ(v["frames"], c.frames);
    EXPECT_EQ(v["top"], tree.empty() ? "" : tree[static_cast<std::size_t>(c.page)]) << "the page shown";
    EXPECT_EQ(v["row29"], "") << "the status row cleared at the end";
    EXPECT_EQ(v["lchr"], "28");
  }
}

TEST(ShowItemSelectTest, KeysMoveAndChoose) {
  // In the case with eleven Down, ten lead from row 17 to row 27 and the last one turns to page
  // 11, with MAIL framed on row 17. In the wrap case two PgDn give page 22, two Down reach entry
  // 24, and the third goes back to the root.
  const PickCase cases[] = {
      {"Enter at once chooses the root", "key ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"ESC at once chooses nothing", "key ESC\n", 0, "", 0, 17, "17"},
      {"Down and Enter", "key DOWN ENTER\n", 1, "C:\\APPS", 0, 18, "18"},
      {"three Down", "key DOWN DOWN DOWN ENTER\n", 1, "C:\\BIN", 0, 20, "20"},
      {"Down then Up", "key DOWN DOWN UP ENTER\n", 1, "C:\\APPS", 0, 18, "18"},
      {"Right and Left keep the entry", "key DOWN RIGHT LEFT ENTER\n", 1, "C:\\APPS", 0, 18, "18"},
      {"Down past the bottom row shows the next page",
       "key DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN DOWN ENTER\n", 1, "C:\\MAIL", 11, 17, "17"},
      {"Up on the root shows the last page, its first entry framed", "key UP ENTER\n", 1, "C:\\PROJ", 14, 17, "17"},
      {"Down on the last entry shows the first page with the root framed", "key PGDN PGDN DOWN DOWN DOWN ENTER\n", 1,
       "C:\\", 0, 17, "17"},
      {"input that ends leaves as ESC does", "key DOWN\n", 0, "", 0, 18, "18"},
  };
  RunPicks(cases, std::size(cases));
}

TEST(ShowItemSelectTest, PagingTwentyFiveEntries) {
  // PgDn adds 11 and returns to 0 when that passes entry 24: 0, 11, 22, 0. PgUp from 0 goes to 25
  // - 11 = 14, and the next one to 3. From 3 there is no full step left, so the page becomes 0.
  // The frame goes to row 17 on each new page.
  const PickCase cases[] = {
      {"PgDn: entries 12 to 22", "key PGDN ESC\n", 0, "", 11, 17, "17"},
      {"PgDn twice: entries 23 to 25", "key PGDN PGDN ESC\n", 0, "", 22, 17, "17"},
      {"PgDn three times: the first page again", "key PGDN PGDN PGDN ESC\n", 0, "", 0, 17, "17"},
      {"PgUp from the first page: entries 15 to 25", "key PGUP ESC\n", 0, "", 14, 17, "17"},
      {"PgUp twice: entries 4 to 14", "key PGUP PGUP ESC\n", 0, "", 3, 17, "17"},
      {"PgUp from a page less than a step from the top: the first page", "key PGUP PGUP PGUP ESC\n", 0, "", 0, 17,
       "17"},
      {"PgDn, PgUp: back to the first page", "key PGDN PGUP ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"Enter after paging chooses the framed first line", "key PGDN DOWN ENTER\n", 1, "C:\\MUSIC", 11, 18, "18"},
  };
  RunPicks(cases, std::size(cases));
}

TEST(ShowItemSelectTest, LettersJump) {
  const PickCase cases[] = {
      {"d: DATA at the top", "key d ENTER\n", 1, "C:\\DATA", 4, 17, "17"},
      {"D as d", "key D ENTER\n", 1, "C:\\DATA", 4, 17, "17"},
      {"e: the next letter there is", "key e ENTER\n", 1, "C:\\GAMES", 7, 17, "17"},
      {"the space bar: the root", "key d SPACE ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"a letter and then Down", "key m DOWN ENTER\n", 1, "C:\\MUSIC", 11, 18, "18"},
      {"z: the name after Z", "key z ENTER\n", 1, "C:\\_MISC", 24, 17, "17"},
      // These letters share their codes with the scan codes of Up, PgUp,
      // Left, Right, Down and PgDn; typed, they are letters.
      {"H is a letter, not Up", "key H ENTER\n", 1, "C:\\HOME", 9, 17, "17"},
      {"I is a letter, not PgUp", "key I ENTER\n", 1, "C:\\KEYS", 10, 17, "17"},
      {"K is a letter, not Left", "key K ENTER\n", 1, "C:\\KEYS", 10, 17, "17"},
      {"M is a letter, not Right", "key M ENTER\n", 1, "C:\\MAIL", 11, 17, "17"},
      {"P is a letter, not Down", "key P ENTER\n", 1, "C:\\PHOTOS", 13, 17, "17"},
      {"Q is a letter, not PgDn", "key Q ENTER\n", 1, "C:\\QUEUE", 16, 17, "17"},
      {"digits mean nothing", "text 5\nkey ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"other keys mean nothing", "key TAB BS HOME END F1 INS DEL ALT-X ENTER\n", 1, "C:\\", 0, 17, "17"},
  };
  RunPicks(cases, std::size(cases));
}

TEST(ShowItemSelectTest, Clicks) {
  // A click gives row, then column. C:\APPS\OLD has 11 characters in columns 4 to 14, so column 14
  // chooses it and column 15 does nothing. A click above row 17 or below row 27 turns the page
  // instead. A click on a name needs no Enter.
  const PickCase cases[] = {
      {"a click on a name chooses it at once", "click 18 4\n", 1, "C:\\APPS", 0, 18, "18"},
      {"on the name's last character", "click 19 14\n", 1, "C:\\APPS\\OLD", 0, 19, "19"},
      {"the right button chooses too", "click 21 5 right\n", 1, "C:\\DATA", 0, 21, "21"},
      {"beside the name, to its right: ignored", "click 19 15\nkey ESC\n", 0, "", 0, 17, "17"},
      {"far to the right: ignored", "click 18 70\nkey ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"left of the list column: ignored", "click 18 3\nkey ESC\n", 0, "", 0, 17, "17"},
      {"above the list: the page before", "click 10 40\nkey ENTER\n", 1, "C:\\PROJ", 14, 17, "17"},
      {"below the list: the next page", "click 28 4\nkey ENTER\n", 1, "C:\\MAIL", 11, 17, "17"},
      {"on row 30: the next page", "click 30 80\nkey ESC\n", 0, "", 11, 17, "17"},
      {"both buttons leave", "click 18 4 both\n", 0, "", 0, 17, "17"},
      {"both buttons after a move leave", "key DOWN DOWN\nclick 5 5 both\n", 0, "", 0, 19, "19"},
      {"a line below the last entry: ignored", "key PGDN PGDN\nclick 20 4\nkey ESC\n", 0, "", 22, 17, "17"},
      {"a click on the last page's entry", "key PGDN PGDN\nclick 19 4\n", 1, "C:\\_MISC", 22, 19, "19"},
      // u brings UTIL (20) to the top; PgDn pages on past the end, to the first page.
      {"a letter, a page and a click", "key u PGDN\nclick 18 6\n", 1, "C:\\APPS", 0, 18, "18"},
  };
  RunPicks(cases, std::size(cases));
}

TEST(ShowItemSelectTest, WithoutAMouseClicksAreNotSeen) {
  const PickCase cases[] = {
      {"a click is dropped; the key after it counts", "click 19 4\nkey DOWN ENTER\n", 1, "C:\\APPS", 0, 18, "18"},
      {"both buttons are dropped too", "click 19 4 both\nkey ENTER\n", 1, "C:\\", 0, 17, "17"},
  };
  RunPicks(cases, std::size(cases), kTree, false);
}

TEST(ShowItemSelectTest, SmallLists) {
  const PickCase one[] = {
      {"the root alone: Down keeps it", "key DOWN DOWN ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"the root alone: Up keeps it", "key UP ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"the root alone: PgDn and PgUp keep it", "key PGDN PGUP ENTER\n", 1, "C:\\", 0, 17, "17"},
      {"the root alone: a click on the line below is ignored", "click 18 4\nkey ESC\n", 0, "", 0, 17, "17"},
  };
  RunPicks(one, std::size(one), {"C:\\"});
  // With no entry there is nothing to frame or choose, so Enter gives 0 as ESC does, and the row
  // stays 17 after the click and the keys.
  const PickCase none[] = {
      {"an empty list: Enter chooses nothing", "key ENTER\n", 0, "", 0, 17, ""},
      {"an empty list: a click chooses nothing", "click 17 4\nkey DOWN x ESC\n", 0, "", 0, 17, ""},
  };
  RunPicks(none, std::size(none), {});
}

TEST(ShowItemSelectTest, TheHintShowsWhileWaitingAndTheFrameFollows) {
  // The snaps are taken between the keys, while the picker waits, because the hint on row 29 is
  // gone by the time the child prints its values.
  Child r = Pick("snap start\nkey DOWN\nsnap down\nkey PGDN\nsnap page2\nkey ESC\n");
  ASSERT_EQ(r.values["error"], "");
  ASSERT_EQ(r.screens.count("start"), 1u);
  const auto& start = r.screens["start"];
  EXPECT_NE(ScreenCells(start, 29, 1, 80).find("Use Up/Down/Right/Left Arrows or Pgup/Pgdn - Enter or ESC"),
            std::string::npos);
  EXPECT_EQ(ScreenCells(start, 15, 76, 3), " 25");
  EXPECT_EQ(ScreenCells(start, 17, 4, 3), "C:\\");
  EXPECT_EQ(ScreenCells(start, 17, 7, 1), "#") << "the frame's right edge after the text";
  EXPECT_EQ(ScreenCells(start, 27, 4, 50), "C:\\KEYS");
  // The frame's left edge stands in column 3, on the highlighted row only.
  EXPECT_EQ(ScreenCells(start, 17, 3, 1), "#");
  EXPECT_EQ(ScreenCells(start, 18, 3, 1), "");
  const auto& down = r.screens["down"];
  EXPECT_EQ(ScreenCells(down, 17, 3, 1), "");
  EXPECT_EQ(ScreenCells(down, 18, 3, 1), "#");
  // Page 11 begins with MAIL, 7 characters in columns 4 to 10, so the right edge stands in column
  // 11. Row 27 shows entry 11 + 10 = 21.
  const auto& page2 = r.screens["page2"];
  EXPECT_EQ(ScreenCells(page2, 17, 4, 7), "C:\\MAIL");
  EXPECT_EQ(ScreenCells(page2, 17, 11, 1), "#");
  EXPECT_EQ(ScreenCells(page2, 27, 4, 50), "C:\\UTIL\\BIN");
  EXPECT_EQ(ScreenCells(page2, 17, 3, 1), "#");
  EXPECT_EQ(ScreenCells(page2, 18, 3, 1), "");
  EXPECT_EQ(r.values["row29"], "");
}

} // namespace
