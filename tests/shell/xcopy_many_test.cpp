// XCOPY /S of trees with many files, several copied at once: the names
// shown in the walk's order, every file whole under its name, and a copy
// stopped at a file (a full disk, a break, a kill) leaving the files
// before it and nothing after it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below root by its relative host path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_symlink() && it->is_regular_file())
      out[it->path().lexically_relative(root).string()] = slurp(it->path());
  return out;
}

// Bytes of a file of the tree, each file its own.
std::string bytes_for(int n, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(n) * 131) & 0xff);
  return s;
}

struct TreeCase {
  std::string name;
  int files;              // per directory, F000.DAT on
  std::vector<std::size_t> sizes; // taken in turn
  bool link = false;      // one file of the first directory is a link to another
  bool lower = false;     // host names in lower case: the copies keep them
  friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
};

class XcopyManyFiles : public ::testing::TestWithParam<TreeCase> {};

TEST_P(XcopyManyFiles, NamesInOrderAndEveryFileWhole) {
  const TreeCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  const std::vector<std::string> dirs = {"S", "S/ONE", "S/ONE/DEEP", "S/TWO"};
  std::vector<std::string> want = {"Reading source file(s)..."};
  int n = 0;
  for (const std::string& d : dirs) {
    m.dir('C', d);
    std::string dos_dir = "C:\\" + d;
    for (char& ch : dos_dir)
      if (ch == '/') ch = '\\';
    for (int i = 0; i < c.files; ++i, ++n) {
      char name[16];
      std::snprintf(name, sizeof name, c.lower ? "f%03d.dat" : "F%03d.DAT", i);
      if (c.link && d == "S" && i == 3) {
        fs::create_symlink("F000.DAT", m.host('C', d + "/" + name));
      } else {
        m.file('C', d + "/" + name, bytes_for(n, c.sizes[static_cast<std::size_t>(n) % c.sizes.size()]));
      }
      char dos_name[16];
      std::snprintf(dos_name, sizeof dos_name, "F%03d.DAT", i);
      want.push_back(dos_dir + "\\" + dos_name);
    }
  }
  char count[48];
  std::snprintf(count, sizeof count, "%9d File(s) copied", n);
  want.push_back(count);

  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\S", "D:\\T\\", "/S"}, out), 0) << out.substr(0, 2000);
  EXPECT_EQ(lines(out), want);
  // The same files with the same bytes (a link's copy is a file of what it leads to).
  auto from = files_below(m.host('C', "S"));
  if (c.link) from["F003.DAT"] = from["F000.DAT"];
  EXPECT_EQ(files_below(m.host('D', "T")), from);
  std::size_t host_entries = 0;
  for (auto it = fs::recursive_directory_iterator(m.host('D', "T")); it != fs::recursive_directory_iterator(); ++it)
    ++host_entries;
  EXPECT_EQ(host_entries, from.size() + dirs.size() - 1) << "something beside the copies";
  // Dated as their sources.
  for (const auto& [rel, bytes] : from) {
    struct stat a, b;
    ASSERT_EQ(::stat(m.host('C', "S/" + rel).c_str(), &a), 0);
    ASSERT_EQ(::stat(m.host('D', "T/" + rel).c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, XcopyManyFiles,
    ::testing::Values(TreeCase{"SmallFiles", 60, {0, 1, 700, 4096, 5000}},
                      TreeCase{"LargerFiles", 12, {300000, 70000, 1}},
                      // The link is no file the threads open: it is copied alone, in its turn.
                      TreeCase{"ALinkAmongThem", 60, {100, 2000}, true},
                      TreeCase{"LowerCaseNames", 60, {10, 3000}, false, true}),
    [](const auto& p) { return p.param.name; });

// Copies given up before their turn leave nothing: the files finished are
// there, the others not, whatever the threads had done with them.
TEST(CopyQueueTest, CopiesGivenUpLeaveNothing) {
  TempMachine m({{'C', ""}, {'D', ""}});
  constexpr int kFiles = 40, kFinished = 7;
  for (int i = 0; i < kFiles; ++i) m.file('C', "S/F" + std::to_string(i) + ".DAT", bytes_for(i, 3000));
  m.dir('D', "T");
  m.reboot();
  std::vector<qx::dos::DirEntry> entries;
  ASSERT_EQ(qx::dos::list_directory("C:\\S", entries), qx::dos::kOk);
  std::set<std::string> finished;
  {
    qx::dos::CopyQueue q;
    int added = 0;
    for (const auto& e : entries) {
      if (e.attr & qx::dos::kAttrDirectory) continue;
      ASSERT_TRUE(q.add("C:\\S\\" + e.name, e, "D:\\T\\" + e.name, e.long_name, e.mtime)) << e.name;
      ++added;
    }
    ASSERT_EQ(added, kFiles);
    for (int i = 0; i < kFinished; ++i) {
      ASSERT_EQ(q.finish(), qx::dos::kOk);
      finished.insert(entries[static_cast<std::size_t>(i) + 2].name); // past "." and ".."
    }
    // Let the threads name what they can before it is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.give_up();
    EXPECT_EQ(q.pending(), 0u);
  }
  std::set<std::string> there;
  for (const auto& e : fs::directory_iterator(m.host('D', "T"))) there.insert(e.path().filename().string());
  EXPECT_EQ(there, finished);
}

// A diskette claims its room file by file: the queue takes none of its copies.
TEST(CopyQueueTest, TakesNoCopyToADiskette) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  m.file('C', "S/F.DAT", "f");
  m.dir('A', "T");
  m.reboot();
  qx::dos::DirEntry e;
  ASSERT_EQ(qx::dos::stat_path("C:\\S\\F.DAT", e), qx::dos::kOk);
  qx::dos::CopyQueue q;
  EXPECT_FALSE(q.add("C:\\S\\F.DAT", e, "A:\\T\\F.DAT", "", e.mtime));
}

// A full hard disk stops the copy at the very file that does not fit, as
// one file at a time would: the files before it whole, none after it, and
// no directory made for files after it.
struct FullCase {
  std::string name;
  int dirs, files;   // files in each directory
  std::size_t size;
  friend void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }
};

class XcopyFullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(XcopyFullDisk, StopsAtTheFileThatDoesNotFit) {
  const FullCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  std::vector<std::string> rel; // in the walk's order
  for (int d = 0; d < c.dirs; ++d)
    for (int i = 0; i < c.files; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "D%02d/F%03d.DAT", d, i);
      m.file('C', std::string("S/") + name, bytes_for(static_cast<int>(rel.size()), c.size));
      rel.push_back(name);
    }
  const fs::path disk = m.root('D');
  if (::mount("qxtest", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("XCOPY", {"C:\\S", "D:\\T\\", "/S"}, out), 5) << out.substr(0, 3000);
  std::vector<std::string> said = lines(out);
  ASSERT_GE(said.size(), 4u) << out;
  // The names, then the message, then the count: the last name is the file that failed.
  EXPECT_EQ(said[said.size() - 2], "Insufficient disk space") << out;
  const std::size_t shown = said.size() - 3; // past "Reading", the message and the count
  ASSERT_GE(shown, 2u) << out;
  ASSERT_LT(shown, rel.size()) << out;
  const std::size_t copied = shown - 1;
  char count[48];
  std::snprintf(count, sizeof count, "%9d File(s) copied", static_cast<int>(copied));
  EXPECT_EQ(said.back(), count);
  std::map<std::string, std::string> want;
  std::set<std::string> want_dirs;
  for (std::size_t i = 0; i < shown; ++i) {
    std::string dos = "C:\\S\\" + rel[i];
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_EQ(said[i + 1], dos);
    if (i < copied) want[rel[i]] = bytes_for(static_cast<int>(i), c.size);
    want_dirs.insert(rel[i].substr(0, 3));
  }
  EXPECT_EQ(files_below(disk / "T"), want);
  // The directory of the file that failed may stand (it was made for it); none later.
  std::set<std::string> dirs;
  for (const auto& e : fs::directory_iterator(disk / "T")) dirs.insert(e.path().filename().string());
  if (!dirs.count(rel[copied].substr(0, 3))) want_dirs.erase(rel[copied].substr(0, 3));
  EXPECT_EQ(dirs, want_dirs);
  // And the one that failed could not have fitted beside them.
  struct statvfs vs;
  ASSERT_EQ(::statvfs(disk.c_str(), &vs), 0);
  EXPECT_LT(static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize, c.size);
}

INSTANTIATE_TEST_SUITE_P(Disks, XcopyFullDisk,
                         ::testing::Values(FullCase{"OneDirectory", 1, 40, 64 * 1024},
                                           FullCase{"ManyDirectories", 60, 3, 16 * 1024}),
                         [](const auto& p) { return p.param.name; });

struct Ending {
  const char* name;
  int signal;
  friend void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }
};

