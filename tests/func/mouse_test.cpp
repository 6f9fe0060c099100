// The mouse routines: the switches, the driver functions and the wait for a
// click or a key. Cases that need input run in a child process on the
// headless console, fed by a script of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "tests/support/headless.h"

namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

// Runs body in a child process whose console is headless and reads script;
// the "name=value" lines the body writes come back.
Values InHeadlessChild(const std::string& script, const std::function<void(std::ostream&)>& body,
                       const Values& env = {}) {
  return qx::test::in_headless_child(script, body, env).values;
}

void Registers(std::ostream& out) {
  out << "m1=" << m1 << "\nm2=" << m2 << "\nm3=" << m3 << "\nm4=" << m4 << "\n";
}

void Enable() {
  mosyn[0] = 'Y';
  mosyn[1] = '\0';
  mos_sup = 89;
}

// ---------------------------------------------------------------- the switches

TEST(MouseSwitchTest, OnlyYWithSupport89EnablesTheRoutines) {
  struct Case {
    const char* what;
    char mosyn;
    std::int16_t mos_sup;
    bool enabled;
  };
  const Case cases[] = {
      {"Y and 89", 'Y', 89, true},      {"a lower-case y", 'y', 89, true}, {"N", 'N', 89, false},
      {"a blank", ' ', 89, false},      {"support off", 'Y', ' ', false}, {"support 'y' is not 89", 'Y', 'y', false},
      {"support 88", 'Y', 88, false},
  };
  // No console here, so no driver: an enabled routine still loads its registers,
  // and the absent driver hands them back unchanged.
  struct Routine {
    const char* name;
    void (*call)();
    std::int16_t m1, m3, m4;
  };
  const Routine routines[] = {
      {"MouseInit", MouseInit, 0, 111, 222},
      {"MouseCursorOn", MouseCursorOn, 1, 111, 222},
      {"MouseCursorOff", MouseCursorOff, 2, 111, 222},
      {"MouseSetPos (2, 3)", [] { MouseSetPos(2, 3); }, 4, 20, 24},
  };
  for (const Case& c : cases) {
    for (const Routine& r : routines) {
      SCOPED_TRACE(std::string(c.what) + ", " + r.name);
      mosyn[0] = c.mosyn;
      mosyn[1] = '\0';
      mos_sup = c.mos_sup;
      m1 = 99;
      m2 = 5;
      m3 = 111;
      m4 = 222;
      r.call();
      EXPECT_EQ(m1, c.enabled ? r.m1 : 99);
      EXPECT_EQ(m3, c.enabled ? r.m3 : 111);
      EXPECT_EQ(m4, c.enabled ? r.m4 : 222);
      EXPECT_EQ(m2, 5);
    }
  }
}

TEST(MouseSwitchTest, MouseSetPosPutsThePointerOnTheCellCentre) {
  struct Case {
    std::int16_t row, col, x, y;
  };
  const Case cases[] = {{1, 1, 4, 8}, {30, 80, 636, 472}, {3, 77, 612, 40}, {29, 19, 148, 456}};
  Enable();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    MouseSetPos(c.row, c.col);
    EXPECT_EQ(m1, 4);
    EXPECT_EQ(m3, c.x);
    EXPECT_EQ(m4, c.y);
    // And back by the callers' rule: row = y / 16 + 1, column = x / 8 + 1.
    EXPECT_EQ(m4 / 16 + 1, c.row);
    EXPECT_EQ(m3 / 8 + 1, c.col);
  }
  EXPECT_EQ(0 / 16 + 1, 1) << "pixel (0, 0) is row 1, column 1";
}

TEST(MouseSwitchTest, DisabledGetStatusReturnsAtOnceWithNoButton) {
  mosyn[0] = 'N';
  m1 = 42;
  m2 = 3;
  MouseGetStatus();
  EXPECT_EQ(m2, 0);
  EXPECT_EQ(m1, 42) << "the driver was not called";
}

// ---------------------------------------------------------------- the driver

