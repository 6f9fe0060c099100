// The keyboard and the mouse driver as the programs of a session use them:
// in the headless console (scripted) and in a terminal (real reports).
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/console_child.h"

namespace {

using qx::test::console::PtyChild;
using qx::test::console::run_role;
using Lines = std::vector<std::string>;

// The calls and what they report: "FN AX BX CX DX" for a driver call
// ("4:X:Y" sets a position), "w N" key waiting, "k CODE" a key read, "p ..."
// a wait for a click or a key, as the programs poll ("q" the same, saying
// "q ready" once it waits); "f" discards the input.
Lines calls(const std::string& script, const std::string& list, bool mouse = true) {
  qx::test::HeadlessOptions o;
  o.mouse = mouse;
  auto r = run_role("mouse", script, {{"QX_TEST_CALLS", list}}, o);
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  return r.lines;
}

TEST(InputMouse, DriverFunctions) {
  EXPECT_EQ(calls("", "0 1 2 4:100:200 3"),
            (Lines{"0 65535 2 0 0", "1 1 0 0 0", "2 2 0 0 0", "4:100:200 4 0 100 200", "3 3 0 100 200"}));
  // A reset puts the pointer in the middle; positions are kept on the screen.
  EXPECT_EQ(calls("", "4:10:10 0 3 4:700:-5 3"),
            (Lines{"4:10:10 4 0 10 10", "0 65535 2 0 0", "3 3 0 320 240", "4:700:-5 4 0 700 -5", "3 3 0 639 0"}));
}

TEST(InputMouse, NoDriverWhenMouseIsOff) {
  // The registers come back as they went in: a reset reads 0, no driver.
  EXPECT_EQ(calls("click 8 63\n", "0 1 3 4:100:200", false),
            (Lines{"0 0 0 0 0", "1 1 0 0 0", "3 3 0 0 0", "4:100:200 4 0 100 200"}));
}

TEST(InputMouse, ScriptedClicks) {
  struct C {
    const char* script;
    const char* list;
    Lines want;
  };
  const C table[] = {
      // A click is seen by the wait, then released; the key after it follows.
      {"click 8 63\nkey a\n", "p p k", {"p 1 500 120", "p key", "k 97"}},
      {"click 3 77 both\n", "p", {"p 3 612 40"}},
      {"click 30 80 right\n", "p", {"p 2 636 472"}},
      {"click 1 1 middle\n", "p", {"p 4 4 8"}},
      // Held for one status poll unless told, released by the next.
      {"click 5 5\nkey x\n", "3 3 w", {"3 3 1 36 72", "3 3 0 36 72", "w 1"}},
      {"click 5 5 hold 3\nkey x\n", "3 3 3 3 w", {"3 3 1 36 72", "3 3 1 36 72", "3 3 1 36 72", "3 3 0 36 72", "w 1"}},
      // Held across waits: the second one takes no press from it, and the
      // script goes on only once the button is let go.
      {"click 5 5 hold 4\nclick 6 6\n", "p p", {"p 1 36 72", "p 1 44 88"}},
      {"click 5 5 right hold 50\nkey z\n", "p p", {"p 2 36 72", "p key"}},
      // A key poll leaves a click for the status poll; function 5 counts it once.
      {"click 8 63\n", "w 3 5:0 5:0", {"w 0", "3 3 1 500 120", "5:0 1 1 500 120", "5:0 1 0 0 0"}},
      // A program reading only keys passes over a click, held or not.
      {"click 8 63\nkey b\n", "k 3", {"k 98", "3 3 0 500 120"}},
      {"click 8 63 hold 9\nkey b\n", "3 k 3", {"3 3 1 500 120", "k 98", "3 3 0 500 120"}},
      // A pointer move with no button is no click.
      {"move 2 2\nclick 4 4\n", "p", {"p 1 28 56"}},
  };
  for (const C& c : table) EXPECT_EQ(calls(c.script, c.list), c.want) << c.script << " / " << c.list;
}

TEST(InputKeyboard, WaitingDoesNotConsumeAndFlushDiscards) {
  EXPECT_EQ(calls("text xy\n", "w w k k"), (Lines{"w 1", "w 1", "k 120", "k 121"}));
  // The key waiting is thrown away by the flush; the next one is read.
  EXPECT_EQ(calls("text xy\n", "w f k"), (Lines{"w 1", "k 121"}));
  // Nothing left: a key is waiting (ESC), so polling loops end.
  EXPECT_EQ(calls("", "w k"), (Lines{"w 1", "k 27"}));
  // Extended keys are two reads; both are in the buffer at once.
  EXPECT_EQ(calls("key F1\n", "w k w k"), (Lines{"w 1", "k 0", "w 1", "k 59"}));
}

TEST(InputMouse, TerminalReports) {
  // Each key read ("k") is a point where the reports sent before it have
  // all been taken in; each "q" says when it has begun to wait.
  PtyChild child("term-calls", {{"QX_TEST_CALLS", "0 k q k q k 3 q q"}});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_output("READY"));
  // A click made before the wait is not the wait's.
  child.send("\x1b[<0;63;8M\x1b[<0;63;8m1");
  ASSERT_TRUE(child.wait_report(3));
  // Pressed and released within one read during the wait: not lost.
  child.send("\x1b[<0;63;8M\x1b[<0;63;8m");
  ASSERT_TRUE(child.wait_report(4));
  // Left pressed before the wait and held; right pressed during it: both.
  child.send("\x1b[<0;10;5M2");
  ASSERT_TRUE(child.wait_report(6));
  child.send("\x1b[<2;10;5M");
  ASSERT_TRUE(child.wait_report(7));
  // Both released, then moved with no button held.
  child.send("\x1b[<0;10;5m\x1b[<2;10;5m\x1b[<35;20;6M3");
  ASSERT_TRUE(child.wait_report(10));
  // A press held from one wait into the next answers only the first.
  child.send("\x1b[<0;30;10M");
  ASSERT_TRUE(child.wait_report(12));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(child.report().size(), 12u) << "the held press answered a second wait";
  child.send("\x1b[<0;30;10m");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.send("4");
  int st = child.wait_end();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(child.report(), (Lines{"0 65535 2 0 0", "k 49", "q ready", "q 1 500 120", "k 50", "q ready", "q 3 76 72",
                                   "k 51", "3 3 0 156 88", "q ready", "q 1 236 152", "q ready", "q key"}));
}

TEST(InputMouse, TerminalWithMouseOff) {
  PtyChild child("term-calls", {{"QX_TEST_CALLS", "0 3"}, {"QX_MOUSE", "off"}});
  ASSERT_TRUE(child.started());
  child.wait_end();
  EXPECT_EQ(child.report(), (Lines{"0 0 0 0 0", "3 3 0 0 0"}));
}

} // namespace
