// The terminal writer, checked by replaying what it writes into a small
// terminal of the test's own: whatever the writer sends, the terminal must
// end up showing the frame, and it must send little when little changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/console/render.h"

namespace {

using namespace qx::con::detail;

// The colour a cell has before any colour code. It lies outside what sgr() stores for ordinary
// codes: 0 to 15 for the basic colours, the index for a palette colour, and 0x1000000 plus 24 bits
// for a direct one. A cell left at the default therefore can't pass for black.
constexpr std::uint32_t kDefault = 0xfffffffe;

// Just enough of a VT terminal: the sequences the writer may use, each
// checked; anything else fails the test. Autowrap is a fault here: the
// writer must never print while a wrap is pending, since terminals differ.
class MiniTerminal {
 public:
  // The erasing and scrolling code builds cells as Cell{" ", fg_, bg_}, relying on this member
  // order. The erased cell takes the current colours, and the three flags fall back to false.
  struct Cell {
    std::string ch = " ";
    std::uint32_t fg = kDefault, bg = kDefault;
    bool reverse = false;
    bool bold = false;
    bool line_drawing = false; // printed in the terminal's line-drawing set
  };
  // The scroll region starts as the whole screen; bottom_ has no initialiser of its own, so it
  // must be set here.
  MiniTerminal(int cols, int rows) : cols_(cols), rows_(rows), cells_(static_cast<std::size_t>(cols * rows)) {
    bottom_ = rows - 1;
  }