TEST(MouseDriverTest, ResetTellsWhetherADriverIsPresent) {
  struct Case {
    const char* what;
    Values env;
    std::string ax, bx;
  };
  const Case cases[] = {
      {"the headless console has a mouse", {}, "-1", "2"},
      {"QX_MOUSE=off removes it", {{"QX_MOUSE", "off"}}, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values v = InHeadlessChild(
        "",
        [](std::ostream& out) {
          std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
          mouse(&ax, &bx, &cx, &dx);
          out << "ax=" << ax << "\nbx=" << bx << "\n";
        },
        c.env);
    EXPECT_EQ(v["ax"], c.ax);
    EXPECT_EQ(v["bx"], c.bx);
  }
}

TEST(MouseDriverTest, SetPositionReadsBackThroughStatus) {
  Values v = InHeadlessChild("", [](std::ostream& out) {
    Enable();
    MouseInit();
    out << "init=" << m1 << "\n";
    MouseSetPos(30, 80);
    m1 = 3;
    mouse(&m1, &m2, &m3, &m4);
    out << "x=" << m3 << "\ny=" << m4 << "\n";
    MouseSetPos(1, 1);
    m1 = 3;
    mouse(&m1, &m2, &m3, &m4);
    out << "x1=" << m3 << "\ny1=" << m4 << "\n";
  });
  EXPECT_EQ(v["init"], "-1");
  EXPECT_EQ(v["x"], "636");
  EXPECT_EQ(v["y"], "472");
  EXPECT_EQ(v["x1"], "4");
  EXPECT_EQ(v["y1"], "8");
}

// ---------------------------------------------------------------- waiting for the user

TEST(MouseGetStatusTest, WaitsForAClickOrAKey) {
  struct Case {
    const char* what;
    std::string script;
    std::string m2, m3, m4;
    std::string key; // the key read afterwards, if any
  };
  const Case cases[] = {
      {"a left click", "click 5 10\n", "1", "76", "72", ""},
      {"a right click", "click 5 10 right\n", "2", "76", "72", ""},
      {"both buttons: 3, the cancel", "click 30 80 both\n", "3", "636", "472", ""},
      {"the middle button", "click 1 1 middle\n", "4", "4", "8", ""},
      {"moves alone do not end the wait", "move 3 3\nmove 4 4\nclick 7 7\n", "1", "52", "104", ""},
      {"a key ends it with no button, the key left unread", "key F1\n", "0", "", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values v = InHeadlessChild(c.script, [](std::ostream& out) {
      Enable();
      MouseInit();
      MouseGetStatus();
      Registers(out);
      if (m2 == 0) out << "key=" << qx::input::read_key() << "\n";
    });
    EXPECT_EQ(v["m2"], c.m2);
    if (!c.m3.empty()) {
      EXPECT_EQ(v["m1"], "3");
      EXPECT_EQ(v["m3"], c.m3);
      EXPECT_EQ(v["m4"], c.m4);
    }
    if (!c.key.empty()) {
      EXPECT_EQ(v["key"], c.key);
    }
  }
}

TEST(MouseGetStatusTest, APressAnswersOneWaitHoweverLongItIsHeld) {
  struct Case {
    const char* what;
    std::string script;
    bool reset;         // the driver is reset between the waits (as the executor does)
    std::string second; // the second wait's m2, then the key read if none
  };
  const Case cases[] = {
      {"held on: the next wait takes the key", "click 5 10 hold 50\nkey ENTER\n", false, "0 13"},
      {"let go and pressed again: the next wait takes it", "click 5 10 hold 50\nclick 6 10\n", false, "1"},
      {"a reset between does not make it new", "click 5 10 hold 50\nkey ENTER\n", true, "0 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool reset = c.reset;
    Values v = InHeadlessChild(c.script, [reset](std::ostream& out) {
      Enable();
      MouseInit();
      MouseGetStatus();
      out << "first=" << m2 << "\n";
      if (reset) MouseInit();
      MouseGetStatus();
      std::string second = std::to_string(m2);
      if (m2 == 0) second += " " + std::to_string(qx::input::read_key());
      out << "second=" << second << "\n";
    });
    EXPECT_EQ(v["first"], "1");
    EXPECT_EQ(v["second"], c.second);
  }
}

// A press that came in while no prompt waited (taken in by a status poll of
// the program's own, as a terminal's reports come in with whatever input a
// program reads) belongs to no prompt: the next wait passes it over, let go
// before it or during it, and takes the key that follows.
TEST(MouseGetStatusTest, APressMadeBeforeTheWaitAnswersNoPrompt) {
  struct Case {
    const char* what;
    std::string script;
    int polls; // status polls before the wait
  };
  const Case cases[] = {
      {"pressed and let go before the wait", "click 5 10\nmove 1 1\nkey ENTER\n", 2},
      {"pressed before the wait, let go during it", "click 5 10 hold 3\nkey ENTER\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int polls = c.polls;
    Values v = InHeadlessChild(c.script, [polls](std::ostream& out) {
      Enable();
      MouseInit();
      for (int i = 0; i < polls; ++i) {
        m1 = 3;
        m2 = 0;
        mouse(&m1, &m2, &m3, &m4);
        out << "poll" << i << "=" << m2 << "\n";
      }
      MouseGetStatus();
      out << "m2=" << m2 << "\n";
      if (m2 == 0) out << "key=" << qx::input::read_key() << "\n";
    });
    EXPECT_EQ(v["poll0"], "1") << "the press came in before the wait";
    EXPECT_EQ(v["m2"], "0");
    EXPECT_EQ(v["key"], "13");
  }
}

// The pair "a hand apart": the second button joins the first within a time
// of it, whatever the pace of the polls. The time is the test's own: each
// status poll with the left button held takes step_ms (the scripted press's
// hold counts the polls down), and the right button goes down gap_ms after
// the left, while it is still held.
namespace hand {
int step_ms = 0, gap_ms = 0;
const int kHold = 100000; // the left button's scripted hold, in polls
bool right_down = false;

long long clock() {
  qx::con::detail::Area* a = qx::con::detail::area();
  if (!a || !(a->mouse.buttons & 1)) return 0;
  // The poll that took the press in ran one off the hold.
  const long long since_press = static_cast<long long>(kHold - 1 - a->mouse.hold) * step_ms;
  if (!right_down && since_press >= gap_ms) {
    qx::con::detail::press_button(1, a->mouse.x, a->mouse.y);
    right_down = true;
  }
  return since_press;
}
} // namespace hand

TEST(MouseGetStatusTest, TheSecondButtonJoinsWithinATimeHoweverFastThePollsCome) {
  struct Case {
    const char* what;
    int step_ms, gap_ms;
    std::string m2; // 3: the pair; 1: the left alone
  };
  const Case cases[] = {
      {"polls a millisecond apart, right 100 ms after", 1, 100, "3"},
      {"polls 40 ms apart, right 100 ms after", 40, 100, "3"},
      {"polls a millisecond apart, right 300 ms after", 1, 300, "1"},
      {"polls 40 ms apart, right 300 ms after", 40, 300, "1"},
  };
  static_assert(qx::input::kPairWindowMs > 100 && qx::input::kPairWindowMs < 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int step = c.step_ms, gap = c.gap_ms;
    Values v = InHeadlessChild("click 5 10 hold " + std::to_string(hand::kHold) + "\n", [step, gap](std::ostream& out) {
      hand::step_ms = step;
      hand::gap_ms = gap;
      qx::input::set_mouse_clock(hand::clock);
      Enable();
      MouseInit();
      MouseGetStatus();
      Registers(out);
      out << "right=" << hand::right_down << "\n";
    });
    EXPECT_EQ(v["m2"], c.m2);
    EXPECT_EQ(v["m3"], "76");
    EXPECT_EQ(v["m4"], "72");
    // Pressed in time for the pair, or while the wait still ran.
    if (c.m2 == "3") {
      EXPECT_EQ(v["right"], "1");
    }
  }
}

TEST(MouseGetStatusTest, AKeyAlreadyWaitingReturnsWithoutAPoll) {
  Values v = InHeadlessChild("key ENTER\nclick 5 5\n", [](std::ostream& out) {
    Enable();
    MouseInit(); // leaves m1 at the driver's -1
    qx::input::key_waiting();
    m2 = 6;
    MouseGetStatus();
    Registers(out);
    out << "key=" << qx::input::read_key() << "\n";
  });
  EXPECT_EQ(v["m2"], "0");
  EXPECT_EQ(v["m1"], "-1") << "function 3 was never called";
  EXPECT_EQ(v["key"], "13");
}

TEST(MouseGetStatusTest, DisabledLeavesAHeldButtonUnseen) {
  Values v = InHeadlessChild("click 5 10\n", [](std::ostream& out) {
    Enable();
    MouseInit();
    mosyn[0] = 'N';
    MouseGetStatus();
    out << "off=" << m2 << "\n";
    mosyn[0] = 'Y';
    MouseGetStatus();
    out << "on=" << m2 << "\n";
  });
  EXPECT_EQ(v["off"], "0");
  EXPECT_EQ(v["on"], "1") << "the click was still there for the next enabled wait";
}

TEST(MouseGetStatusTest, NoDriverFallsThroughToTheKeyboard) {
  Values v = InHeadlessChild(
      "key ENTER\n",
      [](std::ostream& out) {
        Enable();
        MouseInit();
        out << "ax=" << m1 << "\n";
        MouseGetStatus();
        out << "m2=" << m2 << "\nkey=" << qx::input::read_key() << "\n";
      },
      {{"QX_MOUSE", "off"}});
  EXPECT_EQ(v["ax"], "0");
  EXPECT_EQ(v["m2"], "0");
  EXPECT_EQ(v["key"], "13");
}

} // namespace
