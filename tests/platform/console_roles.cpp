// The roles this test program plays when started again as a child: set up
// as a test environment, so they run inside main with everything constructed,
// and they end the process before any test runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/video/vga.h"
#include "shell/prompt.h"
#include "shell/shell.h"
#include "tests/platform/console_child.h"

extern char** environ;

namespace qx::test::console {

namespace {

std::string env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v ? v : def;
}

// One line of the report, written at once: the role may be ended any moment.
void report(const std::string& line) {
  std::string path = env("QX_TEST_OUT");
  if (path.empty() && !env("QX_SCREEN_DIR").empty()) path = env("QX_SCREEN_DIR") + "/report.txt";
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

// QX_TEST_FAKE_DRIVES="A=3;B=2": drives with that many diskettes, changed
// by the console's change key and script item through the session's store,
// with no DOS layer behind them.
std::map<int, int> fake_drives() {
  std::map<int, int> d;
  std::istringstream in(env("QX_TEST_FAKE_DRIVES"));
  for (std::string item; std::getline(in, item, ';');)
    if (item.size() >= 3 && item[1] == '=') d[item[0] - 'A' + 1] = std::atoi(item.c_str() + 2);
  return d;
}

bool fake_change(int drive, int slot, std::string& notice) {
  std::map<int, int> drives = fake_drives();
  if (drive == 0)
    for (auto [d, n] : drives)
      if (n > 1 && drive == 0) drive = d;
  if (drive == 0) return false;
  std::string letter(1, static_cast<char>('A' + drive - 1));
  if (!drives.count(drive)) {
    notice = "Drive " + letter + ": takes no diskette";
    return false;
  }
  int n = drives[drive];
  if (slot >= n) {
    notice = "no slot " + std::to_string(slot + 1);
    return false;
  }
  if (slot < 0) slot = (std::max(con::session_diskette(drive), 0) + 1) % n;
  con::set_session_diskette(drive, slot);
  notice = letter + ": " + std::to_string(slot + 1) + " of " + std::to_string(n);
  return true;
}

void report_slots() {
  if (env("QX_TEST_FAKE_DRIVES").empty()) return;
  report("slots A=" + std::to_string(con::session_diskette(1)) + " B=" + std::to_string(con::session_diskette(2)));
}

void read_keys() {
  int count = std::atoi(env("QX_TEST_COUNT", "-1").c_str());
  for (int i = 0; count < 0 || i < count; ++i) report(std::to_string(input::read_key()));
  report_slots();
}

void mouse_calls() {
  std::istringstream calls(env("QX_TEST_CALLS"));
  std::string call;
  while (calls >> call) {
    if (call == "w") {
      report("w " + std::to_string(input::key_waiting()));
    } else if (call == "k") {
      report("k " + std::to_string(input::read_key()));
    } else if (call == "f") {
      input::flush_input();
    } else if (call == "p" || call == "q") {
      // As the programs wait for a click or a key: only a press made during
      // the wait counts ("q" says when it has begun to wait).
      auto presses = [](int& x, int& y) {
        int pressed = 0;
        for (int b = 0; b < 3; ++b) {
          int ax = 5, bx = b, cx = 0, dx = 0;
          input::mouse_driver(ax, bx, cx, dx);
          if (bx > 0 && pressed == 0) {
            x = cx;
            y = dx;
          }
          if (bx > 0) pressed |= 1 << b;
        }
        return pressed;
      };
      if (input::key_waiting()) {
        report(call + " key");
        continue;
      }
      int x = 0, y = 0;
      presses(x, y);
      if (call == "q") report("q ready");
      for (;;) {
        int ax = 3, bx = 0, cx = 0, dx = 0;
        input::mouse_driver(ax, bx, cx, dx);
        if (int pressed = presses(x, y)) {
          report(call + " " + std::to_string(pressed | bx) + " " + std::to_string(x) + " " + std::to_string(y));
          break;
        }
        if (input::key_waiting()) {
          report(call + " key");
          break;
        }
      }
    } else {
      int ax = std::atoi(call.c_str()), bx = 0, cx = 0, dx = 0;
      if (std::size_t colon = call.find(':'); colon != std::string::npos) {
        std::size_t second = call.find(':', colon + 1);
        cx = std::atoi(call.substr(colon + 1).c_str());
        dx = second == std::string::npos ? 0 : std::atoi(call.substr(second + 1).c_str());
      }
      if (ax == 5) { // "5:B": the presses of button B
        bx = cx;
        cx = 0;
      }
      input::mouse_driver(ax, bx, cx, dx);
      report(call + " " + std::to_string(ax) + " " + std::to_string(bx) + " " + std::to_string(cx) + " " +
             std::to_string(dx));
    }
  }
}

// Starts the child role in this session and waits for it.
int run_child(const std::string& role) {
  ::setenv("QX_TEST_ROLE", role.c_str(), 1);
  std::vector<std::string> argv = role_argv();
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The session's screen goes with it, as the DOS layer hands it on (a
  // dup2 onto itself keeps it open across the start).
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (int screen = video::device_descriptor(); screen >= 0) posix_spawn_file_actions_adddup2(&fa, screen, screen);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A diskette prompt waiting for ENTER (QX_TEST_WAIT=any: any key); what it
// answered, then the slots.
void prompt() {
  shell::install_break_handler();
  // Ctrl-C just before the wait begins: the signal is in, no key to read.
  if (env("QX_TEST_BREAK_FIRST") == "1") raise(SIGINT);
  const bool any = env("QX_TEST_WAIT") == "any";
  shell::Answer a =
      shell::diskette_prompt("Insert new diskette for drive A:\n", any ? shell::WaitFor::AnyKey : shell::WaitFor::Enter);
  report(a == shell::Answer::Ready ? "ready" : a == shell::Answer::Broken ? "broken" : "ended");
  report_slots();
}

int play(const std::string& role) {
  if (!env("QX_TEST_FAKE_DRIVES").empty()) con::set_diskette_changer(fake_change);
  if (role == "plain-keys") { // no session
    read_keys();
    return 0;
  }
  if (role == "plain-prompt") {
    prompt();
    return 0;
  }
  if (!con::open()) {
    report("no console");
    return 2;
  }
  if (role == "keys") {
    read_keys();
  } else if (role == "prompt") {
    prompt();
  } else if (role == "waiting") {
    report("waiting " + std::to_string(input::key_waiting()));
  } else if (role == "parent") {
    report("child " + std::to_string(run_child(env("QX_TEST_CHILD_ROLE"))));
    read_keys();
  } else if (role == "mouse") {
    mouse_calls();
  } else if (role == "modes") {
    report("18 " + std::to_string(video::set_mode(video::kMode640x480x16)));
    report("3 " + std::to_string(video::set_mode(video::kModeColorText80)));
  } else if (role == "screen") {
    // Standard output in a session goes to the screen.
    con::write("HELLO FROM THE SCREEN\n");
    con::flush();
    read_keys();
  } else if (role == "ends-by") {
    // How many names its session's device has and what the kernel calls it,
    // then ends as QX_TEST_END says.
    struct stat st {};
    report(stat(video::device_path().c_str(), &st) == 0 ? "links " + std::to_string(st.st_nlink) : "no device");
    std::error_code ec;
    report("file " + std::filesystem::read_symlink(video::device_path(), ec).string());
    std::string how = env("QX_TEST_END");
    if (how == "abort") std::abort();
    if (how != "exit") raise(std::atoi(how.c_str()));
  } else if (role == "term-calls") {
    con::write("READY");
    con::flush();
    mouse_calls();
  } else if (role == "size") {
    report("18 " + std::to_string(video::set_mode(video::kMode640x480x16)));
    report("size " + con::size_needed());
  } else if (role == "progress") {
    // A run's figures on a text screen: one file of four done, then ended
    // by the key 'e' (or by a signal meanwhile).
    video::set_mode(video::kModeColorText80);
    con::write("C:\\DATA\\ONE.DAT\n");
    con::flush();
    con::progress_begin(4, 4 * 4096, 4096);
    con::progress_wrote(5000);
    con::progress_file_done(5000);
    con::progress_show(0);
    con::snapshot("during");
    con::write("READY");
    con::flush();
    for (;;) {
      int k = input::read_key();
      if (k == 'e' || k == 27) {
        con::progress_end();
        report("ended");
        con::snapshot("after");
      }
      if (k == 'q' || k == 27) return 0;
    }
  } else if (role == "term") {
    con::write(env("QX_TEST_TEXT")); // code page 437
    con::write("READY");
    con::flush();
    for (;;) {
      int k = input::read_key();
      report(std::to_string(k));
      if (k == 'q') return 0;
      if (k == 'e') return 1;
      if (k == 'a') std::abort();
      if (k == 'm') std::fputs("MESSAGE ON STDERR\n", stderr);
      if (k == 'r') {
        con::restore();
        report("restored");
        for (;;) pause();
      }
    }
  } else {
    report("unknown role " + role);
    return 2;
  }
  return 0;
}

class Roles : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv("QX_TEST_ROLE");
    if (role && *role) std::exit(play(role));
  }
};

[[maybe_unused]] ::testing::Environment* const kRoles = ::testing::AddGlobalTestEnvironment(new Roles);

} // namespace

