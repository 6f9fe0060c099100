// Several diskettes for one drive, end to end: the menu meets an empty slot at
// its "Mount Diskette In Drive" prompt, the change (the script's item, or
// Ctrl-F4 in a real terminal) puts the next diskette in, and the executor and
// the interpreter it starts copy onto that one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

void Install(const TempMachine& m) {
  install_interpreter(m);
  const fs::path exec = fs::path(QX_QXMENU).parent_path() / "qxexec";
  fs::copy_file(exec, m.host('C', "QXEXEC.EXE"));
  fs::permissions(m.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
  m.file('C', "DATA/ONE.DAT", "one\r\n");
}

std::vector<std::string> Notices(const HeadlessResult& r) {
  std::ifstream in(r.screens / "notices.txt");
  std::vector<std::string> v;
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

HeadlessOptions Options(const TempMachine& m) {
  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  return o;
}

// A Copy of C:\DATA to A:: the picker, the from-directory, its sub-directory
// and the to-drive; then, after the mount prompt, the to-directory,
// sub-directory, panel, confirmation and run.
const std::string kToDrive = "text 2\ntext d\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n";
const std::string kCopyOn = "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nsnap run\nkey ENTER\nkey ESC\n";
const char kMount[] = "Mount Diskette In Drive A:";
const char kToDir[] = "Enter To Directory, PGDN or ESC";

struct MountCase {
  const char* name;
  std::string at_mount; // what the script does at the mount prompt
  std::vector<std::string> notices;
  bool asks_again = false; // "snap again": the prompt once more
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class MountPromptTest : public ::testing::TestWithParam<MountCase> {};

// A: is an empty slot and then a directory diskette. The prompt stands until
// a diskette is in; the copy goes onto the one put in.
TEST_P(MountPromptTest, TheDisketteChangedToIsTheOneWrittenOn) {
  const MountCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "|disk2"}});
  const fs::path disk2 = m.root('C').parent_path() / "disk2";
  fs::create_directories(disk2);
  Install(m);
  HeadlessResult r =
      run_headless({QX_QXMENU}, kToDrive + "snap mount\n" + c.at_mount + "snap to_dir\n" + kCopyOn, Options(m));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.text("mount", 23, 29, static_cast<int>(std::strlen(kMount))), kMount) << r.screen("mount");
  if (c.asks_again) {
    EXPECT_EQ(r.text("again", 23, 29, static_cast<int>(std::strlen(kMount))), kMount) << r.screen("again");
  }
  EXPECT_NE(r.screen("to_dir").find(kToDir), std::string::npos) << r.screen("to_dir");
  EXPECT_NE(r.screen("run").find("1 file(s) copied"), std::string::npos) << r.screen("run");
  EXPECT_EQ(m.read('A', "ONE.DAT"), "one\r\n");
  EXPECT_EQ(Notices(r), c.notices);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MountPromptTest,
    ::testing::Values(MountCase{"ScriptItem", "change A\nkey ENTER\n", {"Drive A: disk2 is in (2 of 2)"}},
                      MountCase{"ChangeKey", "key CTRL-F4\nkey ENTER\n", {"Drive A: disk2 is in (2 of 2)"}},
                      // The empty slot again: the prompt asks again, until
                      // the diskette named by its number is in.
                      MountCase{"EmptyAgainThenByNumber",
                                "change a 1\nkey ENTER\nsnap again\nchange A: 2\nkey ENTER\n",
                                {"Drive A: no diskette in (1 of 2)", "Drive A: disk2 is in (2 of 2)"},
                                true}),
    [](const ::testing::TestParamInfo<MountCase>& i) { return std::string(i.param.name); });

