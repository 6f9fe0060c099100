// The DOS machine over temporary host directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(list_directory(dir, entries), kOk) << dir;
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::string cwd_of(int drive) {
  std::string s;
  EXPECT_EQ(current_directory(drive, s), kOk);
  return s;
}

} // namespace

// ---------------------------------------------------------------- drive table

TEST(DriveTable, MalformedEntriesAreNamedAndRefused) {
  TempMachine m;
  std::string root = m.root('C').string();
  struct Case {
    std::string value;
    std::string named;
  } cases[] = {
      {"C" + root, "C" + root},
      {"CC=" + root, "CC="},
      {"1=" + root, "1="},
      {"C=" + root + ";C=" + root, "given twice"},
      {"A=" + root + ",1.4M", "1.4M"},
      {"C=", "C="},
      {"D=" + root + "/nowhere", "nowhere"},
      // No drive at all: nothing could be the current drive.
      {"", "no drive"},
      {";", "no drive"},
      {" ; ; ", "no drive"},
  };
  for (const Case& c : cases) {
    setenv("QX_DRIVES", c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    bool ok = boot("qxtest");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.value;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find("QX_DRIVES"), std::string::npos) << err;
  }
  m.reboot();
}

TEST(DriveTable, EntriesFormatsAndDefaults) {
  TempMachine m({{'C', ""}, {'a', "1.44m"}, {'B', "720K", false}});
  EXPECT_TRUE(drive_exists(1));
  EXPECT_TRUE(drive_exists(3));
  EXPECT_FALSE(drive_exists(4));
  EXPECT_TRUE(drive_is_diskette(1));
  EXPECT_FALSE(drive_is_diskette(3));
  EXPECT_EQ(drive_format(1)->name, "1.44M");
  EXPECT_TRUE(drive_ready(1));
  EXPECT_FALSE(drive_ready(2)); // no medium in B:
  EXPECT_TRUE(drive_ready(3));
  EXPECT_EQ(get_default_drive(), 3);
  EXPECT_EQ(cwd_of(3), "C:\\");
  EXPECT_NE(volume_serial(1), volume_serial(3));
  EXPECT_EQ(volume_serial(3), volume_serial(3));
}

TEST(DriveTable, WithoutTheVariableCIsTheCurrentHostDirectory) {
  TempMachine m;
  m.file('C', "X.TXT", "x");
  fs::path old = fs::current_path();
  fs::current_path(m.root('C'));
  unsetenv("QX_DRIVES");
  unsetenv("QX_DOS_STATE");
  setenv("XDG_CONFIG_HOME", (m.base() / "no-config").c_str(), 1); // no drive file there
  ASSERT_TRUE(boot("qxtest"));
  EXPECT_TRUE(drive_exists(3));
  EXPECT_FALSE(drive_exists(1));
  DirEntry e;
  EXPECT_EQ(stat_path("C:\\X.TXT", e), kOk);
  fs::current_path(old);
  unsetenv("XDG_CONFIG_HOME");
  m.reboot();
}

TEST(DriveTable, WrittenDownInTheDriveFileWhenTheVariableIsUnset) {
  TempMachine m({{'C', ""}, {'D', ""}});
  fs::path config = m.base() / "config";
  fs::create_directories(config / "qx");
  fs::path file = config / "qx" / "drives";
  auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  unsetenv("QX_DOS_STATE");
  m.file('D', "ON_D.TXT", "d");
  write("# my drives\n\nC=" + m.root('C').string() + "\r\n  D=" + m.root('D').string() + "  \nA=" +
        (m.base() / "fl.img").string() + ",1.44M\n");
  unsetenv("QX_DRIVES");
  ASSERT_TRUE(boot("qxtest"));
  EXPECT_TRUE(drive_exists(1));
  EXPECT_TRUE(drive_exists(3));
  DirEntry e;
  EXPECT_EQ(stat_path("D:\\ON_D.TXT", e), kOk);
  // What the programs it starts are handed: the same table.
  const char* handed = std::getenv("QX_DRIVES");
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(std::string(handed).find("C=" + m.root('C').string() + ";D="), 0u) << handed;

  // A malformed line is refused with the file and its line number.
  struct Case {
    std::string text, named;
  } cases[] = {
      {"C=" + m.root('C').string() + "\n# fine\nC=" + m.root('D').string() + "\n", ":3: "},
      {"\nD" + m.root('D').string() + "\n", ":2: "},
      {"# nothing but comments\n", "no drive"},
  };
  for (const Case& c : cases) {
    write(c.text);
    unsetenv("QX_DRIVES");
    testing::internal::CaptureStderr();
    bool ok = boot("qxtest");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.text;
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
  }
  // The variable, when set, is the table: the file is not read.
  write("garbage\n");
  setenv("QX_DRIVES", ("C=" + m.root('C').string()).c_str(), 1);
  EXPECT_TRUE(boot("qxtest"));
  unsetenv("XDG_CONFIG_HOME");
  m.reboot();
}

TEST(DriveTable, StartsInTheDirectoryOfTheHostCwd) {
  TempMachine m;
  m.dir('C', "util/Long Directory");
  fs::path old = fs::current_path();
  fs::current_path(m.host('C', "util/Long Directory"));
  m.reboot();
  EXPECT_EQ(cwd_of(3), "C:\\UTIL\\LONGDI~1");
  fs::current_path(old);
}

// ---------------------------------------------------------------- names