class XcopyEnded : public ::testing::TestWithParam<Ending> {};

// Ended while many files are under way: every file under its name is whole,
// nothing aside is left, and a break (which lets XCOPY end itself) leaves
// just the files it named and counted.
TEST_P(XcopyEnded, EveryNamedFileIsWhole) {
  const Ending& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  constexpr int kFiles = 400;
  constexpr std::size_t kSize = 64 * 1024;
  for (int i = 0; i < kFiles; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "S/D%d/F%03d.DAT", i / 100, i);
    m.file('C', name, bytes_for(i, kSize));
  }
  fs::path bin = m.base() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");
  const fs::path log = m.base() / "xcopy.log";
  bool landed = false;
  for (int delay_ms = 0; delay_ms <= 640 && !landed; delay_ms = delay_ms ? delay_ms * 4 : 1) {
    std::error_code ec;
    fs::remove_all(m.host('D', "T"), ec);
    pid_t pid = qx::test::start_program({(bin / "XCOPY.EXE").string(), "C:\\S", "D:\\T\\", "/S"},
                                        {"QX_DRIVES=" + m.drives_value()}, log.string());
    ASSERT_GT(pid, 0);
    // Once the copies have begun.
    const fs::path first = m.host('D', "T/D1/F100.DAT");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(first, ec) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto copied = files_below(m.host('D', "T"));
    for (const auto& [rel, bytes] : copied) {
      int i = std::stoi(rel.substr(rel.size() - 7, 3));
      EXPECT_EQ(bytes, bytes_for(i, kSize)) << rel << " is not whole";
    }
    if (static_cast<int>(copied.size()) == kFiles) continue; // done before the signal
    landed = true;
    if (c.signal == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    } else {
      // Ended by itself: what it named is what is there, and its count says so.
      std::vector<std::string> said = lines(slurp(log));
      std::set<std::string> named, there;
      for (const std::string& l : said)
        if (l.starts_with("C:\\S\\")) named.insert(l.substr(5));
      for (const auto& [rel, bytes] : copied) {
        std::string dos = rel;
        for (char& ch : dos)
          if (ch == '/') ch = '\\';
        there.insert(dos);
      }
      EXPECT_EQ(there, named);
      char count[48];
      std::snprintf(count, sizeof count, "%9d File(s) copied", static_cast<int>(copied.size()));
      ASSERT_FALSE(said.empty());
      EXPECT_EQ(said.back(), count);
    }
    // Nothing aside on the host: only the copies and their directories.
    for (auto it = fs::recursive_directory_iterator(m.host('D', "T"), ec); it != fs::recursive_directory_iterator(); ++it)
      EXPECT_FALSE(it->path().filename().string().starts_with(".qx~")) << it->path();
  }
  EXPECT_TRUE(landed) << "every copy was complete before its signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, XcopyEnded,
                         ::testing::Values(Ending{"Kill", SIGKILL}, Ending{"CtrlC", SIGINT}),
                         [](const auto& p) { return p.param.name; });