  // Cursor, colours and character sets carry over from one call to the next, but an escape
  // sequence must lie whole within one string: escape() reports one that is cut off at the end.
  void feed(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == 0x1b) {
        i = escape(s, i);
      } else if (c == '\r') {
        col_ = 0;
        pending_ = false;
        ++i;
      } else if (c == '\n') {
        line_feed();
        ++i;
      } else if (c == '\b') {
        if (col_ > 0) --col_;
        pending_ = false;
        ++i;
      } else if (c == 0x18) {
        // CAN outside a sequence changes nothing. Within a CSI sequence it would be taken as the
        // final byte and fail the test.
        ++i;
      } else if (c == 0x0e || c == 0x0f) { // SO, SI: G1 or G0
        shifted_ = c == 0x0e;
        ++i;
      } else if (c < 0x20) {
        ADD_FAILURE() << "control byte " << int(c);
        ++i;
      } else {
        // The lead byte gives the length of a UTF-8 character: the line glyph for code 0xc4 begins
        // with 0xe2, so three bytes are taken together. Each character fills exactly one cell,
        // whatever its byte count.
        std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        print(s.substr(i, n));
        i += n;
      }
    }
  }

  const Cell& at(int r, int c) const { return cells_[static_cast<std::size_t>(r * cols_ + c)]; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  Cell& cell(int r, int c) { return cells_[static_cast<std::size_t>(r * cols_ + c)]; }

  // Stores one character with the current attributes and moves on. The cell keeps what was in
  // force at this moment, so a later colour or character set change doesn't touch it.
  void print(const std::string& ch) {
    EXPECT_FALSE(pending_) << "printed past the last column (autowrap)";
    // After the failure is recorded the wrap is still carried out, so the rest of the output is
    // replayed as on a terminal that wraps.
    if (pending_) {
      col_ = 0;
      line_feed();
    }
    Cell& x = cell(row_, col_);
    x.ch = ch;
    x.fg = fg_;
    x.bg = bg_;
    x.reverse = reverse_;
    x.bold = bold_;
    x.line_drawing = vt52_graphics_ || (shifted_ ? g1_graphics_ : g0_graphics_);
    // At the last column the cursor stays where it is and only the wrap is noted. Filling the last
    // column is allowed; the next character fails unless a carriage return, line feed, backspace
    // or positioning comes first.
    if (col_ == cols_ - 1) pending_ = true;
    else ++col_;
  }

  // Scrolls only when the cursor stands on the last row of the scroll region. Below the region it
  // moves down without scrolling, and on the terminal's last row it stays. Rows outside top_ to
  // bottom_ are not touched, which lets a row under the text screen stay put. The column is kept.
  void line_feed() {
    pending_ = false;
    if (row_ == bottom_) {
      for (int r = top_; r < bottom_; ++r)
        for (int c = 0; c < cols_; ++c) cell(r, c) = cell(r + 1, c);
      // The row scrolled in takes the current background, so a scroll made under the wrong colour
      // shows up as a mismatch in expect_shows().
      for (int c = 0; c < cols_; ++c) cell(bottom_, c) = Cell{" ", fg_, bg_};
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  // Carries out the sequence whose ESC is at s[i] and returns the index just after it. A sequence
  // cut short returns s.size(), which ends the loop in feed().
  std::size_t escape(const std::string& s, std::size_t i) {
    EXPECT_LT(i + 1, s.size()) << "ESC at the end";
    if (i + 1 >= s.size()) return s.size();
    const char next = s[i + 1];
    // A '0' after the bracket selects line drawing; any other letter counts as ASCII. This comes
    // before the VT52 branch, so it works in both modes.
    if (next == '(' || next == ')') { // G0 or G1: the line-drawing set or ASCII
      EXPECT_LT(i + 2, s.size());
      if (i + 2 >= s.size()) return s.size();
      (next == '(' ? g0_graphics_ : g1_graphics_) = s[i + 2] == '0';
      return i + 3;
    }
    // VT52 sequences have no '[', and letters such as H and J follow ESC directly, so this mode
    // must be settled before the CSI check below.
    if (vt52_) {
      switch (next) {
        case 'Y':
          EXPECT_LT(i + 3, s.size());
          if (i + 3 >= s.size()) return s.size();
          // Row and column are sent as one byte each, offset by 32: ESC Y followed by '%' (37) and
          // '*' (42) goes to row 5, column 10, counted from 0. Values past the edge are clamped to
          // it.
          row_ = std::min(s[i + 2] - 32, rows_ - 1);
          col_ = std::min(s[i + 3] - 32, cols_ - 1);
          pending_ = false;
          return i + 4;
        case 'H': row_ = col_ = 0; pending_ = false; return i + 2;
        case 'J': erase_below(); return i + 2;
        case 'F': vt52_graphics_ = true; return i + 2;
        case 'G': vt52_graphics_ = false; return i + 2;
        default: ADD_FAILURE() << "unexpected VT52 sequence ESC " << next; return i + 2;
      }
    }
    EXPECT_EQ(s[i + 1], '[') << "only CSI is expected";
    std::size_t j = i + 2;
    bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    std::vector<int> p;
    // -1 marks a parameter that was left out, so that arg() can tell it from a written 0 and use
    // the default. ESC [ ; 5 H gives {-1, 5}, which means row 1, column 5 of the sequence, or cell
    // (0, 4) here.
    int cur = -1;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      if (s[j] == ';') {
        p.push_back(cur);
        cur = -1;
      } else {
        cur = (cur < 0 ? 0 : cur) * 10 + (s[j] - '0');
      }
      ++j;
    }
    // The last parameter has no semicolon after it and is added here. The list therefore has at
    // least one entry: a bare ESC [ m gives {-1}, which sgr() takes as a reset.
    p.push_back(cur);
    if (j >= s.size()) {
      ADD_FAILURE() << "unfinished sequence";
      return s.size();
    }
    char f = s[j];
    auto arg = [&](std::size_t k, int def) { return k < p.size() && p[k] >= 0 ? p[k] : def; };
    // Any complete CSI sequence drops a pending wrap, even a colour change. A character printed
    // after that in the last column overwrites it instead of failing in print(), and is then found
    // by comparing the cells.
    pending_ = false;
    if (priv) {
      // Only private mode 25, the cursor's visibility, is tracked; other private modes are
      // accepted and ignored.
      if (arg(0, 0) == 25) cursor_visible_ = f == 'h';
      return j + 1;
    }
    switch (f) {
      case 'H':
        // Positions in the sequence count from 1, the fields from 0. A position beyond the
        // terminal is clamped to the last row or column.
        row_ = std::min(arg(0, 1), rows_) - 1;
        col_ = std::min(arg(1, 1), cols_) - 1;
        break;
      case 'G': col_ = std::min(arg(0, 1), cols_) - 1; break;
      case 'C': col_ = std::min(col_ + arg(0, 1), cols_ - 1); break;
      case 'D': col_ = std::max(col_ - arg(0, 1), 0); break;
      case 'A': row_ = std::max(row_ - arg(0, 1), 0); break;
      case 'B': row_ = std::min(row_ + arg(0, 1), rows_ - 1); break;
      case 'J':
        EXPECT_TRUE(arg(0, 0) == 2 || arg(0, 0) == 0);
        if (arg(0, 0) == 2) for (Cell& c : cells_) c = Cell{" ", fg_, bg_};
        else erase_below();
        break;
      case 'X':
        // Erases from the cursor to the right without moving it and stops at the end of the line,
        // so the writer must step over the erased run itself.
        for (int c = col_; c < std::min(cols_, col_ + arg(0, 1)); ++c) cell(row_, c) = Cell{" ", fg_, bg_};
        break;
      case 'r':
        // The region is given by its first and last row, counted from 1, and without parameters is
        // the whole screen. ESC [ 1 ; 25 r on 30 rows gives top_ 0 and bottom_ 24, so rows 25 to
        // 29 no longer scroll. Setting it also sends the cursor home, so the writer has to place
        // the cursor again.
        top_ = arg(0, 1) - 1;
        bottom_ = std::min(arg(1, rows_), rows_) - 1;
        row_ = col_ = 0;
        break;
      case 'm': sgr(p); break;
      default: ADD_FAILURE() << "unexpected final byte " << f;
    }
    return j + 1;
  }

  // Applies the parameters from left to right, so a reset in front of a colour in the same
  // sequence clears the old state and keeps the new colour.
  void sgr(const std::vector<int>& p) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      int v = p[k] < 0 ? 0 : p[k];
      // Reads the rest of a 38 or 48 colour and moves k past it; without that the colour's numbers
      // would be taken as attributes of their own.
      auto extended = [&](std::uint32_t& target) {
        if (k + 1 < p.size() && p[k + 1] == 2 && k + 4 < p.size()) {
          // The bit above the 24 colour bits keeps direct colours apart from palette numbers:
          // 48;2;0;0;170 stores 0x10000aa, and direct black is 0x1000000 rather than palette entry
          // 0. colour_key() is expected to use the same form, as NearestColours checks.
          target = 0x1000000u | (static_cast<std::uint32_t>(p[k + 2]) << 16) |
                   (static_cast<std::uint32_t>(p[k + 3]) << 8) | static_cast<std::uint32_t>(p[k + 4]);
          k += 4;
        } else if (k + 2 < p.size() && p[k + 1] == 5) {
          target = static_cast<std::uint32_t>(p[k + 2]);
          k += 2;
        } else {
          ADD_FAILURE() << "bad extended colour";
        }
      };
      if (v == 0) {
        fg_ = bg_ = kDefault;
        reverse_ = bold_ = false;
      } else if (v == 7 || v == 27) {
        reverse_ = v == 7;
      } else if (v == 1 || v == 22) {
        bold_ = v == 1;
      }
      else if (v >= 30 && v <= 37) fg_ = static_cast<std::uint32_t>(v - 30);
      else if (v >= 90 && v <= 97) fg_ = static_cast<std::uint32_t>(v - 90 + 8);
      else if (v >= 40 && v <= 47) bg_ = static_cast<std::uint32_t>(v - 40);
      else if (v >= 100 && v <= 107) bg_ = static_cast<std::uint32_t>(v - 100 + 8);
      else if (v == 38) extended(fg_);
      else if (v == 48) extended(bg_);
      else ADD_FAILURE() << "unexpected SGR " << v;
    }
  }

  void erase_below() {
    for (int c = col_; c < cols_; ++c) cell(row_, c) = Cell{" ", fg_, bg_};
    for (int r = row_ + 1; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) cell(r, c) = Cell{" ", fg_, bg_};
  }

 public:
  // A VT52: ESC Y, ESC H, ESC J and its graphics set, ESC F and ESC G.
  bool vt52_ = false;

 private:
  // G1 starts as the line-drawing set and G0 as ASCII, so a shift out is enough to draw lines even
  // when no sequence has assigned G1.
  bool g0_graphics_ = false, g1_graphics_ = true, shifted_ = false, vt52_graphics_ = false, reverse_ = false, bold_ = false;
  int cols_, rows_;
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0, top_ = 0, bottom_;
  bool pending_ = false;
  bool cursor_visible_ = true;
  std::uint32_t fg_ = kDefault, bg_ = kDefault;
};

