// Confinement under attack: while TYPE, COPY, DEL and XCOPY run, another
// thread swaps a real file or directory of the drive with a link that leads
// out of it (renameat2 with RENAME_EXCHANGE, in a tight loop). Nothing
// outside the drive may be read, written or removed, whatever the moment of
// the swap. Each case runs for a bounded count of commands and a bounded time.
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
  int leaks = 0;
  int runs = repeat(300, 20, [&](int) {
    std::string out;
    m.run("TYPE F.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
  });
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
}

TEST_F(ConfineTest, TypeNeverReadsThroughADirectorySwappedForALinkOut) {
  m.file('C', "D/X.TXT", "inside");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  Swapper swap(m.root('C'), "D", "E");
  int leaks = 0;
  int runs = repeat(300, 20, [&](int) {
    std::string out;
    m.run("TYPE D\\X.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
  });
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
}

TEST_F(ConfineTest, TheWalkWithoutOpenat2HoldsToo) {
  m.file('C', "D/X.TXT", "inside");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  setenv("QX_NO_OPENAT2", "1", 1);
  Swapper swap(m.root('C'), "D", "E");
  int leaks = 0;
  int runs = repeat(200, 15, [&](int) {
    std::string out;
    m.run("TYPE D\\X.TXT", out);
    if (out.find("secret") != std::string::npos) ++leaks;
  });
  unsetenv("QX_NO_OPENAT2");
  EXPECT_EQ(leaks, 0) << "in " << runs << " runs, " << swap.swaps() << " swaps";
}

TEST_F(ConfineTest, CopyNeverWritesThroughADirectorySwappedForALinkOut) {
  m.file('C', "A.TXT", "copied");
  m.dir('C', "D");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  {
    Swapper swap(m.root('C'), "D", "E");
    int runs = repeat(200, 20, [&](int n) {
      std::string out;
      // A new name each time, and the same name again (a replacement).
      m.run("COPY A.TXT D\\N" + std::to_string(n % 50) + ".TXT", out);
    });
    EXPECT_GT(runs, 0);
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
  fs::create_symlink(outside / "X.TXT", m.host('C', "L"));
  {
    Swapper swap(m.root('C'), "T.TXT", "L");
    repeat(200, 20, [&](int) {
      std::string out;
      m.run("COPY A.TXT T.TXT", out);
    });
  }
  // The link may have been replaced by the copy (a name inside the drive);
  // what it led to never was.
  EXPECT_EQ(read_host(outside / "X.TXT"), "secret");
}

TEST_F(ConfineTest, DelNeverRemovesAFileOutside) {
  m.dir('C', "D");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  int real = ::open(m.host('C', "D").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  {
    Swapper swap(m.root('C'), "D", "E");
    repeat(200, 20, [&](int) {
      // The file to delete, put back into the real directory whatever its name is now.
      int fd = ::openat(real, "X.TXT", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      std::string out;
      m.run("DEL D\\X.TXT", out);
    });
  }
  ::close(real);
  EXPECT_TRUE(fs::exists(outside / "X.TXT"));
  EXPECT_EQ(read_host(outside / "X.TXT"), "secret");
}

TEST_F(ConfineTest, XcopyNeverReadsThroughADirectorySwappedForALinkOut) {
  m.file('C', "D/X.TXT", "inside");
  m.dir('C', "DEST");
  fs::create_directory_symlink(outside, m.host('C', "E"));
  int leaks = 0;
  {
    Swapper swap(m.root('C'), "D", "E");
    repeat(150, 20, [&](int) {
      std::string out;
      m.run_program("XCOPY", {"C:\\D\\*.TXT", "C:\\DEST\\"}, out);
      for (const auto& e : fs::directory_iterator(m.host('C', "DEST"))) {
        if (read_host(e.path()).find("secret") != std::string::npos) ++leaks;
        fs::remove(e.path());
      }
    });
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
  int leaks = 0, copies = 0;
  {
    Swapper swap(m.root('C') / "SRC", "D", "E");
    repeat(100, 20, [&](int) {
      std::string out;
      m.run_program("XCOPY", {"C:\\SRC\\*.*", "C:\\DEST\\", "/S"}, out);
      for (auto it = fs::recursive_directory_iterator(m.host('C', "DEST")); it != fs::recursive_directory_iterator();
           ++it) {
        if (!it->is_regular_file()) continue;
        ++copies;
        if (read_host(it->path()).find("secret") != std::string::npos) ++leaks;
      }
      fs::remove_all(m.host('C', "DEST"));
      fs::create_directory(m.host('C', "DEST"));
    });
  }
  EXPECT_EQ(leaks, 0) << "of " << copies << " files copied";
  EXPECT_GT(copies, 0);
}

} // namespace
