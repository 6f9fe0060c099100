// The consoles: the headless script, the session's programs sharing its
// input and screen, and the terminal console given back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/console/keys.h"
#include "platform/console/script.h"
#include "tests/platform/console_child.h"
#include "tests/support/machine.h"

// Tests the consoles at three depths. The script parser is called in-process with a script text
// and a position that it moves along. The headless tests start a program in a named role, steer it
// with a script and QX_ variables, and compare its exit status, the lines it reported and the
// screens it left. The terminal tests run the same kind of role on a pseudo terminal, send it
// bytes, and look at both the bytes it wrote and the terminal settings. Where a role prints READY,
// the test waits for that before it sends anything, since before then the terminal may not be set
// up.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qx::con::detail;
using qx::con::kExtended;
using qx::test::console::role_argv;
using qx::test::console::PtyChild;
using qx::test::console::run_role;

// The count must not be negative: the cast to an unsigned size would turn -1 into a huge length.
std::vector<std::string> repeat(const std::string& s, int n) { return std::vector<std::string>(static_cast<std::size_t>(n), s); }

// The first list is taken by value, so it can grow here without changing the caller's copy.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------- the script

std::vector<ScriptItem> all_items(const std::string& text) {
  ScriptState st{};
  st.line_no = 1;
  std::vector<ScriptItem> v;
  // The bound keeps a parser that never reaches End from hanging the test. It also cuts a longer
  // script at 1000 items without a word, so test scripts must stay below that.
  for (int i = 0; i < 1000; ++i) {
    ScriptItem it = next_script_item(text, st);
    if (it.kind == ScriptItem::Kind::End) break;
    v.push_back(it);
  }
  return v;
}

// A single character stands for itself, except that digits are read as a code: "a" gives 97 but
// "5" gives 5, not 53. Codes run from 0 to 255, and names are accepted in either case. CTRL-F is
// the letter (6), while CTRL-F1 is a function key. Everything not known, the empty name included,
// gives -1.
TEST(ConsoleScript, KeyNames) {
  const std::pair<const char*, int> table[] = {
      {"ENTER", 13},  {"esc", 27},    {"TAB", 9},     {"BS", 8},      {"SPACE", 32},
      {"UP", kExtended + 72},   {"DOWN", kExtended + 80}, {"LEFT", kExtended + 75}, {"RIGHT", kExtended + 77},
      {"PGUP", kExtended + 73}, {"PGDN", kExtended + 81}, {"HOME", kExtended + 71}, {"END", kExtended + 79},
      {"INS", kExtended + 82},  {"DEL", kExtended + 83},  {"F1", kExtended + 59},   {"f10", kExtended + 68},
      {"F11", kExtended + 133}, {"ALT-D", kExtended + 32}, {"alt-a", kExtended + 30}, {"ALT-1", kExtended + 120},
      {"CTRL-C", 3},  {"CTRL-A", 1},  {"0", 0},       {"59", 59},     {"255", 255},
      {"SHIFT-TAB", kExtended + 15}, {"CTRL-F1", kExtended + 94}, {"CTRL-F4", kExtended + 97},
      {"ctrl-f10", kExtended + 103}, {"CTRL-F11", -1}, {"CTRL-F0", -1}, {"CTRL-F", 6},
      {"256", -1},    {"F0", -1},     {"F13", -1},    {"ALT-;", -1},  {"CTRL-1", -1}, {"ENTRE", -1}, {"", -1},
      {"a", 'a'},     {"Z", 'Z'},     {"/", '/'},     {"5", 5},
  };
  // The name is added to the message because a failure in a table loop would otherwise not tell
  // which row it came from.
  for (auto [name, code] : table) EXPECT_EQ(script_key(name), code) << name;
}

// Covers what turns into items and what does not. Comments, blank lines, "text " with nothing
// after it and a bare "key" give none. "text a b" gives three keys, the space among them, and the
// two UTF-8 bytes of é give the one code page 437 key 130. The carriage return after "start" must
// not become part of the name, and the last line has no newline.
TEST(ConsoleScript, ItemsInOrder) {
  const std::string script =
      "# a comment\n"
      "\n"
      "key ENTER  esc\n"
      "text a b\n"
      "text \xc3\xa9\n"
      "  click 8 63\n"
      "click 3 77 both\n"
      "click 30 80 right\n"
      "move 1 1\n"
      "snap start\r\n"
      "text \n"
      "key\n"
      "key 0 59";
  std::vector<ScriptItem> items = all_items(script);
  using K = ScriptItem::Kind;
  // Buttons are bits: 1 is left and also the default, 2 is right, and 3 is both.
  struct Want {
    K kind;
    int key, row, col, buttons;
    const char* name;
  };
  const Want want[] = {
      {K::Key, 13, 0, 0, 0, ""},      {K::Key, 27, 0, 0, 0, ""},      {K::Key, 'a', 0, 0, 0, ""},
      {K::Key, ' ', 0, 0, 0, ""},     {K::Key, 'b', 0, 0, 0, ""},     {K::Key, 130, 0, 0, 0, ""},
      {K::Click, 0, 8, 63, 1, ""},    {K::Click, 0, 3, 77, 3, ""},    {K::Click, 0, 30, 80, 2, ""},
      {K::Move, 0, 1, 1, 0, ""},      {K::Snap, 0, 0, 0, 0, "start"}, {K::Key, 0, 0, 0, 0, ""},
      {K::Key, 59, 0, 0, 0, ""},
  };
  // Must stop the test on a mismatch, because the loop below indexes the wanted table by the
  // position in the parsed list.
  ASSERT_EQ(items.size(), std::size(want));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].kind, want[i].kind) << i;
    EXPECT_EQ(items[i].key, want[i].key) << i;
    // Position, buttons and name are compared only for the kinds that carry them; the zeros in the
    // other rows of the table are just fillers.
    if (want[i].kind == K::Click || want[i].kind == K::Move) {
      EXPECT_EQ(items[i].row, want[i].row) << i;
      EXPECT_EQ(items[i].col, want[i].col) << i;
    }
    if (want[i].kind == K::Click) {
      EXPECT_EQ(items[i].buttons, want[i].buttons) << i;
    }
    if (want[i].kind == K::Snap) {
      EXPECT_EQ(items[i].name, want[i].name);
    }
  }
}