TEST(Names, HostNamesSeenAsDosNames) {
  TempMachine m;
  for (const char* n : {"README.TXT", "ReadMe.doc", "Long File Name.txt", "Long File Name2.txt", "archive.tar.gz",
                        ".profile", "a+b.txt", "NAME.", "readme.txt"})
    m.file('C', n, "x");
  m.dir('C', "Program Files");
  std::set<std::string> got;
  for (const auto& n : names_in("C:\\")) got.insert(n);
  std::set<std::string> want = {"README.TXT", "README.DOC", "LONGFI~1.TXT", "LONGFI~2.TXT", "ARCHIV~1.GZ",
                                "PROFIL~1",   "A_B~1.TXT",  "NAME~1",       "README~1.TXT", "PROGRA~1"};
  EXPECT_EQ(got, want);
  // The exact upper-case host name keeps its name; its lower-case twin is aliased.
  std::string host;
  ASSERT_EQ(host_path("C:\\README.TXT", host), kOk);
  EXPECT_EQ(fs::path(host).filename(), "README.TXT");
  ASSERT_EQ(host_path("c:\\readme~1.txt", host), kOk);
  EXPECT_EQ(fs::path(host).filename(), "readme.txt");
  ASSERT_EQ(host_path("C:\\LONGFI~1.TXT", host), kOk);
  EXPECT_EQ(fs::path(host).filename(), "Long File Name.txt");
  // Aliases are the same every time the directory is read.
  m.reboot();
  ASSERT_EQ(host_path("C:\\LONGFI~2.TXT", host), kOk);
  EXPECT_EQ(fs::path(host).filename(), "Long File Name2.txt");
  unsigned attr = 0;
  ASSERT_EQ(get_file_attributes("C:\\PROFIL~1", attr), kOk);
  EXPECT_EQ(attr, kAttrArchive | kAttrHidden);
}

TEST(Names, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README.TXT", true}, {"*.*", "README", true},     {"*", "README", true},
      {"*", "README.TXT", false},  {"*.TXT", "A.TXT", true},    {"*.TXT", "A.TX", false},
      {"A?.TXT", "A.TXT", true},   {"A?.TXT", "AB.TXT", true},  {"A?.TXT", "ABC.TXT", false},
      {"R*E.TXT", "RX.TXT", true}, {"????????.???", "X", true}, {"readme.txt", "README.TXT", true},
      {"*.*", ".", true},          {"*.*", "..", true},         {"A*", ".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_EQ(apply_wildcards("*.BAK", "A.TXT"), "A.BAK");
  EXPECT_EQ(apply_wildcards("X?Z.*", "ABC.TXT"), "XBZ.TXT");
  EXPECT_EQ(apply_wildcards("*.*", "README"), "README");
  EXPECT_EQ(apply_wildcards("NEW.TXT", "OLD.DOC"), "NEW.TXT");
}

// ---------------------------------------------------------------- paths

TEST(Paths, CanonicalForms) {
  TempMachine m({{'C', ""}, {'D', ""}});
  m.dir('C', "UTIL/BIN");
  ASSERT_EQ(change_directory("C:\\UTIL"), 0);
  struct Case {
    const char* in;
    int err;
    const char* out;
  } cases[] = {
      {"BIN", kOk, "C:\\UTIL\\BIN"},
      {"..\\..\\..\\X", kOk, "C:\\X"},
      {"C:\\..\\..\\X", kOk, "C:\\X"},
      {"\\", kOk, "C:\\"},
      {"c:bin\\x.txt", kOk, "C:\\UTIL\\BIN\\X.TXT"},
      {"D:", kOk, "D:\\"},
      {"C:\\LONGFILENAME.TEXT", kOk, "C:\\LONGFILE.TEX"},
      {"C:/UTIL/./BIN", kOk, "C:\\UTIL\\BIN"},
      {"E:\\X", kInvalidDrive, ""},
      {"C:\\A B", kInvalidPath, ""},
      {"C:\\A|B", kInvalidPath, ""},
      {"C:\\A.B.C", kInvalidPath, ""},
      {"C:\\*.TXT", kInvalidPath, ""},
      {"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\IIIIIIII", kInvalidPath,
       ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(full_path(c.in, out), c.err) << c.in;
    if (c.err == kOk) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  std::string out;
  EXPECT_EQ(full_path("C:\\UTIL\\*.TXT", out, true), kOk);
  EXPECT_EQ(out, "C:\\UTIL\\*.TXT");
}

TEST(Paths, NothingOutsideTheDriveIsReachable) {
  TempMachine m;
  fs::path outside = m.root('C').parent_path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "SECRET.TXT") << "secret";
  m.dir('C', "IN");
  m.file('C', "IN/INNER.TXT", "inner");
  fs::create_directory_symlink(outside, m.host('C', "OUT"));
  fs::create_symlink(outside / "SECRET.TXT", m.host('C', "SECRET.TXT"));
  fs::create_symlink(m.host('C', "IN/INNER.TXT"), m.host('C', "LINK.TXT"));
  fs::create_symlink(m.host('C', "nowhere"), m.host('C', "DANGLING"));
  auto names = names_in("C:\\");
  EXPECT_EQ(names, (std::vector<std::string>{"IN", "LINK.TXT"}));
  std::string host;
  EXPECT_NE(host_path("C:\\OUT\\SECRET.TXT", host), kOk);
  EXPECT_NE(host_path("C:\\SECRET.TXT", host), kOk);
  EXPECT_NE(host_path("C:\\..\\OUTSIDE\\SECRET.TXT", host), kOk);
  EXPECT_NE(change_directory("C:\\OUT"), 0);
  File f;
  EXPECT_NE(open_file("C:\\OUT\\SECRET.TXT", f), kOk);
  // Writing by the name of a link that leads out must not write outside.
  EXPECT_NE(create_file("C:\\SECRET.TXT", f), kOk);
  std::ifstream in(outside / "SECRET.TXT");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "secret");
  EXPECT_EQ(host_path("C:\\LINK.TXT", host), kOk);
}

namespace {
// Bytes read of a whole small file, or -1 when it cannot be read.
long read_len(const char* path) {
  char buf[64];
  std::size_t got = 0;
  return read_file(path, buf, got) == kOk ? static_cast<long>(got) : -1;
}
} // namespace

TEST(Paths, ADirectoryMovedOutAndReplacedByALinkToItIsGone) {
  TempMachine m;
  fs::path outside = m.root('C').parent_path() / "outside";
  fs::create_directories(outside);
  m.file('C', "D/X.TXT", "was inside");
  ASSERT_EQ(read_len("C:\\D\\X.TXT"), 10);
  std::vector<DirEntry> entries;
  ASSERT_EQ(list_directory("C:\\D", entries), kOk);
  // The same directory, now outside the drive, and a link to it in its place.
  fs::rename(m.host('C', "D"), outside / "D");
  fs::create_directory_symlink(outside / "D", m.host('C', "D"));
  File f;
  EXPECT_EQ(open_file("C:\\D\\X.TXT", f), kPathNotFound);
  EXPECT_EQ(read_len("C:\\D\\X.TXT"), -1);
  EXPECT_EQ(list_directory("C:\\D", entries), kPathNotFound);
  EXPECT_NE(change_directory("C:\\D"), 0);
  DirEntry e;
  EXPECT_NE(stat_path("C:\\D\\X.TXT", e), kOk);
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{});
}