constexpr Colour kBlack{0, 0, 0}, kGrey{170, 170, 170}, kCyan{85, 255, 255}, kYellow{255, 255, 85},
    kWhite{255, 255, 255}, kGreen{85, 255, 85}, kBlue{0, 0, 170};

// The colour of the text is grey in every cell; with blanks it can't be seen, but a test that
// changes only the character gets grey.
Frame blank_frame(int cols, int rows, Colour bg) {
  Frame f;
  f.cols = cols;
  f.rows = rows;
  f.cells.assign(static_cast<std::size_t>(cols * rows), FrameCell{' ', kGrey, bg});
  return f;
}

// Row and column count from 1 here, while Frame::at counts from 0: label(f, 3, 29, ...) starts in
// cell (2, 28). The background is set to black as well, so a highlight has to be coloured after
// its label is written.
void label(Frame& f, int row, int col, const std::string& text, Colour fg) {
  for (std::size_t i = 0; i < text.size(); ++i) f.at(row - 1, col - 1 + static_cast<int>(i)) = {static_cast<unsigned char>(text[i]), fg, kBlack};
}

// Takes cells counted from 0, unlike label(). The corners come last because both line loops also
// write the corner cells.
void frame_box(Frame& f, int r1, int c1, int r2, int c2, Colour fg) {
  for (int c = c1; c <= c2; ++c) f.at(r1, c) = f.at(r2, c) = {0xc4, fg, kBlack};
  for (int r = r1; r <= r2; ++r) f.at(r, c1) = f.at(r, c2) = {0xb3, fg, kBlack};
  f.at(r1, c1) = {0xda, fg, kBlack};
  f.at(r1, c2) = {0xbf, fg, kBlack};
  f.at(r2, c1) = {0xc0, fg, kBlack};
  f.at(r2, c2) = {0xd9, fg, kBlack};
}

// A screen like the main form: a light grey border, two frames, the labels.
Frame form() {
  Frame f = blank_frame(80, 30, kBlack);
  for (int c = 0; c < 80; ++c) f.at(0, c).bg = f.at(29, c).bg = kGrey;
  for (int r = 0; r < 30; ++r) f.at(r, 0).bg = f.at(r, 79).bg = kGrey;
  frame_box(f, 1, 1, 13, 78, kCyan);
  frame_box(f, 15, 1, 27, 78, kCyan);
  label(f, 3, 29, "DOS Disk Command Manager", kWhite);
  label(f, 3, 63, "Function Code", kCyan);
  const char* codes[] = {"0 = Backup", "1 = Restore", "2 = Copy", "3 = Xcopy",
                         "4 = DiskCopy", "5 = Directory", "6 = Tree", "7 = ChkDsk"};
  for (int i = 0; i < 8; ++i) label(f, 4 + i, 63, codes[i], kYellow);
  label(f, 5, 4, "From Drive Designation:", kYellow);
  label(f, 6, 4, "From Directory Name:", kYellow);
  label(f, 7, 4, "From Sub Directory(s):", kYellow);
  label(f, 9, 4, "To Drive Designation:", kGreen);
  label(f, 10, 4, "To Directory Name:", kGreen);
  label(f, 11, 4, "To Sub Directory(s):", kGreen);
  label(f, 15, 3, "Current Directory:", kWhite);
  label(f, 15, 61, "Files Found:", kWhite);
  label(f, 15, 22, "C:\\", kYellow);
  label(f, 13, 13, "Enter Function Code or ESC To Terminate", kWhite);
  // The cell of the function code field, where FullFormThenOneCell later types its '4'.
  f.cursor_row = 2;
  f.cursor_col = 76;
  return f;
}

// The terminal shows the frame (clipped to the terminal).
void expect_shows(const MiniTerminal& t, const Frame& f, int cols, int rows, Depth d) {
  int mismatches = 0;
  for (int r = 0; r < std::min(rows, f.rows); ++r)
    for (int c = 0; c < std::min(cols, f.cols); ++c) {
      const FrameCell& want = f.at(r, c);
      const MiniTerminal::Cell& got = t.at(r, c);
      // Codes 0, 32 and 255 all show as a blank. The text colour of a blank can't be seen, so it
      // isn't compared and the writer may leave any; the background must still match.
      bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
      std::string ch(blank ? std::string_view(" ") : glyph_utf8(want.ch));
      bool ok = got.ch == ch && got.bg == colour_key(want.bg, d) && (blank || got.fg == colour_key(want.fg, d));
      // Only the first five wrong cells are printed, since one misplaced move can spoil hundreds;
      // all are counted for the check below.
      if (!ok && ++mismatches <= 5) ADD_FAILURE() << "cell " << r << "," << c << " shows '" << got.ch << "'";
    }
  EXPECT_EQ(mismatches, 0);
  // A cursor off the terminal's edge is not shown.
  if (f.cursor_visible && f.cursor_row < std::min(rows, f.rows) && f.cursor_col < std::min(cols, f.cols)) {
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.row(), f.cursor_row);
    EXPECT_EQ(t.col(), f.cursor_col);
  } else {
    EXPECT_FALSE(t.cursor_visible());
  }
}