// A break while the copies of one directory are all under way (the walk is
// through) stops the copy at the next file: those not finished are given
// up, not finished and counted after the break.
TEST(XcopyBreak, StopsTheCopiesUnderWayAtTheNextFile) {
  TempMachine m({{'C', ""}, {'D', ""}});
  constexpr int kFiles = 8;
  constexpr std::uintmax_t kSize = 256u << 20; // sparse: quick to make, a while to copy
  for (int i = 0; i < kFiles; ++i) {
    const fs::path f = m.host('C', "S/BIG" + std::to_string(i) + ".DAT");
    fs::create_directories(f.parent_path());
    { std::ofstream(f.string(), std::ios::binary); }
    fs::resize_file(f, kSize);
  }
  fs::path bin = m.base() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");
  const fs::path log = m.base() / "xcopy.log";
  pid_t pid = qx::test::start_program({(bin / "XCOPY.EXE").string(), "C:\\S", "D:\\T\\"},
                                      {"QX_DRIVES=" + m.drives_value()}, log.string());
  ASSERT_GT(pid, 0);
  // The copies' sizes, not their bytes: they are large.
  auto sizes_below = [](const fs::path& root) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); ++it)
      if (it->is_regular_file()) out[it->path().filename().string()] = it->file_size();
    return out;
  };
  // Once a copy of the queue is whole (the first goes alone, making the
  // directory; the rest are queued behind it at once).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sizes_below(m.host('D', "T")).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto copied = sizes_below(m.host('D', "T"));
  ASSERT_FALSE(copied.empty());
  for (const auto& [name, size] : copied) EXPECT_EQ(size, kSize) << name << " is not whole";
  EXPECT_LT(copied.size(), static_cast<std::size_t>(kFiles)) << "every copy finished after the break";
  std::vector<std::string> said = lines(slurp(log));
  std::set<std::string> named;
  for (const std::string& l : said)
    if (l.starts_with("C:\\S\\")) named.insert(l.substr(5));
  EXPECT_EQ(named.size(), copied.size());
  char count[48];
  std::snprintf(count, sizeof count, "%9d File(s) copied", static_cast<int>(copied.size()));
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), count);
}

} // namespace