class LinkWays : public ::testing::TestWithParam<bool> {
 protected:
  LinkWays() {
    if (GetParam()) setenv("QX_NO_OPENAT2", "1", 1);
  }
  ~LinkWays() override { unsetenv("QX_NO_OPENAT2"); }
};

// Both ways below a root: openat2 with RESOLVE_BENEATH, and the walk one
// component at a time that stands in for it where the kernel has none.
INSTANTIATE_TEST_SUITE_P(Paths, LinkWays, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Walk" : "Openat2"; });

TEST_P(LinkWays, ALinkInsideTheDriveIsFollowedWhereverItIsMet) {
  TempMachine m;
  m.file('C', "A/B/X.TXT", "x");
  fs::create_directory_symlink("../A/B", m.host('C', "A/REL"));   // relative, climbing inside
  fs::create_directory_symlink(m.host('C', "A"), m.host('C', "ABS")); // absolute, inside
  fs::create_directory_symlink("../..", m.host('C', "A/B/UP2"));  // to the root
  fs::create_directory_symlink("../../..", m.host('C', "A/B/UP3")); // above the root
  EXPECT_EQ(read_len("C:\\A\\REL\\X.TXT"), 1);
  EXPECT_EQ(read_len("C:\\ABS\\B\\X.TXT"), 1);
  EXPECT_EQ(read_len("C:\\ABS\\REL\\X.TXT"), 1);
  EXPECT_EQ(read_len("C:\\A\\B\\UP2\\A\\B\\X.TXT"), 1);
  // A link that climbs above the root fails: it neither leaves the drive
  // (UP3\C is the drive's own host directory seen from outside) nor stops at
  // the root (UP3\A would then be C:\A).
  EXPECT_EQ(read_len("C:\\A\\B\\UP3\\C\\A\\B\\X.TXT"), -1);
  EXPECT_EQ(read_len("C:\\A\\B\\UP3\\A\\B\\X.TXT"), -1);
  EXPECT_EQ(names_in("C:\\A\\B"), (std::vector<std::string>{".", "..", "UP2", "X.TXT"}));
  // A link that leads out, absolute or relative, is never followed.
  fs::path outside = m.root('C').parent_path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "S.TXT") << "secret";
  fs::create_symlink(outside / "S.TXT", m.host('C', "A/OUT1"));
  fs::create_symlink("../../outside/S.TXT", m.host('C', "A/OUT2"));
  fs::create_directory_symlink(m.root('C').parent_path(), m.host('C', "A/OUT3"));
  EXPECT_EQ(read_len("C:\\A\\OUT1"), -1);
  EXPECT_EQ(read_len("C:\\A\\OUT2"), -1);
  EXPECT_EQ(read_len("C:\\A\\OUT3\\OUTSIDE\\S.TXT"), -1);
  EXPECT_EQ(read_len("C:\\A\\REL\\UP3\\OUTSIDE\\S.TXT"), -1);
  EXPECT_EQ(names_in("C:\\A"), (std::vector<std::string>{".", "..", "B", "REL"}));
}

TEST(Paths, IdentitiesAcrossTwoDrivesOverOneHostTree) {
  TempMachine m;
  m.file('C', "SUB/IN/X.TXT", "x");
  m.dir('C', "OTHER");
  std::string drives = "C=" + m.root('C').string() + ";D=" + m.host('C', "SUB").string();
  setenv("QX_DRIVES", drives.c_str(), 1);
  ASSERT_TRUE(boot("test"));
  EXPECT_TRUE(same_file("C:\\SUB\\IN\\X.TXT", "D:\\IN\\X.TXT"));
  EXPECT_FALSE(same_file("C:\\SUB\\IN", "D:\\IN\\X.TXT"));
  FileId a, b;
  EXPECT_EQ(file_id("C:\\SUB", a), kOk);
  EXPECT_EQ(file_id("D:\\", b), kOk);
  EXPECT_EQ(a, b);
  EXPECT_EQ(file_id("D:\\NONE", b), kFileNotFound);
  m.reboot();
}

// ---------------------------------------------------------------- state

TEST(State, CurrentDirectoryPerDrive) {
  TempMachine m({{'C', ""}, {'D', ""}});
  m.dir('C', "UTIL/BIN");
  m.dir('D', "DATA");
  EXPECT_EQ(change_directory("D:\\DATA"), 0);
  EXPECT_EQ(get_default_drive(), 3); // changing D:'s directory leaves the default drive
  EXPECT_EQ(cwd_of(4), "D:\\DATA");
  EXPECT_EQ(cwd_of(3), "C:\\");
  EXPECT_EQ(change_directory("UTIL\\BIN"), 0);
  EXPECT_EQ(cwd_of(0), "C:\\UTIL\\BIN");
  EXPECT_EQ(change_directory("C:\\NONE"), kPathNotFound);
  EXPECT_EQ(last_error(), kPathNotFound);
  EXPECT_EQ(cwd_of(3), "C:\\UTIL\\BIN");
  set_default_drive(4);
  EXPECT_EQ(get_default_drive(), 4);
  set_default_drive(9); // no such drive: nothing changes
  EXPECT_EQ(get_default_drive(), 4);
  char small[8];
  EXPECT_EQ(get_current_directory(3, small), kInvalidPath);
  char buf[50];
  EXPECT_EQ(get_current_directory(0, buf), 0);
  EXPECT_STREQ(buf, "D:\\DATA");
}