// Drives count from 1 for A, so Z is 26. A slot is written from 1 in the script but held from 0:
// "change z 3" gives slot 2. Without a number the slot is -1, which leaves the choice to whoever
// carries out the change.
TEST(ConsoleScript, ChangeItems) {
  struct C {
    const char* line;
    int drive, slot;
  } const table[] = {
      {"change A", 1, -1}, {"CHANGE b:", 2, -1}, {"change z 3", 26, 2}, {"  change A: 1", 1, 0},
  };
  for (const C& c : table) {
    // The key line after each change shows that the parser has used up exactly the change line and
    // goes on with the next.
    std::vector<ScriptItem> v = all_items(std::string(c.line) + "\nkey x\n");
    ASSERT_EQ(v.size(), 2u) << c.line;
    EXPECT_EQ(v[0].kind, ScriptItem::Kind::Change) << c.line;
    EXPECT_EQ(v[0].drive, c.drive) << c.line;
    EXPECT_EQ(v[0].slot, c.slot) << c.line;
    EXPECT_EQ(v[1].key, 'x') << c.line;
  }
}

// Zero is a valid wait and 999999 is the longest one; 1000000 is among the bad lines further down.
TEST(ConsoleScript, WaitItems) {
  std::vector<ScriptItem> v = all_items("wait 250\nWAIT 0\n  wait 999999\nkey x\n");
  ASSERT_EQ(v.size(), 4u);
  const int want[] = {250, 0, 999999};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i].kind, ScriptItem::Kind::Wait) << i;
    EXPECT_EQ(v[i].ms, want[i]) << i;
  }
  EXPECT_EQ(v[3].key, 'x');
}