// The state the writer keeps about what the terminal shows. It has to match the MiniTerminal it is
// used with, so tests that loop over several terminals call SetUp() again for each. The first
// render on a fresh terminal passes true for the flag after the depth or capabilities, later ones
// false.
struct Fixture : ::testing::Test {
  TerminalState ts{};
  void SetUp() override {
    ts.shown_mode = -100;
    // No cell has position -1, so the first cursor move can't be mistaken for one already made.
    ts.cur_row = ts.cur_col = -1;
  }
};

using ConsoleRender = Fixture;

TEST_F(ConsoleRender, FullFormThenOneCell) {
  for (Depth d : {Depth::True, Depth::Colors256, Depth::Colors16}) {
    SetUp();
    MiniTerminal t(80, 30);
    Frame f = form();
    std::string first = render(ts, f, 80, 30, d, true, 0);
    t.feed(first);
    expect_shows(t, f, 80, 30, d);
    // The form has 80 * 30 = 2400 cells, so 12 KB allows about five bytes a cell, colours and
    // moves included.
    EXPECT_LE(first.size(), 12u * 1024) << "depth " << int(d);

    // The function code typed into its field.
    f.at(2, 76) = {'4', kWhite, kBlack};
    std::string one = render(ts, f, 80, 30, d, false, 0);
    t.feed(one);
    expect_shows(t, f, 80, 30, d);
    EXPECT_LE(one.size(), 40u) << "depth " << int(d);
    EXPECT_NE(one.find('4'), std::string::npos);

    // Nothing changed: nothing written.
    EXPECT_EQ(render(ts, f, 80, 30, d, false, 0), "");
  }
}

TEST_F(ConsoleRender, OneCellExactBytes) {
  MiniTerminal t(80, 30);
  Frame f = form();
  t.feed(render(ts, f, 80, 30, Depth::True, true, 0));
  // Same colours as the last cell written: a move and the character only.
  Colour last_fg = kWhite;
  f.at(20, 40) = {'X', last_fg, kBlack};
  std::string one = render(ts, f, 80, 30, Depth::True, false, 0);
  t.feed(one);
  expect_shows(t, f, 80, 30, Depth::True);
  // Cell (20, 40) counted from 0 is row 21, column 41 in the sequence, which makes eight bytes.
  EXPECT_EQ(one.substr(0, 8), "\x1b[21;41H");
  EXPECT_NE(one.find('X'), std::string::npos);
}

TEST_F(ConsoleRender, CursorShownAndHidden) {
  MiniTerminal t(80, 30);
  Frame f = form();
  f.cursor_visible = true;
  t.feed(render(ts, f, 80, 30, Depth::True, true, 0));
  expect_shows(t, f, 80, 30, Depth::True);
  f.cursor_col = 10;
  std::string moved = render(ts, f, 80, 30, Depth::True, false, 0);
  t.feed(moved);
  expect_shows(t, f, 80, 30, Depth::True);
  // An absolute move to the new place, ESC [ 3 ; 11 H, takes seven bytes, so the limit leaves no
  // room for redrawing cells.
  EXPECT_LE(moved.size(), 8u);
  f.cursor_visible = false;
  t.feed(render(ts, f, 80, 30, Depth::True, false, 0));
  expect_shows(t, f, 80, 30, Depth::True);
}

// Many random changes, in every depth and on terminals larger and smaller
// than the screen: the terminal always ends up showing the frame.
TEST_F(ConsoleRender, RandomChangesConverge) {
  struct Size {
    int cols, rows;
  };
  // The form is 80 by 30: one terminal fits exactly, one is larger, one smaller both ways, and one
  // lacks only the last five rows.
  const Size sizes[] = {{80, 30}, {100, 40}, {60, 20}, {80, 25}};
  const Colour colours[] = {kBlack, kGrey, kCyan, kYellow, kWhite, kGreen, kBlue};
  // The fixed seed gives the same changes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (Depth d : {Depth::True, Depth::Colors256, Depth::Colors16})
    for (Size s : sizes) {
      SetUp();
      MiniTerminal t(s.cols, s.rows);
      Frame f = form();
      t.feed(render(ts, f, s.cols, s.rows, d, true, 0));
      expect_shows(t, f, s.cols, s.rows, d);
      for (int round = 0; round < 30; ++round) {
        int changes = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < changes; ++i) {
          int r = static_cast<int>(rng() % 30), c = static_cast<int>(rng() % 80);
          // About a third of the changes are blanks; the rest draw from all 256 codes, control
          // codes included, which must come out as glyphs and not act on the terminal.
          unsigned char ch = rng() % 3 == 0 ? ' ' : static_cast<unsigned char>(rng() % 256);
          f.at(r, c) = {ch, colours[rng() % 7], colours[rng() % 7]};
        }
        // Now and then a run of blanks, which may be erased rather than written.
        if (round % 5 == 0) {
          // Rounds 0, 5, 10, 15, 20 and 25 come here, and round % 7 gives 0, 5, 3, 1, 6 and 4, so
          // each run of 60 blanks has a different background.
          int r = static_cast<int>(rng() % 30);
          for (int c = 10; c < 70; ++c) f.at(r, c) = {' ', kWhite, colours[round % 7]};
        }
        f.cursor_visible = rng() % 2 == 0;
        // The cursor may land outside a terminal smaller than the form; expect_shows() then wants
        // it hidden, even when the frame asks for it.
        f.cursor_row = static_cast<int>(rng() % 30);
        f.cursor_col = static_cast<int>(rng() % 80);
        t.feed(render(ts, f, s.cols, s.rows, d, false, 0));
        expect_shows(t, f, s.cols, s.rows, d);
        // Once terminal and writer disagree, later rounds would mostly repeat the same failure, so
        // the test stops at the first.
        if (HasFailure()) return;
      }
    }
}