TEST(State, HandedDownToChildren) {
  TempMachine m({{'C', ""}, {'D', ""}});
  m.dir('D', "DATA");
  ASSERT_EQ(change_directory("D:\\DATA"), 0);
  set_default_drive(4);
  // What a child receives, read back as a child reads it.
  setenv("QX_DOS_STATE", "D;C=\\;D=\\DATA", 1);
  ASSERT_TRUE(boot("child"));
  EXPECT_EQ(get_default_drive(), 4);
  EXPECT_EQ(cwd_of(4), "D:\\DATA");
  unsetenv("QX_DOS_STATE");
}

// A hand-down that a parent could not have written is refused as a faulty
// drive table is, and changes nothing.
TEST(State, MalformedHandDownIsRefused) {
  TempMachine m({{'C', ""}, {'D', ""}});
  m.dir('C', "SUB/X");
  const char* cases[] = {
      "",            "garbage;;",    "c;C=\\",         "C;C=\\SUB\\\\X", "C;C=\\SUB\\", "C;C=\\\\",
      "C;C=SUB",     "C;;C=\\",      "C;C=\\;C=\\SUB", "Q;C=\\",           "C;Q=\\",         "C;C=\\LONGNAMEXX",
      "C;C=\\A.B.C", "C;C=\\..",     "C;C=\\SUB;",
  };
  ASSERT_EQ(change_directory("C:\\SUB"), 0);
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    setenv("QX_DOS_STATE", c, 1);
    testing::internal::CaptureStderr();
    bool ok = boot("child");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("QX_DOS_STATE"), std::string::npos) << err;
    EXPECT_EQ(cwd_of(3), "C:\\SUB");
  }
  setenv("QX_DOS_STATE", "D;C=\\SUB\\X;D=\\", 1);
  ASSERT_TRUE(boot("child"));
  EXPECT_EQ(get_default_drive(), 4);
  EXPECT_EQ(cwd_of(3), "C:\\SUB\\X");
  unsetenv("QX_DOS_STATE");
}

TEST(State, MakeAndRemoveDirectory) {
  TempMachine m;
  EXPECT_EQ(make_directory("C:\\NEW"), 0);
  EXPECT_TRUE(fs::is_directory(m.host('C', "NEW")));
  EXPECT_EQ(make_directory("C:\\NEW"), kAccessDenied);
  EXPECT_EQ(make_directory("C:\\NONE\\SUB"), kPathNotFound);
  EXPECT_EQ(make_directory("C:\\BAD|NAME"), kInvalidPath);
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{"NEW"});
  // A host directory without write permission refuses, even to a superuser.
  m.dir('C', "RO");
  fs::permissions(m.host('C', "RO"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(make_directory("C:\\RO\\SUB"), kAccessDenied);
  EXPECT_FALSE(fs::exists(m.host('C', "RO/SUB")));
  ASSERT_EQ(change_directory("C:\\NEW"), 0);
  EXPECT_EQ(remove_directory("C:\\NEW"), kRemoveCurrentDir);
  ASSERT_EQ(change_directory("C:\\"), 0);
  EXPECT_EQ(remove_directory("C:\\NEW"), 0);
  EXPECT_FALSE(fs::exists(m.host('C', "NEW")));
}

// ---------------------------------------------------------------- find first and next

TEST(Find, DtaLayoutAndOrder) {
  TempMachine m;
  m.dir('C', "SUB/INNER");
  m.file('C', "SUB/B.TXT", std::size_t{513});
  m.file('C', "SUB/A.COM", std::size_t{1});
  m.file('C', "SUB/.hidden", std::size_t{7});
  std::vector<std::pair<std::string, int>> found;
  std::uint8_t* dta = get_dta();
  for (int r = find_first("C:\\SUB\\*.*", 0x10); r == 0; r = find_next())
    found.emplace_back(reinterpret_cast<char*>(dta + kDtaNameOffset), dta[kDtaAttrOffset]);
  EXPECT_EQ(last_error(), kNoMoreFiles);
  std::vector<std::pair<std::string, int>> want = {
      {".", 0x10}, {"..", 0x10}, {"A.COM", 0x20}, {"B.TXT", 0x20}, {"INNER", 0x10}};
  EXPECT_EQ(found, want);
  ASSERT_EQ(find_first("C:\\SUB\\B.TXT", 0x27), 0);
  std::uint32_t size = 0;
  std::memcpy(&size, dta + kDtaSizeOffset, 4);
  EXPECT_EQ(size, 513u);
  EXPECT_EQ(dta_size(dta), 513u);
  // Hidden entries need the hidden bit in the mask; directories the directory bit.
  found.clear();
  for (int r = find_first("C:\\SUB\\*.*", 0x27); r == 0; r = find_next())
    found.emplace_back(reinterpret_cast<char*>(dta + kDtaNameOffset), dta[kDtaAttrOffset]);
  want = {{"A.COM", 0x20}, {"B.TXT", 0x20}, {"HIDDEN~1", 0x22}};
  EXPECT_EQ(found, want);
  EXPECT_EQ(find_first("C:\\SUB\\*.XYZ", 0x27), kFileNotFound);
  EXPECT_EQ(find_first("C:\\NONE\\*.*", 0x27), kPathNotFound);
  EXPECT_EQ(find_first("Q:\\*.*", 0x27), kInvalidDrive);
  // The root has no "." and "..".
  found.clear();
  for (int r = find_first("C:\\*.*", 0x10); r == 0; r = find_next())
    found.emplace_back(reinterpret_cast<char*>(dta + kDtaNameOffset), dta[kDtaAttrOffset]);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{"SUB", 0x10}}));
}

TEST(Find, InterleavedSearchesKeepTheirPlaces) {
  TempMachine m;
  for (const char* n : {"A/1", "A/2", "B/1", "B/2"}) m.file('C', n, "x");
  std::uint8_t dta1[kDtaBytes], dta2[kDtaBytes];
  std::vector<std::string> got;
  set_dta(dta1);
  ASSERT_EQ(find_first("C:\\A\\*.*", 0), 0);
  got.push_back(reinterpret_cast<char*>(dta1 + kDtaNameOffset));
  set_dta(dta2);
  ASSERT_EQ(find_first("C:\\B\\*.*", 0), 0);
  got.push_back(reinterpret_cast<char*>(dta2 + kDtaNameOffset));
  set_dta(dta1);
  ASSERT_EQ(find_next(), 0);
  got.push_back(reinterpret_cast<char*>(dta1 + kDtaNameOffset));
  EXPECT_EQ(find_next(), kNoMoreFiles);
  set_dta(nullptr);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "1", "2"}));
}

