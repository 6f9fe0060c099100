// The interpreter's diskette prompts on a real terminal: in a session and as
// a plain program, the key each waits for, Ctrl-C, and the change key taken
// while they wait.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/console_child.h"

namespace {

using qx::test::console::PtyChild;

struct Case {
  const char* name;
  const char* role;  // "prompt" in a session, "plain-prompt" outside one
  const char* wait;  // "enter" or "any"
  std::string typed; // after the prompt is on the screen
  std::vector<std::string> report;
  const char* notice; // what the first change key said, or ""
  bool break_first = false; // a Ctrl-C's signal already in before the wait
};

TEST(DiskettePromptTerminal, KeysChangeKeyAndCtrlC) {
  const std::string ctrl_f4 = "\x1b[1;5S";
  const Case table[] = {
      {"SessionEnter", "prompt", "enter", "x" + ctrl_f4 + "\x1b[A\r", {"ready", "slots A=1 B=-1"}, "A: 2 of 3"},
      {"SessionAnyKeyIsNotTheChangeKey", "prompt", "any", ctrl_f4 + ctrl_f4 + "z", {"ready", "slots A=2 B=-1"},
       "A: 2 of 3"},
      {"SessionCtrlC", "prompt", "enter", "\x03", {"broken", "slots A=-1 B=-1"}, ""},
      // No session: nothing to keep the change in, but it is taken and said.
      {"PlainEnter", "plain-prompt", "enter", "x" + ctrl_f4 + "\r", {"ready", "slots A=-1 B=-1"}, "A: 2 of 3"},
      {"PlainCtrlC", "plain-prompt", "enter", "\x03", {"broken", "slots A=-1 B=-1"}, ""},
      {"PlainBreakBeforeTheWait", "plain-prompt", "enter", "", {"broken", "slots A=-1 B=-1"}, "", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    PtyChild child(c.role, {{"QX_TEST_FAKE_DRIVES", "A=3"},
                            {"QX_TEST_WAIT", c.wait},
                            {"QX_TEST_BREAK_FIRST", c.break_first ? "1" : "0"}});
    ASSERT_TRUE(child.started());
    const std::string line = std::string(c.wait) == "any" ? "Press any key to continue . . ." : "and press ENTER when ready...";
    ASSERT_TRUE(child.wait_output(line)) << child.output();
    child.send(c.typed);
    int st = child.wait_end();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(child.report(), c.report);
    if (*c.notice) {
      EXPECT_NE(child.output().find(c.notice), std::string::npos) << child.output();
      // Outside a session the notice is a line of its own, never glued to the prompt's.
      if (std::string(c.role) == "plain-prompt") {
        EXPECT_EQ(child.output().find(line + c.notice), std::string::npos) << child.output();
        EXPECT_NE(child.output().find("\n" + std::string(c.notice)), std::string::npos) << child.output();
      }
    }
  }
}

} // namespace
