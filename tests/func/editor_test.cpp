// The line editor, driven by scripted keys and clicks on the headless console.
// Every case runs in a child process of its own (the script is read once per
// process), with the field at row 17, column 20 and guard bytes after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/video/vga.h"
#include "tests/support/headless.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Values = std::map<std::string, std::string>;

// Rows and columns count from 1 here, as in the click scripts, while grid_cell counts from 0. That
// is why 1 is subtracted wherever the screen is read back.
constexpr std::int16_t kRow = 17;
constexpr std::int16_t kCol = 20;
constexpr char kGuard = '#';
// The widest field in the tables is 30, which with its terminator uses 31 bytes and leaves 33
// guard bytes to show a write past the end.
constexpr std::size_t kFieldBytes = 64;

// Fields can hold zero bytes and blanks, which would not survive reliably in the child's
// "name=value" lines, so each byte travels as two digits: 'A' becomes 41.
std::string Hex(const char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // A plain char may be signed, and a byte above 127 would then give a negative index into the
    // digits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reverses Hex. An empty text, as from a child that reported no such value, gives an empty result,
// which the size check in RunCases then catches.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A field of width w holding text padded with blanks, and its terminator.
std::string Pad(const std::string& text, int w) {
  // The text must not be longer than w: the subtraction is unsigned and would wrap to a huge
  // count. The result has w + 1 bytes, so Pad("AB", 5) is AB, three blanks and a zero.
  return text + std::string(static_cast<std::size_t>(w) - text.size(), ' ') + '\0';
}
// The same with a zero byte right after the text.
std::string Term(const std::string& text, int w) {
  std::string f = Pad(text, w);
  // A text that fills the width already has Pad's terminator right behind it, so nothing needs
  // changing.
  if (text.size() < static_cast<std::size_t>(w)) f[text.size()] = '\0';
  return f;
}

// Runs body in a child process on a headless console fed by script; the
// "name=value" lines it writes come back.
Values InHeadlessChild(const std::string& script, const std::function<void(std::ostream&)>& body) {
  return qx::test::in_headless_child(script, body).values;
}

// Unlike the field's coordinates, the row given here counts from 0.
std::string RowText(int row) {
  std::string out;
  for (int c = 0; c < 80; ++c) out += static_cast<char>(qx::video::grid_cell(row, c).ch);
  return out;
}

// The editor on a field of width w that starts as initial; mouse input on
// unless mouse is false.
Values Edit(int w, const std::string& initial, const std::string& script, bool mouse_on = true,
            std::int16_t row = kRow, std::int16_t col = kCol) {
  // The globals are set inside the body, so they change in the child and each run starts from the
  // state of the parent process.
  return InHeadlessChild(script, [&](std::ostream& out) {
    if (!qx::video::set_mode(18)) {
      out << "error=no mode 18\n";
      return;
    }
    SetFactors();
    page = getPage();
    lchr = lchr_sv = 28;
    mosyn[0] = mouse_on ? 'Y' : 'N';
    mosyn[1] = '\0';
    mos_sup = 89;
    MouseInit();
    char field[kFieldBytes];
    // Guard bytes go in first and the initial value, terminator included, is laid over them.
    // Reversing these steps would wipe out the value.
    std::memset(field, kGuard, sizeof field);
    std::memcpy(field, initial.data(), initial.size());
    std::memset(new_, kGuard, sizeof new_);
    // The caller shows the value before the editor takes it.
    qx::video::set_text_position(row, col);
    WrtStrVarLen(field, tclr, page, static_cast<std::int16_t>(w - 1));
    StrAll(new_, field, 2, static_cast<std::int16_t>(w), row, col, 1, static_cast<std::int16_t>(w), 1, 0, tclr,
           htclr, 12);
    // The whole buffers are sent, not just the field, so that the parent can check the guard bytes
    // too.
    out << "field=" << Hex(field, sizeof field) << "\n";
    out << "work=" << Hex(new_, sizeof new_) << "\n";
    out << "ilen=" << ilen << "\nl=" << l << "\nch=" << ch << "\nm2=" << m2 << "\n";
    out << "colour=" << qx::video::color() << "\n";
    out << "row=" << RowText(row - 1) << "\n";
    out << "fg=" << qx::video::grid_cell(row - 1, col - 1).fg << "\n";
  });
}

// One row of a table: a field, the keys or clicks applied to it, and the state StrAll must leave.
// Both field texts are std::string, and literals with inner zero bytes carry the s suffix, because
// a plain C string would end at the first zero.
struct EditCase {
  const char* what;
  int width;
  std::string initial; // the field's width + 1 bytes
  std::string script;
  std::string field;   // what the width + 1 bytes hold afterwards
  // In these tables ilen is the index of the first zero byte within the field, or the full width
  // if there is none: 6 for Term("ABCDEF", 30), 30 for Pad("ABCDEF", 30). Leaving as ESC is the
  // exception, with 0 although the field is all blanks.
  int ilen, l, ch, m2;
};

// Runs the rows in order, each in its own child. A failed ASSERT returns from this function and
// skips the remaining rows, while a failed EXPECT lets them run.
void RunCases(const EditCase* cases, std::size_t n, bool mouse_on = true) {
  for (std::size_t i = 0; i < n; ++i) {
    const EditCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // A row of the wrong length would shift the border between field and guard bytes and make the
    // later comparisons misleading.
    ASSERT_EQ(c.initial.size(), static_cast<std::size_t>(c.width + 1)) << "the case's initial field";
    ASSERT_EQ(c.field.size(), static_cast<std::size_t>(c.width + 1)) << "the case's expected field";
    Values v = Edit(c.width, c.initial, c.script, mouse_on);
    // Looking up a missing name in the map yields an empty string, so this passes when the child
    // wrote no error line.
    ASSERT_EQ(v["error"], "");
    const std::string field = Unhex(v["field"]);
    ASSERT_EQ(field.size(), kFieldBytes);
    EXPECT_EQ(field.substr(0, c.field.size()), c.field);
    EXPECT_EQ(field.substr(c.field.size()), std::string(kFieldBytes - c.field.size(), kGuard))
        << "nothing written past the field";
    const std::string work = Unhex(v["work"]);
    // Just the bytes beyond width + 1 are checked; what the work copy holds inside that range is
    // left open.
    EXPECT_EQ(work.substr(static_cast<std::size_t>(c.width + 1)),
              std::string(work.size() - static_cast<std::size_t>(c.width + 1), kGuard))
        << "nothing written past the work copy's range";
    EXPECT_EQ(v["ilen"], std::to_string(c.ilen));
    EXPECT_EQ(v["l"], std::to_string(c.l));
    EXPECT_EQ(v["ch"], std::to_string(c.ch));
    EXPECT_EQ(v["m2"], std::to_string(c.m2));
    EXPECT_EQ(v["colour"], std::to_string(tclr)) << "the drawing colour is the field's";
  }
}

// Longer than the texts typed over it, so leftovers show: NEW must give NEW and blanks, not
// NEWVALUE.
const std::string kOld = "OLDVALUE";

// A character typed at the first position wipes the old value unless Insert or Delete set a marker
// before it. Typing clears that marker: on ABCDEF, Insert and X give XABCDEF, and after Home a Y
// leaves just Y. At later positions typing overwrites one character. Keys without a role in
// editing are stored by scan code, so F10, code 68, puts a D into the field.
TEST(StrAllTest, TypingReplacesOrEdits) {
  const EditCase cases[] = {
      {"typing at the first position replaces the old value", 30, Pad(kOld, 30), "text NEW\nkey ENTER\n",
       Pad("NEW", 30), 30, 0, 13, 0},
      {"after Home typing replaces too", 30, Pad(kOld, 30), "key RIGHT RIGHT HOME\ntext X\nkey ENTER\n",
       Pad("X", 30), 30, 0, 13, 0},
      {"after Insert typing at the first position keeps the rest", 30, Pad("ABCDEF", 30),
       "key INS\ntext X\nkey ENTER\n", Pad("XABCDEF", 30), 30, 0, 13, 0},
      {"after Delete typing at the first position keeps the rest", 30, Pad("ABCDEF", 30),
       "key DEL\ntext X\nkey ENTER\n", Pad("XCDEF", 30), 30, 0, 13, 0},
      {"a typed character clears the marker", 30, Pad("ABCDEF", 30), "key INS\ntext X\nkey HOME\ntext Y\nkey ENTER\n",
       Pad("Y", 30), 30, 0, 13, 0},
      {"typing after the first position overwrites in place", 30, Pad("ABCDEF", 30),
       "key RIGHT RIGHT\ntext XY\nkey ENTER\n", Pad("ABXYEF", 30), 30, 0, 13, 0},
      {"F1 stores the character 59", 30, Pad("ABC", 30), "key F1\nkey ENTER\n", Pad(";", 30), 30, 0, 13, 0},
      {"another extended key stores its scan code", 30, Pad("ABC", 30), "key RIGHT F10\nkey ENTER\n",
       Pad("ADC", 30), 30, 0, 13, 0},
      {"Left moves back one position", 30, Pad(kOld, 30), "text AB\nkey LEFT\ntext Z\nkey ENTER\n", Pad("AZ", 30), 30,
       0, 13, 0},
      {"Left at the first position does nothing", 30, Pad("ABC", 30), "key LEFT\ntext Z\nkey ENTER\n", Pad("Z", 30),
       30, 0, 13, 0},
  };
  RunCases(cases, std::size(cases));
}

// Filling the last position accepts the field, so the scripts that type characters need no Enter.
// In a width of 1 the first character does it, yet Tab and Enter must still be taken as accepting
// keys and not stored.
TEST(StrAllTest, NarrowFieldsAcceptWhenFull) {
  const EditCase cases[] = {
      {"width 2: two characters accept at once", 2, "C:"s + '\0', "text AB\n", "AB"s + '\0', 2, 0, 'B', 0},
      {"width 1: one character accepts at once", 1, " "s + '\0', "text 5\n", "5"s + '\0', 1, 0, '5', 0},
      {"width 1: Tab accepts the value unchanged", 1, "3"s + '\0', "key TAB\n", "3"s + '\0', 1, 0, 9, 0},
      {"width 1: Enter accepts the value unchanged", 1, "3"s + '\0', "key ENTER\n", "3"s + '\0', 1, 0, 13, 0},
      {"width 1: an extended key is a character too", 1, "3"s + '\0', "key F1\n", ";"s + '\0', 1, 0, 59, 0},
  };
  RunCases(cases, std::size(cases));
}

// Accepting turns zero bytes after the first into blanks but keeps the first one, which fixes
// ilen: AB, zero, D, zero, F becomes AB, zero, D, blank, F with ilen 2. The expected codes 72, 73,
// 80 and 81 are the scan codes of the cursor keys. A script that runs out of input must end the
// editor the way ESC does, not leave it waiting.
TEST(StrAllTest, AcceptingKeysAndWhatTheyReport) {
  const EditCase cases[] = {
      {"Enter on an unchanged terminated text of 6 in a field of 30", 30, Term("ABCDEF", 30), "key ENTER\n",
       Term("ABCDEF", 30), 6, 0, 13, 0},
      {"Enter on blanks only", 30, Pad("", 30), "key ENTER\n", Pad("", 30), 30, 1, 13, 0},
      {"Enter on a field whose first byte is zero", 30, Term("", 30), "key ENTER\n", Term("", 30), 0, 1, 13, 0},
      {"Tab", 30, Term("ABC", 30), "key TAB\n", Term("ABC", 30), 3, 0, 9, 0},
      {"Up", 30, Term("ABC", 30), "key UP\n", Term("ABC", 30), 3, 0, 72, 0},
      {"PgUp", 30, Term("ABC", 30), "key PGUP\n", Term("ABC", 30), 3, 0, 73, 0},
      {"Down", 30, Term("ABC", 30), "key DOWN\n", Term("ABC", 30), 3, 0, 80, 0},
      {"PgDn", 30, Term("ABC", 30), "key PGDN\n", Term("ABC", 30), 3, 0, 81, 0},
      {"zero bytes after the first become blanks", 6, "AB\0D\0F"s + '\0', "key ENTER\n", "AB\0D F"s + '\0', 2, 0, 13,
       0},
      {"a field filled by typing", 4, Pad("", 4), "text WXYZ\n", "WXYZ"s + '\0', 4, 0, 'Z', 0},
      {"ESC blanks the field", 30, Pad("ABCDEF", 30), "key ESC\n", Pad("", 30), 0, 0, 27, 0},
      {"ESC after typing blanks it too", 30, Pad("ABCDEF", 30), "text XY\nkey ESC\n", Pad("", 30), 0, 0, 27, 0},
      {"the end of the input leaves as ESC", 30, Pad("ABCDEF", 30), "text XY\n", Pad("", 30), 0, 0, 27, 0},
  };
  RunCases(cases, std::size(cases));
}

// Where the cursor stands cannot be read directly, so many rows type a Z and look where it lands.
// Backspace blanks the character before the cursor and moves onto it without closing the gap. End
// searches from the back past blanks and zero bytes: in AB, zero, D and two blanks it finds D at
// index 3 and goes to 4.
TEST(StrAllTest, CursorKeys) {
  const EditCase cases[] = {
      {"Backspace at the first position changes nothing", 30, Pad("ABCDEF", 30), "key BS\nkey ENTER\n",
       Pad("ABCDEF", 30), 30, 0, 13, 0},
      {"Backspace after the third character blanks it", 30, Pad(kOld, 30), "text ABC\nkey BS\nkey ENTER\n",
       Pad("AB", 30), 30, 0, 13, 0},
      {"... and leaves the cursor on it", 30, Pad(kOld, 30), "text ABC\nkey BS\ntext Z\nkey ENTER\n", Pad("ABZ", 30),
       30, 0, 13, 0},
      {"Backspace does not pull the rest along", 30, Pad("ABCDEF", 30), "key RIGHT RIGHT RIGHT BS\nkey ENTER\n",
       Pad("AB DEF", 30), 30, 0, 13, 0},
      {"Right stops at the last position", 5, "ABCDE"s + '\0', "key RIGHT RIGHT RIGHT RIGHT RIGHT RIGHT RIGHT\ntext Z\n",
       "ABCDZ"s + '\0', 5, 0, 'Z', 0},
      {"End on a full field: the last position", 5, "ABCDE"s + '\0', "key END\ntext Z\n", "ABCDZ"s + '\0', 5, 0, 'Z',
       0},
      {"End goes just after the last character", 5, Pad("AB", 5), "key END\ntext Z\nkey ENTER\n", Pad("ABZ", 5), 5, 0,
       13, 0},
      {"End looks past a zero byte", 6, "AB\0D  "s + '\0', "key END\ntext Z\nkey ENTER\n", "AB\0DZ "s + '\0', 2, 0,
       13, 0},
      {"End in an empty field does not move", 5, Pad("", 5), "key END\ntext Z\nkey ENTER\n", Pad("Z", 5), 5, 0, 13,
       0},
      {"Home then Right keeps the value", 5, Pad("ABC", 5), "key RIGHT HOME RIGHT\ntext Z\nkey ENTER\n",
       Pad("AZC", 5), 5, 0, 13, 0},
  };
  RunCases(cases, std::size(cases));
}

// Insert shifts the rest right and loses the last character of a full field: ABCDE becomes A BCD,
// and the Delete that follows gives ABCD and a blank, so the E does not return. Alt+D on the third
// of ten characters clears indexes 2 to 9 and moves to 3, which is why the Z ends up as AB, blank,
// Z.
TEST(StrAllTest, InsertDeleteAndClear) {
  const EditCase cases[] = {
      {"Insert opens a blank at the position", 10, Pad("ABCDEF", 10), "key RIGHT RIGHT INS\nkey ENTER\n",
       Pad("AB CDEF", 10), 10, 0, 13, 0},
      {"Insert on a full field drops its last character", 5, "ABCDE"s + '\0', "key RIGHT INS\nkey ENTER\n",
       "A BCD"s + '\0', 5, 0, 13, 0},
      {"... and Delete then leaves a blank in the last position", 5, "ABCDE"s + '\0',
       "key RIGHT INS DEL\nkey ENTER\n", "ABCD "s + '\0', 5, 0, 13, 0},
      {"Insert at the last position of a full field", 5, "ABCDE"s + '\0', "key END INS\nkey ENTER\n",
       "ABCD "s + '\0', 5, 0, 13, 0},
      {"Insert in an empty field does nothing", 5, Pad("", 5), "key INS\nkey ENTER\n", Pad("", 5), 5, 1, 13, 0},
      {"Delete closes up the rest", 10, Pad("ABCDEF", 10), "key RIGHT DEL\nkey ENTER\n", Pad("ACDEF", 10), 10, 0, 13,
       0},
      {"Delete past the last character", 10, Pad("ABC", 10), "key END DEL\nkey ENTER\n", Pad("ABC", 10), 10, 0, 13,
       0},
      {"Delete turns zero bytes into blanks", 6, "AB\0DE"s + '\0' + '\0', "key DEL\nkey ENTER\n", Pad("B DE", 6), 6,
       0, 13, 0},
      {"Delete in an empty field", 5, Pad("", 5), "key DEL\nkey ENTER\n", Pad("", 5), 5, 1, 13, 0},
      {"Alt+D clears from the position to the end", 10, Pad("ABCDEFGHIJ", 10), "key RIGHT RIGHT ALT-D\nkey ENTER\n",
       Pad("AB", 10), 10, 0, 13, 0},
      {"... and moves one position right", 10, Pad("ABCDEFGHIJ", 10), "key RIGHT RIGHT ALT-D\ntext Z\nkey ENTER\n",
       Pad("AB Z", 10), 10, 0, 13, 0},
      {"Alt+D at the last position stays there", 3, "ABC"s + '\0', "key END ALT-D\ntext Z\n", "ABZ"s + '\0', 3, 0,
       'Z', 0},
  };
  RunCases(cases, std::size(cases));
}

// A field of width 30 at column 20 covers columns 20 to 49, so the rows click on both ends and on
// 19 and 50 just outside. Ignored clicks are followed by Enter, and the expected 13 shows that the
// key, not the click, ended the editing. Both buttons together blank the field wherever the
// pointer is. Clicks count only while the cursor is at the first position, so X followed by a
// click needs Enter, but X, Home and a click does not.
TEST(StrAllTest, TheMouse) {
  const EditCase cases[] = {
      {"a left click on the field accepts it unchanged", 30, Term("ABCDEF", 30), "click 17 30\n",
       Term("ABCDEF", 30), 6, 0, 32, 1},
      {"a right click too", 30, Term("ABCDEF", 30), "click 17 30 right\n", Term("ABCDEF", 30), 6, 0, 32, 2},
      {"on the field's first cell", 30, Term("ABCDEF", 30), "click 17 20\n", Term("ABCDEF", 30), 6, 0, 32, 1},
      {"on the field's last cell", 30, Term("ABCDEF", 30), "click 17 49\n", Term("ABCDEF", 30), 6, 0, 32, 1},
      {"just past the field: ignored", 30, Term("ABCDEF", 30), "click 17 50\nkey ENTER\n", Term("ABCDEF", 30), 6, 0,
       13, 0},
      {"just before it: ignored", 30, Term("ABCDEF", 30), "click 17 19\nkey ENTER\n", Term("ABCDEF", 30), 6, 0, 13, 0},
      {"another row: ignored", 30, Term("ABCDEF", 30), "click 18 25\nkey ENTER\n", Term("ABCDEF", 30), 6, 0, 13, 0},
      {"the middle button: ignored", 30, Term("ABCDEF", 30), "click 17 25 middle\nkey ENTER\n", Term("ABCDEF", 30), 6,
       0, 13, 0},
      {"both buttons leave as ESC", 30, Term("ABCDEF", 30), "click 17 25 both\n", Pad("", 30), 0, 0, 32, 3},
      {"both buttons anywhere", 30, Term("ABCDEF", 30), "click 1 1 both\n", Pad("", 30), 0, 0, 32, 3},
      {"once a character is typed the mouse is not polled", 30, Pad("ABCDEF", 30),
       "text X\nclick 17 25\nkey ENTER\n", Pad("X", 30), 30, 0, 13, 0},
      {"back at the first position it is polled again", 30, Pad("ABCDEF", 30), "text X\nkey HOME\nclick 17 25\n",
       Pad("X", 30), 30, 0, 32, 1},
  };
  RunCases(cases, std::size(cases));
}

// If both buttons still worked, the field would come back blank with ilen 0. The Q in it proves
// that the editor went on reading keys.
TEST(StrAllTest, MouseOffTakesOnlyKeys) {
  const EditCase cases[] = {
      {"a click is passed over", 30, Term("ABCDEF", 30), "click 17 25\nkey ENTER\n", Term("ABCDEF", 30), 6, 0, 13, 0},
      {"both buttons are passed over", 30, Term("ABCDEF", 30), "click 17 25 both\ntext Q\nkey ENTER\n", Pad("Q", 30),
       30, 0, 13, 0},
  };
  RunCases(cases, std::size(cases), false);
}

// One-cell fields at the edges of the 30 by 80 screen show an error of a single cell in turning
// the pointer's pixel into a row and column. The click one column to the right of the field must
// miss, so that script needs Enter to finish.
TEST(StrAllTest, FieldsAtTheScreenCorners) {
  struct Case {
    const char* what;
    std::int16_t row, col;
    std::string script;
    // Kept as text because it is compared directly with the value the child wrote.
    std::string m2;
  };
  // The pointer's pixel comes back to the cell it was clicked in.
  const Case cases[] = {
      {"row 1, column 1", 1, 1, "click 1 1\n", "1"},
      {"row 30, column 80", 30, 80, "click 30 80\n", "1"},
      {"the function-code field", 3, 77, "click 3 77\n", "1"},
      {"next to it", 3, 77, "click 3 78\nkey ENTER\n", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values v = Edit(1, "5"s + '\0', c.script, true, c.row, c.col);
    EXPECT_EQ(v["m2"], c.m2);
    EXPECT_EQ(v["ilen"], "1");
    EXPECT_EQ(Unhex(v["field"]).substr(0, 2), "5"s + '\0');
  }
}

TEST(StrAllTest, TheFieldIsDrawnAsItIsEdited) {
  // Drawn after each key, every position of it, in the field colour.
  Values v = Edit(6, Pad("", 6), "text ABCDEF\n");
  // Seven cells are read for a field of six: the last one, column 26, must still be blank.
  EXPECT_EQ(v["row"].substr(kCol - 1, 7), "ABCDEF ");
  // Just the first cell's colour is reported by the child, so this check stands for the start of
  // the field.
  EXPECT_EQ(v["fg"], std::to_string(tclr));

  // Alt+D clears the field's area and draws what is left.
  v = Edit(10, Pad("ABCDEFGHIJ", 10), "key RIGHT RIGHT ALT-D\nkey ENTER\n");
  // All ten cells are compared, so a letter from C to J left on the screen would show even if the
  // field itself were right.
  EXPECT_EQ(v["row"].substr(kCol - 1, 10), "AB        ");

  // A one-character field is never drawn by the editor: its caller shows it.
  v = Edit(1, " "s + '\0', "text 7\n");
  // The screen keeps the blank drawn before the editor started, while the field already holds the
  // 7. A caller that wants the new character seen has to draw it after StrAll returns.
  EXPECT_EQ(v["row"].substr(kCol - 1, 1), " ");
  EXPECT_EQ(Unhex(v["field"]).substr(0, 2), "7"s + '\0');
}

} // namespace
