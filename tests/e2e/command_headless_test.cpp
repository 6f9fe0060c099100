// The interpreter on the headless console, asked for by QX_CONSOLE alone: its
// lines come from the script as typed keys, through the line editor, and its
// output is the screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

using qx::test::HeadlessOptions;
using qx::test::TempMachine;

TEST(CommandHeadless, TheVariableAloneGivesTheScriptedConsole) {
  TempMachine m;
  m.file('C', "A.TXT", "hello");
  HeadlessOptions o;
  o.env["QX_DRIVES"] = m.drives_value();
  o.cwd = m.root('C');
  // A line typed, recalled with Up and run again, and EXIT.
  auto r = qx::test::run_headless({QX_QXCOMMAND},
                                  "text TYPE A.TXT\nkey ENTER\nsnap typed\nkey UP\nkey ENTER\nsnap again\n"
                                  "text EXIT\nkey ENTER\n",
                                  o);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.row("typed", 1), "C:\\>TYPE A.TXT") << r.screen("typed");
  EXPECT_EQ(r.row("typed", 2), "hello") << r.screen("typed");
  EXPECT_EQ(r.row("again", 3), "C:\\>TYPE A.TXT") << r.screen("again");
  EXPECT_EQ(r.row("again", 4), "hello") << r.screen("again");
}

} // namespace