// The text mode scrolls: the terminal scrolls too, and only the new line is
// written.
TEST_F(ConsoleRender, TextScrollWritesOnlyTheNewLines) {
  Frame f = blank_frame(80, 25, kBlack);
  auto line = [&](int r, const std::string& s) {
    for (int c = 0; c < 80; ++c) f.at(r, c) = {' ', kGrey, kBlack};
    for (std::size_t i = 0; i < s.size(); ++i) f.at(r, static_cast<int>(i)) = {static_cast<unsigned char>(s[i]), kGrey, kBlack};
  };
  for (int r = 0; r < 25; ++r) line(r, "FILE" + std::to_string(r) + "    TXT       1234 01-02-93  12:00p");
  // With 25 rows the text fills the terminal; with 30 there are spare rows below it that must not
  // take part in the scroll. The frame isn't reset in between: the second pass starts from the
  // lines numbered 100 to 124.
  for (int rows : {25, 30}) {
    SetUp();
    MiniTerminal t(80, rows);
    t.feed(render(ts, f, 80, rows, Depth::True, true, 0));
    expect_shows(t, f, 80, rows, Depth::True);
    std::size_t total = 0;
    for (int n = 25; n < 125; ++n) {
      for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c) f.at(r, c) = f.at(r + 1, c);
      line(24, "FILE" + std::to_string(n) + "    TXT       1234 01-02-93  12:00p");
      // The last argument says that the frame has moved up by one line since the previous render.
      // It must agree with the shift made just above, as the writer scrolls the terminal by it.
      std::string bytes = render(ts, f, 80, rows, Depth::True, false, 1);
      t.feed(bytes);
      total += bytes.size();
    }
    expect_shows(t, f, 80, rows, Depth::True);
    // A line holds about 41 characters, so the average leaves fewer than 40 bytes for the scroll,
    // the moves and the colours.
    EXPECT_LT(total / 100, 80u) << "bytes a scrolled line costs";
  }
}

// The row below a text screen (how far a run is): drawn on a terminal that
// has it, left where it is while the text screen scrolls under DOS's lines,
// and blanks again when it is taken away; never on one too small for it.
TEST_F(ConsoleRender, ExtraRowBelowTheTextScreen) {
  const std::string figures = "3 of 8 files  120.0 MB of 320.0 MB  80.0 MB/s  0:03 left";
  // Takes the frame by value, so f itself stays without the extra row and can go on being compared
  // as a plain 25-line screen. The row is filled to 80 cells, so a shorter text also blanks what a
  // longer one left.
  auto with_row = [&](Frame f, int row, const std::string& text, Colour bg) {
    f.extra_row = row;
    f.extra.assign(80, FrameCell{' ', kBlack, bg});
    for (std::size_t i = 0; i < text.size(); ++i) f.extra[i].ch = static_cast<unsigned char>(text[i]);
    return f;
  };
  auto row_text = [](const MiniTerminal& t, int r) {
    std::string s;
    for (int c = 0; c < 80; ++c) s += t.at(r, c).ch;
    // For a row of blanks find_last_not_of() gives npos, and npos + 1 wraps to 0, so the result is
    // an empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  struct C {
    int rows, row; // the terminal, the row asked for (0-based)
    bool shown;
  };
  // Row 26 of 30 leaves an empty row under the text, row 25 of 26 is the terminal's last row
  // directly below it, and row 25 of 25 doesn't exist, so nothing may be drawn for it.
  for (const C& c : {C{30, 26, true}, C{26, 25, true}, C{25, 25, false}}) {
    SCOPED_TRACE(c.rows);
    SetUp();
    MiniTerminal t(80, c.rows);
    Frame f = blank_frame(80, 25, kBlack);
    for (int r = 0; r < 25; ++r) label(f, r + 1, 1, "LINE" + std::to_string(r), kGrey);
    t.feed(render(ts, with_row(f, c.row, figures, kGrey), 80, c.rows, Depth::True, true, 0));
    expect_shows(t, f, 80, c.rows, Depth::True);
    if (!c.shown) continue; // and the mini terminal failed on any write below its last row
    EXPECT_EQ(row_text(t, c.row), figures);
    EXPECT_EQ(t.at(c.row, 0).bg, colour_key(kGrey, Depth::True));
    // Lines scroll up the text screen; the row stays, and the screen's last line is DOS's.
    for (int n = 25; n < 40; ++n) {
      for (int r = 0; r < 24; ++r)
        for (int col = 0; col < 80; ++col) f.at(r, col) = f.at(r + 1, col);
      for (int col = 0; col < 80; ++col) f.at(24, col) = {' ', kGrey, kBlack};
      label(f, 25, 1, "LINE" + std::to_string(n), kGrey);
      t.feed(render(ts, with_row(f, c.row, figures, kGrey), 80, c.rows, Depth::True, false, 1));
    }
    expect_shows(t, f, 80, c.rows, Depth::True);
    EXPECT_EQ(row_text(t, c.row), figures);
    // Figures changed: only what differs is written.
    const std::string next = "4 of 8 files  160.0 MB of 320.0 MB  80.0 MB/s  0:02 left";
    std::string bytes = render(ts, with_row(f, c.row, next, kGrey), 80, c.rows, Depth::True, false, 0);
    t.feed(bytes);
    EXPECT_EQ(row_text(t, c.row), next);
    // Three characters differ: 3 to 4, 120 to 160, and 0:03 to 0:02. Writing all 56 characters
    // again after a seven-byte move would take 63 bytes and break the limit.
    EXPECT_LT(bytes.size(), 60u) << ::testing::PrintToString(bytes);
    // Taken away: blanks, and the text screen as it was.
    t.feed(render(ts, with_row(f, c.row, "", kBlack), 80, c.rows, Depth::True, false, 0));
    EXPECT_EQ(row_text(t, c.row), "");
    EXPECT_EQ(t.at(c.row, 0).bg, colour_key(kBlack, Depth::True));
    expect_shows(t, f, 80, c.rows, Depth::True);
  }
}