// A change made while the executor asks for its confirmation: the
// interpreter it then starts, a program of the same session, writes on the
// diskette now in.
TEST(DisketteChange, SeenByEveryProgramOfTheSession) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "disk1|disk2"}});
  const fs::path base = m.root('C').parent_path();
  fs::create_directories(base / "disk1");
  fs::create_directories(base / "disk2");
  Install(m);
  // The to-directory, sub-directory and panel, and at the confirmation the change.
  const std::string script = kToDrive + "key ENTER\nkey ENTER\nkey ENTER\nsnap confirm\nchange A\nkey ENTER\n"
                             "snap run\nkey ENTER\nkey ESC\n";
  HeadlessResult r = run_headless({QX_QXMENU}, script, Options(m));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.screen("confirm").find("ESC To Terminate"), std::string::npos) << r.screen("confirm");
  EXPECT_NE(r.screen("run").find("1 file(s) copied"), std::string::npos) << r.screen("run");
  EXPECT_TRUE(fs::exists(base / "disk2" / "ONE.DAT"));
  EXPECT_FALSE(fs::exists(base / "disk1" / "ONE.DAT"));
  EXPECT_EQ(Notices(r), (std::vector<std::string>{"Drive A: disk2 is in (2 of 2)"}));
}

// With no drive given several diskettes the key does nothing, and is no key.
TEST(DisketteChange, KeyWithNothingToChange) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  Install(m);
  HeadlessResult r = run_headless({QX_QXMENU}, "key CTRL-F4\nsnap prompt\nkey ESC\n", Options(m));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.text("prompt", 12, 21, static_cast<int>(std::strlen(kPrompt))), kPrompt) << r.screen("prompt");
  EXPECT_TRUE(Notices(r).empty());
}

// A change the drive table cannot do is a fault of the script: it says why.
TEST(DisketteChange, ScriptChangeThatCannotBeDone) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "disk1|disk2"}});
  Install(m);
  struct C {
    const char* item;
    const char* message;
  } const table[] = {
      {"change C", "script line 2: Drive C: takes no diskette"},
      {"change B", "script line 2: Drive B: takes no diskette"},
      {"change A 3", "script line 2: Drive A: was given 2 diskette(s), not 3"},
  };
  for (const C& c : table) {
    HeadlessResult r = run_headless({QX_QXMENU}, std::string("key F1\n") + c.item + "\nkey ESC\n", Options(m));
    EXPECT_EQ(r.status, 3) << c.item;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(Notices(r).empty()) << c.item;
  }
}

// ---------------------------------------------------------------- in a real terminal

// Ctrl-F4 at the mount prompt in tmux: the notice over the bottom row, the
// row as it was a couple of seconds later, the dialogue on with the diskette
// now in, and the copy on it.
TEST(DisketteChangeInTmux, ChangeKeyAtTheMountPrompt) {
  if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "|disk2"}});
  const fs::path disk2 = m.root('C').parent_path() / "disk2";
  fs::create_directories(disk2);
  Install(m);
  TmuxSession t(m, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(std::string(QX_QXMENU) + "; echo QX\"\"STATUS=$?");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.type("2");
  ASSERT_TRUE(t.wait_for("C:\\DATA")) << t.pane_text();
  t.type("d");
  t.key("Enter");
  for (const char* field : {"Enter From Directory, PGDN or ESC", "Enter Sub Directory or ESC", "Enter To Drive Spec."}) {
    ASSERT_TRUE(t.wait_for(field)) << t.pane_text();
    t.key("Enter");
  }
  ASSERT_TRUE(t.wait_for(kMount)) << t.pane_text();
  const std::string bottom = t.at(30, 1, 80);

  t.key("C-F4");
  const std::string notice = "Drive A: disk2 is in (2 of 2)";
  ASSERT_TRUE(t.wait_for(notice)) << t.pane_text();
  EXPECT_EQ(t.at(30, 1, notice.size()), notice) << t.pane_text();
  // The key was no answer: the prompt still stands.
  EXPECT_EQ(t.at(23, 29, std::strlen(kMount)), kMount) << t.pane_text();
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    back = t.at(30, 1, 80) == bottom;
  }
  EXPECT_TRUE(back) << t.pane_text();
  EXPECT_EQ(t.at(23, 29, std::strlen(kMount)), kMount) << t.pane_text();

  t.key("Enter");
  for (const char* field : {kToDir, "Enter Sub Directory or ESC", "Any Key To Continue . . .",
                            "ESC To Terminate - Any Key To Contunue", "Press A Key . . ."}) {
    ASSERT_TRUE(t.wait_for(field)) << t.pane_text();
    t.key("Enter");
  }
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
  EXPECT_EQ(m.read('A', "ONE.DAT"), "one\r\n");
}

} // namespace
} // namespace qx::test::menu
