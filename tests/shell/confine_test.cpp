// Confinement under attack: while TYPE, COPY, DEL and XCOPY run, another
// thread swaps a real file or directory of the drive with a link that leads
// out of it (renameat2 with RENAME_EXCHANGE, in a tight loop). Nothing
// outside the drive may be read, written or removed, whatever the moment of
// the swap. Each case runs for a bounded count of commands and a bounded time,
// and counts the runs in which the command met the link at the name (what it
// said or did shows it): a case where the swap never met a command tested
// nothing, and fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;

int exchange(int dir, const char* a, const char* b) {
  return static_cast<int>(::syscall(SYS_renameat2, dir, a, dir, b, RENAME_EXCHANGE));
}

// Swaps two names of a host directory for as long as it lives.
class Swapper {
 public:
  Swapper(const fs::path& dir, std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (exchange(fd_, a_.c_str(), b_.c_str()) == 0) swaps_.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  long swaps() const { return swaps_.load(); }

 private:
  int fd_ = -1;
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

std::string read_host(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs body up to count times, for at most seconds.
template <typename F>
int repeat(int count, double seconds, F body) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int n = 0;
  while (n < count && std::chrono::steady_clock::now() < until) {
    body(n);
    ++n;
  }
  return n;
}

class ConfineTest : public ::testing::Test {
 protected:
  ConfineTest() {
    outside = m.root('C').parent_path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "SECRET.TXT") << "secret";
    std::ofstream(outside / "X.TXT") << "secret";
  }
  TempMachine m;
  fs::path outside;
};

TEST_F(ConfineTest, TypeNeverReadsAFileSwappedForALinkOut) {
  m.file('C', "F.TXT", "inside");
  fs::create_symlink(outside / "SECRET.TXT", m.host('C', "L"));
  Swapper swap(m.root('C'), "F.TXT", "L");
  int leaks = 0, met = 0;
  int runs = repeat(300, 20, [&](int) {
    std::string out;
    m.run("TYPE F.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
    else if (out.find("inside") == std::string::npos) ++met; // F.TXT was the link
  });
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
  EXPECT_GT(met, 0) << "in " << runs << " runs TYPE never met the link";
}

TEST_F(ConfineTest, TypeNeverReadsThroughADirectorySwappedForALinkOut) {
  m.file('C', "D/X.TXT", "inside");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  Swapper swap(m.root('C'), "D", "E");
  int leaks = 0, met = 0;
  int runs = repeat(300, 20, [&](int) {
    std::string out;
    m.run("TYPE D\\X.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
    else if (out.find("inside") == std::string::npos) ++met; // D was the link
  });
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
  EXPECT_GT(met, 0) << "in " << runs << " runs TYPE never met the link";
}

TEST_F(ConfineTest, TheWalkWithoutOpenat2HoldsToo) {
  m.file('C', "D/X.TXT", "inside");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  setenv("QX_NO_OPENAT2", "1", 1);
  Swapper swap(m.root('C'), "D", "E");
  int leaks = 0, met = 0;
  int runs = repeat(200, 15, [&](int) {
    std::string out;
    m.run("TYPE D\\X.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
    else if (out.find("inside") == std::string::npos) ++met; // D was the link
  });
  unsetenv("QX_NO_OPENAT2");
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
  EXPECT_GT(met, 0) << "in " << runs << " runs TYPE never met the link";
}

TEST_F(ConfineTest, CopyNeverWritesThroughADirectorySwappedForALinkOut) {
  m.file('C', "A.TXT", "copied");
  m.dir('C', "D");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  {
    Swapper swap(m.root('C'), "D", "E");
    int met = 0;
    int runs = repeat(200, 20, [&](int n) {
      std::string out;
      // A new name each time, and the same name again (a replacement).
      m.run("COPY A.TXT D\\N" + std::to_string(n % 50) + ".TXT", out);
      if (out.find("1 file(s) copied") == std::string::npos) ++met; // D was the link
    });
    EXPECT_GT(met, 0) << "in " << runs << " runs COPY never met the link";
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SECRET.TXT", "X.TXT"}));
  EXPECT_EQ(read_host(outside / "X.TXT"), "secret");
}

TEST_F(ConfineTest, CopyNeverReplacesAFileOutside) {
  m.file('C', "A.TXT", "copied");
  m.file('C', "T.TXT", "old");
  // The link may be replaced by the copy (a name inside the drive), and then
  // there is none left to meet: each run starts with the file and the link.
  int met = 0;
  int runs = repeat(200, 20, [&](int) {
    for (const char* name : {"T.TXT", "L"}) fs::remove(m.host('C', name));
    m.file('C', "T.TXT", "old");
    fs::create_symlink(outside / "X.TXT", m.host('C', "L"));
    std::string out;
    {
      Swapper swap(m.root('C'), "T.TXT", "L");
      m.run("COPY A.TXT T.TXT", out);
    }
    // What it led to never is.
    EXPECT_EQ(read_host(outside / "X.TXT"), "secret");
    const bool link_left = fs::is_symlink(m.host('C', "T.TXT")) || fs::is_symlink(m.host('C', "L"));
    if (!link_left || out.find("1 file(s) copied") == std::string::npos) ++met; // T.TXT was the link
  });
  EXPECT_GT(met, 0) << "in " << runs << " runs COPY never met the link";
}

TEST_F(ConfineTest, DelNeverRemovesAFileOutside) {
  m.dir('C', "D");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  int real = ::open(m.host('C', "D").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  {
    Swapper swap(m.root('C'), "D", "E");
    int met = 0;
    int runs = repeat(200, 20, [&](int) {
      // The file to delete, put back into the real directory whatever its name is now.
      int fd = ::openat(real, "X.TXT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      std::string out;
      m.run("DEL D\\X.TXT", out);
      if (::faccessat(real, "X.TXT", F_OK, 0) == 0) ++met; // D was the link: nothing deleted
    });
    EXPECT_GT(met, 0) << "in " << runs << " runs DEL never met the link";
  }
  ::close(real);
  EXPECT_TRUE(fs::exists(outside / "X.TXT"));
  EXPECT_EQ(read_host(outside / "X.TXT"), "secret");
}

TEST_F(ConfineTest, XcopyNeverReadsThroughADirectorySwappedForALinkOut) {
  m.file('C', "D/X.TXT", "inside");
  m.dir('C', "DEST");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  int leaks = 0, met = 0;
  {
    Swapper swap(m.root('C'), "D", "E");
    int runs = repeat(150, 20, [&](int) {
      std::string out;
      m.run_program("XCOPY", {"C:\\D\\*.TXT", "C:\\DEST\\"}, out);
      int copied = 0;
      for (const auto& e : fs::directory_iterator(m.host('C', "DEST"))) {
        ++copied;
        if (read_host(e.path()).find("secret") != std::string::npos) ++leaks;
        fs::remove(e.path());
      }
      if (copied == 0) ++met; // D was the link
    });
    EXPECT_GT(met, 0) << "in " << runs << " runs XCOPY never met the link";
  }
  EXPECT_EQ(leaks, 0);
}

// XCOPY /S holds the directories it walked and copies from their handles:
// whichever of the two names a directory has when it is walked, nothing
// outside is read.
TEST_F(ConfineTest, XcopyWithSubdirectoriesNeverReadsThroughADirectorySwappedForALinkOut) {
  m.file('C', "SRC/D/X.TXT", "inside");
  m.file('C', "SRC/D/SUB/Y.TXT", "inside");
  m.dir('C', "DEST");
  fs::create_directory_symlink(outside, m.host('C', "SRC/E"));
  std::ofstream(outside / "Y.TXT") << "secret";
  int leaks = 0, copies = 0, met = 0;
  {
    Swapper swap(m.root('C') / "SRC", "D", "E");
    int runs = repeat(100, 20, [&](int) {
      std::string out;
      m.run_program("XCOPY", {"C:\\SRC\\*.*", "C:\\DEST\\", "/S"}, out);
      int copied = 0;
      for (auto it = fs::recursive_directory_iterator(m.host('C', "DEST")); it != fs::recursive_directory_iterator();
           ++it) {
        if (!it->is_regular_file()) continue;
        ++copied;
        if (read_host(it->path()).find("secret") != std::string::npos) ++leaks;
      }
      copies += copied;
      // Listed as a directory, the name was the link when the walk opened it.
      if (copied < 2) ++met;
      fs::remove_all(m.host('C', "DEST"));
      fs::create_directory(m.host('C', "DEST"));
    });
    EXPECT_GT(met, 0) << "in " << runs << " runs XCOPY never met the link";
  }
  EXPECT_EQ(leaks, 0) << "of " << copies << " files copied";
  EXPECT_GT(copies, 0);
}

} // namespace
