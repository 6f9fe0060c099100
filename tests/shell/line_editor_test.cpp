// The command line editor on key sequences: the template keys, the history,
// the cursor within the line, and what the screen shows of the line as it
// changes (wrapping included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/video/vga.h"
#include "shell/line_editor.h"

namespace {

using qx::shell::EditStep;
using qx::shell::LineEditor;
using qx::shell::LineView;

// Keys written as text: a character stands for itself, <NAME> for a key.
std::vector<int> keys(std::string_view text) {
  struct Named {
    std::string_view name;
    int code;
  };
  // Keys without a character are kExtended plus their BIOS scan code, 59 for F1. The others in the
  // table are plain ASCII codes.
  static constexpr int X = qx::con::kExtended;
  static constexpr Named kNamed[] = {
      {"F1", X + 59},   {"F2", X + 60},  {"F3", X + 61},   {"F4", X + 62},  {"F5", X + 63},
      {"Home", X + 71}, {"Up", X + 72},  {"Left", X + 75}, {"Right", X + 77}, {"End", X + 79},
      {"Down", X + 80}, {"Ins", X + 82}, {"Del", X + 83},  {"BS", 8},        {"Enter", 13},
      {"Esc", 27},      {"C-C", 3},      {"C-A", 1},       {"Tab", 9},       {"PgUp", X + 73},
  };
  std::vector<int> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      std::size_t end = text.find('>', i);
      // A "<" with no ">" after it, or with nothing between the two, is an ordinary character.
      if (end != std::string_view::npos && end > i + 1) {
        std::string_view name = text.substr(i + 1, end - i - 1);
        bool found = false;
        for (const Named& n : kNamed)
          if (n.name == name) {
            out.push_back(n.code);
            found = true;
          }
        // A misspelt key name fails the test but sends no key, and the rest of the text is still
        // turned into keys.
        if (!found) ADD_FAILURE() << "no key named " << name;
        // Stops on the ">", which the loop's own increment then steps over.
        i = end;
        continue;
      }
    }
    // Going through unsigned char keeps characters above 127 from becoming negative key codes.
    out.push_back(static_cast<unsigned char>(text[i]));
  }
  return out;
}

// Returns what the last key gave, and Editing for an empty text. Results of earlier keys are
// overwritten, so an Enter or Ctrl-C that is to be seen must come last.
EditStep feed(LineEditor& e, std::string_view text) {
  EditStep last = EditStep::Editing;
  for (int k : keys(text)) last = e.key(k);
  return last;
}

// Turns the step into a word so that a failed comparison prints something readable.
const char* name(EditStep s) {
  switch (s) {
    case EditStep::Editing: return "editing";
    case EditStep::Entered: return "entered";
    case EditStep::Broken: return "broken";
  }
  return "?";
}

// 13 characters long, so a cursor of 13 in the cases below means the end of the full line.
constexpr const char* kTemplate = "COPY A.TXT B:";

// The step and the history have defaults, so that a case names them only when they matter.
struct KeyCase {
  const char* what;
  const char* keys;
  const char* line;
  std::size_t cursor;
  EditStep step = EditStep::Editing;
  std::vector<std::string> history = {};
};

