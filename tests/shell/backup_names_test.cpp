// Long names through a backup set: BACKUP writes NAMES.nnn beside CONTROL.nnn
// where a name is not 8.3, RESTORE gives each file and directory its long
// name back; a names file of another run or diskette, or none, leaves the DOS
// names. What DOS reads of the set is judged by the independent reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/video/vga.h"
#include "shell/backup_layout.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/shell/backup_reader.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"
#include "tests/shell/diskette_runs.h"

namespace {

namespace fs = std::filesystem;
namespace bl = qx::shell::backup_layout;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

// Every file and directory below a host directory, by host names: a file as
// its bytes and time, a directory as "<dir>".
std::map<std::string, std::string> host_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
      continue;
    }
    struct stat st;
    EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
    auto b = qx::test::fat::slurp(e.path());
    out[rel] = std::string(b.begin(), b.end()) + "@" + std::to_string(st.st_mtime);
  }
  return out;
}

void put(const fs::path& host, const std::string& data, std::int64_t t) {
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << data;
  struct timespec times[2] = {{static_cast<std::time_t>(t), 0}, {static_cast<std::time_t>(t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
}

std::string bytes(std::size_t n, unsigned seed) {
  auto b = qx::test::fat::pattern(n, seed);
  return std::string(b.begin(), b.end());
}

// Below dir on the host: long, accented, spaced and non-Latin names, one in
// small letters, plain 8.3 ones; three files large enough to be split over
// 360K diskettes.
void make_named(const fs::path& dir) {
  put(dir / "fichier numéro 12.dat", bytes(300000, 1), 1262347200);
  put(dir / "a name with spaces.text", bytes(260000, 2), 1293883200);
  put(dir / "readme.txt", "small letters\r\n", 1325419200);
  put(dir / "PLAIN.TXT", "plain\r\n", 1356998400);
  put(dir / "Photos 2024" / "日本語.txt", "nihongo\r\n", 1388534400);
  put(dir / "Photos 2024" / "Été" / "deep name.bin", bytes(150000, 3), 1420070400);
  put(dir / "Photos 2024" / "IMG0001.JPG", bytes(20000, 4), 1451606400);
  put(dir / "SUB" / "B.DAT", "eight three\r\n", 1483228800);
}

// The DOS name a host directory of C: is known by.
std::string dos_name_of(const std::string& dir, const std::string& long_name) {
  qx::dos::DirEntry e;
  EXPECT_EQ(qx::dos::find_long_name(dir, long_name, e), qx::dos::kOk) << long_name;
  return e.name;
}

using qx::test::in_turn;

std::string screen(const TempMachine& m) {
  auto b = qx::test::fat::slurp(m.base() / "screen.txt");
  return std::string(b.begin(), b.end());
}

bool has_tool(const char* name) { return sh(std::string("command -v ") + name + " >/dev/null").status == 0; }

const std::string kThree = "key ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\n";

// The named tree under a long-named base, over three 360K diskettes, back on
// a fresh host directory and on a hard disk's image made by mkfs.fat.
TEST(BackupNames, LongNamesComeBackFromThreeDiskettes) {
  if (!has_tool("mkfs.fat") || !has_tool("mcopy") || !has_tool("fsck.fat")) GTEST_SKIP() << "needs dosfstools and mtools";
  TempMachine m({{'C', ""},
                 {'A', "360K", true, "d1.img|d2.img|d3.img|d4.img"},
                 {'D', ""},
                 {'E', "", true, "hd.img"}});
  for (const char* img : {"d1.img", "d2.img", "d3.img", "d4.img"})
    ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / img) + " 360").status, 0);
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "hd.img") + " 8192").status, 0);
  fs::path src = m.root('C') / "Projets été";
  make_named(src);
  m.reboot();
  std::string base = "C:\\" + dos_name_of("C:\\", "Projets été");
  std::map<std::string, std::string> before = host_tree(src);
  ASSERT_EQ(before.size(), 11u);

  auto b = in_turn(m, "BACKUP", qx::shell::backup_main, {base + "\\*.*", "A:", "/S"}, kThree);
  ASSERT_EQ(b.values["rc"], "0") << screen(m);
  // DOS's reader finds every file whole on the three diskettes, our names file beside.
  std::vector<fs::path> images{m.base() / "d1.img", m.base() / "d2.img", m.base() / "d3.img"};
  qx::test::backup::Set set = qx::test::backup::read_images(images, m.base());
  EXPECT_EQ(set.error, "");
  EXPECT_EQ(set.files.size(), 8u);
  std::multiset<std::string> stored, source;
  for (const auto& [path, f] : set.files) {
    EXPECT_TRUE(f.whole) << path;
    stored.insert(f.bytes);
  }
  for (const auto& [rel, v] : before)
    if (v != "<dir>") source.insert(v.substr(0, v.rfind('@')));
  EXPECT_EQ(stored, source);
  for (unsigned n = 1; n <= 3; ++n) {
    fs::path img = images[n - 1];
    auto dir = sh("mdir -b -i " + q(img) + " ::/");
    EXPECT_NE(dir.out.find(bl::names_name(n)), std::string::npos) << n << dir.out;
    auto fsck = qx::test::fat::fsck(img);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }

  // Onto a fresh host directory: each file and directory under its own name.
  auto r = in_turn(m, "RESTORE", qx::shell::restore_main, {"A:", "D:\\*.*", "/S"}, kThree);
  EXPECT_EQ(r.values["rc"], "0") << screen(m);
  EXPECT_EQ(host_tree(m.root('D') / "Projets été"), before);
  EXPECT_EQ(host_tree(m.root('D')).size(), before.size() + 1);

  // Onto a hard disk's image, into a new directory: read back by mtools.
  r = in_turn(m, "RESTORE", qx::shell::restore_main, {"A:", "E:\\BACK\\*.*", "/S"}, kThree);
  EXPECT_EQ(r.values["rc"], "0") << screen(m);
  fs::path out = m.base() / "out";
  fs::create_directories(out);
  ASSERT_EQ(sh("mcopy -s -n -m -i " + q(m.base() / "hd.img") + " ::/BACK " + q(out)).status, 0);
  EXPECT_EQ(host_tree(out / "BACK"), before);
  auto fsck = qx::test::fat::fsck(m.base() / "hd.img");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Every name 8.3: no names file; the set restores as it did.