TEST_F(ConsoleRender, SmallTerminalIsClipped) {
  MiniTerminal t(40, 12); // the mini terminal fails on any write outside it
  // The form's cursor is in column 76, off a terminal of 40 columns, so this also checks that a
  // clipped cursor is hidden.
  Frame f = form();
  t.feed(render(ts, f, 40, 12, Depth::Colors256, true, 0));
  expect_shows(t, f, 40, 12, Depth::Colors256);
}

TEST(ConsoleColours, DepthFromEnvironment) {
  struct C {
    const char* colorterm;
    const char* term;
    Depth want;
  };
  // COLORTERM decides before TERM: "24bit" gives true colour even with "screen". An empty
  // COLORTERM with no TERM at all gives 256 colours, and "xterm-16color" must not be taken for a
  // plain "xterm".
  const C table[] = {
      {"truecolor", "xterm-256color", Depth::True}, {"24bit", "screen", Depth::True},
      {nullptr, "xterm-256color", Depth::Colors256}, {nullptr, "tmux-256color", Depth::Colors256},
      {nullptr, "xterm", Depth::Colors256},          {nullptr, "linux", Depth::Colors16},
      {nullptr, "vt100", Depth::Colors16},           {nullptr, "xterm-16color", Depth::Colors16},
      {"", nullptr, Depth::Colors256},
  };
  for (const C& c : table)
    EXPECT_EQ(depth_from_env(c.colorterm, c.term), c.want) << (c.term ? c.term : "(none)");
}

TEST(ConsoleColours, NearestColours) {
  struct C {
    Colour c;
    Depth d;
    std::uint32_t want;
  };
  // With 256 colours the colour cube and the grey ramp are used rather than the first 16 entries.
  // Red is 16 + 36 * 5 = 196; blue 170 is nearest the cube's level 175, the third step, so 16 + 3
  // = 19; grey 128 is 232 + 12 = 244, as the ramp runs 8, 18, 28 and so on.
  const C table[] = {
      {{0, 0, 170}, Depth::Colors16, 4},       {{170, 170, 170}, Depth::Colors16, 7},
      {{85, 85, 85}, Depth::Colors16, 8},      {{255, 255, 85}, Depth::Colors16, 11},
      {{85, 255, 255}, Depth::Colors16, 14},   {{170, 85, 0}, Depth::Colors16, 3},
      {{0, 0, 0}, Depth::Colors256, 16},       {{255, 255, 255}, Depth::Colors256, 231},
      {{128, 128, 128}, Depth::Colors256, 244}, {{255, 0, 0}, Depth::Colors256, 196},
      {{0, 0, 170}, Depth::Colors256, 19},     {{12, 34, 56}, Depth::True, 0x10c2238},
      {{0, 0, 170}, Depth::Colors8, 4},        {{200, 0, 0}, Depth::Colors8, 1},
      {{40, 40, 40}, Depth::Colors8, 0},       {{255, 255, 255}, Depth::Colors8, 7},
      {{255, 255, 255}, Depth::Mono, 0},
  };
  for (const C& c : table) EXPECT_EQ(colour_key(c.c, c.d), c.want) << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
}

// role_argv() names this test in the filter for child processes. If it is renamed there must be
// another match, or no test is selected and the environment that plays the role isn't set up.
TEST(ConsoleColours, ControlCodesShowAsGlyphs) {
  EXPECT_EQ(glyph_utf8(0), " ");
  EXPECT_EQ(glyph_utf8(1), "☺");
  // Code 10 must come out as a glyph, since sent as it is it would move the cursor down.
  EXPECT_EQ(glyph_utf8(10), "◙");
  EXPECT_EQ(glyph_utf8(27), "←");
  EXPECT_EQ(glyph_utf8(127), "⌂");
  EXPECT_EQ(glyph_utf8('A'), "A");
  EXPECT_EQ(glyph_utf8(0xc4), "─");
}

// ---------------------------------------------------------------- any terminal

// The form with what a locale without UTF-8 needs stand-ins for: double
// frames, a shade, an accented letter, a highlighted item (black on grey).
Frame form_with_specials() {
  Frame f = form();
  f.at(17, 4) = {0xc9, kCyan, kBlack}; // ╔
  f.at(17, 5) = {0xcd, kCyan, kBlack}; // ═
  f.at(17, 6) = {0xbb, kCyan, kBlack}; // ╗
  f.at(18, 4) = {0xba, kCyan, kBlack}; // ║
  f.at(18, 5) = {0xb1, kCyan, kBlack}; // ▒
  f.at(18, 6) = {0x82, kYellow, kBlack}; // é
  f.at(18, 7) = {0x1a, kYellow, kBlack}; // →
  label(f, 20, 5, "DATA", kBlack);
  // Runs after the label, which sets its own cells to a black background. Cells 3 to 11 of row 19
  // become the bar, with the black text in cells 4 to 7.
  for (int c = 3; c < 12; ++c) f.at(19, c).bg = kGrey;
  return f;
}

