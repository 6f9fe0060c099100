// A session killed mid-way leaves nothing behind: the menu ended by SIGKILL
// at its prompt, while the executor asks, while a command of the executor
// waits, and its terminal closed; in the headless console and in tmux.
// Every program of the session maps the one device; once they are gone,
// no file of it is left in the runtime directory or in /dev/shm.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/device.h"
#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

const char kConfirm[] = "ESC To Terminate - Any Key To Contunue";
const char kSource[] = "Insert SOURCE diskette in drive A:";

// The interpreter and DISKCOPY in C:\DOS, the executor in C:\.
void Install(const TempMachine& m) {
  install_interpreter(m);
  fs::create_hard_link(m.host('C', "DOS/COMMAND.COM"), m.host('C', "DOS/DISKCOPY.COM"));
  fs::copy_file(fs::path(QX_QXMENU).parent_path() / "qxexec", m.host('C', "QXEXEC.EXE"));
  fs::permissions(m.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
}

// A file as /proc/PID/maps shows it: device, inode and the path the kernel
// gives (a memory file's is no path: "/memfd:NAME (deleted)").
struct MappedFile {
  std::string dev, inode, path;
  bool operator==(const MappedFile&) const = default;
};

std::ostream& operator<<(std::ostream& os, const MappedFile& f) { return os << f.dev << " " << f.inode << " " << f.path; }

// The session's device as the process maps it: the shared writable mapping
// of the device's size. None when the process is gone or maps none.
std::optional<MappedFile> device_of(pid_t pid) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t want = (sizeof(qx::video::detail::Device) + page - 1) / page * page;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms, offset;
    MappedFile f;
    if (!(in >> range >> perms >> offset >> f.dev >> f.inode) || perms != "rw-s") continue;
    std::getline(in >> std::ws, f.path);
    unsigned long long from = 0, to = 0;
    if (std::sscanf(range.c_str(), "%llx-%llx", &from, &to) != 2 || to - from != want) continue;
    return f;
  }
  return std::nullopt;
}

// The programs of these sessions are ended by signals and hang-ups: what
// they held is not a leak, and the sanitizer's leak check at their exit (it
// stops the program from a tracer of its own) was once seen not to finish on
// a machine loaded to 24, holding the device past the wait below.
constexpr const char* kNoLeakCheck = "detect_leaks=0";

// The program and everything it started and that still runs.
std::vector<pid_t> family(pid_t root) {
  std::vector<pid_t> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string p = std::to_string(all[i]);
    std::ifstream children("/proc/" + p + "/task/" + p + "/children");
    for (pid_t c = 0; children >> c;) all.push_back(c);
  }
  return all;
}

std::set<std::string> device_names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("qx-video", 0) == 0) names.insert(e.path().string());
  return names;
}

// While the session runs: every program of it maps the same device.
// Returns it (none when the session is not as expected).
std::optional<MappedFile> check_session(pid_t menu, std::size_t programs) {
  std::optional<MappedFile> device = device_of(menu);
  EXPECT_TRUE(device) << "the menu maps no device";
  if (!device) return device;
  std::vector<pid_t> all = family(menu);
  EXPECT_EQ(all.size(), programs);
  for (pid_t p : all) EXPECT_EQ(device_of(p), device) << "process " << p;
  return all.size() == programs ? device : std::nullopt;
}

// Waits (ten seconds at most) until none of the processes maps anything of
// the device: they have ended, as a child of a program that is gone does.
void expect_all_let_go(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = !device_of(p);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "process " << p << " still maps the device";
  }
}

