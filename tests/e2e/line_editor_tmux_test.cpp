// The interpreter's command line editor in a real terminal: a command typed,
// recalled with Up and with F3, edited with the template keys and within the
// line, each run; and the terminal's settings as they were once it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/menu_support.h"

namespace qx::test::menu {
namespace {

// Rows of the pane that read exactly text (blanks at their ends aside).
int rows_reading(const std::string& pane, const std::string& text) {
  std::istringstream in(pane);
  int n = 0;
  for (std::string row; std::getline(in, row);) {
    row.erase(row.find_last_not_of(' ') + 1);
    n += row == text;
  }
  return n;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LineEditorInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  }
  // The interpreter started at the shell's prompt, the terminal's settings
  // written before and after. The second stty runs in the same subshell, so
  // the interactive shell's own repair of the terminal, after a job that a
  // signal ended, comes only after it; the subshell catches the terminal's
  // quit signal to live on past it (the interpreter gets it as it would).
  void start(const TmuxSession& t) const {
    const fs::path base = machine_.base();
    t.type("stty -a >" + (base / "stty-before").string() + "; (trap : QUIT; " + std::string(QX_QXCOMMAND) +
           "; echo QX\"\"STATUS=$?; stty -a >" + (base / "stty-after").string() + ")");
    t.key("Enter");
  }
  // Waits until count rows read text.
  static bool wait_rows(const TmuxSession& t, const std::string& text, int count) {
    for (int i = 0; i < 100; ++i) {
      if (rows_reading(t.pane_text(), text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  TempMachine machine_{{{'C', ""}}};
};

TEST_F(LineEditorInTmux, TypedRecalledEditedAndRun) {
  TmuxSession t(machine_, 80, 40);
  ASSERT_TRUE(t.started()) << t.why();
  const fs::path base = machine_.base();
  start(t);
  ASSERT_TRUE(t.wait_for("C:\\>")) << t.pane_text();

  t.type("ECHO ABC XYZ");
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "ABC XYZ", 1)) << t.pane_text();

  // Up brings the line back on the screen; Enter runs it again.
  t.key("Up");
  ASSERT_TRUE(wait_rows(t, "C:\\>ECHO ABC XYZ", 2)) << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "ABC XYZ", 2)) << t.pane_text();

  // F3: the template, the line last entered.
  t.key("F3");
  ASSERT_TRUE(wait_rows(t, "C:\\>ECHO ABC XYZ", 3)) << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "ABC XYZ", 3)) << t.pane_text();

  // F2 X copies "ECHO ABC ", Ins puts "MID " in without taking any of the
  // template, F3 copies the rest.
  t.key("F2");
  t.type("X");
  t.key("IC");
  t.type("MID ");
  t.key("IC");
  t.key("F3");
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "ABC MID XYZ", 1)) << t.pane_text();

  // F1 five times: "ECHO "; F4 M skips "ABC "; Del skips "M"; "AD" overtypes
  // "ID"; F3 the rest: "ECHO AD XYZ".
  for (int i = 0; i < 5; ++i) t.key("F1");
  t.key("F4");
  t.type("M");
  t.key("DC");
  t.type("AD");
  t.key("F3");
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "AD XYZ", 1)) << t.pane_text();

  // Within a recalled line: Home, Right to the "A", overtyped.
  t.key("Up");
  t.key("Home");
  for (int i = 0; i < 5; ++i) t.key("Right");
  t.type("B");
  t.key("Enter");
  ASSERT_TRUE(wait_rows(t, "BD XYZ", 1)) << t.pane_text();

  // ESC gives the line up: a backslash, and nothing run.
  t.type("ECHO GONE");
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("C:\\>ECHO GONE\\")) << t.pane_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the lone ESC is read as such
  t.type("EXIT");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
  EXPECT_EQ(rows_reading(t.pane_text(), "GONE"), 0) << t.pane_text();
  // Nothing the terminal echoed itself: every key went through the editor.
  EXPECT_EQ(t.pane_text().find("^["), std::string::npos) << t.pane_text();

  for (int i = 0; i < 100 && slurp(base / "stty-after").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string before = slurp(base / "stty-before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, slurp(base / "stty-after"));
}

// Ended by a signal while a line is being edited, the program gives the
// terminal back as it found it.
TEST_F(LineEditorInTmux, TerminalGivenBackWhenEndedMidLine) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  const fs::path base = machine_.base();
  start(t);
  ASSERT_TRUE(t.wait_for("C:\\>")) << t.pane_text();
  t.type("DIR HALF");
  ASSERT_TRUE(t.wait_for("C:\\>DIR HALF")) << t.pane_text();
  // Ctrl-\ (quit) reaches the program as the terminal's own signal.
  t.key("C-\\");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_EQ(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  for (int i = 0; i < 100 && slurp(base / "stty-after").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string before = slurp(base / "stty-before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, slurp(base / "stty-after"));
}

} // namespace
} // namespace qx::test::menu
