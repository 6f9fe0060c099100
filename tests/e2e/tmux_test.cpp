// The menu in a real terminal: a detached tmux session on a test machine.
// The pane is read with capture-pane; the terminal's state afterwards with
// stty and tmux's own flags for the pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/mouse.h"
#include "tests/e2e/menu_support.h"
#include "tests/platform/fat_support.h"
#include "tests/shell/backup_reader.h"

namespace qx::test::menu {
namespace {

// The menu on a machine of the given drives.
class MenuInTmuxOn : public ::testing::Test {
 protected:
  explicit MenuInTmuxOn(std::vector<DriveSpec> drives) : machine_(std::move(drives)) {}
  void SetUp() override {
    if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    install_interpreter(machine_);
  }

  // The command line the shell runs: the terminal settings before and after,
  // and the menu's exit status.
  // env: assignments the menu is started with ("TERM=vt100 LC_ALL=C").
  std::string command_line(const std::string& env = "") const {
    const fs::path base = machine_.root('C').parent_path();
    return "stty -g >" + (base / "stty-before").string() + "; " + (env.empty() ? "" : env + " ") + std::string(QX_QXMENU) +
           "; echo QX\"\"STATUS=$?; stty -g >" + (base / "stty-after").string();
  }
  // The menu started at the shell's prompt in the session.
  void start_menu(const TmuxSession& t) const {
    t.type(command_line());
    t.key("Enter");
  }
  std::string stty(const char* which) const {
    std::ifstream in(machine_.root('C').parent_path() / which);
    std::string s;
    std::getline(in, s);
    return s;
  }
  // The terminal as the shell had it: same settings, main screen, cursor
  // shown, no mouse reporting.
  void expect_terminal_back(const TmuxSession& t) const {
    for (int i = 0; i < 100 && stty("stty-after").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The shell's prompt follows the status line.
    std::string pane = t.pane_text();
    std::size_t at = pane.find("QXSTATUS=");
    ASSERT_NE(at, std::string::npos) << pane;
    std::size_t eol = pane.find('\n', at);
    ASSERT_NE(eol, std::string::npos) << pane;
    EXPECT_NE(pane.find_first_not_of(" \n", eol), std::string::npos) << pane;
    EXPECT_FALSE(stty("stty-before").empty());
    EXPECT_EQ(stty("stty-before"), stty("stty-after"));
    EXPECT_EQ(t.flag("alternate_on"), "0");
    EXPECT_EQ(t.flag("cursor_flag"), "1");
    for (const char* f : {"mouse_any_flag", "mouse_button_flag", "mouse_all_flag", "mouse_sgr_flag"})
      EXPECT_EQ(t.flag(f), "0") << f;
  }

  // From the prompt: the function code, then the fields as the dialogue asks;
  // each text waited for, then its key (one character typed, else by name).
  void walk(const TmuxSession& t, const std::vector<std::pair<std::string, std::string>>& steps) const {
    for (const auto& [wait, keys] : steps) {
      ASSERT_TRUE(t.wait_for(wait)) << wait << "\n" << t.pane_text();
      if (keys.size() == 1) t.type(keys);
      else t.key(keys);
    }
  }

  // The executor where the menu starts it from: C:\QXEXEC.EXE.
  void install_executor() const {
    const fs::path exec = fs::path(QX_QXMENU).parent_path() / "qxexec";
    fs::copy_file(exec, machine_.host('C', "QXEXEC.EXE"));
    fs::permissions(machine_.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
  }

  TempMachine machine_;
};

class MenuInTmux : public MenuInTmuxOn {
 protected:
  MenuInTmux() : MenuInTmuxOn({{'C', ""}, {'A', "1.44M"}}) {}
};

TEST_F(MenuInTmux, FormThenEscGivesTheShellBack) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for("DOS Disk Command Manager")) << t.pane_text();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();

  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(t.at(lb.row, lb.col, std::strlen(lb.text)), lb.text) << "row " << lb.row;
  EXPECT_EQ(t.at(15, 22, 4), "C:\\ ");
  EXPECT_EQ(t.at(12, 21, std::strlen(kPrompt)), kPrompt);

  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
}

TEST_F(MenuInTmux, BothButtonsEndTheProgram) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  // SGR reports: left pressed, then right pressed while left is held.
  t.type("\x1b[<0;30;20M\x1b[<2;30;20M");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
}

// A click as a hand makes it: the press, the button held, the release. Each
// press answers the prompt it was made in, and the next prompt waits.
class HeldClickInTmux : public MenuInTmux, public ::testing::WithParamInterface<int> {
 protected:
  void click(const TmuxSession& t, int row, int col) const {
    const std::string at = std::to_string(col) + ";" + std::to_string(row);
    t.type("\x1b[<0;" + at + "M");
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    t.type("\x1b[<0;" + at + "m");
  }
  // The prompt comes and is still there a while after the release.
  static void expect_standing(const TmuxSession& t, const std::string& prompt) {
    ASSERT_TRUE(t.wait_for(prompt)) << t.pane_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(t.pane_text().find(prompt), std::string::npos) << t.pane_text();
  }
};

TEST_P(HeldClickInTmux, EachClickAnswersOnePrompt) {
  machine_.file('C', "DATA/ONE.DAT", "one\r\n");
  install_executor();
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();

  // "4 = DiskCopy": its from-drive field waits; the executor is not started.
  click(t, 8, 66);
  expect_standing(t, "Enter From Drive Spec., Such As C:, PGDN or ESC");
  EXPECT_EQ(t.pane_text().find("Contunue"), std::string::npos) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();

  // "2 = Copy": the picker waits; C:\DATA in it: the from-directory waits.
  click(t, 6, 65);
  expect_standing(t, "Use Up/Down/Right/Left Arrows");
  EXPECT_NE(t.pane_text().find("C:\\DATA"), std::string::npos) << t.pane_text();
  click(t, 18, 5);
  expect_standing(t, "Enter From Directory, PGDN or ESC");
  EXPECT_EQ(t.pane_text().find("Enter Sub Directory"), std::string::npos) << t.pane_text();

  // ESC to the from-drive, ESC to the prompt.
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("Enter From Drive Spec")) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
  EXPECT_FALSE(fs::exists(machine_.host('A', "ONE.DAT")));
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldClickInTmux, ::testing::Values(30, 150, 400),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "ms"; });