TEST(Find, SizesPastFourGibibytes) {
  TempMachine m;
  std::string p = m.host('C', "BIG.DAT").string();
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  std::uint64_t big = (5ull << 30) + 3;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(big)), 0); // sparse
  ::close(fd);
  ASSERT_EQ(find_first("C:\\BIG.DAT", 0), 0);
  EXPECT_EQ(dta_size(get_dta()), big);
  DirEntry e;
  ASSERT_EQ(stat_path("C:\\BIG.DAT", e), kOk);
  EXPECT_EQ(e.size, big);
}

// ---------------------------------------------------------------- disk figures and diskettes

TEST(Diskette, FiguresOfEachFormat) {
  struct Case {
    const char* format;
    std::uint64_t clusters, cluster;
  } cases[] = {{"360K", 354, 1024}, {"720K", 713, 1024}, {"1.2M", 2371, 512}, {"1.44M", 2847, 512},
               {"2.88M", 2863, 1024}};
  for (const Case& c : cases) {
    TempMachine m({{'C', ""}, {'A', c.format}});
    DiskFree f;
    ASSERT_EQ(get_disk_free(1, f), kOk) << c.format;
    EXPECT_EQ(f.total_clusters, c.clusters) << c.format;
    EXPECT_EQ(f.avail_clusters, c.clusters) << c.format;
    EXPECT_EQ(f.bytes_per_sector, 512u);
    EXPECT_EQ(f.sectors_per_cluster * f.bytes_per_sector, c.cluster);
  }
}

TEST(Diskette, FilesAndDirectoriesTakeWholeClusters) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  m.file('A', "ONE.TXT", std::size_t{1});
  m.file('A', "TWO.TXT", std::size_t{513});
  m.dir('A', "SUB");
  DiskFree f;
  ASSERT_EQ(get_disk_free(1, f), kOk);
  EXPECT_EQ(f.avail_clusters, 2847u - 1 - 2 - 1);
  DiskUsage u;
  ASSERT_EQ(get_disk_usage(1, u), kOk);
  EXPECT_EQ(u.files, 2u);
  EXPECT_EQ(u.file_bytes, 3u * 512);
  EXPECT_EQ(u.dirs, 1u);
  EXPECT_EQ(u.dir_bytes, 512u);
}

// The room is reckoned from what each directory held when it last changed:
// a change anywhere in the tree, by this program or another, is counted.
TEST(Diskette, TheRoomFollowsChangesDeepInTheTree) {
  TempMachine m({{'C', ""}, {'A', "720K"}});
  m.file('A', "SUB/DEEP/ONE.TXT", std::size_t{100});
  DiskFree f;
  ASSERT_EQ(get_disk_free(1, f), kOk);
  const std::uint64_t start = f.avail_clusters;
  struct Step {
    std::function<void()> change;
    std::int64_t clusters; // what the diskette has less afterwards
  } steps[] = {
      {[&] { m.file('A', "SUB/DEEP/TWO.TXT", std::size_t{3000}); }, 3},
      {[&] { fs::resize_file(m.host('A', "SUB/DEEP/TWO.TXT"), 5000); fs::rename(m.host('A', "SUB/DEEP/TWO.TXT"), m.host('A', "SUB/DEEP/BIG.TXT")); }, 5},
      {[&] { ASSERT_EQ(make_directory("A:\\SUB\\DEEP\\NEW"), kOk); }, 6},
      {[&] { fs::remove(m.host('A', "SUB/DEEP/ONE.TXT")); }, 5},
  };
  for (const Step& s : steps) {
    // Past the moment a directory's stamp could still be shared with a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s.change();
    ASSERT_EQ(get_disk_free(1, f), kOk);
    EXPECT_EQ(static_cast<std::int64_t>(start - f.avail_clusters), s.clusters);
  }
}

TEST(Diskette, WritesStopWhenFullAndLeaveTheDiskAsItWas) {
  TempMachine m({{'C', ""}, {'A', "720K"}});
  m.file('A', "KEEP.DAT", std::size_t{400 * 1024});
  m.file('A', "OLD.DAT", std::string("old contents"));
  std::vector<char> chunk(100 * 1024, 'y');
  // A new file: the write that does not fit fails, and the file goes.
  {
    File f;
    ASSERT_EQ(create_file("A:\\NEW.DAT", f), kOk);
    int r = kOk;
    for (int i = 0; i < 10 && r == kOk; ++i) r = f.write(chunk);
    EXPECT_EQ(r, kDiskFull);
    EXPECT_EQ(f.commit(), kDiskFull);
  }
  EXPECT_FALSE(fs::exists(m.host('A', "NEW.DAT")));
  // Replacing a file with one that does not fit leaves the old one intact.
  {
    File f;
    ASSERT_EQ(create_file("A:\\OLD.DAT", f), kOk);
    int r = kOk;
    for (int i = 0; i < 10 && r == kOk; ++i) r = f.write(chunk);
    EXPECT_EQ(r, kDiskFull);
  }
  EXPECT_EQ(m.read('A', "OLD.DAT"), "old contents");
  EXPECT_EQ(names_in("A:\\"), (std::vector<std::string>{"KEEP.DAT", "OLD.DAT"}));
  // What fits exactly is written.
  DiskFree f;
  ASSERT_EQ(get_disk_free(1, f), kOk);
  {
    File out;
    ASSERT_EQ(create_file("A:\\FIT.DAT", out), kOk);
    std::vector<char> exact(f.avail_clusters * 1024, 'z');
    EXPECT_EQ(out.write(exact), kOk);
    EXPECT_EQ(out.commit(), kOk);
  }
  ASSERT_EQ(get_disk_free(1, f), kOk);
  EXPECT_EQ(f.avail_clusters, 0u);
  EXPECT_EQ(make_directory("A:\\SUB"), kDiskFull);
  EXPECT_EQ(last_error(), kDiskFull);
}