// A wait holds the program at its input (at least that long), then the
// script goes on. (A signal cutting it short: the session end tests.)
TEST(ConsoleHeadless, AWaitHoldsTheInput) {
  // Taken before the program starts, so its start-up time counts too. That can only make the
  // measured time longer, which is harmless as only a lower bound is checked.
  auto started = std::chrono::steady_clock::now();
  auto r = run_role("keys", "text a\nwait 300\ntext b\n", {{"QX_TEST_COUNT", "2"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"97", "98"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// The state after "a" points into the middle of "text ab", so a copy must be enough to carry on
// with "b" and then with the next line.
TEST(ConsoleScript, ResumesMidLine) {
  // The position is shared by the programs of a run: each reads on from it.
  const std::string script = "text ab\nkey UP ENTER\n";
  ScriptState st{};
  st.line_no = 1;
  EXPECT_EQ(next_script_item(script, st).key, 'a');
  ScriptState copy = st; // another program picks it up here
  EXPECT_EQ(next_script_item(script, copy).key, 'b');
  EXPECT_EQ(next_script_item(script, copy).key, kExtended + 72);
  EXPECT_EQ(next_script_item(script, copy).key, 13);
  EXPECT_EQ(next_script_item(script, copy).kind, ScriptItem::Kind::End);
  // Both lines are used up by now, so the number stands at the line after the last one.
  EXPECT_EQ(copy.line_no, 3u);
}

// A bad line does not give an error item: the parser prints the line number and reason and exits
// with status 3. The limits are checked from outside here, such as row 31, one past the last row,
// and column 0, one before the first.
TEST(ConsoleScriptDeathTest, BadLinesEndTheProgram) {
  struct Bad {
    const char* script;
    const char* message;
  };
  const Bad table[] = {
      {"key ENTER\nkey FOO\n", "script line 2: unknown key FOO"},
      {"click 31 1\n", "script line 1: expected click ROW COL"},
      {"click 1 0\n", "script line 1: expected click ROW COL"},
      {"click 1 1 up\n", "script line 1: expected left, right, both or middle"},
      {"snap\n", "script line 1: expected snap NAME"},
      {"press 1 1\n", "script line 1: unknown item press"},
      {"text \xe2\x82\xac\n", "script line 1: a character that code page 437 does not have"},
      {"change\n", "script line 1: expected change LETTER"},
      {"change AB\n", "script line 1: expected change LETTER"},
      {"change 1\n", "script line 1: expected change LETTER"},
      {"change A 0\n", "script line 1: expected change LETTER \\[N\\] \\(N from 1\\)"},
      {"change A two\n", "script line 1: expected change LETTER"},
      {"change A 1 2\n", "script line 1: expected change LETTER"},
      {"wait\n", "script line 1: expected wait MS"},
      {"wait soon\n", "script line 1: expected wait MS"},
      {"wait 1000000\n", "script line 1: expected wait MS"},
      {"wait 5 5\n", "script line 1: expected wait MS"},
  };
  // EXPECT_EXIT runs the parse in a child process, so its exit does not end the test program. The
  // message is a regular expression searched for in standard error, which is why the one with
  // literal brackets escapes them and why a leading part of a message is enough.
  for (const Bad& b : table)
    EXPECT_EXIT(all_items(b.script), ::testing::ExitedWithCode(3), b.message) << b.script;
}

// ---------------------------------------------------------------- headless runs

TEST(ConsoleHeadless, ScriptKeysTextAndSnaps) {
  auto r = run_role("keys", "key ENTER ESC TAB BS\n# comment\n\ntext H\xc3\xa9\nkey F1 ALT-D CTRL-C 0 59\nsnap start\nkey UP\n",
                    {{"QX_TEST_COUNT", "15"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"13", "27", "9", "8", "72", "130", "0", "59", "0", "32", "3", "0",
                                               "59", "0", "72"}));
  EXPECT_TRUE(fs::exists(r.run.screens / "start.txt"));
  EXPECT_TRUE(r.run.has_png("start"));
  EXPECT_TRUE(fs::exists(r.run.screens / "final.txt"));
}

// No count is given, so the role goes on reading. After the script's one key it gets ESC 200
// times, a chance to leave its menus, and is then ended with status 3 instead of looping for ever.
TEST(ConsoleHeadless, ExhaustedScriptReadsEscThenEnds) {
  auto r = run_role("keys", "key a\n");
  EXPECT_EQ(r.run.status, 3);
  EXPECT_NE(r.run.output.find("no more input"), std::string::npos) << r.run.output;
  EXPECT_EQ(r.lines, join({"97"}, repeat("27", 200)));
}

// An empty script and a path that does not exist behave alike: ESC from the first read on. Two
// reads stay well below the limit of 200, so the program still ends normally.
TEST(ConsoleHeadless, EmptyOrMissingScriptReadsEsc) {
  auto r = run_role("keys", "", {{"QX_TEST_COUNT", "2"}});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"27", "27"}));
  auto missing = run_role("keys", "", {{"QX_TEST_COUNT", "1"}, {"QX_SCRIPT", "/nonexistent/script"}});
  EXPECT_EQ(missing.lines, (std::vector<std::string>{"27"}));
}

// The letters of "ok" (111, 107) are reported before the run ends, so the script is parsed as keys
// are asked for, not checked as a whole at the start.
TEST(ConsoleHeadless, BadScriptLineEndsTheProgram) {
  auto r = run_role("keys", "text ok\nkey NOSUCHKEY\n");
  EXPECT_EQ(r.run.status, 3);
  EXPECT_NE(r.run.output.find("script line 2: unknown key NOSUCHKEY"), std::string::npos) << r.run.output;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"111", "107"}));
}

// The text must appear on the saved screens and must not appear in the output captured from the
// process. Checking both sides catches text that is written twice as well as text that goes to the
// wrong place.
TEST(ConsoleHeadless, StandardOutputGoesToTheScreen) {
  auto r = run_role("screen", "snap after\n", {{"QX_TEST_COUNT", "1"}});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.row("after", 1), "HELLO FROM THE SCREEN");
  EXPECT_EQ(r.run.row("final", 1), "HELLO FROM THE SCREEN");
  EXPECT_EQ(r.run.output.find("HELLO"), std::string::npos) << "written behind the console's back";
}

// The session's device leaves nothing behind, however its program ends: it
// never has a name, where the runtime directory points or anywhere else.
TEST(ConsoleHeadless, DeviceLeavesNothingOnEveryWayOut) {
  struct C {
    const char* end;
    int status;
  } const table[] = {
      {"exit", 0},           {"15", 128 + SIGTERM},     {"2", 128 + SIGINT},
      {"1", 128 + SIGHUP},   {"abort", 128 + SIGABRT}, {"9", 128 + SIGKILL},
  };
  // The process number in the name keeps test programs running at the same time out of each
  // other's directory.
  const fs::path runtime = fs::temp_directory_path() / ("qx-runtime-" + std::to_string(getpid()));
  for (const C& c : table) {
    SCOPED_TRACE(c.end);
    // Made afresh for each case, so something left by one way out is not blamed on the next.
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    auto r = run_role("ends-by", "", {{"QX_TEST_END", c.end}, {"XDG_RUNTIME_DIR", runtime.string()}});
    // It ran with its device, and ended the way it was told to.
    ASSERT_EQ(r.lines.size(), 2u) << r.run.output;
    EXPECT_EQ(r.lines[0], "links 0");
    // rfind with position 0 matches only at the start of the line, so this is a prefix test. The
    // substr(5) below relies on it to drop "file ".
    ASSERT_EQ(r.lines[1].rfind("file /", 0), 0u) << r.lines[1];
    EXPECT_EQ(r.run.status, c.status) << r.run.output;
    EXPECT_TRUE(fs::is_empty(runtime));
    // A memory file has no path (the kernel shows "/memfd:NAME (deleted)").
    const fs::path file = r.lines[1].substr(5);
    // With an error code, exists does not throw on a path it cannot look at, so the loop goes on
    // to the other cases.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(file, ec)) << file;
  }
  fs::remove_all(runtime);
}