// Builds capabilities from given values instead of the test run's own environment, so the result
// doesn't follow the terminal the tests are started from. A no_color value other than null stands
// for NO_COLOR being set.
Caps caps_of(const char* term, bool utf8, const char* no_color = nullptr) {
  TermEnv env;
  env.term = term;
  env.no_color = no_color;
  env.utf8 = utf8;
  Caps caps;
  EXPECT_EQ(read_caps(env, caps), CapsResult::Ok) << term;
  return caps;
}

// Each cell as a terminal with these capabilities must show it.
void expect_shows_on(const MiniTerminal& t, const Frame& f, const Caps& caps) {
  int mismatches = 0;
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c) {
      const FrameCell& want = f.at(r, c);
      const MiniTerminal::Cell& got = t.at(r, c);
      bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
      std::string ch = " ";
      bool drawn = false;
      if (!blank) {
        AsciiGlyph g = glyph_ascii(want.ch);
        char mapped = g.acs ? caps.acs[static_cast<unsigned char>(g.acs)] : 0;
        drawn = mapped != 0;
        ch = std::string(1, drawn ? mapped : g.ascii);
      }
      bool ok = got.ch == ch && (blank || got.line_drawing == drawn);
      // (A terminal without reverse video shows no highlight at all.)
      const bool can_reverse = caps.ansi || !caps.rev.empty();
      // Colours are compared only for terminals without them, where both must stay at the default;
      // at other depths this function checks characters and line drawing alone.
      if (caps.depth == Depth::Mono)
        ok = ok && got.reverse == (can_reverse && mono_reverse(want)) && got.bg == kDefault && got.fg == kDefault;
      if (!ok && ++mismatches <= 5)
        ADD_FAILURE() << "cell " << r << "," << c << " shows '" << got.ch << "' (line drawing " << got.line_drawing
                      << ", reverse " << got.reverse << ")";
    }
  EXPECT_EQ(mismatches, 0);
}

// A locale without UTF-8: frames in the terminal's line-drawing set, plain
// ASCII where it has none, stand-ins for the rest, never a UTF-8 byte.
TEST_F(ConsoleRender, LocaleWithoutUtf8) {
  struct C {
    const char* name;
    Caps caps;
    bool vt52;
  };
  // A terminal with neither the switch to line drawing nor a map for it, so the frames must fall
  // back to '+', '-' and '|'.
  Caps no_set = caps_of("xterm-256color", false);
  no_set.smacs.clear();
  no_set.acs.fill(0);
  std::vector<C> table = {
      {"xterm-256color", caps_of("xterm-256color", false), false},
      {"vt100", caps_of("vt100", false), false},
      {"linux", caps_of("linux", false), false},
      {"vt52", caps_of("vt52", false), true},
      {"no line-drawing set", no_set, false},
      {"NO_COLOR", caps_of("xterm-256color", false, "1"), false},
  };
  for (const C& c : table) {
    SCOPED_TRACE(c.name);
    SetUp();
    MiniTerminal t(80, 30);
    t.vt52_ = c.vt52;
    // The string that prepares the line-drawing set goes in ahead of the first render, because
    // render()'s own output is collected and checked separately.
    t.feed(c.caps.enacs);
    Frame f = form_with_specials();
    std::string bytes = render(ts, f, 80, 30, c.caps, true, 0);
    // Changing an accented letter and putting a frame piece into the bar makes the second render
    // switch between character sets in the middle of a screen already drawn.
    f.at(18, 6) = {0x81, kYellow, kBlack}; // ü
    f.at(19, 3) = {0xda, kCyan, kGrey};    // ┌ in the highlighted bar
    bytes += render(ts, f, 80, 30, c.caps, false, 0);
    t.feed(bytes);
    expect_shows_on(t, f, c.caps);
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }), 0);
    if (c.caps.acs['q'] == 0) {
      EXPECT_EQ(t.at(1, 1).ch, "+");
      EXPECT_EQ(t.at(1, 2).ch, "-");
      EXPECT_EQ(t.at(2, 1).ch, "|");
    }
  }
}

// NO_COLOR, or a terminal without colours: not one colour code, reverse
// video where the form highlights.
TEST_F(ConsoleRender, MonoSendsNoColour) {
  for (const char* term : {"xterm-256color", "vt100"}) {
    SCOPED_TRACE(term);
    SetUp();
    // Two ways to the same depth: a colour terminal with NO_COLOR set, and a terminal type that
    // has no colours itself.
    Caps caps = caps_of(term, true, std::string_view(term) == "vt100" ? nullptr : "1");
    ASSERT_EQ(caps.depth, Depth::Mono);
    MiniTerminal t(80, 30);
    Frame f = form_with_specials();
    std::string bytes = render(ts, f, 80, 30, caps, true, 0);
    // label() turns only its four cells black again; the loop after it clears the rest of the old
    // bar. The next two lines put the bar one row lower, so reverse video must go off in one place
    // and on in another.
    label(f, 20, 5, "DATA", kWhite); // the highlight moves off
    for (int c = 3; c < 12; ++c) f.at(19, c).bg = kBlack;
    label(f, 21, 5, "DOS", kBlack);
    for (int c = 3; c < 12; ++c) f.at(20, c).bg = kGrey;
    bytes += render(ts, f, 80, 30, caps, false, 0);
    t.feed(bytes);
    int reversed = 0;
    for (int r = 0; r < 30; ++r)
      for (int c = 0; c < 80; ++c) {
        const MiniTerminal::Cell& got = t.at(r, c);
        EXPECT_EQ(got.fg, kDefault) << r << "," << c;
        EXPECT_EQ(got.bg, kDefault) << r << "," << c;
        EXPECT_EQ(got.reverse, mono_reverse(f.at(r, c))) << r << "," << c;
        reversed += got.reverse;
      }
    // These checks don't depend on mono_reverse(), which the loop above uses for its expectation:
    // the bar must really have moved from row 19 to row 20.
    EXPECT_TRUE(t.at(20, 4).reverse);
    EXPECT_EQ(t.at(20, 4).ch, "D");
    EXPECT_FALSE(t.at(19, 4).reverse);
    EXPECT_GT(reversed, 0);
    // Every SGR is a reset or reverse video on or off.
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
      // The '?' is among the characters skipped, so for a private sequence such as the cursor's
      // the search still ends at its final letter, and the next line passes over it.
      std::size_t end = bytes.find_first_not_of("0123456789;?", at + 2);
      ASSERT_NE(end, std::string::npos);
      if (bytes[end] != 'm') continue;
      std::string params = bytes.substr(at + 2, end - at - 2);
      // The loop also runs when p equals the size, so that a sequence without parameters yields
      // one empty value, which counts as a reset.
      for (std::size_t p = 0; p <= params.size();) {
        std::size_t semi = params.find(';', p);
        std::string v = params.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
        EXPECT_TRUE(v.empty() || v == "0" || v == "7" || v == "27") << "SGR " << params;
        if (semi == std::string::npos) break;
        p = semi + 1;
      }
    }
  }
}

