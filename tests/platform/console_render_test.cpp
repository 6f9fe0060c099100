// The terminal writer, checked by replaying what it writes into a small
// terminal of the test's own: whatever the writer sends, the terminal must
// end up showing the frame, and it must send little when little changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/console/render.h"

namespace {

using namespace qx::con::detail;

constexpr std::uint32_t kDefault = 0xfffffffe;

// Just enough of a VT terminal: the sequences the writer may use, each
// checked; anything else fails the test. Autowrap is a fault here: the
// writer must never print while a wrap is pending, since terminals differ.
class MiniTerminal {
 public:
  struct Cell {
    std::string ch = " ";
    std::uint32_t fg = kDefault, bg = kDefault;
  };
  MiniTerminal(int cols, int rows) : cols_(cols), rows_(rows), cells_(static_cast<std::size_t>(cols * rows)) {
    bottom_ = rows - 1;
  }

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
        ++i;
      } else if (c < 0x20) {
        ADD_FAILURE() << "control byte " << int(c);
        ++i;
      } else {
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

  void print(const std::string& ch) {
    EXPECT_FALSE(pending_) << "printed past the last column (autowrap)";
    if (pending_) {
      col_ = 0;
      line_feed();
    }
    Cell& x = cell(row_, col_);
    x.ch = ch;
    x.fg = fg_;
    x.bg = bg_;
    if (col_ == cols_ - 1) pending_ = true;
    else ++col_;
  }

  void line_feed() {
    pending_ = false;
    if (row_ == bottom_) {
      for (int r = top_; r < bottom_; ++r)
        for (int c = 0; c < cols_; ++c) cell(r, c) = cell(r + 1, c);
      for (int c = 0; c < cols_; ++c) cell(bottom_, c) = Cell{" ", fg_, bg_};
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  std::size_t escape(const std::string& s, std::size_t i) {
    EXPECT_LT(i + 1, s.size()) << "ESC at the end";
    if (i + 1 >= s.size()) return s.size();
    EXPECT_EQ(s[i + 1], '[') << "only CSI is expected";
    std::size_t j = i + 2;
    bool priv = j < s.size() && s[j] == '?';
    if (priv) ++j;
    std::vector<int> p;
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
    p.push_back(cur);
    if (j >= s.size()) {
      ADD_FAILURE() << "unfinished sequence";
      return s.size();
    }
    char f = s[j];
    auto arg = [&](std::size_t k, int def) { return k < p.size() && p[k] >= 0 ? p[k] : def; };
    pending_ = false;
    if (priv) {
      if (arg(0, 0) == 25) cursor_visible_ = f == 'h';
      return j + 1;
    }
    switch (f) {
      case 'H':
        row_ = std::min(arg(0, 1), rows_) - 1;
        col_ = std::min(arg(1, 1), cols_) - 1;
        break;
      case 'G': col_ = std::min(arg(0, 1), cols_) - 1; break;
      case 'C': col_ = std::min(col_ + arg(0, 1), cols_ - 1); break;
      case 'D': col_ = std::max(col_ - arg(0, 1), 0); break;
      case 'A': row_ = std::max(row_ - arg(0, 1), 0); break;
      case 'B': row_ = std::min(row_ + arg(0, 1), rows_ - 1); break;
      case 'J':
        EXPECT_EQ(arg(0, 0), 2);
        for (Cell& c : cells_) c = Cell{" ", fg_, bg_};
        break;
      case 'X':
        for (int c = col_; c < std::min(cols_, col_ + arg(0, 1)); ++c) cell(row_, c) = Cell{" ", fg_, bg_};
        break;
      case 'r':
        top_ = arg(0, 1) - 1;
        bottom_ = std::min(arg(1, rows_), rows_) - 1;
        row_ = col_ = 0;
        break;
      case 'm': sgr(p); break;
      default: ADD_FAILURE() << "unexpected final byte " << f;
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& p) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      int v = p[k] < 0 ? 0 : p[k];
      auto extended = [&](std::uint32_t& target) {
        if (k + 1 < p.size() && p[k + 1] == 2 && k + 4 < p.size()) {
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
      if (v == 0) fg_ = bg_ = kDefault;
      else if (v >= 30 && v <= 37) fg_ = static_cast<std::uint32_t>(v - 30);
      else if (v >= 90 && v <= 97) fg_ = static_cast<std::uint32_t>(v - 90 + 8);
      else if (v >= 40 && v <= 47) bg_ = static_cast<std::uint32_t>(v - 40);
      else if (v >= 100 && v <= 107) bg_ = static_cast<std::uint32_t>(v - 100 + 8);
      else if (v == 38) extended(fg_);
      else if (v == 48) extended(bg_);
      else ADD_FAILURE() << "unexpected SGR " << v;
    }
  }

  int cols_, rows_;
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0, top_ = 0, bottom_;
  bool pending_ = false;
  bool cursor_visible_ = true;
  std::uint32_t fg_ = kDefault, bg_ = kDefault;
};

constexpr Colour kBlack{0, 0, 0}, kGrey{170, 170, 170}, kCyan{85, 255, 255}, kYellow{255, 255, 85},
    kWhite{255, 255, 255}, kGreen{85, 255, 85}, kBlue{0, 0, 170};

Frame blank_frame(int cols, int rows, Colour bg) {
  Frame f;
  f.cols = cols;
  f.rows = rows;
  f.cells.assign(static_cast<std::size_t>(cols * rows), FrameCell{' ', kGrey, bg});
  return f;
}

void label(Frame& f, int row, int col, const std::string& text, Colour fg) {
  for (std::size_t i = 0; i < text.size(); ++i) f.at(row - 1, col - 1 + static_cast<int>(i)) = {static_cast<unsigned char>(text[i]), fg, kBlack};
}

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
      bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
      std::string ch(blank ? std::string_view(" ") : glyph_utf8(want.ch));
      bool ok = got.ch == ch && got.bg == colour_key(want.bg, d) && (blank || got.fg == colour_key(want.fg, d));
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

struct Fixture : ::testing::Test {
  TerminalState ts{};
  void SetUp() override {
    ts.shown_mode = -100;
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
  const Size sizes[] = {{80, 30}, {100, 40}, {60, 20}, {80, 25}};
  const Colour colours[] = {kBlack, kGrey, kCyan, kYellow, kWhite, kGreen, kBlue};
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
          unsigned char ch = rng() % 3 == 0 ? ' ' : static_cast<unsigned char>(rng() % 256);
          f.at(r, c) = {ch, colours[rng() % 7], colours[rng() % 7]};
        }
        // Now and then a run of blanks, which may be erased rather than written.
        if (round % 5 == 0) {
          int r = static_cast<int>(rng() % 30);
          for (int c = 10; c < 70; ++c) f.at(r, c) = {' ', kWhite, colours[round % 7]};
        }
        f.cursor_visible = rng() % 2 == 0;
        f.cursor_row = static_cast<int>(rng() % 30);
        f.cursor_col = static_cast<int>(rng() % 80);
        t.feed(render(ts, f, s.cols, s.rows, d, false, 0));
        expect_shows(t, f, s.cols, s.rows, d);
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
      std::string bytes = render(ts, f, 80, rows, Depth::True, false, 1);
      t.feed(bytes);
      total += bytes.size();
    }
    expect_shows(t, f, 80, rows, Depth::True);
    EXPECT_LT(total / 100, 80u) << "bytes a scrolled line costs";
  }
}

TEST_F(ConsoleRender, SmallTerminalIsClipped) {
  MiniTerminal t(40, 12); // the mini terminal fails on any write outside it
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
  const C table[] = {
      {{0, 0, 170}, Depth::Colors16, 4},       {{170, 170, 170}, Depth::Colors16, 7},
      {{85, 85, 85}, Depth::Colors16, 8},      {{255, 255, 85}, Depth::Colors16, 11},
      {{85, 255, 255}, Depth::Colors16, 14},   {{170, 85, 0}, Depth::Colors16, 3},
      {{0, 0, 0}, Depth::Colors256, 16},       {{255, 255, 255}, Depth::Colors256, 231},
      {{128, 128, 128}, Depth::Colors256, 244}, {{255, 0, 0}, Depth::Colors256, 196},
      {{0, 0, 170}, Depth::Colors256, 19},     {{12, 34, 56}, Depth::True, 0x10c2238},
  };
  for (const C& c : table) EXPECT_EQ(colour_key(c.c, c.d), c.want) << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
}

TEST(ConsoleColours, ControlCodesShowAsGlyphs) {
  EXPECT_EQ(glyph_utf8(0), " ");
  EXPECT_EQ(glyph_utf8(1), "☺");
  EXPECT_EQ(glyph_utf8(10), "◙");
  EXPECT_EQ(glyph_utf8(27), "←");
  EXPECT_EQ(glyph_utf8(127), "⌂");
  EXPECT_EQ(glyph_utf8('A'), "A");
  EXPECT_EQ(glyph_utf8(0xc4), "─");
}

} // namespace