// Each reported line is a mode and whether it was granted. Mode 18 needs 80 columns and 30 rows at
// once: 79x30 and 80x29 each miss by one and are refused. An empty size sets no limit, while one
// that cannot be read refuses mode 18. Mode 3 is granted in every case.
TEST(ConsoleHeadless, ModesUpToItsSize) {
  struct C {
    const char* size;
    std::vector<std::string> want;
  };
  const C table[] = {
      {"", {"18 1", "3 1"}},
      {"80x30", {"18 1", "3 1"}},
      {"120x50", {"18 1", "3 1"}},
      {"79x30", {"18 0", "3 1"}},
      {"80x29", {"18 0", "3 1"}},
      {"garbage", {"18 0", "3 1"}},
  };
  for (const C& c : table) {
    qx::test::HeadlessOptions o;
    o.size = c.size;
    auto r = run_role("modes", "", {}, o);
    EXPECT_EQ(r.run.status, 0) << c.size << r.run.output;
    EXPECT_EQ(r.lines, c.want) << c.size;
  }
}

// ---------------------------------------------------------------- diskettes

std::vector<std::string> notices(const qx::test::HeadlessResult& r) {
  std::ifstream in(r.screens / "notices.txt");
  std::vector<std::string> v;
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The change item and the change key put diskettes in, in the order of the
// script, and neither reaches the program as a key.
TEST(ConsoleDiskettes, ChangeItemAndKeyInScriptOrder) {
  auto r = run_role("keys", "key x\nchange A\nkey CTRL-F4 y\nchange B 2\nchange a 1\nkey 0 97\n",
                    {{"QX_TEST_COUNT", "4"}, {"QX_TEST_FAKE_DRIVES", "A=3;B=2"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  // "key 0 97" is two keys of the script, not the change key.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"120", "121", "0", "97", "slots A=0 B=1"}));
  EXPECT_EQ(notices(r.run), (std::vector<std::string>{"A: 2 of 3", "A: 3 of 3", "B: 2 of 2", "A: 1 of 3"}));
}

// A drive with a single diskette is passed over: with A=1 and B=2 the key acts on B. A slot of -1
// in the report means that no change was recorded for that drive.
TEST(ConsoleDiskettes, KeyChangesTheFirstDriveWithAChoice) {
  struct C {
    const char* drives;
    std::vector<std::string> want;
    std::vector<std::string> said;
  } const table[] = {
      {"A=1;B=2", {"97", "slots A=-1 B=1"}, {"B: 2 of 2"}},
      {"A=1;B=1", {"97", "slots A=-1 B=-1"}, {}}, // nothing to change: nothing said
      {"A=2;B=3", {"97", "slots A=1 B=-1"}, {"A: 2 of 2"}},
  };
  for (const C& c : table) {
    auto r = run_role("keys", "key CTRL-F4 a\n", {{"QX_TEST_COUNT", "1"}, {"QX_TEST_FAKE_DRIVES", c.drives}});
    EXPECT_EQ(r.run.status, 0) << r.run.output;
    EXPECT_EQ(r.lines, c.want) << c.drives;
    EXPECT_EQ(notices(r.run), c.said) << c.drives;
  }
}

// The role asks for two keys but gets only "a" (97): the second read comes upon the change, which
// fails and ends the program with status 3. "b" after it must never be delivered.
TEST(ConsoleDiskettes, ChangeThatCannotBeDoneEndsTheScript) {
  struct C {
    const char* script;
    const char* drives;
    const char* message;
  } const table[] = {
      {"key a\nchange C\nkey b\n", "A=2", "script line 2: Drive C: takes no diskette"},
      {"key a\nchange A 3\nkey b\n", "A=2", "script line 2: no slot 3"},
      {"key a\nchange A\nkey b\n", "", "script line 2: this program takes no diskette change"},
  };
  for (const C& c : table) {
    auto r = run_role("keys", c.script, {{"QX_TEST_COUNT", "2"}, {"QX_TEST_FAKE_DRIVES", c.drives}});
    EXPECT_EQ(r.run.status, 3) << c.script;
    EXPECT_NE(r.run.output.find(c.message), std::string::npos) << r.run.output;
    EXPECT_EQ(r.lines, (std::vector<std::string>{"97"})) << c.script;
  }
}

// What one program of the session changed, the next sees, and back.
TEST(ConsoleDiskettes, StoreSharedByTheSessionsPrograms) {
  auto r = run_role("parent", "change A\nkey a\nkey CTRL-F4\nkey b\n",
                    {{"QX_TEST_CHILD_ROLE", "keys"}, {"QX_TEST_COUNT", "1"}, {"QX_TEST_FAKE_DRIVES", "A=3"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"97", "slots A=1 B=-1", "child 0", "98", "slots A=2 B=-1"}));
}

// ---------------------------------------------------------------- across programs

TEST(ConsoleSession, KeyBufferSharedByTwoPrograms) {
  // The child takes a key from the script into the buffer and ends without
  // reading it; the parent still gets it, and the rest after it.
  auto r = run_role("parent", "text abc\n", {{"QX_TEST_CHILD_ROLE", "waiting"}, {"QX_TEST_COUNT", "3"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"waiting 1", "child 0", "97", "98", "99"}));
}

// Both programs read two keys. The child takes "a" and "b", the parent goes on with ENTER (13),
// and its second read finds the script used up and gets ESC (27). A parent starting from the top
// would read 97 again.
TEST(ConsoleSession, ScriptPositionSharedByTwoPrograms) {
  auto r = run_role("parent", "text ab\nkey ENTER\n", {{"QX_TEST_CHILD_ROLE", "keys"}, {"QX_TEST_COUNT", "2"}});
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_EQ(r.lines, (std::vector<std::string>{"97", "98", "child 0", "13", "27"}));
}

// ---------------------------------------------------------------- the terminal

bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Ways out: the terminal is given back on each.
TEST(ConsoleTerminal, RestoredOnEveryWayOut) {
  enum class How { Signal, Key, Restore, Abort };
  struct C {
    const char* name;
    How how;
    // A signal number for Signal and a byte to type for Key. For Restore and Abort the code below
    // sends a fixed letter and does not look at this.
    int signal_or_key;
    int exit_status; // -1: killed by the signal
  };
  const C table[] = {
      {"SIGTERM", How::Signal, SIGTERM, -1}, {"SIGINT", How::Signal, SIGINT, -1},
      {"SIGHUP", How::Signal, SIGHUP, -1},   {"normal end", How::Key, 'q', 0},
      {"exit status 1", How::Key, 'e', 1},   {"restore()", How::Restore, 'r', -1},
      {"abort", How::Abort, 'a', -1},
  };
  for (const C& c : table) {
    SCOPED_TRACE(c.name);
    PtyChild child("term", {});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_output("READY")) << child.output();
    // Splits the output in two: what was written to enter the screen lies before this point, what
    // was written to leave it lies after.
    std::size_t ready = child.output().find("READY");
    // Raw while it runs: no echo, no line editing, Ctrl-C a key.
    termios raw = child.now();
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_FALSE(raw.c_lflag & ISIG);
    std::string before = child.output().substr(0, ready);
    // This sequence switches to the alternate screen, which keeps what the user had on the normal
    // one.
    EXPECT_NE(before.find("\x1b[?1049h"), std::string::npos);
    // Presses, releases and drags: the menu has no use for bare motion.
    EXPECT_NE(before.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);
    EXPECT_EQ(before.find("\x1b[?1003"), std::string::npos);

    if (c.how == How::Signal) {
      kill(child.pid(), c.signal_or_key);
      int st = child.wait_end();
      EXPECT_TRUE(WIFSIGNALED(st));
      // WTERMSIG has a meaning only when a signal ended the process, so it is not asked for
      // otherwise.
      if (WIFSIGNALED(st)) {
        EXPECT_EQ(WTERMSIG(st), c.signal_or_key);
      }
    } else if (c.how == How::Abort) {
      child.send("a");
      int st = child.wait_end();
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    } else if (c.how == How::Key) {
      child.send(std::string(1, static_cast<char>(c.signal_or_key)));
      int st = child.wait_end();
      EXPECT_TRUE(WIFEXITED(st));
      if (WIFEXITED(st)) {
        EXPECT_EQ(WEXITSTATUS(st), c.exit_status);
      }
    } else {
      child.send("r");
      // Here the program is not waited for: it reports "restored" after giving the terminal back,
      // and the checks below then run on that report instead of on its end.
      ASSERT_TRUE(child.wait_report(2));
      EXPECT_EQ(child.report().back(), "restored");
    }
    // Let the last bytes arrive, then look at what it wrote on its way out.
    child.wait_output("\x1b[?1049l", ready);
    std::string after = child.output().substr(ready);
    // Each mode set is reset, in the reverse order of setting.
    std::size_t at = 0;
    for (const char* mode : {"\x1b[?1006l", "\x1b[?1002l", "\x1b[?25h", "\x1b[?1049l"}) {
      // Each search starts where the previous sequence was found, which is what checks the order.
      // If one is not found the position stays, so the ones after it are still looked for.
      std::size_t found = after.find(mode, at);
      EXPECT_NE(found, std::string::npos) << ::testing::PrintToString(std::string(mode)) << " not after "
                                          << ::testing::PrintToString(after.substr(0, at));
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(same_termios(child.now(), child.original()));
  }
}

// Covers sequences that are keys, sequences that are not, and one broken off in the middle. The
// mouse press and release and the focus report must give no key. In "\x1b[1;5\x1b[B" the
// unfinished part is dropped and the new escape starts a Down key, 0 and 80. Byte 0x7f comes in as
// backspace, 8.
TEST(ConsoleTerminal, KeysThroughTheTerminal) {
  PtyChild child("term", {});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_output("READY"));
  struct Step {
    std::string bytes;
    std::vector<std::string> keys;
  };
  // The literal for Alt-D is split in two because a hexadecimal escape takes every hex digit after
  // it, and "d" is one.
  const Step steps[] = {
      {"\x1b[A", {"0", "72"}},   {"x", {"120"}},          {"\x03", {"3"}},       {"\x7f", {"8"}},
      {"\r", {"13"}},            {"\x1b[<0;5;5M\x1b[<0;5;5m\x1b[I", {}},          {"\x1b" "d", {"0", "32"}},
      {"\x1b", {"27"}},          {"\x1bOP", {"0", "59"}}, {"\x1b[1;5\x1b[B", {"0", "80"}}, {"z", {"122"}},
  };
  std::vector<std::string> want;
  for (const Step& s : steps) {
    child.send(s.bytes);
    want.insert(want.end(), s.keys.begin(), s.keys.end());
    if (!s.keys.empty()) {
      // Waiting for each step's keys before sending the next keeps the steps apart. Without it,
      // the lone ESC could arrive together with the bytes after it and be read as the start of a
      // sequence. Steps without keys are not waited for; a key wrongly made from them would show
      // up in the final comparison.
      ASSERT_TRUE(child.wait_report(want.size())) << ::testing::PrintToString(child.report());
    }
  }
  child.send("q");
  child.wait_end();
  want.push_back("113");
  EXPECT_EQ(child.report(), want);
}

// Ctrl-F4 as xterm and VT220-like terminals send it: taken by the console,
// never read as a key; the notice over the bottom row, then the row as the
// model has it again.
TEST(ConsoleTerminal, ChangeKeyShowsANoticeThenTheScreenAgain) {
  for (const char* seq : {"\x1b[1;5S", "\x1b[14;5~"}) {
    PtyChild child("term", {{"QX_TEST_FAKE_DRIVES", "A=3"}});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_output("READY"));
    // Searches start from here, so what was drawn before the key was sent cannot satisfy them.
    std::size_t mark = child.output().size();
    child.send(seq);
    ASSERT_TRUE(child.wait_output("A: 2 of 3", mark)) << child.output().substr(mark);
    std::size_t shown = child.output().find("A: 2 of 3", mark);
    // Over the bottom row of the text screen.
    EXPECT_NE(child.output().substr(mark, shown - mark).find("\x1b[25H"), std::string::npos)
        << ::testing::PrintToString(child.output().substr(mark));
    // With no key pressed, a couple of seconds later, the row is written
    // again as the model has it.
    EXPECT_TRUE(child.wait_output("\x1b[25H", shown)) << "the notice stays";
    EXPECT_EQ(child.output().find("A: 2 of 3", shown + 1), std::string::npos);
    child.send("q");
    child.wait_end();
    // Only "q" (113) was read, so the change key did not reach the program.
    EXPECT_EQ(child.report(), (std::vector<std::string>{"113"}));
  }
}

// With the mouse off, neither the sequence that turns reporting on nor the one that turns it off
// may be written, while the alternate screen is still left as usual.
TEST(ConsoleTerminal, NoMouseReportingWhenMouseIsOff) {
  PtyChild child("term", {{"QX_MOUSE", "off"}});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_output("READY"));
  child.send("q");
  child.wait_end();
  EXPECT_EQ(child.output().find("\x1b[?1002h"), std::string::npos);
  EXPECT_EQ(child.output().find("\x1b[?1002l"), std::string::npos);
  EXPECT_NE(child.output().find("\x1b[?1049l"), std::string::npos);
}

// Tries each limit alone, 79 columns and then 29 rows, before the smallest size that fits. The
// role only asks for modes and draws nothing, so there is no READY to wait for.
TEST(ConsoleTerminal, SmallTerminalRefusesGraphicsAndIsLeftUntouched) {
  struct C {
    int cols, rows;
    const char* want;
  };
  const C table[] = {{79, 30, "18 0"}, {80, 29, "18 0"}, {80, 30, "18 1"}, {132, 43, "18 1"}};
  for (const C& c : table) {
    PtyChild child("modes", {}, c.cols, c.rows);
    ASSERT_TRUE(child.started());
    int st = child.wait_end();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.cols << "x" << c.rows;
    EXPECT_EQ(child.report(), (std::vector<std::string>{c.want, "3 1"})) << c.cols << "x" << c.rows;
    // It showed nothing, so it changed nothing.
    EXPECT_EQ(child.output().find("\x1b[?1049h"), std::string::npos);
    EXPECT_TRUE(same_termios(child.now(), child.original()));
  }
}

// The message is written while the alternate screen is up, and the wait for the report makes sure
// of that before "q" ends the program. It must come out only after that screen has been left.
TEST(ConsoleTerminal, ErrorMessagesShownAfterTheTerminalIsGivenBack) {
  PtyChild child("term", {});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_output("READY"));
  child.send("m");
  ASSERT_TRUE(child.wait_report(1));
  child.send("q");
  child.wait_end();
  // Bytes can still be on their way through the pseudo terminal after the program has ended, so
  // the output is read on until the message is there.
  child.wait_output("MESSAGE ON STDERR");
  std::size_t left = child.output().find("\x1b[?1049l");
  std::size_t message = child.output().find("MESSAGE ON STDERR");
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(message, std::string::npos);
  EXPECT_GT(message, left) << "written on the alternate screen, where it is lost";
}