// The room a writer claimed lies on the diskette it writes to: changed for
// another meanwhile, the writer still gives it back there, and the other
// diskette is left untouched.
TEST(Diskette, AWriterGivesBackItsRoomOnItsOwnDisketteAfterAChange) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "one|two"}});
  fs::create_directories(m.base() / "one");
  fs::create_directories(m.base() / "two");
  auto names = [&](const char* dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(m.base() / dir)) out.insert(e.path().filename().string());
    return out;
  };
  File f;
  ASSERT_EQ(create_file("A:\\NEW.DAT", f), kOk);
  ASSERT_EQ(f.write(std::vector<char>(20000, 'n')), kOk);
  // The write claimed room on the first diskette.
  bool claimed = false;
  for (const std::string& n : names("one")) claimed = claimed || n.starts_with(".qx~room~");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(change_diskette(1, 1), kOk);
  f.close();
  EXPECT_EQ(names("one"), std::set<std::string>{});
  EXPECT_EQ(names("two"), std::set<std::string>{});
}

TEST(Diskette, CopyFromRefusesWhatDoesNotFit) {
  TempMachine m({{'C', ""}, {'A', "360K"}});
  m.file('C', "BIG.DAT", std::size_t{400 * 1024});
  m.file('C', "SMALL.DAT", std::string(3000, 's'));
  File in, out;
  ASSERT_EQ(open_file("C:\\BIG.DAT", in), kOk);
  ASSERT_EQ(create_file("A:\\BIG.DAT", out), kOk);
  EXPECT_EQ(out.copy_from(in), kDiskFull);
  out.close();
  EXPECT_FALSE(fs::exists(m.host('A', "BIG.DAT")));
  ASSERT_EQ(open_file("C:\\SMALL.DAT", in), kOk);
  ASSERT_EQ(create_file("A:\\SMALL.DAT", out), kOk);
  EXPECT_EQ(out.copy_from(in), kOk);
  EXPECT_EQ(out.set_mtime(700000000), kOk);
  EXPECT_EQ(out.commit(), kOk);
  EXPECT_EQ(m.read('A', "SMALL.DAT"), std::string(3000, 's'));
  DirEntry e;
  ASSERT_EQ(stat_path("A:\\SMALL.DAT", e), kOk);
  EXPECT_EQ(e.mtime, 700000000);
}

TEST(Diskette, WithoutItsMediumTheDriveIsNotReady) {
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  DiskFree f;
  EXPECT_EQ(get_disk_free(1, f), kNotReady);
  char buf[50];
  EXPECT_EQ(get_current_directory(1, buf), kNotReady);
  EXPECT_EQ(find_first("A:\\*.*", 0x27), kNotReady);
  File out;
  EXPECT_EQ(create_file("A:\\X.TXT", out), kNotReady);
  // Inserting it: the host directory appears.
  fs::create_directories(m.root('A'));
  EXPECT_TRUE(drive_ready(1));
  EXPECT_EQ(get_disk_free(1, f), kOk);
}

TEST(Bios, VerifyReadsAMediumOrTimesOut) {
  TempMachine m({{'A', "1.44M", false}, {'B', "720K"}, {'C', ""}});
  EXPECT_EQ(bios_disk_verify(0), 0x8000u); // A: has no diskette
  EXPECT_EQ(bios_disk_verify(1), 0x0001u);
  EXPECT_EQ(bios_disk_verify(2), 0x0001u); // a hard disk always reads
  EXPECT_EQ(bios_disk_verify(5), 0x8000u); // no such drive
  fs::create_directories(m.root('A'));
  bios_disk_reset(0);
  EXPECT_EQ(bios_disk_verify(0), 0x0001u);
}

TEST(HardDisk, FiguresFromTheHostFileSystem) {
  TempMachine m;
  DiskFree f;
  ASSERT_EQ(get_disk_free(0, f), kOk);
  EXPECT_EQ(f.bytes_per_sector, 512u);
  EXPECT_GE(f.sectors_per_cluster, 1u);
  EXPECT_GT(f.total_clusters, 0u);
  EXPECT_LE(f.avail_clusters, f.total_clusters);
  EXPECT_EQ(get_disk_free(9, f), kInvalidDrive);
}

// ---------------------------------------------------------------- files

TEST(Files, CreateReadDeleteRename) {
  TempMachine m;
  m.file('C', "Mixed.Txt", std::string("hello"));
  char buf[16] = {};
  std::size_t got = 99;
  EXPECT_EQ(read_file("C:\\MIXED.TXT", buf, got), kOk);
  EXPECT_EQ(got, 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(read_file("C:\\MIXED.TXT", std::span<char>(buf, 3), got), kOk); // as much as fits
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(read_file("C:\\NONE.TXT", buf, got), kFileNotFound);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(last_error(), kFileNotFound);
  // Writing over a mixed-case host file keeps its host name.
  File f;
  ASSERT_EQ(create_file("C:\\MIXED.TXT", f), kOk);
  ASSERT_EQ(f.write(std::span<const char>("bye", 3)), kOk);
  ASSERT_EQ(f.commit(), kOk);
  EXPECT_EQ(m.read('C', "Mixed.Txt"), "bye");
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{"MIXED.TXT"});
  EXPECT_TRUE(same_file("C:\\MIXED.TXT", "c:\\.\\mixed.txt"));
  EXPECT_EQ(rename_file("C:\\MIXED.TXT", "C:\\OTHER.TXT"), kOk);
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{"OTHER.TXT"});
  // A read-only file is neither replaced nor deleted.
  fs::permissions(m.host('C', "OTHER.TXT"), fs::perms::owner_read);
  EXPECT_EQ(create_file("C:\\OTHER.TXT", f), kAccessDenied);
  EXPECT_EQ(delete_file("C:\\OTHER.TXT"), kAccessDenied);
  unsigned attr = 0;
  ASSERT_EQ(get_file_attributes("C:\\OTHER.TXT", attr), kOk);
  EXPECT_EQ(attr, kAttrArchive | kAttrReadOnly);
  fs::permissions(m.host('C', "OTHER.TXT"), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(delete_file("C:\\OTHER.TXT"), kOk);
  EXPECT_TRUE(names_in("C:\\").empty());
  EXPECT_EQ(create_file("C:\\", f), kAccessDenied);
}