TEST(BackupNames, AnAllEightThreeSetHasNoNamesFile) {
  TempMachine m({{'C', ""}, {'D', ""}});
  put(m.root('C') / "DATA" / "A.TXT", "a\r\n", 1262347200);
  put(m.root('C') / "DATA" / "SUB" / "B.TXT", "b\r\n", 1262347200);
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:", "/S"}, out, "\n"), 0) << out;
  EXPECT_TRUE(fs::exists(m.root('D') / "BACKUP" / "CONTROL.001"));
  EXPECT_FALSE(fs::exists(m.root('D') / "BACKUP" / "NAMES.001"));
}

// One long-named file and one in a long-named directory, backed up on a
// hard disk; its NAMES.001 then altered as each case says before RESTORE
// into a fresh C:. Whatever the file holds, nothing lands outside C:\DATA,
// and each file comes back under its long name or its DOS name.
struct Altered {
  const char* name;
  // Takes the names file's text, gives what RESTORE finds ("" deletes it).
  std::string (*alter)(const std::string& text);
  bool long_names; // the good records still give their names
};

std::string same(const std::string& t) { return t; }
std::string gone(const std::string&) { return ""; }
// Another run's: the run id's first hex digit changed.
std::string other_run(const std::string& t) {
  std::string s = t;
  char& c = s[std::string("QXNAMES 1 ").size()];
  c = c == '0' ? '1' : '0';
  return s;
}
std::string other_diskette(const std::string& t) {
  std::string s = t;
  s.replace(s.find(" 1\r\n"), 4, " 2\r\n");
  return s;
}
// Records that lead outside, or hold what no name holds, put first: each is
// passed over and the good record after it still counts.
std::string hostile(const std::string& t) {
  std::size_t head = t.find('\n') + 1;
  std::string path = t.substr(t.find("F ", head) + 2);
  path = path.substr(0, path.find('\t'));
  std::string bad = "F " + path + "\t../../escaped\r\n" + "F " + path + "\t..\r\n" + "F " + path + "\tnul\x01here\r\n" +
                    "F " + path + "\t\xC0\xAF\r\n" + "D ..\tup\r\n" + "F DATA\\..\\..\\X.TXT\tx\r\n" + "garbage line\r\n";
  return t.substr(0, head) + bad + t.substr(head) + "F " + path + "\tcut off wit";
}
std::string cut_header(const std::string& t) { return t.substr(0, 9); }

class BackupNamesAltered : public ::testing::TestWithParam<Altered> {};