TEST(ConsoleTerminal, ResizeRedrawsWhole) {
  PtyChild child("term", {});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_output("READY"));
  // The first drawing contains READY too; only output after this point shows that the new size
  // caused a second one.
  std::size_t mark = child.output().size();
  child.resize(100, 40);
  EXPECT_TRUE(child.wait_output("\x1b[2J", mark));
  EXPECT_TRUE(child.wait_output("READY", mark));
  child.send("q");
  child.wait_end();
}

// Outside a session the keys come from standard input as they are.
TEST(ConsolePlain, KeysFromStandardInput) {
  std::string out;
  fs::path report = fs::temp_directory_path() / ("qx-plain-" + std::to_string(getpid()) + ".txt");
  std::vector<std::string> argv = role_argv();
  int rc = qx::test::run_process(argv,
                                 {{"QX_TEST_ROLE", "plain-keys"}, {"QX_TEST_OUT", report.string()},
                                  {"QX_TEST_COUNT", "4"}, {"QX_VIDEO", ""}, {"QX_CONSOLE", ""}},
                                 "ab\n", out);
  EXPECT_EQ(rc, 0) << out;
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"97", "98", "13", "-1"}));
  std::error_code ec;
  fs::remove(report, ec);
}

// Outside a session, on a terminal, the change key is taken as well, and
// said on standard error.
TEST(ConsolePlain, ChangeKeyTakenOnATerminal) {
  PtyChild child("plain-keys", {{"QX_TEST_FAKE_DRIVES", "A=2"}, {"QX_TEST_COUNT", "1"}});
  ASSERT_TRUE(child.started());
  // The change key and "z" go out in one write, so the console must cut the key out of the bytes
  // and still deliver the rest, 122.
  child.send("\x1b[1;5Sz");
  EXPECT_TRUE(child.wait_output("A: 2 of 2"));
  int st = child.wait_end();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // No session: no store to keep the change in.
  EXPECT_EQ(child.report(), (std::vector<std::string>{"122", "slots A=-1 B=-1"}));
}