TEST(Files, ListingFollowsChangesMadeBehindItsBack) {
  TempMachine m;
  EXPECT_TRUE(names_in("C:\\").empty());
  m.file('C', "LATER.TXT", "x");
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{"LATER.TXT"});
  File f;
  ASSERT_EQ(create_file("C:\\OURS.TXT", f), kOk);
  ASSERT_EQ(f.commit(), kOk);
  fs::remove(m.host('C', "LATER.TXT"));
  EXPECT_EQ(names_in("C:\\"), std::vector<std::string>{"OURS.TXT"});
}

// Another program's change that comes after one of our own is seen: the
// listing takes the time our change left, not whatever time comes next. The
// directory's time is set apart by hand, so the host clock's tick cannot
// hide the second change.
TEST(Files, AChangeBehindOurBackAfterOneOfOurOwnIsSeen) {
  TempMachine m;
  EXPECT_TRUE(names_in("C:\\").empty());
  ASSERT_EQ(make_directory("C:\\OURS"), kOk);
  fs::create_directory(m.host('C', "THEIRS"));
  struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
  struct stat st;
  ASSERT_EQ(::stat(m.root('C').c_str(), &st), 0);
  later[1].tv_sec = st.st_mtim.tv_sec + 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, m.root('C').c_str(), later, 0), 0);
  EXPECT_EQ(names_in("C:\\"), (std::vector<std::string>{"OURS", "THEIRS"}));
}

