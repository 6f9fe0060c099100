// BACKUP then RESTORE: a tree backed up by our BACKUP comes back whole by our
// RESTORE, into its own place and into another directory, from a hard disk's
// \BACKUP and from several diskettes in one drive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"
#include "tests/shell/diskette_runs.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

struct Stamp {
  std::string data;
  std::int64_t mtime;
};

// Every file below a host directory: relative path to content and time.
std::map<std::string, Stamp> tree(const fs::path& root) {
  std::map<std::string, Stamp> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
    auto b = qx::test::fat::slurp(e.path());
    out[fs::relative(e.path(), root).generic_string()] = {std::string(b.begin(), b.end()), st.st_mtime};
  }
  return out;
}

bool operator==(const Stamp& a, const Stamp& b) { return a.data == b.data && a.mtime == b.mtime; }
void PrintTo(const Stamp& s, std::ostream* os) { *os << s.data.size() << " bytes at " << s.mtime; }

// A file of C: with a time DOS can keep (even seconds): a file stamped now
// could come back a second earlier.
void put(const TempMachine& m, const std::string& rel, const std::string& data, std::int64_t t) {
  m.file('C', rel, data);
  struct timespec times[2] = {{static_cast<std::time_t>(t), 0}, {static_cast<std::time_t>(t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, m.host('C', rel).c_str(), times, 0), 0);
}

// C:\DATA: small files, an empty one, one of 500,000 bytes, a directory
// below.
void make_data(const TempMachine& m) {
  auto put = [&](const std::string& rel, const std::string& data, std::int64_t t) { ::put(m, rel, data, t); };
  auto big = qx::test::fat::pattern(500000, 4);
  put("DATA/A.TXT", "first\r\n", 1262347200);
  put("DATA/EMPTY.DAT", "", 1293883200);
  put("DATA/BIG.BIN", std::string(big.begin(), big.end()), 1325419200);
  put("DATA/SUB/B.TXT", "below\r\n", 1356998400);
  put("DATA/SUB/DEEP/C.TXT", std::string(3000, 'c'), 1388534400);
}

struct HardCase {
  const char* name;
  std::vector<std::string> restore; // RESTORE's arguments after the source
  const char* into;                 // where the tree comes back, below C:
  bool remove_first;                // C:\DATA removed before the restore
};

class BackupRestoreHardDisk : public ::testing::TestWithParam<HardCase> {};

TEST_P(BackupRestoreHardDisk, TheTreeComesBack) {
  const HardCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  make_data(m);
  std::map<std::string, Stamp> before = tree(m.host('C', "DATA"));
  ASSERT_EQ(before.size(), 5u);
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:", "/S"}, out, "\n"), 0) << out;
  if (c.remove_first) fs::remove_all(m.host('C', "DATA"));
  std::vector<std::string> args{"D:"};
  args.insert(args.end(), c.restore.begin(), c.restore.end());
  EXPECT_EQ(m.run_program("RESTORE", args, out), 0) << out;
  EXPECT_EQ(tree(m.host('C', c.into)), before) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BackupRestoreHardDisk,
    ::testing::Values(HardCase{"OwnPlace", {"C:\\DATA\\*.*", "/S"}, "DATA", true},
                      HardCase{"OneFileOfTheTree", {"C:\\DATA\\SUB\\B.TXT"}, "DATA", false},
                      HardCase{"OwnPlaceFromTheRoot", {"C:\\*.*", "/S"}, "DATA", true},
                      HardCase{"IntoANewDirectory", {"C:\\RESTORED\\*.*", "/S"}, "RESTORED", false}),
    [](const auto& p) { return std::string(p.param.name); });

// Added to on a hard disk: number 2 beside number 1 in \\BACKUP, both read in order.
TEST(BackupRestore, ASetAddedToOnAHardDisk) {
  TempMachine m({{'C', ""}, {'D', ""}});
  make_data(m);
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:", "/S"}, out, "\n"), 0) << out;
  put(m, "DATA/NEW.TXT", "added later\r\n", 1420070400);
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\NEW.TXT", "D:", "/A"}, out, ""), 0) << out;
  ASSERT_TRUE(fs::exists(m.host('D', "BACKUP/CONTROL.002")));
  std::map<std::string, Stamp> before = tree(m.host('C', "DATA"));
  ASSERT_EQ(before.size(), 6u);
  fs::remove_all(m.host('C', "DATA"));
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/S"}, out), 0) << out;
  EXPECT_EQ(tree(m.host('C', "DATA")), before) << out;
  EXPECT_EQ(out.find("Insert"), std::string::npos) << out;
}

// What a drive's directory shows to DOS, below it: size, attributes, time and bytes.
std::map<std::string, std::string> listing(const std::string& top) {
  std::map<std::string, std::string> out;
  qx::dos::WalkOptions o;
  o.hidden = true;
  qx::dos::walk_tree(top, o, [&](qx::dos::WalkDir& d) {
    for (const qx::dos::DirEntry& e : d.entries) {
      if (e.name == "." || e.name == ".." || (e.attr & qx::dos::kAttrDirectory)) continue;
      std::string path = d.path.substr(top.size()) + "\\" + e.name;
      qx::dos::File f;
      std::string data(e.size, '\0');
      std::size_t got = 0;
      if (qx::dos::open_file(d.path + "\\" + e.name, f) == 0 && e.size) f.read(data, got);
      out[path] = std::to_string(e.size) + " " + std::to_string(e.attr) + " " + std::to_string(e.mtime) + " " +
                  std::to_string(std::hash<std::string>{}(data.substr(0, got)));
    }
    return true;
  });
  return out;
}

using qx::test::in_turn;

// Three 360K diskettes in one drive, the change key between the prompts,
// BIG.BIN spanning all three; the tree on an image, whose files keep all
// four attributes, restored into a new directory beside it.
TEST(BackupRestore, AThreeDisketteSetIntoANewDirectory) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img|d2.img|d3.img|d4.img"}, {'E', "2.88M", true, "e.img"}});
  for (const char* img : {"d1.img", "d2.img", "d3.img", "d4.img"})
    ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / img) + " 360").status, 0);
  fs::path e = m.base() / "e.img";
  ASSERT_EQ(sh("mkfs.fat -C " + q(e) + " 2880").status, 0);
  ASSERT_EQ(sh("mmd -i " + q(e) + " ::/DATA ::/DATA/SUB").status, 0);
  struct Put {
    const char* path;
    std::size_t size;
    std::int64_t mtime;
    const char* attrs;
  };
  for (const Put& p : {Put{"DATA/A.TXT", 7, 1262347200, "+r +a"}, Put{"DATA/EMPTY.DAT", 0, 1293883200, "-a"},
                       Put{"DATA/BIG.BIN", 800000, 1325419200, "+a"}, Put{"DATA/SUB/B.TXT", 3000, 1356998400, "+h -a"},
                       Put{"DATA/SUB/C.SYS", 100, 1388534400, "+s +a"}}) {
    fs::path host = m.base() / "put.bin";
    qx::test::fat::spill(host, qx::test::fat::pattern(p.size, static_cast<unsigned>(p.size)));
    struct timespec times[2] = {{static_cast<std::time_t>(p.mtime), 0}, {static_cast<std::time_t>(p.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    ASSERT_EQ(sh("mcopy -m -i " + q(e) + " " + q(host) + " ::/" + p.path).status, 0) << p.path;
    ASSERT_EQ(sh("mattrib -i " + q(e) + " " + p.attrs + " ::/" + p.path).status, 0) << p.path;
  }
  m.reboot();
  std::map<std::string, std::string> before = listing("E:\\DATA");
  ASSERT_EQ(before.size(), 5u);
  const std::string keys = "key ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\n";
  auto b = in_turn(m, "BACKUP", qx::shell::backup_main, {"E:\\DATA\\*.*", "A:", "/S"}, keys);
  ASSERT_EQ(b.values["rc"], "0");
  // The set took three diskettes.
  auto third = sh("mdir -b -i " + q(m.base() / "d3.img") + " ::/");
  ASSERT_NE(third.out.find("CONTROL.003"), std::string::npos) << third.out;
  auto r = in_turn(m, "RESTORE", qx::shell::restore_main, {"A:", "E:\\RESTORED\\*.*", "/S"}, keys);
  EXPECT_EQ(r.values["rc"], "0");
  m.reboot();
  EXPECT_EQ(listing("E:\\RESTORED"), before);
  auto fsck = qx::test::fat::fsck(e);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A directory backed up with no file of its own but one directory below:
// restored into a new directory, the directory below keeps its place there.
TEST(BackupRestore, ABaseOfOnlyADirectoryIntoANewOne) {
  TempMachine m({{'C', ""}, {'D', ""}});
  put(m, "DATA/SUB/B.TXT", "below\r\n", 1356998400);
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA", "D:", "/S"}, out, "\n"), 0) << out;
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\NEW\\*.*", "/S"}, out), 0) << out;
  EXPECT_EQ(tree(m.host('C', "NEW")), (std::map<std::string, Stamp>{{"SUB/B.TXT", {"below\r\n", 1356998400}}}))
      << out;
}

// Two runs of BACKUP over the same tree, B.BIN split at the same place in
// both, its size and time the same but its tail changed between them: the
// first diskette of one run and the second of the other never give B back
// made of both (only the runs' tags tell them apart).
TEST(BackupRestore, TwoRunsAreNeverSpliced) {
  TempMachine m({{'C', ""},
                 {'A', "360K", true, "x1.img|x2.img"},
                 {'B', "360K", true, "z1.img|z2.img"},
                 {'D', "360K", true, "r1.img|r2.img"}});
  for (const char* img : {"x1.img", "x2.img", "z1.img", "z2.img"})
    ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / img) + " 360").status, 0);
  auto b = qx::test::fat::pattern(400000, 9);
  std::string first(b.begin(), b.end()), second = first;
  second.replace(second.size() - 1000, 1000, std::string(1000, 'z'));
  put(m, "DATA/A.TXT", "whole on one\r\n", 1262347200);
  put(m, "DATA/B.BIN", first, 1325419200);
  auto two = [](char drive) { return std::string("key ENTER\nchange ") + drive + "\nkey ENTER\n"; };
  ASSERT_EQ(in_turn(m, "BACKUP", qx::shell::backup_main, {"C:\\DATA\\*.*", "A:"}, two('A')).values["rc"], "0");
  put(m, "DATA/B.BIN", second, 1325419200);
  ASSERT_EQ(in_turn(m, "BACKUP", qx::shell::backup_main, {"C:\\DATA\\*.*", "B:"}, two('B')).values["rc"], "0");
  put(m, "DATA/B.BIN", "old b", 1262347200);
  fs::copy_file(m.base() / "x1.img", m.base() / "r1.img");
  fs::copy_file(m.base() / "z2.img", m.base() / "r2.img");
  auto r = in_turn(m, "RESTORE", qx::shell::restore_main, {"D:", "C:\\DATA\\*.*"}, two('D'));
  auto shown = qx::test::fat::slurp(m.base() / "screen.txt");
  std::string screen(shown.begin(), shown.end());
  EXPECT_EQ(r.values["rc"], "4") << screen;
  EXPECT_NE(screen.find("\\DATA\\B.BIN not restored: its next part is of another backup"), std::string::npos)
      << screen;
  EXPECT_EQ(m.read('C', "DATA/B.BIN"), "old b");
  EXPECT_EQ(m.read('C', "DATA/A.TXT"), "whole on one\r\n");
}

} // namespace
