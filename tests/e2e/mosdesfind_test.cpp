// The legend's hit test, pixel by pixel, on the table the menu fills at
// start-up, against the legend texts the form shows. The routines are part of
// the menu program, not of the library, so their one source file is compiled
// in here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "func/func.h"
#include "menu/mosdesfind.cpp"
#include "tests/e2e/menu_support.h"

namespace {

struct Legend {
  int row, first, last;
  char code;
};

// "0 = Backup" ... "7 = ChkDsk": every form label at column 63 that starts
// with its digit.
std::vector<Legend> legend() {
  std::vector<Legend> v;
  for (const auto& lb : qx::test::menu::kFormLabels)
    if (lb.col == 63 && lb.text[0] >= '0' && lb.text[0] <= '9')
      v.push_back({lb.row, lb.col, lb.col + static_cast<int>(std::strlen(lb.text)) - 1, lb.text[0]});
  return v;
}

class MosDesFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int e = 0; e < 10; ++e) frow[e] = fcol[e] = fend[e] = fcd[e] = -1;
    FillFuncTable();
  }
  static char at(int x, int y) {
    dos_func_code[0] = 'x';
    MosDesFind(static_cast<std::int16_t>(y), static_cast<std::int16_t>(x));
    EXPECT_EQ(dos_func_code[1], '\0');
    return dos_func_code[0];
  }
};

TEST_F(MosDesFindTest, TableAsTheLegendStands) {
  const std::vector<Legend> lg = legend();
  ASSERT_EQ(lg.size(), 8u);
  for (std::size_t e = 0; e < lg.size(); ++e) {
    EXPECT_EQ(frow[e], lg[e].row) << e;
    EXPECT_EQ(fcol[e], lg[e].first) << e;
    EXPECT_EQ(fend[e], lg[e].last) << e;
    EXPECT_EQ(fcd[e], lg[e].code) << e;
  }
  for (int e = 8; e < 10; ++e) {
    EXPECT_EQ(frow[e], 0);
    EXPECT_EQ(fcol[e], 0);
    EXPECT_EQ(fend[e], 0);
    EXPECT_EQ(fcd[e], '0');
  }
}

TEST_F(MosDesFindTest, EveryPixelOfEveryLegendText) {
  for (const Legend& lg : legend()) {
    for (int y = (lg.row - 1) * 16; y < lg.row * 16; ++y)
      for (int x = (lg.first - 1) * 8; x < lg.last * 8; ++x) ASSERT_EQ(at(x, y), lg.code) << x << "," << y;
    // Just outside it, left, right, above the first legend and below the last.
    for (int y = (lg.row - 1) * 16; y < lg.row * 16; ++y) {
      EXPECT_EQ(at((lg.first - 1) * 8 - 1, y), ' ') << lg.code;
      EXPECT_EQ(at(lg.last * 8, y), ' ') << lg.code;
    }
  }
  for (int x = 62 * 8; x < 75 * 8; ++x) {
    EXPECT_EQ(at(x, 3 * 16 - 1), ' ') << "Function Code heading, x " << x;
    EXPECT_EQ(at(x, 11 * 16), ' ') << "row 12, x " << x;
  }
}

TEST_F(MosDesFindTest, CellsAroundDiskCopy) {
  struct Case {
    int row, col;
    char code;
  };
  const Case cases[] = {{8, 62, ' '}, {8, 63, '4'}, {8, 74, '4'}, {8, 75, ' '}, {9, 75, '5'},
                        {9, 76, ' '}, {3, 77, ' '}, {1, 1, ' '}, {30, 80, ' '}};
  for (const Case& c : cases) {
    // The centre of the cell, as the mouse reports a click there.
    EXPECT_EQ(at(8 * c.col - 4, 16 * c.row - 8), c.code) << c.row << "," << c.col;
  }
}

TEST_F(MosDesFindTest, TableEndsAtTheFirstEmptyEntry) {
  // An entry behind the end is never looked at ...
  frow[9] = 20;
  fcol[9] = 1;
  fend[9] = 80;
  fcd[9] = '9';
  EXPECT_EQ(at(100, 19 * 16 + 4), ' ');
  // ... but an entry with only its row 0 does not end the table.
  fcol[8] = 5;
  EXPECT_EQ(at(100, 19 * 16 + 4), '9');
  // And the first matching entry wins.
  frow[8] = 20;
  fcol[8] = 1;
  fend[8] = 80;
  fcd[8] = '8';
  EXPECT_EQ(at(100, 19 * 16 + 4), '8');
}

TEST_F(MosDesFindTest, CodeIsTheLowByteOfItsEntry) {
  fcd[4] = static_cast<std::int16_t>(0x1234);
  EXPECT_EQ(at(8 * 66, 16 * 7 + 2), '\x34');
}

} // namespace