// Only regular files are files: a FIFO or a device inside a drive is never
// opened (it would block, or never end). Each try runs in a child that an
// alarm ends, so a hang shows as a failure.
TEST(Files, WhatIsNoRegularFileIsNeverOpened) {
  TempMachine m;
  ASSERT_EQ(::mkfifo(m.host('C', "PIPE.TXT").c_str(), 0644), 0);
  bool device = ::mknod(m.host('C', "ZERO.TXT").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  m.reboot();
  for (const char* name : {"C:\\PIPE.TXT", "C:\\ZERO.TXT"}) {
    if (std::string(name) == "C:\\ZERO.TXT" && !device) continue;
    pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      File f;
      char buf[64];
      int rc = open_file(name, f);
      std::size_t got = 0;
      _exit(rc == kAccessDenied && read_file(name, buf, got) == kAccessDenied ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " status " << status;
  }
  unsigned attr = 0;
  ASSERT_EQ(get_file_attributes("C:\\PIPE.TXT", attr), kOk);
  EXPECT_TRUE(attr & kAttrSystem);
}

// ---------------------------------------------------------------- programs

TEST(Programs, CannotStartWhatIsNotThere) {
  TempMachine m;
  std::vector<std::string> args;
  int status = 77;
  EXPECT_EQ(spawn_wait("C:\\QXEXEC.EXE", args, status), kFileNotFound);
  EXPECT_EQ(last_error(), kFileNotFound);
  unsetenv("COMSPEC");
  EXPECT_EQ(run_command("DIR", status), kFileNotFound);
  setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
  EXPECT_EQ(run_command("DIR", status), kFileNotFound);
  m.file('C', "NOTEXEC.EXE", "x");
  EXPECT_EQ(spawn_wait("C:\\NOTEXEC.EXE", args, status), kAccessDenied);
  EXPECT_EQ(last_error(), kAccessDenied);
  EXPECT_EQ(status, 77); // untouched when nothing ran
  unsetenv("COMSPEC");
}

namespace {

// What the runner below was given, and what it found.
struct OwnRun {
  int calls = 0;
  std::string argv0;
  std::vector<std::string> args;
  std::string cwd;
  std::uint8_t dta_first = 0;
};
OwnRun g_own;

// A program that changes everything a child could: its directory and
// drive, the environment, the DTA and what is in it, the diskette in A:,
// the last error.
bool changing_runner(std::string_view argv0, std::span<const std::string> args, ChildEnd& end) {
  ++g_own.calls;
  g_own.argv0 = argv0;
  g_own.args.assign(args.begin(), args.end());
  g_own.cwd = cwd_of(0);
  g_own.dta_first = get_dta()[0];
  get_dta()[0] = 0xEE;
  static std::uint8_t own_dta[kDtaBytes];
  set_dta(own_dta);
  EXPECT_EQ(change_directory("D:\\DATA"), kOk);
  set_default_drive(4);
  set_env("QXKEPT", "child");
  set_env("QXNEW", "child");
  ::setenv("QX_HOST_NEW", "child", 1);
  EXPECT_EQ(change_diskette(1, 1), kOk);
  set_last_error(kAccessDenied);
  end.status = 3;
  return true;
}

} // namespace

// A program that is this very executable (by its file, not its name) runs in
// this process through the runner, and whatever it changes of the DOS state,
// the environment and the DTA is its own copy, as a child's would be; a copy
// of the executable is another program, started as any other.
TEST(Programs, ThisExecutableRunsInThisProcessWithItsOwnCopyOfTheState) {
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M", true, "a1|a2"}});
  m.dir('C', "UTIL");
  m.dir('D', "DATA");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::error_code ec;
  fs::create_hard_link(self, m.host('C', "UTIL/OWN.EXE"), ec);
  if (ec) GTEST_SKIP() << "the test program cannot be linked onto the drive: " << ec.message();
  fs::copy_file(self, m.host('C', "UTIL/OTHER.EXE"));
  ASSERT_EQ(change_directory("C:\\UTIL"), kOk);
  set_env("QXKEPT", "parent");
  std::uint8_t* dta = get_dta();
  dta[0] = 0x11;
  set_last_error(kFileNotFound);
  g_own = {};
  set_own_program_runner(changing_runner);

  int status = -1;
  const std::vector<std::string> args{"one", "two"};
  EXPECT_EQ(spawn_wait("OWN.EXE", args, status), kOk);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(last_child_end().status, 3);
  EXPECT_EQ(last_child_end().signal, 0);
  EXPECT_EQ(g_own.calls, 1);
  EXPECT_EQ(fs::path(g_own.argv0).filename(), "OWN.EXE");
  EXPECT_EQ(g_own.args, args);
  EXPECT_EQ(g_own.cwd, "C:\\UTIL");   // it starts where its parent stands
  EXPECT_EQ(g_own.dta_first, 0);        // with a DTA of its own

  EXPECT_EQ(get_default_drive(), 3);
  EXPECT_EQ(cwd_of(0), "C:\\UTIL");
  EXPECT_EQ(cwd_of(4), "D:\\");
  EXPECT_EQ(get_env("QXKEPT"), "parent");
  EXPECT_EQ(get_env("QXNEW"), std::nullopt);
  EXPECT_EQ(std::getenv("QX_HOST_NEW"), nullptr);
  EXPECT_EQ(get_dta(), dta);
  EXPECT_EQ(dta[0], 0x11);
  EXPECT_EQ(diskette_in(1), 0);         // outside a session the change was the child's alone
  EXPECT_EQ(last_error(), kFileNotFound);

  // The same bytes in another file are another program: started, not run here.
  const std::vector<std::string> nothing{"--gtest_filter=-*"};
  EXPECT_EQ(spawn_wait("OTHER.EXE", nothing, status), kOk);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g_own.calls, 1);
  set_own_program_runner(nullptr);
  set_env("QXKEPT", "");
}

TEST(Programs, TheExitStatusComesBackApartFromTheCall) {
  TempMachine m;
  fs::copy_file(QX_QXCOMMAND, m.host('C', "QC.EXE"));
  int status = -1;
  std::vector<std::string> fails{"/C", "DIR Q:"}, works{"/C", "REM"};
  EXPECT_EQ(spawn_wait("C:\\QC.EXE", fails, status), kOk);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(spawn_wait("C:\\QC.EXE", works, status), kOk);
  EXPECT_EQ(status, 0);
  setenv("COMSPEC", "C:\\QC.EXE", 1);
  EXPECT_EQ(run_command("DIR Q:", status), kOk);
  EXPECT_EQ(status, 1);
  unsetenv("COMSPEC");
}

namespace {
void write_script(const fs::path& p, int status) {
  std::ofstream(p) << "#!/bin/sh\nexit " << status << "\n";
  fs::permissions(p, fs::perms::owner_all);
}
} // namespace

TEST(Programs, AHostNameForAProgramIsLookedForInsideTheDriveOnly) {
  TempMachine m;
  fs::path outside = m.root('C').parent_path() / "outside";
  fs::create_directories(outside);
  write_script(outside / "prog", 7);
  m.dir('C', "DOS");
  std::vector<std::string> args;
  int status = -1;
  // "PROG.EXE" stands for a host program "prog"; here a link that leads out.
  fs::create_symlink(outside / "prog", m.host('C', "DOS/prog"));
  EXPECT_EQ(spawn_wait("C:\\DOS\\PROG.EXE", args, status), kFileNotFound);
  EXPECT_EQ(last_error(), kFileNotFound);
  setenv("COMSPEC", "C:\\DOS\\PROG.EXE", 1);
  EXPECT_EQ(run_command("DIR", status), kFileNotFound);
  // A link that stays inside is followed; the program runs, from its handle.
  write_script(m.host('C', "real"), 5);
  fs::remove(m.host('C', "DOS/prog"));
  fs::create_symlink("../real", m.host('C', "DOS/prog"));
  EXPECT_EQ(spawn_wait("C:\\DOS\\PROG.EXE", args, status), kOk);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(last_child_end().status, 5);
  EXPECT_EQ(last_child_end().signal, 0);
  EXPECT_EQ(run_command("DIR", status), kOk);
  EXPECT_EQ(status, 5);
  unsetenv("COMSPEC");
}

TEST(Programs, HowAProgramEnded) {
  TempMachine m;
  std::ofstream(m.host('C', "killed")) << "#!/bin/sh\nkill -TERM $$\n";
  fs::permissions(m.host('C', "killed"), fs::perms::owner_all);
  std::vector<std::string> args;
  int status = -1;
  EXPECT_EQ(spawn_wait("C:\\KILLED", args, status), kOk);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(last_child_end().signal, SIGTERM);
  EXPECT_EQ(last_child_end().status, 128 + SIGTERM);
}

TEST(Errors, TextsAndReport) {
  EXPECT_STREQ(error_text(kFileNotFound), "File not found");
  EXPECT_STREQ(error_text(kInvalidDrive), "Invalid drive specification");
  EXPECT_STREQ(error_text(kDiskFull), "Insufficient disk space");
  EXPECT_STREQ(error_text(kInvalidPath), "Invalid path");
  set_last_error(kPathNotFound);
  testing::internal::CaptureStderr();
  error_report("QXEXEC.EXE");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QXEXEC.EXE: Path not found\n");
}

TEST(Files, ALongNameIsAHostNameOnlyWhereItCanBeOneSafely) {
  // A long name comes from other media and from backup sets: it becomes a
  // host name only as one name in the directory asked for, never a path,
  // never one of the names the layer keeps to itself, never a link's way out.
  TempMachine m;
  m.dir('C', "IN");
  fs::create_directories(m.base() / "outside");
  fs::create_symlink(m.base() / "outside" / "x.txt", m.host('C', "IN/leads out.txt"));
  for (const char* bad : {".qx~4242~1~1", "sub/x.txt", "..", "."}) {
    File f;
    ASSERT_EQ(create_file("C:\\IN\\SAFE.TXT", f, bad), kOk) << bad;
    ASSERT_EQ(f.write(std::string(bad)), kOk);
    ASSERT_EQ(f.commit(), kOk) << bad;
    EXPECT_EQ(m.read('C', "IN/SAFE.TXT"), bad);
  }
  File f;
  EXPECT_EQ(create_file("C:\\IN\\LEADSO~1.TXT", f, "leads out.txt"), kAccessDenied);
  EXPECT_EQ(make_directory("C:\\IN\\LEADSO~1.TXT", "leads out.txt"), kAccessDenied);
  EXPECT_FALSE(fs::exists(m.base() / "outside" / "x.txt"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(m.host('C', "IN"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"SAFE.TXT", "leads out.txt"}));
}
