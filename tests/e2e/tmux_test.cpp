// The menu in a real terminal: a detached tmux session on a test machine.
// The pane is read with capture-pane; the terminal's state afterwards with
// stty and tmux's own flags for the pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/menu_support.h"

namespace qx::test::menu {
namespace {

// A line of the pane as code points, so columns count cells, not bytes.
std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string ascii_at(const std::vector<std::u32string>& rows, int row, int col, std::size_t n) {
  if (row < 1 || static_cast<std::size_t>(row) > rows.size()) return {};
  const std::u32string& r = rows[static_cast<std::size_t>(row - 1)];
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = static_cast<std::size_t>(col - 1) + i;
    char32_t c = at < r.size() ? r[at] : U' ';
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

class TmuxSession {
 public:
  TmuxSession(const TempMachine& m, int cols, int rows) : machine_(m) {
    tmux_ = find_in_path("tmux");
    const fs::path base = m.root('C').parent_path();
    socket_ = base / "tmux.sock";
    fs::path conf = base / "tmux.conf";
    std::ofstream(conf) << "set -g status off\nset -g escape-time 0\n";
    EnvChanges env = menu_env(m);
    env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
    env["TMUX"] = std::nullopt;
    env["HISTFILE"] = "/dev/null";
    env_ = env;
    Proc p = tmux({"-f", conf.string(), "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
                   "-c", m.root('C').string(), "-s", "qx", "bash --norc --noprofile -i"});
    started_ = p.status == 0;
    if (!started_) why_ = p.err;
  }
  ~TmuxSession() { tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }

  Proc tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv{tmux_, "-S", socket_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, env_, machine_.root('C'), 30);
  }
  void type(const std::string& text) const { tmux({"send-keys", "-t", "qx", "-l", text}); }
  void key(const std::string& name) const { tmux({"send-keys", "-t", "qx", name}); }
  std::vector<std::u32string> pane() const {
    Proc p = tmux({"capture-pane", "-p", "-t", "qx"});
    std::vector<std::u32string> rows;
    std::stringstream ss(p.out);
    std::string line;
    while (std::getline(ss, line)) rows.push_back(decode_utf8(line));
    return rows;
  }
  std::string pane_text() const { return tmux({"capture-pane", "-p", "-t", "qx"}).out; }
  std::string flag(const std::string& name) const {
    std::string out = tmux({"display", "-p", "-t", "qx", "#{" + name + "}"}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Waits (up to a generous bound, so a hang fails instead of blocking) until
  // the pane holds the text.
  bool wait_for(const std::string& text) const {
    for (int i = 0; i < 300; ++i) {
      if (pane_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  const TempMachine& machine_;
  std::string tmux_;
  fs::path socket_;
  EnvChanges env_;
  bool started_ = false;
  std::string why_;
};

class MenuInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    install_interpreter(machine_);
  }

  // The command line the shell runs: the terminal settings before and after,
  // and the menu's exit status.
  std::string command_line() const {
    const fs::path base = machine_.root('C').parent_path();
    return "stty -g >" + (base / "stty-before").string() + "; " + std::string(QX_QXMENU) +
           "; echo QX\"\"STATUS=$?; stty -g >" + (base / "stty-after").string();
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

  TempMachine machine_{{{'C', ""}, {'A', "1.44M"}}};
};

TEST_F(MenuInTmux, FormThenEscGivesTheShellBack) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line());
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("DOS Disk Command Manager")) << t.pane_text();
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();

  std::vector<std::u32string> rows = t.pane();
  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(ascii_at(rows, lb.row, lb.col, std::strlen(lb.text)), lb.text) << "row " << lb.row;
  EXPECT_EQ(ascii_at(rows, 15, 22, 4), "C:\\ ");
  EXPECT_EQ(ascii_at(rows, 12, 21, std::strlen(kPrompt)), kPrompt);

  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
  expect_terminal_back(t);
}

TEST_F(MenuInTmux, BothButtonsEndTheProgram) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line());
  t.key("Enter");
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
  const fs::path exec = fs::path(QX_QXMENU).parent_path() / "qxexec";
  fs::copy_file(exec, machine_.host('C', "QXEXEC.EXE"));
  fs::permissions(machine_.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line());
  t.key("Enter");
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

TEST_F(MenuInTmux, BothButtonsAHandApartCancelTheField) {
  TmuxSession t(machine_, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line());
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  t.type("4");
  ASSERT_TRUE(t.wait_for("Enter From Drive Spec")) << t.pane_text();
  // Left on the from-drive field, right 20 ms later: the pair, which leaves
  // the field, not a left click that accepts it.
  t.type("\x1b[<0;30;5M");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.type("\x1b[<2;30;5M");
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

TEST_F(MenuInTmux, NarrowTerminalIsRefusedUntouched) {
  TmuxSession t(machine_, 79, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(command_line());
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
  std::string pane = t.pane_text();
  EXPECT_NE(pane.find(kNoColour), std::string::npos) << pane;
  EXPECT_NE(pane.find("QXSTATUS=1"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("DOS Disk Command Manager"), std::string::npos) << pane;
  // Nothing was cleared: the command line is still on the screen.
  EXPECT_NE(pane.find("stty -g"), std::string::npos) << pane;
  expect_terminal_back(t);
}

} // namespace
} // namespace qx::test::menu
