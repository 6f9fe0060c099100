// A copy ended from outside: SIGTERM, SIGHUP (the terminal closed), SIGKILL
// or Ctrl-C, sent to a real interpreter (or XCOPY) copying a large file. The
// target's name never holds a part of the file, and nothing written aside is
// ever listed or counted, whichever way the program ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;

constexpr std::uintmax_t kBig = 256u << 20; // sparse: quick to make, a while to copy

// Waits (a few seconds at most) until the program has the file open.
bool wait_until_open(pid_t pid, const fs::path& file) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      std::error_code lec;
      if (fs::read_symlink(e.path(), lec) == file) return true;
    }
    if (ec) return false; // gone
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

struct Case {
  const char* name;
  const char* role;     // "COMMAND" (its COPY), "XCOPY", or "COMMAND XCOPY" (XCOPY run by the interpreter)
  int signal;
  bool replace;         // the target exists already
  bool named_temp;      // the host file system has no unnamed files
};

class BreakTest : public ::testing::TestWithParam<Case> {};

TEST_P(BreakTest, TheTargetNeverHoldsAPartAndNothingAsideIsSeen) {
  const Case& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  m.dir('C', "SRC");
  m.file('C', "SRC/BIG.BIN", "");
  fs::resize_file(m.host('C', "SRC/BIG.BIN"), kBig);
  if (c.replace) m.file('D', "BIG.BIN", "the old file");
  fs::path bin = m.root('C').parent_path() / "bin";
  fs::create_directories(bin);
  std::vector<std::string> argv;
  if (std::string(c.role) == "XCOPY") {
    fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");
    argv = {(bin / "XCOPY.EXE").string(), "C:\\SRC\\BIG.BIN", "D:\\"};
  } else if (std::string(c.role) == "COMMAND XCOPY") {
    // Z:\XCOPY.EXE is the interpreter's own file: XCOPY runs in its process,
    // and the signal sent to the interpreter alone is XCOPY's too.
    argv = {QX_QXCOMMAND, "/C", "XCOPY C:\\SRC\\BIG.BIN D:\\"};
  } else {
    argv = {QX_QXCOMMAND, "/C", "COPY C:\\SRC\\BIG.BIN D:\\"};
  }
  std::vector<std::string> env = {"QX_DRIVES=" + m.drives_value()};
  if (c.named_temp) env.push_back("QX_NO_TMPFILE=1");

  // Signals at growing delays after the source was opened, until one lands
  // while the copy runs.
  fs::path target = m.host('D', "BIG.BIN");
  fs::path source = fs::canonical(m.host('C', "SRC/BIG.BIN"));
  bool landed = false;
  for (int delay_ms = 5; delay_ms <= 640 && !landed; delay_ms *= 4) {
    std::error_code ec;
    if (!c.replace) fs::remove(target, ec);
    std::atomic<bool> done{false};
    std::atomic<long> partial{0};
    // Watches the target's name for as long as the copy runs.
    std::thread watch([&] {
      while (!done) {
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
          auto size = static_cast<std::uintmax_t>(st.st_size);
          if (size != kBig && !(c.replace && size == 12)) ++partial;
        }
      }
    });
    pid_t pid = qx::test::start_program(argv, env);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until_open(pid, source));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, c.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    done = true;
    watch.join();
    EXPECT_EQ(partial, 0) << "the target's name held a part of the file";
    struct stat st;
    bool complete = ::lstat(target.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) == kBig;
    // Ended before the copy was complete: it was the signal that ended it.
    if (!complete) {
      landed = true;
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
  }
  EXPECT_TRUE(landed) << "every copy was complete before its signal";

  // What the drive shows: the old file or nothing, no hidden leftover, no room taken.
  m.reboot();
  std::vector<qx::dos::DirEntry> entries;
  ASSERT_EQ(qx::dos::list_directory("D:\\", entries), qx::dos::kOk);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  if (c.replace) {
    EXPECT_EQ(names, std::vector<std::string>{"BIG.BIN"});
    EXPECT_TRUE(fs::file_size(target) == 12 || fs::file_size(target) == kBig);
  } else {
    bool whole = names == std::vector<std::string>{"BIG.BIN"} && fs::file_size(target) == kBig;
    EXPECT_TRUE(names.empty() || whole);
  }
  qx::dos::DiskUsage u;
  ASSERT_EQ(qx::dos::get_disk_usage(4, u), qx::dos::kOk);
  EXPECT_EQ(u.hidden, 0u);
  EXPECT_EQ(u.hidden_bytes, 0u);
  // And on the host, nothing left once a program has met the directory.
  std::vector<std::string> host;
  for (const auto& e : fs::directory_iterator(m.root('D'))) host.push_back(e.path().filename().string());
  EXPECT_TRUE(host.empty() || host == std::vector<std::string>{"BIG.BIN"});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BreakTest,
    ::testing::Values(Case{"CopyTerm", "COMMAND", SIGTERM, false, false},
                      Case{"CopyHangUp", "COMMAND", SIGHUP, false, false},
                      Case{"CopyCtrlC", "COMMAND", SIGINT, false, false},
                      Case{"CopyKill", "COMMAND", SIGKILL, false, false},
                      Case{"CopyKillReplacing", "COMMAND", SIGKILL, true, false},
                      Case{"CopyTermReplacingNamedTemp", "COMMAND", SIGTERM, true, true},
                      Case{"CopyKillReplacingNamedTemp", "COMMAND", SIGKILL, true, true},
                      Case{"CopyKillNewNamedTemp", "COMMAND", SIGKILL, false, true},
                      Case{"XcopyCtrlC", "XCOPY", SIGINT, false, false},
                      Case{"XcopyHangUpReplacing", "XCOPY", SIGHUP, true, false},
                      Case{"InterpretersXcopyCtrlC", "COMMAND XCOPY", SIGINT, false, false},
                      Case{"InterpretersXcopyTermReplacing", "COMMAND XCOPY", SIGTERM, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// What a killed writer leaves on a diskette (a file under a private name) is
// never listed, never counted, and removed by the next program that meets it.
TEST(BreakLeftovers, AKilledWritersFileIsNotCountedAndIsRemoved) {
  TempMachine m({{'A', "1.44M"}});
  m.file('A', "KEEP.TXT", "keep");
  // The name a program that has ended would have left.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::string left = ".qx~" + std::to_string(gone) + "~1~7";
  m.file('A', left, std::size_t{1000000});
  qx::dos::DiskFree f;
  ASSERT_EQ(qx::dos::get_disk_free(1, f), qx::dos::kOk);
  EXPECT_EQ(f.avail_clusters, 2847u - 1u); // KEEP.TXT's cluster only
  std::vector<qx::dos::DirEntry> entries;
  ASSERT_EQ(qx::dos::list_directory("A:\\", entries), qx::dos::kOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "KEEP.TXT");
  EXPECT_FALSE(fs::exists(m.host('A', left)));
  // The room a killed writer had claimed is free again.
  std::string claimed = ".qx~room~" + std::to_string(gone) + "~1~9";
  m.file('A', claimed, "");
  fs::resize_file(m.host('A', claimed), 1000 * 512);
  ASSERT_EQ(qx::dos::get_disk_free(1, f), qx::dos::kOk);
  EXPECT_EQ(f.avail_clusters, 2847u - 1u);
  EXPECT_FALSE(fs::exists(m.host('A', claimed)));
  std::string out;
  m.file('A', left, std::size_t{1000000});
  EXPECT_EQ(m.run_program("CHKDSK", {"A:"}, out), 0);
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m.host('A', left)));
  // One that a live program holds stays, and still is not seen.
  std::string live = ".qx~" + std::to_string(getpid()) + "~1~8";
  m.file('A', live, std::size_t{1000});
  int fd = ::open(m.host('A', live).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_EQ(qx::dos::list_directory("A:\\", entries), qx::dos::kOk);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs::exists(m.host('A', live)));
  ::close(fd);
}

} // namespace
