// The menu program end to end in the headless console: the form, the
// function-code prompt, the ways out, the configuration files and the screens
// it refuses. A "snap" in a script is taken when the program next asks for
// input, so a snapshot that was never written shows the program had ended.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

// Standard colours of the palette indexes the form uses.
const Rgb kBlack = from6(0, 0, 0);
const Rgb kLightGrey = from6(42, 42, 42);
const Rgb kLightCyan = from6(21, 63, 63);
const Rgb kLightGreen = from6(21, 63, 21);
const Rgb kYellow = from6(63, 63, 21);
const Rgb kWhite = from6(63, 63, 63);

Rgb standard(int index) {
  switch (index) {
    case 10: return kLightGreen;
    case 11: return kLightCyan;
    case 14: return kYellow;
    case 15: return kWhite;
    default: return kBlack;
  }
}

class MenuHeadless : public ::testing::Test {
 protected:
  void SetUp() override { install_interpreter(machine_); }

  HeadlessResult run(const std::string& script, HeadlessOptions o = {}) const {
    o.env["QX_DRIVES"] = machine_.drives_value();
    if (!o.env.count("COMSPEC")) o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
    if (o.cwd.empty()) o.cwd = machine_.root('C');
    return run_headless({QX_QXMENU}, script, o);
  }

  // The prompt centred on row 12 and a blank function-code field.
  static void expect_prompt(const HeadlessResult& r, const std::string& snap) {
    ASSERT_FALSE(r.screen(snap).empty()) << "no screen " << snap << "\n" << r.output;
    EXPECT_EQ(r.text(snap, 12, 21, static_cast<int>(std::strlen(kPrompt))), kPrompt) << r.screen(snap);
    EXPECT_EQ(r.text(snap, 12, 19, 1), " ");
    EXPECT_EQ(r.text(snap, 3, 77, 1), " ") << r.screen(snap);
  }

  TempMachine machine_;
};

// ---------------------------------------------------------------- the form

struct StartCase {
  const char* dir; // host directory below C:'s root to start in
  const char* shown; // what the 39 columns show
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << "start in \"" << c.dir << "\""; }