std::vector<std::string> role_argv() {
  // Environments are set up only when some test is to run: name a quick one.
  return {"/proc/self/exe", "--gtest_filter=ConsoleColours.ControlCodesShowAsGlyphs"};
}

RoleRun run_role(const std::string& role, const std::string& script, std::map<std::string, std::string> extra,
                 HeadlessOptions options) {
  RoleRun r;
  for (auto& [k, v] : extra) options.env[k] = v;
  options.env["QX_TEST_ROLE"] = role;
  r.run = run_headless(role_argv(), script, options);
  // The report lies beside the screens, in the run's own directory.
  std::ifstream in(r.run.screens / "report.txt");
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

PtyChild::PtyChild(const std::string& role, std::map<std::string, std::string> extra, int cols, int rows) {
  namespace fs = std::filesystem;
  static int counter = 0;
  dir_ = fs::temp_directory_path() / ("qx-pty-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir_);
  report_ = dir_ / "report.txt";
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
  tcgetattr(slave_, &original_);
  static const std::set<std::string> drop = {"QX_VIDEO",      "QX_DOS_STATE",     "QX_CONSOLE", "QX_SCRIPT",
                                             "QX_SCREEN_DIR", "QX_HEADLESS_SIZE", "QX_MOUSE",   "COLORTERM",
                                             "TERM"};
  extra["QX_TEST_ROLE"] = role;
  extra["QX_TEST_OUT"] = report_.string();
  if (!extra.count("TERM")) extra["TERM"] = "xterm-256color";
  if (extra["TERM"] == kUnset) extra.erase("TERM");
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string name = s.substr(0, s.find('='));
    if (!drop.count(name) && !extra.count(name)) envs.push_back(s);
  }
  for (auto& [k, v] : extra) envs.push_back(k + "=" + v);
  std::vector<std::string> argv = role_argv();
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    close(slave_);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !ended_) {
    // Asked to end first, so that it removes its session's device file;
    // killed only when it does not within a second.
    kill(pid_, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!gone) usleep(10000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

termios PtyChild::now() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void PtyChild::send(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

void PtyChild::resize(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::vector<std::string> PtyChild::report() const {
  std::vector<std::string> v;
  std::ifstream in(report_);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

template <class F>
bool PtyChild::wait(F done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    pump();
  }
  return true;
}

void PtyChild::pump() {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, 20) > 0) {
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
  }
  if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
}

bool PtyChild::wait_output(const std::string& text, std::size_t from) {
  return wait([&] { return out_.find(text, from) != std::string::npos; });
}

bool PtyChild::wait_report(std::size_t lines) {
  return wait([&] { return report().size() >= lines; });
}

int PtyChild::wait_end() {
  wait([&] { return ended_; });
  return status_;
}

} // namespace qx::test::console