// ---------------------------------------------------------------- any terminal

// A terminal that cannot place the cursor is refused before a byte is
// written to it, with the reason on standard error.
TEST(ConsoleAnyTerminal, RefusedUntouched) {
  struct C {
    const char* term;
    const char* said;
  } const table[] = {
      {"dumb", "the terminal (TERM=dumb) cannot place the cursor"},
      {qx::test::console::kUnset, "TERM is not set"},
      {"", "TERM is not set"},
      {"tty33", "the terminal (TERM=tty33) cannot place the cursor"},
      {"glasstty", "the terminal (TERM=glasstty) cannot place the cursor"},
  };
  for (const C& c : table) {
    SCOPED_TRACE(c.term);
    PtyChild child("term", {{"TERM", c.term}});
    ASSERT_TRUE(child.started());
    int st = child.wait_end();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
    EXPECT_EQ(child.report(), (std::vector<std::string>{"no console"}));
    child.wait_output(c.said);
    EXPECT_NE(child.output().find(c.said), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find('\x1b'), std::string::npos) << ::testing::PrintToString(child.output());
    EXPECT_TRUE(same_termios(child.now(), child.original()));
  }
}

// What is entered and left is the entry's own, whatever the name.
TEST(ConsoleAnyTerminal, EntersAndLeavesByTheEntry) {
  struct C {
    const char* term;
    bool alternate;
    const char* note; // said on standard error before the screen is taken
  } const table[] = {
      {"xterm-256color", true, nullptr},
      {"vt100", false, nullptr},
      {"linux", false, nullptr},
      {"no-such-terminal", true, "no terminfo entry for TERM=no-such-terminal; going on as for an ANSI terminal"},
  };
  for (const C& c : table) {
    SCOPED_TRACE(c.term);
    PtyChild child("term", {{"TERM", c.term}});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_output("READY")) << child.output();
    child.send("q");
    int st = child.wait_end();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const std::string& out = child.output();
    EXPECT_EQ(out.find("\x1b[?1049h") != std::string::npos, c.alternate) << ::testing::PrintToString(out);
    EXPECT_EQ(out.find("\x1b[?1049l") != std::string::npos, c.alternate);
    if (!c.alternate) {
      // No screen of its own to leave: the last thing done is a clear and the cursor shown.
      std::size_t clear = out.rfind("\x1b[H\x1b[J");
      ASSERT_NE(clear, std::string::npos) << ::testing::PrintToString(out);
      // The last clear must come after the last READY; an earlier one belongs to the drawing and
      // says nothing about leaving.
      EXPECT_GT(clear, out.rfind("READY"));
      // A cursor hidden (where the entry can) is shown again.
      if (out.find("\x1b[?25l") != std::string::npos) {
        EXPECT_NE(out.find("\x1b[?25h", clear), std::string::npos);
      }
    }
    if (c.note) {
      std::size_t note = out.find(c.note);
      EXPECT_NE(note, std::string::npos) << out;
      // The first escape byte marks where the terminal is taken, so the note has to stand before
      // it to stay readable.
      EXPECT_LT(note, out.find('\x1b')) << "said after the terminal was taken";
    }
    EXPECT_TRUE(same_termios(child.now(), child.original()));
  }
}