// At the line's end keys draw on the template; within the line they move and edit. After F3, Home
// and two Rights the cursor is at 2, and X replaces the P there: "COXY A.TXT B:", cursor 3.
TEST(LineEditorKeys, EachKeyOnTheLineAndTemplate) {
  // Template "COPY A.TXT B:": C0 O1 P2 Y3 _4 A5 .6 T7 X8 T9 _10 B11 :12.
  const KeyCase cases[] = {
      {"F1 copies one", "<F1>", "C", 1},
      {"F1 thrice", "<F1><F1><F1>", "COP", 3},
      {"F1 past the template's end", "<F3><F1>", "COPY A.TXT B:", 13},
      {"Right at the end is F1", "<Right><Right>", "CO", 2},
      {"F3 copies the rest", "<F3>", "COPY A.TXT B:", 13},
      {"F2 up to the next x", "<F2>T", "COPY A.", 7},
      {"F2 again finds the one after", "<F2>T<F2>T", "COPY A.TX", 9},
      {"F2 with no such character", "<F2>Z", "", 0},
      {"F2 does not stop at the character under it", "<F1><F1><F1><F1><F2> ", "COPY A.TXT", 10},
      {"F4 skips up to the next x", "<F4>A<F3>", "A.TXT B:", 8},
      {"F4 with no such character", "<F4>Z<F3>", kTemplate, 13},
      {"Del skips one", "<Del><Del><Del><Del><Del><F3>", "A.TXT B:", 8},
      {"typing overtypes the template", "DEL<F3>", "DELY A.TXT B:", 13},
      {"Ins: typed characters take none of it", "<Ins>X<F3>", "XCOPY A.TXT B:", 14},
      {"Ins again: overtype", "<Ins><Ins>X<F3>", "XOPY A.TXT B:", 13},
      {"Backspace takes back one", "<F3><BS><BS><F1>", "COPY A.TXT B", 12},
      {"Left at the end takes back one", "<F3><Left>", "COPY A.TXT B", 12},
      {"Backspace on nothing", "<BS><F1>", "C", 1},
      {"ESC cancels, template from its start", "XYZ<Esc><F1>", "C", 1},
      {"F5 makes the line the template", "DIR<F5><F3>", "DIR", 3},
      {"Home, then Right moves within", "<F3><Home><Right><Right>X", "COXY A.TXT B:", 3},
      {"Left within the line moves", "<F3><Home><Right><Right><Right><Left>X", "COXY A.TXT B:", 3},
      {"Ins within the line inserts", "<F3><Home><Ins>X", "XCOPY A.TXT B:", 1},
      {"Del within the line erases", "<F3><Home><Del>", "OPY A.TXT B:", 0},
      {"Backspace within the line erases", "<F3><Home><Right><Right><BS>", "CPY A.TXT B:", 1},
      {"End goes to the end", "<F3><Home>End<End>!", "EndY A.TXT B:!", 14},
      {"F1 within the line copies at the end", "<F3><BS><Home><F1>", kTemplate, 13},
      {"Enter", "DIR<Enter>", "DIR", 3, EditStep::Entered},
      {"Enter after F2 has no character to find", "D<F2><Enter>", "D", 1, EditStep::Entered},
      {"Enter from within the line takes all of it", "<F3><Home><Enter>", kTemplate, 13, EditStep::Entered},
      {"Ctrl-C", "DIR<C-C>", "DIR", 3, EditStep::Broken},
      {"control codes and other keys type nothing", "a<C-A><Tab><PgUp>b", "ab", 2},
      {"Up recalls the last", "<Up>", "TWO", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"Up twice the one before", "<Up><Up>", "ONE", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"Up stops at the oldest", "<Up><Up><Up>", "ONE", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"Down the later one", "<Up><Up><Down>", "TWO", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"Down past the newest: empty", "<Up><Down>", "", 0, EditStep::Editing, {"ONE", "TWO"}},
      {"Up replaces what was typed", "XXXXXX<Up>", "TWO", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"a recalled line is edited", "<Up><Home><Del>W<End>!", "WO!", 3, EditStep::Editing, {"ONE", "TWO"}},
      {"Up with no history", "AB<Up>", "AB", 2},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    LineEditor e;
    e.set_template(kTemplate);
    e.set_history(c.history);
    // No view is attached: these cases look only at the line and the cursor, and the drawing has
    // tests of its own below.
    e.begin(nullptr);
    EXPECT_STREQ(name(feed(e, c.keys)), name(c.step));
    EXPECT_EQ(e.line(), c.line);
    EXPECT_EQ(e.cursor(), c.cursor);
  }
}

TEST(LineEditorKeys, EnterMakesTheTemplateAndTheHistory) {
  LineEditor e;
  // Runs one whole command line: begin, the keys up to Enter, then enter(), which the caller has
  // to call itself. The line can still be read afterwards.
  auto line = [&](std::string_view text) {
    e.begin(nullptr);
    EXPECT_EQ(feed(e, text), EditStep::Entered) << text;
    e.enter();
    return e.line();
  };
  EXPECT_EQ(line("DIR A:<Enter>"), "DIR A:");
  EXPECT_EQ(line("<F3><Enter>"), "DIR A:");
  EXPECT_EQ(line("<Enter>"), "");               // a blank line keeps the template
  // Three F1s still find "DIR" although the line before was blank, so the template was indeed
  // kept.
  EXPECT_EQ(line("<F1><F1><F1><Enter>"), "DIR");
  EXPECT_EQ(line("TYPE X<Enter>"), "TYPE X");
  // The same line twice running is one history line; the blank one is none.
  EXPECT_EQ(e.history(), (std::vector<std::string>{"DIR A:", "DIR", "TYPE X"}));
  // From the newest line, "TYPE X", the second Up goes back to "DIR".
  EXPECT_EQ(line("<Up><Up><Enter>"), "DIR");
  // A recalled line becomes the template just as a typed one does.
  EXPECT_EQ(e.template_line(), "DIR");
  EXPECT_EQ(line("<Up><Enter>"), "DIR"); // the newest again
}