// No file of the device anywhere: the runtime directory holds nothing, the
// path the kernel gave it is none, and /dev/shm has no new name for it.
void expect_nothing_left(const fs::path& runtime, const std::set<std::string>& shm_before, const MappedFile& device) {
  EXPECT_TRUE(fs::is_empty(runtime)) << runtime;
  std::string path = device.path;
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  std::error_code ec;
  EXPECT_FALSE(fs::exists(path, ec)) << device;
  for (const std::string& name : device_names("/dev/shm")) {
    if (shm_before.count(name)) continue;
    // Another session's (another test's) may come and go meanwhile: only
    // ours counts.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) continue;
    char dev[32];
    std::snprintf(dev, sizeof dev, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    EXPECT_FALSE(dev == device.dev && std::to_string(st.st_ino) == device.inode) << name << " is the device, left";
  }
}

// ---------------------------------------------------------------- headless

struct KillCase {
  const char* name;
  std::string script;   // up to "snap held", where the session stands when killed
  const char* text;     // on that screen
  std::size_t programs; // the menu and those it started, each holding the device
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledHeadless : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledHeadless, LeavesNothingBehind) {
  const KillCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  Install(m);
  const fs::path runtime = m.base() / "runtime";
  fs::create_directories(runtime);
  const std::set<std::string> shm_before = device_names("/dev/shm");

  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  o.env["XDG_RUNTIME_DIR"] = runtime.string();
  o.env["ASAN_OPTIONS"] = kNoLeakCheck;
  // The wait is far longer than the test: the program ends only by the kill.
  HeadlessChild run({QX_QXMENU}, c.script + "snap held\nwait 300000\n", o);
  ASSERT_GT(run.pid(), 0);
  const std::string held = run.wait_snap("held");
  ASSERT_NE(held.find(c.text), std::string::npos) << held << "\n" << run.wait().output;

  const std::vector<pid_t> all = family(run.pid());
  std::optional<MappedFile> device = check_session(run.pid(), c.programs);
  ASSERT_TRUE(device);
  ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
  HeadlessResult r = run.wait();
  EXPECT_EQ(r.status, 128 + SIGKILL) << r.output; // killed while it ran, not ended by itself
  expect_all_let_go(all);
  expect_nothing_left(runtime, shm_before, *device);
}

INSTANTIATE_TEST_SUITE_P(
    Killed, KilledHeadless,
    ::testing::Values(KillCase{"AtTheMenusPrompt", "", kPrompt, 1},
                      // ChkDsk C:: the executor asks before it runs the command.
                      KillCase{"WhileTheExecutorAsks", "text 7\nkey ENTER\n", kConfirm, 2},
                      // DiskCopy A: A:: the interpreter's DISKCOPY asks for the source. It
                      // is the interpreter's own executable, so it runs in the interpreter's
                      // process: the menu, the executor and the interpreter.
                      KillCase{"WhileACommandWaits", "text 4\nkey ENTER\nkey ENTER\nkey ENTER\n", kSource, 3}),
    [](const ::testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- tmux

struct TmuxCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps; // text waited for, then its key
  const char* text;
  std::size_t programs;
  bool close_terminal; // the pane closed (SIGHUP), not the menu killed
};

void PrintTo(const TmuxCase& c, std::ostream* os) { *os << c.name; }

class KilledInTmux : public ::testing::TestWithParam<TmuxCase> {};

TEST_P(KilledInTmux, LeavesNothingBehind) {
  if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const TmuxCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  Install(m);
  const fs::path runtime = m.base() / "runtime";
  fs::create_directories(runtime);
  const std::set<std::string> shm_before = device_names("/dev/shm");

  TmuxSession t(m, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  // The status into a file: what the shell prints may land on the menu's
  // screen, which the executor, ending after it, takes away.
  const fs::path status = m.base() / "status";
  t.type("XDG_RUNTIME_DIR=" + runtime.string() + " ASAN_OPTIONS=" + kNoLeakCheck + " " + QX_QXMENU + "; echo $? >" +
         status.string());
  t.key("Enter");
  for (const auto& [wait, keys] : c.steps) {
    ASSERT_TRUE(t.wait_for(wait)) << wait << "\n" << t.pane_text();
    if (keys.size() == 1) t.type(keys);
    else t.key(keys);
  }
  ASSERT_TRUE(t.wait_for(c.text)) << t.pane_text();

  // The menu: the one child of the pane's shell.
  const std::vector<pid_t> shell = family(std::stoi(t.flag("pane_pid")));
  ASSERT_GE(shell.size(), 2u);
  const pid_t menu = shell[1];
  const std::vector<pid_t> all = family(menu);
  std::optional<MappedFile> device = check_session(menu, c.programs);
  ASSERT_TRUE(device);
  if (c.close_terminal) {
    t.tmux({"kill-pane", "-t", "qx"});
  } else {
    ASSERT_EQ(kill(menu, SIGKILL), 0);
    // The shell saw it killed while it ran.
    std::string said;
    for (int i = 0; i < 100 && said.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream(status) >> said;
    }
    EXPECT_EQ(said, "137");
  }
  expect_all_let_go(all);
  expect_nothing_left(runtime, shm_before, *device);
}

INSTANTIATE_TEST_SUITE_P(
    Killed, KilledInTmux,
    ::testing::Values(TmuxCase{"AtTheMenusPrompt", {}, kPrompt, 1, false},
                      TmuxCase{"WhileTheExecutorAsks", {{kPrompt, "7"}, {"Enter From Drive Spec", "Enter"}}, kConfirm,
                               2, false},
                      TmuxCase{"WhileACommandWaits",
                               {{kPrompt, "4"},
                                {"Enter From Drive Spec", "Enter"},
                                {"Enter To Drive Spec", "Enter"},
                                {kConfirm, "Enter"}},
                               kSource, 3, false}, // DISKCOPY in the interpreter's process
                      TmuxCase{"TerminalClosedWhileACommandWaits",
                               {{kPrompt, "4"},
                                {"Enter From Drive Spec", "Enter"},
                                {"Enter To Drive Spec", "Enter"},
                                {kConfirm, "Enter"}},
                               kSource, 3, true}),
    [](const ::testing::TestParamInfo<TmuxCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace qx::test::menu