// The SGR sequences in what was written: every parameter list.
std::vector<std::string> sgr_params(const std::string& out) {
  std::vector<std::string> v;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = out.find_first_not_of("0123456789;:", at + 2);
    if (end != std::string::npos && out[end] == 'm') v.push_back(out.substr(at + 2, end - at - 2));
  }
  return v;
}

// Frames and letters in a locale that is or is not UTF-8, and NO_COLOR.
TEST(ConsoleAnyTerminal, LocaleAndNoColour) {
  struct C {
    std::map<std::string, std::string> env;
    std::vector<std::string> want; // in the output
    bool utf8_bytes;
    bool colours;
  };
  // Code page 437 bytes for the five characters ┌─┐é═.
  const std::string text = "\xda\xc4\xbf\x82\xcd";
  const C table[] = {
      {{{"LC_ALL", "C.UTF-8"}}, {"┌─┐é═"}, true, true},
      {{{"LC_ALL", "C"}}, {"\x1b(0lqk", "\x1b(Be", "\x1b(0q"}, false, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C"}}, {"\x1b(0lqk"}, false, true},
      {{{"LC_ALL", "C"}, {"TERM", "vt100"}}, {"\x0elqk\x0f"}, false, false},
      {{{"LC_ALL", "C.UTF-8"}, {"NO_COLOR", "1"}}, {"┌─┐é═"}, true, false},
      {{{"LC_ALL", "C.UTF-8"}, {"NO_COLOR", ""}}, {"┌─┐é═"}, true, true},
  };
  for (const C& c : table) {
    std::map<std::string, std::string> env = c.env;
    env["QX_TEST_TEXT"] = text;
    SCOPED_TRACE(::testing::PrintToString(c.env));
    PtyChild child("term", env);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_output("READY")) << child.output();
    child.send("q");
    child.wait_end();
    // What the console wrote: after the test program's own banner.
    std::size_t banner = child.output().find("environment set-up.");
    ASSERT_NE(banner, std::string::npos);
    // The banner may hold colour sequences of its own, so the checks start at the end of its line.
    const std::string out = child.output().substr(child.output().find('\n', banner));
    for (const std::string& w : c.want) EXPECT_NE(out.find(w), std::string::npos) << ::testing::PrintToString(w) << " in " << ::testing::PrintToString(out);
    // The cast is needed because char may be signed, and then no byte would compare as 0x80 or
    // more.
    bool high = std::any_of(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
    EXPECT_EQ(high, c.utf8_bytes);
    bool coloured = false;
    for (const std::string& p : sgr_params(out))
      for (std::size_t i = 0; i < p.size();) {
        std::size_t semi = p.find(';', i);
        std::string v = p.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
        // Reset (empty or 0), reverse (7) and reverse off (27) are allowed without colours; any
        // other number counts as colour, bold included. "0;31" is split into 0, which passes, and
        // 31, which sets the flag.
        if (!(v.empty() || v == "0" || v == "7" || v == "27")) coloured = true;
        if (semi == std::string::npos) break;
        i = semi + 1;
      }
    EXPECT_EQ(coloured, c.colours);
  }
}

// "size PROGRAM: ..." as "size : ...": the role's program name is the test's.
std::vector<std::string> without_program(std::vector<std::string> lines) {
  for (std::string& l : lines)
    if (std::size_t colon = l.find(':'); l.rfind("size ", 0) == 0 && colon != std::string::npos) l.erase(5, colon - 5);
  return lines;
}

// Too small for the graphics mode: the size needed and the size found.
TEST(ConsoleAnyTerminal, SizeNeededWhenTooSmall) {
  struct C {
    int cols, rows;
    std::vector<std::string> want;
  } const table[] = {
      {79, 30, {"18 0", "size : the terminal is 79x30; 80x30 is needed"}},
      {70, 24, {"18 0", "size : the terminal is 70x24; 80x30 is needed"}},
      {80, 30, {"18 1", "size "}},
      {100, 40, {"18 1", "size "}},
  };
  for (const C& c : table) {
    PtyChild child("size", {}, c.cols, c.rows);
    ASSERT_TRUE(child.started());
    child.wait_end();
    EXPECT_EQ(without_program(child.report()), c.want) << c.cols << "x" << c.rows;
  }
  // The same message must come from a headless run, where the size is an option and not that of a
  // real terminal.
  qx::test::HeadlessOptions o;
  o.size = "40x25";
  auto r = run_role("size", "", {}, o);
  EXPECT_EQ(without_program(r.lines), (std::vector<std::string>{"18 0", "size : the terminal is 40x25; 80x30 is needed"}));
}

} // namespace