// Keys typed before the executor's confirmation shows do not answer it: an
// Enter doubled on the dialogue's last question (both in one write, before
// the executor is even started) must not confirm a copy never seen. The
// confirmation waits; a key typed once it shows answers it, Enter copying,
// ESC not.
class TypedAheadInTmux : public MenuInTmux, public ::testing::WithParamInterface<const char*> {};

TEST_P(TypedAheadInTmux, TheConfirmationTakesOnlyAKeyTypedAfterItShows) {
  const bool confirm = std::string(GetParam()) == "Enter";
  machine_.file('C', "DATA/ONE.DAT", "one\r\n");
  install_executor();
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  // Copy: C:\DATA from the picker, the fields as they come, to A:.
  walk(t, {{kPrompt, "2"}, {"Use Up/Down/Right/Left Arrows", "Down"}, {"Use Up/Down/Right/Left Arrows", "Enter"},
           {"Enter From Directory", "Enter"}, {"Enter Sub Directory", "Enter"}, {"Enter To Drive Spec", "Enter"},
           {"Enter To Directory", "Enter"}, {"Enter Sub Directory", "Enter"}});
  ASSERT_TRUE(t.wait_for("Any Key To Continue")) << t.pane_text();
  // The executor is not started yet: the second Enter is typed ahead of it.
  ASSERT_EQ(t.pane_text().find("Contunue"), std::string::npos) << t.pane_text();
  t.type("\r\r");
  ASSERT_TRUE(t.wait_for("Contunue")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("COPY C:\\DATA\\*.* A:"), std::string::npos) << t.pane_text();
  // Still asking a while later, nothing copied.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(t.pane_text().find("Contunue"), std::string::npos) << t.pane_text();
  EXPECT_EQ(t.pane_text().find("file(s) copied"), std::string::npos) << t.pane_text();
  EXPECT_FALSE(fs::exists(machine_.host('A', "ONE.DAT")));

  t.key(GetParam());
  if (confirm) {
    ASSERT_TRUE(t.wait_for("1 file(s) copied")) << t.pane_text();
    ASSERT_TRUE(t.wait_for("Press A Key")) << t.pane_text();
    t.key("Enter");
  }
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  EXPECT_EQ(fs::exists(machine_.host('A', "ONE.DAT")), confirm);
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
}