class MenuFormTest : public MenuHeadless, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MenuFormTest, LabelsCurrentDirectoryAndPrompt) {
  const StartCase& c = GetParam();
  machine_.dir('C', "UTIL/BIN");
  machine_.dir('C', "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEE");
  HeadlessOptions o;
  o.cwd = machine_.host('C', c.dir);
  HeadlessResult r = run("snap form\nkey ESC\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_FALSE(r.screen("form").empty()) << r.output;

  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(r.text("form", lb.row, lb.col, static_cast<int>(std::strlen(lb.text))), lb.text)
        << "row " << lb.row << " col " << lb.col << "\n"
        << r.screen("form");
  // The current directory's place: 39 columns from column 22, up to the label.
  std::string shown = c.shown;
  shown.resize(39, ' ');
  EXPECT_EQ(r.text("form", 15, 21, 40), " " + shown) << r.screen("form");
  expect_prompt(r, "form");
  // The value places of the form are empty.
  for (int row : {5, 6, 7, 9, 10, 11}) EXPECT_EQ(r.text("form", row, 30, 28), std::string(28, ' ')) << row;
  // Nothing on the status row.
  EXPECT_EQ(r.text("form", 29, 3, 76), std::string(76, ' '));
}

INSTANTIATE_TEST_SUITE_P(StartDirectories, MenuFormTest,
                         ::testing::Values(StartCase{"", "C:\\"}, StartCase{"UTIL/BIN", "C:\\UTIL\\BIN"},
                                           StartCase{"AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEE",
                                                     "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\"}));

TEST_F(MenuHeadless, PngMatchesTheGeometry) {
  HeadlessResult r = run("snap form\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(r.has_png("form")) << r.output;
  Image img = read_png(r.screens / "form.png");
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 480);

  // The border: 10 pixels of light grey all round, black inside it.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(img.at(i, 240), kLightGrey) << "left " << i;
    EXPECT_EQ(img.at(639 - i, 240), kLightGrey) << "right " << i;
    EXPECT_EQ(img.at(320, i), kLightGrey) << "top " << i;
    EXPECT_EQ(img.at(320, 479 - i), kLightGrey) << "bottom " << i;
    EXPECT_EQ(img.at(i, i), kLightGrey) << "corner " << i;
  }
  for (auto [x, y] : {std::pair{10, 240}, {629, 240}, {320, 10}, {320, 469}, {10, 10}, {629, 469}})
    EXPECT_EQ(img.at(x, y), kBlack) << x << "," << y;

  // The two frames in light cyan, one pixel wide.
  struct Box {
    int x1, y1, x2, y2;
  };
  for (Box b : {Box{15, 15, 624, 222}, Box{15, 242, 624, 446}}) {
    for (int x = b.x1; x <= b.x2; x += 7) {
      EXPECT_EQ(img.at(x, b.y1), kLightCyan) << x << "," << b.y1;
      EXPECT_EQ(img.at(x, b.y2), kLightCyan) << x << "," << b.y2;
    }
    for (int y = b.y1 + 1; y < b.y2; y += 5) {
      EXPECT_EQ(img.at(b.x1, y), kLightCyan) << b.x1 << "," << y;
      EXPECT_EQ(img.at(b.x2, y), kLightCyan) << b.x2 << "," << y;
      EXPECT_EQ(img.at(b.x1 - 1, y), kBlack) << b.x1 - 1 << "," << y;
      EXPECT_EQ(img.at(b.x1 + 1, y), kBlack) << b.x1 + 1 << "," << y;
      EXPECT_EQ(img.at(b.x2 + 1, y), kBlack) << b.x2 + 1 << "," << y;
    }
    EXPECT_EQ(img.at(b.x1 + 1, b.y1 - 1), kBlack);
    EXPECT_EQ(img.at(b.x1 + 1, b.y2 + 1), kBlack);
  }

  // Every label: its cells hold pixels of its colour and of no other.
  for (const FormLabel& lb : kFormLabels) {
    const int x0 = (lb.col - 1) * 8, y0 = (lb.row - 1) * 16;
    const int x1 = x0 + static_cast<int>(std::strlen(lb.text)) * 8;
    int lit = 0, wrong = 0;
    for (int y = y0; y < y0 + 16; ++y)
      for (int x = x0; x < x1; ++x) {
        Rgb c = img.at(x, y);
        if (c == kBlack) continue;
        if (c == standard(lb.colour)) ++lit;
        else ++wrong;
      }
    EXPECT_GT(lit, 10 * static_cast<int>(std::strlen(lb.text))) << lb.text;
    EXPECT_EQ(wrong, 0) << lb.text;
  }

  // The prompt in white within its light cyan frame: the text at column 21,
  // the frame from two pixels left of it to the first pixel after it.
  const int px1 = 20 * 8 - 2, px2 = px1 + static_cast<int>(std::strlen(kPrompt)) * 8 + 2;
  EXPECT_EQ(img.at(px1, 11 * 16 + 7), kLightCyan);
  EXPECT_EQ(img.at(px2, 11 * 16 + 7), kLightCyan);
  EXPECT_EQ(img.at(px1 + 20, 11 * 16), kLightCyan);
  EXPECT_EQ(img.at(px1 + 20, 11 * 16 + 14), kLightCyan);
  EXPECT_EQ(img.at(px1 - 1, 11 * 16 + 7), kBlack);
}

// ---------------------------------------------------------------- the prompt

struct ClickCase {
  int row, col;
  bool code = false; // the click chooses a code: its dialogue opens at the from-drive
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << "click " << c.row << " " << c.col; }

class MenuLegendClick : public MenuHeadless, public ::testing::WithParamInterface<ClickCase> {};

// A click on the legend or next to it leaves the program at the prompt, after
// ESC on the from-drive when it chose DiskCopy; the hit test's geometry itself
// is in mosdesfind_test.
TEST_P(MenuLegendClick, ReturnsToThePrompt) {
  const ClickCase& c = GetParam();
  HeadlessResult r = run("click " + std::to_string(c.row) + " " + std::to_string(c.col) + "\n" +
                         (c.code ? "key ESC\n" : "") + "snap after\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  expect_prompt(r, "after");
  EXPECT_EQ(r.text("after", 8, 63, 12), "4 = DiskCopy");
}

std::vector<ClickCase> legend_clicks() {
  std::vector<ClickCase> v;
  for (int col = 63; col <= 75; ++col) v.push_back({8, col, col <= 74}); // every character of "4 = DiskCopy", one past
  v.push_back({8, 62});
  v.push_back({3, 63}); // the "Function Code" heading
  v.push_back({3, 77}); // the field itself
  v.push_back({20, 40}); // the list area
  return v;
}

INSTANTIATE_TEST_SUITE_P(Clicks, MenuLegendClick, ::testing::ValuesIn(legend_clicks()));

struct KeyCase {
  const char* item; // script line
  bool mouse;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.item << (c.mouse ? "" : ", QX_MOUSE=off"); }

class MenuKeyAtPrompt : public MenuHeadless, public ::testing::WithParamInterface<KeyCase> {};

// Rejected keys come back to the prompt, and valid codes after ESC in their
// dialogue (the picker, then the from-drive; DiskCopy and ChkDsk have no
// picker), with the field blank again; the program does not end.
TEST_P(MenuKeyAtPrompt, PromptShownAgain) {
  const KeyCase& c = GetParam();
  HeadlessOptions o;
  o.mouse = c.mouse;
  const std::string item = c.item;
  std::string back;
  if (item == "text 4" || item == "text 7") back = "key ESC\n";
  else if (item.size() == 6 && item.compare(0, 5, "text ") == 0 && item[5] >= '0' && item[5] <= '7') back = "key ESC\nkey ESC\n";
  HeadlessResult r = run(item + "\n" + back + "snap after\nkey ESC\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  expect_prompt(r, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyAtPrompt,
    ::testing::Values(KeyCase{"text 4", true}, KeyCase{"text 0", true}, KeyCase{"text 7", true},
                      KeyCase{"text 8", true}, KeyCase{"text 9", true}, KeyCase{"text a", true},
                      KeyCase{"text Q", true}, KeyCase{"key SPACE", true}, KeyCase{"key F1", true},
                      KeyCase{"key ENTER", true}, KeyCase{"text 4", false}, KeyCase{"text 0", false},
                      KeyCase{"text 8", false}, KeyCase{"text x", false}, KeyCase{"key SPACE", false},
                      KeyCase{"key F1", false}, KeyCase{"key ENTER", false}, KeyCase{"key TAB", false},
                      // Without a mouse driver a click is no input at all.
                      KeyCase{"click 8 66 both", false}, KeyCase{"click 8 66", false}));

class MenuEnds : public MenuHeadless, public ::testing::WithParamInterface<KeyCase> {};

// ESC or both buttons end the program at once: the snapshot after them is
// never taken, since no input is asked for again.
TEST_P(MenuEnds, WithStatusZero) {
  const KeyCase& c = GetParam();
  HeadlessOptions o;
  o.mouse = c.mouse;
  HeadlessResult r = run("snap before\n" + std::string(c.item) + "\nsnap after\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  expect_prompt(r, "before");
  EXPECT_FALSE(r.has_png("after")) << r.screen("after");
  // The screen is back in the text mode and cleared.
  EXPECT_EQ(r.screen("final").find_first_not_of(" \n"), std::string::npos) << r.screen("final");
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuEnds,
                         ::testing::Values(KeyCase{"key ESC", true}, KeyCase{"click 20 40 both", true},
                                           KeyCase{"click 8 66 both", true}, KeyCase{"key ESC", false}));

TEST_F(MenuHeadless, CodesOneAfterAnother) {
  // DiskCopy, left at its from-drive; 9; a click on DiskCopy, left again; a
  // click on Backup, left in its picker and at its from-drive; F1.
  HeadlessResult r = run("text 4\nkey ESC\ntext 9\nclick 8 70\nkey ESC\nclick 4 63\nkey ESC\nkey ESC\nkey F1\n"
                         "snap after\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  expect_prompt(r, "after");
}

// The screen is cleared at the end whether or not the interpreter can run CLS.
TEST_F(MenuHeadless, EndsClearedWithoutAnInterpreter) {
  for (const char* comspec : {"", "C:\\NONE\\COMMAND.COM", "C:\\DOS\\COMMAND.COM"}) {
    HeadlessOptions o;
    o.env["COMSPEC"] = comspec;
    HeadlessResult r = run("snap before\nkey ESC\n", o);
    EXPECT_EQ(r.status, 0) << comspec << "\n" << r.output;
    expect_prompt(r, "before");
    EXPECT_EQ(r.screen("final").find_first_not_of(" \n"), std::string::npos) << comspec << "\n" << r.screen("final");
  }
}

// ---------------------------------------------------------------- configuration

// A configuration record: mode at offset 12, colour k at 14 + 8k.
std::string config_record(const std::string& mode, const std::vector<std::pair<int, long>>& colours,
                          std::size_t size = 512) {
  std::string rec(std::max<std::size_t>(size, 142), ' ');
  rec.replace(12, 2, mode);
  for (auto [index, value] : colours) {
    std::string v = std::to_string(value);
    rec.replace(14 + 8 * static_cast<std::size_t>(index), v.size(), v);
  }
  rec.resize(size);
  return rec;
}

long colour_value(int r, int g, int b) { return r + 256L * g + 65536L * b; }

struct ConfigCase {
  const char* file;
  const char* mode;
  bool applied; // the configured colours show
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.file << ", mode \"" << c.mode << "\""; }

class MenuConfig : public MenuHeadless, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(MenuConfig, ModeAndColours) {
  const ConfigCase& c = GetParam();
  // Border red-ish, frames blue-ish, ordinary text orange; index 0 is set too,
  // but the form's background follows bclr.
  machine_.file('C', c.file,
                config_record(c.mode, {{0, colour_value(0, 0, 42)},
                                       {7, colour_value(50, 10, 20)},
                                       {11, colour_value(5, 15, 60)},
                                       {14, colour_value(63, 40, 0)}}));
  HeadlessResult r = run("snap form\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(r.has_png("form")) << r.output;
  Image img = read_png(r.screens / "form.png");
  ASSERT_EQ(img.width, 640);
  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(r.text("form", lb.row, lb.col, static_cast<int>(std::strlen(lb.text))), lb.text);

  const Rgb border = c.applied ? from6(50, 10, 20) : kLightGrey;
  const Rgb frame = c.applied ? from6(5, 15, 60) : kLightCyan;
  EXPECT_EQ(img.at(3, 3), border);
  EXPECT_EQ(img.at(636, 470), border);
  EXPECT_EQ(img.at(15, 100), frame);
  EXPECT_EQ(img.at(624, 300), frame);
  EXPECT_EQ(img.at(320, 232), kBlack);
  // A yellow label pixel becomes the configured colour.
  const Rgb text = c.applied ? from6(63, 40, 0) : kYellow;
  int lit = 0;
  for (int y = 7 * 16; y < 8 * 16; ++y)
    for (int x = 62 * 8; x < 74 * 8; ++x) lit += img.at(x, y) == text;
  EXPECT_GT(lit, 50);
}

INSTANTIATE_TEST_SUITE_P(Files, MenuConfig,
                         ::testing::Values(ConfigCase{"qxcfig.cfg", "18", true},
                                           ConfigCase{"qxmcfig.cfg", "18", true},
                                           // A mode the display refuses: the best mode, standard colours.
                                           ConfigCase{"qxcfig.cfg", "99", false},
                                           ConfigCase{"qxcfig.cfg", "xx", false}));

TEST_F(MenuHeadless, ShortConfigurationEndsWithItsMessage) {
  machine_.file('C', "qxcfig.cfg", config_record("18", {}, 100));
  HeadlessResult r = run("snap form\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Read Error qxcfig.cfg: "), std::string::npos) << r.output;
  EXPECT_FALSE(r.has_png("form"));
}

// ---------------------------------------------------------------- no colour mode

class MenuNoGraphics : public MenuHeadless, public ::testing::WithParamInterface<const char*> {};

TEST_P(MenuNoGraphics, RefusedWithStatusOne) {
  HeadlessOptions o;
  o.size = GetParam();
  HeadlessResult r = run("snap form\nkey ESC\n", o);
  EXPECT_EQ(r.status, 1) << r.output;
  // The reason alone: the size there is and the size needed.
  EXPECT_NE(r.output.find("qxmenu: the terminal is " + std::string(GetParam()) + "; 80x30 is needed\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(kNoColour), std::string::npos) << r.output;
  EXPECT_FALSE(r.has_png("form"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MenuNoGraphics, ::testing::Values("79x30", "80x29", "40x25"));

// Outside the headless console, with standard input and output no terminal,
// there is no screen to draw on; a faulty drive table stops it before that.
TEST_F(MenuHeadless, NoConsoleOrNoMachine) {
  EnvChanges env = menu_env(machine_);
  Proc p = spawn({QX_QXMENU}, env, machine_.root('C'));
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_EQ(p.err, std::string(kNoColour) + "\n");
  EXPECT_EQ(p.out, "");

  env["QX_CONSOLE"] = "headless";
  // A malformed entry, or a table without any drive.
  for (std::string drives : {"1=" + machine_.root('C').string(), std::string(), std::string(";")}) {
    SCOPED_TRACE("QX_DRIVES=" + drives);
    env["QX_DRIVES"] = drives;
    p = spawn({QX_QXMENU}, env, machine_.root('C'));
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_NE(p.err.find("QX_DRIVES"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find(kNoColour), std::string::npos) << p.err;
  }
}

} // namespace
} // namespace qx::test::menu