// Eight colours: the bright text colours of the form as the dark ones in
// bold, the backgrounds among the eight; never an aixterm bright code.
TEST_F(ConsoleRender, EightColoursBrightAsBold) {
  MiniTerminal t(80, 30);
  Frame f = form();
  label(f, 20, 5, "dim", kGrey);
  label(f, 21, 5, "on blue", kGrey);
  for (int c = 4; c < 11; ++c) f.at(20, c).bg = kBlue;
  std::string bytes = render(ts, f, 80, 30, Depth::Colors8, true, 0);
  // The same cells go from grey to yellow, so the second render must turn bold on where it was
  // off; the table expects colour 3 in bold for them.
  label(f, 20, 5, "DIM", kYellow);
  bytes += render(ts, f, 80, 30, Depth::Colors8, false, 0);
  t.feed(bytes);
  // Cells counted from 0, with the colour numbers as MiniTerminal stores them. Bold has to be
  // compared too, since dark and bright text share a number: 7 is grey without it and white with
  // it.
  struct Want {
    int row, col;
    const char* ch;
    std::uint32_t fg;
    bool bold;
    std::uint32_t bg;
  } const table[] = {
      {2, 28, "D", 7, true, 0},  // white: grey in bold
      {4, 3, "F", 3, true, 0},   // yellow: brown in bold
      {8, 3, "T", 2, true, 0},   // light green
      {2, 62, "F", 6, true, 0},  // light cyan
      {19, 4, "D", 3, true, 0},  // changed later, from grey to yellow
      {20, 4, "o", 7, false, 4}, // grey on blue
  };
  for (const Want& w : table) {
    const MiniTerminal::Cell& got = t.at(w.row, w.col);
    EXPECT_EQ(got.ch, w.ch) << w.row << "," << w.col;
    EXPECT_EQ(got.fg, w.fg) << w.row << "," << w.col;
    EXPECT_EQ(got.bold, w.bold) << w.row << "," << w.col;
    EXPECT_EQ(got.bg, w.bg) << w.row << "," << w.col;
  }
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    // Here '?' is not skipped, so a private sequence stops at it, isn't an 'm', and is passed
    // over.
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    std::string params = bytes.substr(at + 2, end - at - 2);
    for (std::size_t p = 0; p < params.size();) {
      int v = std::atoi(params.c_str() + p);
      // Both bright ranges, 90 to 97 for text and 100 to 107 for backgrounds, lie at or above 90,
      // so one limit covers them.
      EXPECT_LT(v, 90) << "SGR " << params;
      std::size_t semi = params.find(';', p);
      if (semi == std::string::npos) break;
      p = semi + 1;
    }
  }
}

TEST(ConsoleColours, AsciiStandIns) {
  // An acs of 0 means that the glyph has no line-drawing letter and the ASCII character is all
  // there is. Double frames share the letters of single ones: 0xc9 and 0xda are both 'l'.
  struct G {
    unsigned char c;
    char acs, ascii;
  } const table[] = {
      {0xda, 'l', '+'}, {0xbf, 'k', '+'}, {0xc0, 'm', '+'}, {0xd9, 'j', '+'}, {0xc4, 'q', '-'}, {0xb3, 'x', '|'},
      {0xc9, 'l', '+'}, {0xcd, 'q', '-'}, {0xba, 'x', '|'}, {0xc5, 'n', '+'}, {0xc3, 't', '+'}, {0xb4, 'u', '+'},
      {0xc2, 'w', '+'}, {0xc1, 'v', '+'}, {0xb1, 'a', '#'}, {0xdb, '0', '#'}, {0x82, 0, 'e'}, {0x81, 0, 'u'},
      {0x90, 0, 'E'}, {0xa4, 0, 'n'}, {0xe1, 0, 'B'}, {0xf8, 'f', 'o'}, {0x1a, '+', '>'}, {0x18, '-', '^'},
      {'A', 0, 'A'}, {'~', 0, '~'}, {0xff, 0, ' '}, {0x7f, 0, '^'},
  };
  for (const G& g : table) {
    AsciiGlyph got = glyph_ascii(g.c);
    EXPECT_EQ(got.acs, g.acs) << int(g.c);
    EXPECT_EQ(got.ascii, g.ascii) << int(g.c);
  }
  for (int c = 0; c < 256; ++c) {
    AsciiGlyph got = glyph_ascii(static_cast<unsigned char>(c));
    EXPECT_TRUE(got.ascii >= ' ' && got.ascii <= '~') << c;
  }
}

} // namespace