INSTANTIATE_TEST_SUITE_P(Answers, TypedAheadInTmux, ::testing::Values("Enter", "Escape"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_F(MenuInTmux, BothButtonsAHandApartCancelTheField) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.type("4");
  ASSERT_TRUE(t.wait_for("Enter From Drive Spec")) << t.pane_text();
  // Left on the from-drive field, right 30 ms later: the pair, which leaves
  // the field, not a left click that accepts it. The two presses go out by
  // two tmux commands; on a machine loaded enough to part them by more than
  // half the pair's window, the case cannot be made (the timed window itself
  // is tested by the clock in the mouse tests).
  const auto sent = std::chrono::steady_clock::now();
  t.type("\x1b[<0;30;5M");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  t.type("\x1b[<2;30;5M");
  const auto apart =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  if (apart > qx::input::kPairWindowMs / 2)
    GTEST_SKIP() << "the two presses went out " << apart << " ms apart, more than half the pair's window of "
                 << qx::input::kPairWindowMs << " ms: the machine is too loaded to make them a pair";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t.type("\x1b[<0;30;5m\x1b[<2;30;5m");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(t.pane_text().find("Enter From Drive Spec"), std::string::npos) << t.pane_text();
  EXPECT_EQ(t.pane_text().find("Enter To Drive Spec"), std::string::npos) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  expect_terminal_back(t);
}

// The form on terminals of other kinds, as terminfo describes them, in
// locales with and without UTF-8, and with NO_COLOR.
struct AnyTerminal {
  const char* env;
  bool utf8;
  bool colours;
};

class FormInTmux : public MenuInTmux, public ::testing::WithParamInterface<AnyTerminal> {};

TEST_P(FormInTmux, DrawnAndGivenBack) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line(GetParam().env));
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(t.at(lb.row, lb.col, std::strlen(lb.text)), lb.text) << "row " << lb.row;
  // The frames: in UTF-8, or in the line-drawing set (which tmux keeps as
  // the set's letters, shifted out); never a UTF-8 byte without UTF-8.
  std::string pane = t.pane_text();
  std::string shown = t.tmux({"capture-pane", "-e", "-p", "-t", "qx"}).out;
  if (GetParam().utf8) {
    for (const char* line : {"┌", "─", "┐", "│"}) EXPECT_NE(pane.find(line), std::string::npos) << line << "\n" << pane;
  } else {
    EXPECT_NE(shown.find("\x0elqqqq"), std::string::npos) << ::testing::PrintToString(shown.substr(0, 400));
    EXPECT_NE(shown.find("\x0ex"), std::string::npos);
    EXPECT_FALSE(std::any_of(pane.begin(), pane.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
        << pane;
  }
  bool coloured = shown.find("\x1b[38;") != std::string::npos || shown.find("\x1b[48;") != std::string::npos ||
                  shown.find(";38;") != std::string::npos || shown.find(";48;") != std::string::npos;
  // (39 and 49 are the default colours: no colour.)
  for (int n : {30, 40, 90, 100})
    for (int k = n; k < n + 8 && !coloured; ++k)
      coloured = shown.find("\x1b[" + std::to_string(k) + "m") != std::string::npos ||
                 shown.find("\x1b[" + std::to_string(k) + ";") != std::string::npos;
  EXPECT_EQ(coloured, GetParam().colours) << ::testing::PrintToString(shown.substr(0, 400));
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
}

std::string test_name(const char* env) {
  std::string n;
  for (const char* p = env; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Terminals, FormInTmux,
                         ::testing::Values(AnyTerminal{"TERM=xterm-256color LC_ALL=C.UTF-8", true, true},
                                           AnyTerminal{"TERM=xterm-direct LC_ALL=C.UTF-8", true, true},
                                           AnyTerminal{"TERM=screen LC_ALL=C", false, true},
                                           AnyTerminal{"TERM=xterm-256color LANG=C LC_ALL=", false, true},
                                           AnyTerminal{"TERM=linux LC_ALL=C", false, true},
                                           AnyTerminal{"TERM=vt100 LC_ALL=C", false, false},
                                           AnyTerminal{"TERM=xterm-256color LC_ALL=C.UTF-8 NO_COLOR=1", true, false},
                                           AnyTerminal{"TERM=no-such-terminal LC_ALL=C.UTF-8", true, true}),
                         [](const ::testing::TestParamInfo<AnyTerminal>& i) { return test_name(i.param.env); });

// A terminal that cannot show the form is refused before anything is
// written to it: the shell's screen as it was, the reason, status 1.
struct Refusal {
  const char* env;
  const char* said;
};

class RefusedInTmux : public MenuInTmux, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedInTmux, WithTheReasonAndNothingWritten) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line(GetParam().env));
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  std::string pane = t.pane_text();
  EXPECT_NE(pane.find(GetParam().said), std::string::npos) << pane;
  EXPECT_EQ(pane.find(kNoColour), std::string::npos) << pane; // the reason alone
  EXPECT_NE(pane.find("QXSTATUS=1"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("DOS Disk Command Manager"), std::string::npos) << pane;
  EXPECT_NE(pane.find("stty -g"), std::string::npos) << pane;
  expect_terminal_back(t);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RefusedInTmux,
    ::testing::Values(Refusal{"TERM=dumb", "qxmenu: the terminal (TERM=dumb) cannot place the cursor"},
                      Refusal{"TERM=tty33", "qxmenu: the terminal (TERM=tty33) cannot place the cursor"},
                      Refusal{"env -u TERM", "qxmenu: TERM is not set"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return test_name(i.param.env); });

TEST_F(MenuInTmux, NarrowTerminalIsRefusedUntouched) {
  TmuxSession t(machine_, 79, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  std::string pane = t.pane_text();
  // The reason alone: what is needed, and what there is.
  EXPECT_EQ(pane.find(kNoColour), std::string::npos) << pane;
  EXPECT_NE(pane.find("qxmenu: the terminal is 79x30; 80x30 is needed"), std::string::npos) << pane;
  EXPECT_NE(pane.find("QXSTATUS=1"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("DOS Disk Command Manager"), std::string::npos) << pane;
  // Nothing was cleared: the command line is still on the screen.
  EXPECT_NE(pane.find("stty -g"), std::string::npos) << pane;
  expect_terminal_back(t);
}

// A: holds a 720K image in a drive that takes 1.44M: the panel names the
// medium's own kind, and the files land on the image as other tools read it.
class ImageMenuInTmux : public MenuInTmuxOn {
 protected:
  ImageMenuInTmux() : MenuInTmuxOn({{'C', ""}, {'A', "1.44M", true, "a.img"}}) {}
};

TEST_F(ImageMenuInTmux, CopyOntoAnImageFromTheMenu) {
  if (find_in_path("mdir").empty() || find_in_path("fsck.fat").empty()) GTEST_SKIP() << "no mtools or dosfstools";
  const fs::path img = machine_.base() / "a.img";
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k720), qx::dos::fat::Error::ok);
  machine_.file('C', "DATA/ONE.DAT", std::string(1500, '1'));
  machine_.file('C', "DATA/TWO.DAT", std::string(20, '2'));
  install_executor();
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.type("2");
  ASSERT_TRUE(t.wait_for("Use Up/Down/Right/Left Arrows")) << t.pane_text();
  t.key("Down");
  t.key("Enter"); // C:\DATA from the picker
  for (const char* prompt : {"Enter From Directory", "Enter Sub Directory", "Enter To Drive Spec", "Enter To Directory",
                             "Enter Sub Directory"}) {
    ASSERT_TRUE(t.wait_for(prompt)) << t.pane_text();
    t.key("Enter");
  }
  ASSERT_TRUE(t.wait_for("Any Key To Continue")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("720KB 3 1/2 Diskette"), std::string::npos) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Total Bytes On Disk : 730112"), std::string::npos) << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("Contunue")) << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("2 file(s) copied")) << t.pane_text();
  ASSERT_TRUE(t.wait_for("Press A Key")) << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  expect_terminal_back(t);
  auto fsck = qx::test::fat::sh("fsck.fat -n " + qx::test::fat::q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  auto dir = qx::test::fat::sh("mdir -i " + qx::test::fat::q(img) + " ::/");
  EXPECT_NE(dir.out.find("ONE      DAT      1500"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("TWO      DAT        20"), std::string::npos) << dir.out;
}

// The three diskette operations from the menu on a set of 360K images in one
// drive: a Backup of C:\DATA with its sub-directories across two diskettes,
// the change key putting the next one in; a Restore of that set into a new
// C:\RESTORED; a DiskCopy of the first diskette onto the third, one drive.
class DisketteSetInTmux : public MenuInTmuxOn {
 protected:
  DisketteSetInTmux() : MenuInTmuxOn({{'C', ""}, {'A', "360K", true, "a1.img|a2.img|a3.img"}}) {}

  std::string bytes(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(DisketteSetInTmux, BackupRestoreAndDiskCopyFromTheMenu) {
  if (find_in_path("mdir").empty() || find_in_path("fsck.fat").empty()) GTEST_SKIP() << "no mtools or dosfstools";
  for (const char* img : {"a1.img", "a2.img", "a3.img"})
    ASSERT_EQ(qx::dos::fat::format(machine_.base() / img, qx::dos::fat::DisketteFormat::k360), qx::dos::fat::Error::ok);
  // More than one 360K diskette holds: one file must span two.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"DATA/BIG.DAT", 250000}, {"DATA/NOTE.TXT", 700}, {"DATA/EMPTY.TXT", 0},
      {"DATA/SUB/MID.DAT", 150000}, {"DATA/SUB/DEEP/LAST.DAT", 40000}, {"DATA/ONLY/INNER/X.TXT", 5}};
  for (const auto& [rel, size] : files) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + rel.size()) % 251);
    machine_.file('C', rel, content);
  }
  const fs::path dos = machine_.host('C', "DOS");
  for (const char* name : {"BACKUP.COM", "RESTORE.COM", "DISKCOPY.COM"})
    fs::create_symlink("COMMAND.COM", dos / name);
  install_executor();

  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);

  // Backup: C:\DATA from the picker, sub-directories, to A:.
  walk(t, {{kPrompt, "0"}, {"Use Up/Down/Right/Left Arrows", "Down"}, {"Use Up/Down/Right/Left Arrows", "Enter"},
           {"Enter From Directory", "Enter"}, {"Enter Sub Directory", "Enter"}, {"Include Sub Directories", "y"},
           {"Enter To Drive Spec", "Enter"}, {"Any Key To Continue", "Enter"}});
  ASSERT_TRUE(t.wait_for("BACKUP C:\\DATA\\*.* A: /S")) << t.pane_text();
  t.key("Enter");
  walk(t, {{"Insert backup diskette 01 in drive A:", "Enter"}, {"Insert backup diskette 02 in drive A:", "C-F4"},
           {"a2.img is in", "Enter"}, {"Press A Key", "Enter"}, {kPrompt, "1"}});
  // Restore: from A:, sub-directories, to C:\RESTORED, made by the dialogue.
  walk(t, {{"Use Up/Down/Right/Left Arrows", "Escape"}, {"Enter From Drive Spec", "Enter"},
           {"Include Sub Directories", "y"}, {"Enter To Drive Spec", "Enter"}});
  ASSERT_TRUE(t.wait_for("Enter To Directory")) << t.pane_text();
  t.type("RESTORED");
  walk(t, {{"RESTORED", "Enter"}, {"Directory Not Found - Create", "y"}, {"Enter Sub Directory", "Enter"}});
  ASSERT_TRUE(t.wait_for("RESTORE A: C:\\RESTORED\\*.* /S")) << t.pane_text();
  t.key("Enter");
  // Diskette 2 is in: the change key goes round to 1, then on to 2.
  walk(t, {{"Insert backup diskette 01 in drive A:", "C-F4"}, {"a3.img is in", "C-F4"}, {"a1.img is in", "Enter"},
           {"Insert backup diskette 02 in drive A:", "C-F4"}, {"a2.img is in", "Enter"}, {"Press A Key", "Enter"}});
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  for (const auto& [rel, size] : files) {
    const std::string restored = "RESTORED" + rel.substr(4);
    EXPECT_EQ(machine_.read('C', restored), machine_.read('C', rel)) << restored;
    // The time as DOS keeps it, to the two seconds of its stamp.
    auto was = fs::last_write_time(machine_.host('C', rel)), now = fs::last_write_time(machine_.host('C', restored));
    EXPECT_LE(std::chrono::abs(now - was), std::chrono::seconds(2)) << restored;
  }

  // DiskCopy A: A:: diskette 2 is in; source 1, target 3.
  walk(t, {{kPrompt, "4"}, {"Enter From Drive Spec", "Enter"}, {"Enter To Drive Spec", "Enter"}});
  ASSERT_TRUE(t.wait_for("DISKCOPY A: A:")) << t.pane_text();
  t.key("Enter");
  walk(t, {{"Insert SOURCE diskette in drive A:", "C-F4"}, {"a3.img is in", "C-F4"}, {"a1.img is in", "Enter"},
           {"Insert TARGET diskette in drive A:", "C-F4"}, {"a2.img is in", "C-F4"}, {"a3.img is in", "Enter"},
           {"Copy another diskette (Y/N)?", "N"}, {"Copy another diskette (Y/N)?N", "Enter"},
           {"Press A Key", "Enter"}, {kPrompt, "Escape"}});
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  expect_terminal_back(t);

  std::string one = bytes(machine_.base() / "a1.img"), three = bytes(machine_.base() / "a3.img");
  ASSERT_EQ(one.size(), three.size());
  EXPECT_NE(one.substr(0x27, 4), three.substr(0x27, 4)); // a serial of its own
  three.replace(0x27, 4, one.substr(0x27, 4));
  EXPECT_TRUE(one == three);
  for (const char* img : {"a1.img", "a2.img", "a3.img"}) {
    auto fsck = qx::test::fat::sh("fsck.fat -n " + qx::test::fat::q(machine_.base() / img));
    EXPECT_EQ(fsck.status, 0) << img << "\n" << fsck.out;
  }
  auto dir = qx::test::fat::sh("mdir -i " + qx::test::fat::q(machine_.base() / "a2.img") + " ::/");
  EXPECT_NE(dir.out.find("CONTROL  002"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("BACKUP   002"), std::string::npos) << dir.out;
}

// A box of new diskettes: A: is given three 1.44M images of which none is
// made yet. A Backup from the menu asks for no diskette in the drive field
// (one is in, not formatted), the panel counts the diskettes as their format
// will leave them, and BACKUP formats each as it comes, the change key
// putting the next one in.
class NewDisketteSetInTmux : public MenuInTmuxOn {
 protected:
  NewDisketteSetInTmux() : MenuInTmuxOn({{'C', ""}, {'A', "1.44M", true, "n1.img|n2.img|n3.img"}}) {}
};

TEST_F(NewDisketteSetInTmux, BackupFromTheMenuFormatsEachDiskette) {
  if (find_in_path("mdir").empty() || find_in_path("fsck.fat").empty()) GTEST_SKIP() << "no mtools or dosfstools";
  // Three diskettes' worth: 3,200,000 bytes and a little.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"DATA/BIG.DAT", 1200000}, {"DATA/NOTE.TXT", 700}, {"DATA/SUB/MID.DAT", 1100000}, {"DATA/SUB/DEEP/LAST.DAT", 900000}};
  std::map<std::string, std::string> stored;
  for (const auto& [rel, size] : files) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + rel.size()) % 251);
    machine_.file('C', rel, content);
    std::string dos = "\\" + rel;
    for (char& c : dos)
      if (c == '/') c = '\\';
    stored[dos] = content;
  }
  fs::create_symlink("COMMAND.COM", machine_.host('C', "DOS") / "BACKUP.COM");
  install_executor();

  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  walk(t, {{kPrompt, "0"}, {"Use Up/Down/Right/Left Arrows", "Down"}, {"Use Up/Down/Right/Left Arrows", "Enter"},
           {"Enter From Directory", "Enter"}, {"Enter Sub Directory", "Enter"}, {"Include Sub Directories", "y"},
           {"Enter To Drive Spec", "Enter"}});
  // The panel, straight after the drive field: no "Mount Diskette" between.
  ASSERT_TRUE(t.wait_for("Any Key To Continue . . .")) << t.pane_text();
  EXPECT_EQ(t.pane_text().find("Mount Diskette"), std::string::npos) << t.pane_text();
  EXPECT_EQ(t.at(18, 26, 21), "1.44MB 3 1/2 Diskette") << t.pane_text();
  EXPECT_EQ(t.at(23, 26, 29), "Total Bytes On Disk : 1457664") << t.pane_text();
  EXPECT_EQ(t.at(24, 26, 29), "Available Bytes :     1457664") << t.pane_text();
  EXPECT_EQ(t.at(26, 26, 26), "Diskettes Required Is :  3") << t.pane_text();
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("BACKUP C:\\DATA\\*.* A: /S")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Not Formatted Yet: BACKUP Formats Each"), std::string::npos) << t.pane_text();
  EXPECT_FALSE(fs::exists(machine_.base() / "n1.img"));
  t.key("Enter");
  walk(t, {{"Insert backup diskette 01 in drive A:", "Enter"}, {"Insert backup diskette 02 in drive A:", "C-F4"},
           {"n2.img is in", "Enter"}, {"Insert backup diskette 03 in drive A:", "C-F4"}, {"n3.img is in", "Enter"}});
  ASSERT_TRUE(t.wait_for("Press A Key")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Formatting 1.44M...Format complete."), std::string::npos) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Diskette Number: 03"), std::string::npos) << t.pane_text();
  t.key("Enter");
  walk(t, {{kPrompt, "Escape"}});
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
  expect_terminal_back(t);

  std::vector<fs::path> images;
  for (int n = 1; n <= 3; ++n) {
    const fs::path img = machine_.base() / ("n" + std::to_string(n) + ".img");
    images.push_back(img);
    ASSERT_TRUE(fs::exists(img)) << img;
    EXPECT_EQ(fs::file_size(img), 1474560u);
    auto fsck = qx::test::fat::sh("fsck.fat -n " + qx::test::fat::q(img));
    EXPECT_EQ(fsck.status, 0) << img << "\n" << fsck.out;
    auto dir = qx::test::fat::sh("mdir -i " + qx::test::fat::q(img) + " ::/");
    const std::string nnn = "00" + std::to_string(n);
    EXPECT_NE(dir.out.find("Volume in drive : is BACKUP  " + nnn), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("CONTROL  " + nnn), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("BACKUP   " + nnn), std::string::npos) << dir.out;
  }
  qx::test::backup::Set set = qx::test::backup::read_images(images, machine_.base());
  EXPECT_EQ(set.error, "");
  ASSERT_EQ(set.diskettes.size(), 3u);
  EXPECT_TRUE(set.diskettes[2].last);
  EXPECT_EQ(set.files.size(), stored.size());
  for (const auto& [path, bytes] : stored) {
    ASSERT_TRUE(set.files.count(path)) << path;
    EXPECT_TRUE(set.files[path].whole) << path;
    EXPECT_TRUE(set.files[path].bytes == bytes) << path;
  }
}

} // namespace
// The wheel pages the picker's list as PgDn and PgUp do; a notch at the
// function-code prompt is nothing.
TEST_F(MenuInTmux, TheWheelPagesThePicker) {
  for (int i = 0; i < 30; ++i) machine_.dir('C', "D" + std::to_string(100 + i));
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  start_menu(t);
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.type("\x1b[<65;40;20M"); // a notch down, where no list is
  t.type("3");
  ASSERT_TRUE(t.wait_for("Use Up/Down/Right/Left Arrows")) << t.pane_text();
  ASSERT_TRUE(t.wait_for("C:\\D100")) << t.pane_text();
  t.type("\x1b[<65;40;20M"); // the wheel turned down a notch over the list
  ASSERT_TRUE(t.wait_for("C:\\D115")) << t.pane_text();
  EXPECT_EQ(t.pane_text().find("C:\\D100 "), std::string::npos) << t.pane_text();
  t.type("\x1b[<64;40;20M"); // and up again
  ASSERT_TRUE(t.wait_for("C:\\D100")) << t.pane_text();
  // Out again, a field at a time, to the function-code prompt and away.
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("Enter From Drive")) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  expect_terminal_back(t);
}

} // namespace qx::test::menu