TEST_P(BackupNamesAltered, RestoresUnderTheNamesItCanTrust) {
  const Altered& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  put(m.root('C') / "DATA" / "long name one.txt", "one\r\n", 1262347200);
  put(m.root('C') / "DATA" / "Dossier à moi" / "B.TXT", "two\r\n", 1262347200);
  m.reboot();
  std::string file = dos_name_of("C:\\DATA", "long name one.txt"), dir = dos_name_of("C:\\DATA", "Dossier à moi");
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:", "/S"}, out, "\n"), 0) << out;
  fs::path names = m.root('D') / "BACKUP" / "NAMES.001";
  ASSERT_TRUE(fs::exists(names));
  std::string text = m.read('D', "BACKUP/NAMES.001");
  std::string altered = c.alter(text);
  fs::permissions(names, fs::perms::owner_write, fs::perm_options::add);
  if (altered.empty())
    fs::remove(names);
  else
    std::ofstream(names, std::ios::binary | std::ios::trunc) << altered;
  fs::remove_all(m.root('C') / "DATA");
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/S"}, out), 0) << out;
  std::map<std::string, std::string> want = {
      {c.long_names ? "long name one.txt" : file, "one\r\n@1262347200"},
      {c.long_names ? "Dossier à moi" : dir, "<dir>"},
      {std::string(c.long_names ? "Dossier à moi" : dir) + "/B.TXT", "two\r\n@1262347200"}};
  EXPECT_EQ(host_tree(m.root('C') / "DATA"), want) << out;
  EXPECT_EQ(host_tree(m.root('C')).size(), want.size() + 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupNamesAltered,
                         ::testing::Values(Altered{"AsWritten", same, true}, Altered{"None", gone, false},
                                           Altered{"OfAnotherRun", other_run, false},
                                           Altered{"OfAnotherDiskette", other_diskette, false},
                                           Altered{"HostileRecords", hostile, true},
                                           Altered{"CutInItsHeader", cut_header, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// /A: what is added gets its names in the new diskette's NAMES, what was
// there keeps its own; an 8.3 run over the same \BACKUP later leaves no stale one.
TEST(BackupNames, AddingToASetKeepsTheNamesOfBoth) {
  TempMachine m({{'C', ""}, {'D', ""}});
  put(m.root('C') / "DATA" / "première version.txt", "first\r\n", 1262347200);
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:"}, out, "\n"), 0) << out;
  put(m.root('C') / "DATA" / "ajouté plus tard.txt", "added\r\n", 1293883200);
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\AJOUT*.*", "D:", "/A"}, out, ""), 0) << out;
  ASSERT_TRUE(fs::exists(m.root('D') / "BACKUP" / "NAMES.002"));
  std::map<std::string, std::string> before = host_tree(m.root('C') / "DATA");
  fs::remove_all(m.root('C') / "DATA");
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*"}, out), 0) << out;
  EXPECT_EQ(host_tree(m.root('C') / "DATA"), before) << out;

  // A later 8.3-only run takes number 1 again: the old NAMES.001 goes with the set.
  fs::remove_all(m.root('C') / "DATA");
  put(m.root('C') / "DATA" / "A.TXT", "a\r\n", 1262347200);
  m.reboot();
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:"}, out, "\n"), 0) << out;
  EXPECT_FALSE(fs::exists(m.root('D') / "BACKUP" / "NAMES.001"));
}

// RESTORE's checks of what the target holds look at the file of the long
// name: /N leaves the file of that name alone, and a read-only one replaced
// with /P is the one asked about and comes back.
TEST(BackupNames, ChecksLookAtTheFileOfTheLongName) {
  TempMachine m({{'C', ""}, {'D', ""}});
  put(m.root('C') / "DATA" / "long name one.txt", "backed up\r\n", 1262347200);
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\*.*", "D:"}, out, "\n"), 0) << out;
  // The target holds another file under the alias the set knows: /N
  // restores the long-named file all the same, and once it is there, not again.
  fs::remove_all(m.root('C') / "DATA");
  put(m.root('C') / "DATA" / "long name 0.txt", "other\r\n", 1262347200);
  m.reboot();
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/N"}, out), 0) << out;
  EXPECT_EQ(m.read('C', "DATA/long name one.txt"), "backed up\r\n");
  put(m.root('C') / "DATA" / "long name one.txt", "kept\r\n", 1262347200);
  m.reboot();
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/N"}, out), 1) << out;
  EXPECT_EQ(m.read('C', "DATA/long name one.txt"), "kept\r\n");
  EXPECT_EQ(m.read('C', "DATA/long name 0.txt"), "other\r\n");
  fs::permissions(m.host('C', "DATA/long name one.txt"), fs::perms::owner_write, fs::perm_options::remove);
  m.reboot();
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/P"}, out, "Y\n"), 0) << out;
  EXPECT_NE(out.find("is a read-only file"), std::string::npos) << out;
  EXPECT_EQ(m.read('C', "DATA/long name one.txt"), "backed up\r\n");
  EXPECT_EQ(m.read('C', "DATA/long name 0.txt"), "other\r\n");
}

// ---------------------------------------------------------------- the layout

TEST(NamesLayout, ReadsBackWhatItWrites) {
  bl::NamesFile f{0x00ABCDEF, 12,
                  {{true, "PHOTOS~1", "Photos 2024"}, {false, "PHOTOS~1\\___~1.TXT", "日本語.txt"}, {false, "README.TXT", "readme.txt"}}};
  std::string text = bl::encode(f);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "QXNAMES 1 00ABCDEF 12\r\n");
  auto back = bl::decode_names(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->run, 0x00ABCDEFu);
  EXPECT_EQ(back->sequence, 12u);
  ASSERT_EQ(back->names.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->names[i].directory, f.names[i].directory);
    EXPECT_EQ(back->names[i].path, f.names[i].path);
    EXPECT_EQ(back->names[i].name, f.names[i].name);
  }
}

TEST(NamesLayout, TakesOnlyWhatReadsAsItsOwn) {
  struct Case {
    const char* text;
    bool file;          // read as a names file
    std::size_t records;
  };
  const Case cases[] = {
      {"QXNAMES 1 00000001 1\r\nF A.TXT\tlong a.txt\r\n", true, 1},
      {"QXNAMES 1 00000001 1\nF A.TXT\tlong a.txt\n", true, 1},          // LF alone
      {"QXNAMES 2 00000001 1\r\nF A.TXT\tx\r\n", false, 0},               // another version
      {"QXNAMES 1 0000001 1\r\n", false, 0},                               // seven digits
      {"QXNAMES 1 0000000g 1\r\n", false, 0},
      {"QXNAMES 1 00000001 0\r\n", false, 0},                              // no diskette 0
      {"QXNAMES 1 00000001 1000\r\n", false, 0},
      {"QXNAMES 1 00000001 01\r\n", false, 0},                             // not as written
      {"QXNAMES 1 00000001 1 \r\n", false, 0},
      {"XXNAMES 1 00000001 1\r\n", false, 0},
      {"QXNAMES 1 00000001 1", false, 0},                                  // no line end
      {"QXNAMES 1 00000001 1\r\nF A.TXT\tcut", true, 0},                   // a record cut off
      {"QXNAMES 1 00000001 1\r\nF A.TXT\tfirst\r\nF A.TXT\tsecond\r\n", true, 1},
      {"QXNAMES 1 00000001 1\r\nX A.TXT\tx\r\nF A.TXT x\r\nF \tx\r\nF A.TXT\t\r\n", true, 0},
      {"QXNAMES 1 00000001 1\r\nF ..\\A.TXT\tx\r\nF A\\.\\B\tx\r\nF A\\\\B\tx\r\nF A/B\tx\r\n", true, 0},
      {"QXNAMES 1 00000001 1\r\nF A\tx/y\r\nF A\tx\\y\r\nF A\t.\r\nF A\t..\r\nF A\t\x7f\r\n", true, 0},
      {"QXNAMES 1 00000001 1\r\nF A\t\xC3\r\nF A\t\xC0\xAF\r\nF A\t\xED\xA0\x80\r\nF A\t\xF4\x90\x80\x80\r\n", true, 0},
      {"QXNAMES 1 00000001 1\r\nD DATA\\SUB\tÉté\r\nF DATA\\SUB\\X.TXT\t日本語.txt\r\n", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string t = c.text;
    auto f = bl::decode_names(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    ASSERT_EQ(f.has_value(), c.file);
    if (f) {
      EXPECT_EQ(f->names.size(), c.records);
    }
  }
  std::string longest(255, 'x'), too_long(256, 'x');
  EXPECT_TRUE(bl::valid_long_name(longest));
  EXPECT_FALSE(bl::valid_long_name(too_long));
}

} // namespace