TEST(LineEditorKeys, HistoryKeepsTheNewestLines) {
  LineEditor e;
  // Five lines too many, so L0 to L4 must have dropped out and L5 is the oldest left.
  const std::size_t n = LineEditor::kHistoryLines + 5;
  for (std::size_t i = 0; i < n; ++i) {
    e.begin(nullptr);
    feed(e, "L" + std::to_string(i) + "<Enter>");
    e.enter();
  }
  ASSERT_EQ(e.history().size(), LineEditor::kHistoryLines);
  EXPECT_EQ(e.history().front(), "L5");
  EXPECT_EQ(e.history().back(), "L" + std::to_string(n - 1));
}

// A screen that wraps at once at its width, as the session's teletype does:
// rows of cells and a cursor, the line starting at a given column of row 0.
class GridView : public LineView {
 public:
  // The first row is made at once, so the grid has a row to show even before anything is typed.
  GridView(std::size_t width, std::size_t column) : width_(width), col0_(column) { row(0); }
  // Positions count from the line's start. At width 10 and column 2, position 7 fills the last
  // cell of the row and position 8 lands in row 1, column 0.
  void put(std::string_view text) override {
    for (char c : text) {
      std::size_t at = col0_ + pos_;
      row(at / width_)[at % width_] = c;
      ++pos_;
    }
  }
  // Both arguments are offsets in the line, not columns. The editor has to know where it left the
  // cursor, and a wrong "from" is reported here even if the text on the screen comes out right.
  void move(std::size_t from, std::size_t to) override {
    EXPECT_EQ(from, pos_) << "the editor believed the cursor elsewhere";
    pos_ = to;
  }
  void new_row(bool under) override {
    // Goes to the row below the cursor, counted with the old start column, so this must come
    // before col0_ is changed. With "DIR\" from column 2 the cursor is at cell 6, and the new line
    // starts one row down. When under is true it keeps column 2, otherwise it starts at 0.
    row0_ += (col0_ + pos_) / width_ + 1;
    if (!under) col0_ = 0;
    pos_ = 0;
    row(0);
  }
  // Row r of the screen (absolute), blanks trimmed at its end.
  std::string text(std::size_t r) const {
    if (r >= rows_.size()) return {};
    std::string s = rows_[r];
    // For a row of blanks alone find_last_not_of gives npos, and adding 1 makes it 0, so the whole
    // string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::size_t rows() const { return rows_.size(); }
  // The cursor as (row, column).
  std::pair<std::size_t, std::size_t> cursor() const {
    // The row may be one that has no cells yet: eight letters from column 2 fill row 0 and put the
    // cursor at row 1, column 0.
    std::size_t at = col0_ + pos_;
    return {row0_ + at / width_, at % width_};
  }

 private:
  // Counts from the line's first row, unlike text(), which takes rows of the whole screen. Rows
  // are added as they are needed, and since that can move the others, the reference is good only
  // until the next call.
  std::string& row(std::size_t r) {
    while (rows_.size() <= row0_ + r) rows_.emplace_back(width_, ' ');
    return rows_[row0_ + r];
  }
  std::size_t width_, col0_, pos_ = 0, row0_ = 0;
  std::vector<std::string> rows_;
};

struct ScreenCase {
  const char* what;
  const char* keys;
  std::vector<std::string> rows; // what the screen shows, from the line's first row
  std::pair<std::size_t, std::size_t> cursor;
};

// The line starts in column 2, so 8 characters fit on its first row: "A LONG LINE" breaks into "A
// LONG L" and "INE", with the cursor at row 1, column 3.
TEST(LineEditorScreen, TheLineAsShownAfterEachChange) {
  // A 10-column screen, the prompt "C>" before the line.
  const ScreenCase cases[] = {
      {"typed", "DIR", {"  DIR"}, {0, 5}},
      {"wraps past the width", "ABCDEFGHIJK", {"  ABCDEFGH", "IJK"}, {1, 3}},
      {"exactly to the edge: the cursor on the next row", "ABCDEFGH", {"  ABCDEFGH"}, {1, 0}},
      {"taken back across the wrap", "ABCDEFGHIJ<BS><BS><BS>", {"  ABCDEFG"}, {0, 9}},
      {"a longer recalled line wraps", "<Up><Up>", {"  A LONG L", "INE"}, {1, 3}},
      {"a shorter one leaves nothing behind", "<Up><Up><Down>", {"  SHORT"}, {0, 7}},
      {"an insertion moves the rest on", "ABCDEFGH<Home><Ins>XY", {"  XYABCDEF", "GH"}, {0, 4}},
      {"a deletion pulls the rest back", "ABCDEFGHIJ<Home><Del><Del>", {"  CDEFGHIJ"}, {0, 2}},
      {"Home across the wrap", "ABCDEFGHIJK<Home>", {"  ABCDEFGH", "IJK"}, {0, 2}},
      {"ESC: a backslash, the new line under the old", "DIR<Esc>TYPE", {"  DIR\\", "  TYPE"}, {1, 6}},
      {"F5: an at sign, the new line under the old", "DIR<F5><F3>", {"  DIR@", "  DIR"}, {1, 5}},
      {"Ctrl-C", "DIR<Home><C-C>", {"  DIR^C"}, {0, 7}},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the editor, which is given a pointer to it, so that it is destroyed after
    // the editor.
    GridView grid(10, 2);
    LineEditor e;
    // No template is set, so in the F5 case F3 can only copy the line that F5 has just put aside.
    e.set_history({"A LONG LINE", "SHORT"});
    e.begin(&grid);
    feed(e, c.keys);
    ASSERT_GE(grid.rows(), c.rows.size());
    // Goes through all rows of the grid, not just the expected ones, so that characters left
    // behind further down are found.
    for (std::size_t r = 0; r < grid.rows(); ++r)
      EXPECT_EQ(grid.text(r), r < c.rows.size() ? c.rows[r] : "") << "row " << r;
    EXPECT_EQ(grid.cursor(), c.cursor);
  }
}

// Row of the real screen, counted from 0 and with trailing blanks cut. The row must be one that
// the screen has, since each step looks for one more newline.
std::string screen_row(int row) {
  std::string all = qx::video::screen_text();
  std::size_t at = 0;
  for (int r = 0; r < row; ++r) at = all.find('\n', at) + 1;
  std::string s = all.substr(at, all.find('\n', at) - at);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The session's screen: a line typed on its last row wraps and scrolls the
// screen up, and the editor still finds the line's start afterwards.
TEST(LineEditorScreen, SessionScreenWrapsAndScrolls) {
  namespace video = qx::video;
  // Mode 3 is the text screen of 80 columns and 25 rows, from which the numbers below follow.
  ASSERT_TRUE(video::set_mode(3));
  const int page = video::bios_get_mode().page;
  video::bios_set_cursor(page, 24, 0);
  video::teletype("C>");
  auto view = qx::shell::screen_view();
  LineEditor e;
  e.begin(view.get());
  feed(e, std::string(85, 'x') + "<Home>Y");
  // The prompt and 85 characters make 87 cells, 80 on one row and 7 on the next. The wrap on row
  // 24 scrolls the screen, so the line's start is now on row 23. Home must go there, and Y
  // replaces the first x, leaving 77 on that row.
  EXPECT_EQ(screen_row(23), "C>Y" + std::string(77, 'x'));
  EXPECT_EQ(screen_row(24), std::string(7, 'x'));
  int row = 0, col = 0;
  video::bios_get_cursor(page, row, col);
  EXPECT_EQ(row, 23);
  EXPECT_EQ(col, 3);
  // Taken back to one row: the second row is cleared.
  feed(e, "<End><BS><BS><BS><BS><BS><BS><BS><BS>");
  // Eight characters fewer leave 77, which with the prompt fill 79 cells: the Y and 76 x.
  EXPECT_EQ(screen_row(23), "C>Y" + std::string(76, 'x'));
  EXPECT_EQ(screen_row(24), "");
  feed(e, "<Esc>");
  // The backslash takes the 80th cell and fills the row exactly. The new line must go to row 24
  // without another scroll, which would have moved this text up to row 22.
  EXPECT_EQ(screen_row(23), "C>Y" + std::string(76, 'x') + "\\");
  video::bios_get_cursor(page, row, col);
  EXPECT_EQ(row, 24);
  // The new line starts under the old one, in the column after the prompt.
  EXPECT_EQ(col, 2);
}

} // namespace
