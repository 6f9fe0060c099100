// DIR run by the interpreter: the DOS 5 listing line by line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;

// Takes the date as a person writes it and shifts it to what mktime expects: 1991, 4 becomes
// tm_year 91, tm_mon 3. The result is local time, so the hours expected in a listing hold in
// whatever zone the tests run.
std::int64_t local_time(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 leaves it to mktime to find out whether summer time applied on that date; a fixed 0 or 1
  // could move the hour by one.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

void set_mtime(const fs::path& p, std::int64_t t) {
  // Access time and modification time, in that order, both set to the same whole second.
  timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Splits the 32-bit serial into its two halves: 0x1234ABCD prints as 1234-ABCD. Drives count from
// 0 here, so 1 is A:.
std::string serial_line(int drive) {
  std::uint32_t s = qx::dos::volume_serial(drive);
  return qx::shell::format(" Volume Serial Number is %04X-%04X", s >> 16, s & 0xFFFF);
}

// Free bytes as the DOS layer reports them, in DIR's column.
std::string free_line(int drive) {
  qx::dos::DiskFree f;
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(qx::dos::get_disk_free(drive, f), 0);
  unsigned long long free = f.avail_clusters * f.sectors_per_cluster * f.bytes_per_sector;
  // The width of 28 matches the summary line, where the count, " file(s)" and the byte total take
  // 9 + 8 + 11 columns before " bytes".
  return qx::shell::format("%28llu bytes free", free);
}

// A diskette, so that the free bytes are the same for every run.
class DirTest : public ::testing::Test {
 protected:
  DirTest() : m({{'C', ""}, {'A', "1.44M"}}) {
    m.file('A', "UTIL/COMMAND.COM", 47845);
    m.file('A', "UTIL/Readme.txt", "read me");
    m.file('A', "UTIL/.hidden", "h");
    m.dir('A', "UTIL/DOS");
    set_mtime(m.host('A', "UTIL/COMMAND.COM"), local_time(1991, 4, 9, 5, 0));
    set_mtime(m.host('A', "UTIL/Readme.txt"), local_time(1992, 6, 15, 13, 7));
    set_mtime(m.host('A', "UTIL/DOS"), local_time(1992, 1, 1, 0, 0));
    // The directories are stamped only after everything in them exists, because creating an entry
    // renews the modification time of the directory holding it.
    set_mtime(m.host('A', "UTIL"), local_time(1992, 1, 1, 12, 30));
  }
  // Tests call this repeatedly and compare the whole of out each time, so they rely on it holding
  // the latest run alone.
  int run(const std::string& line, const std::string& input = {}) { return m.run(line, out, input); }

  TempMachine m;
  std::string out;
};

TEST_F(DirTest, HeaderEntriesAndSummary) {
  EXPECT_EQ(run("DIR A:\\UTIL"), 0);
  // The five entries include both dot entries and the DOS directory, but not .hidden. Only the
  // files add bytes: 47845 + 7 = 47852. Both dot entries show the time given to UTIL.
  std::vector<std::string> want = {
      " Volume in drive A has no label",
      serial_line(1),
      " Directory of A:\\UTIL",
      "",
      ".            <DIR>     01-01-92  12:30p",
      "..           <DIR>     01-01-92  12:30p",
      "COMMAND  COM     47845 04-09-91   5:00a",
      "DOS          <DIR>     01-01-92  12:00a",
      "README   TXT         7 06-15-92   1:07p",
      "        5 file(s)      47852 bytes",
      free_line(1),
  };
  EXPECT_EQ(lines(out), want);
  // The free bytes end in the column of the file bytes.
  EXPECT_EQ(want[9].find(" bytes"), want[10].find(" bytes free"));
}

TEST_F(DirTest, TheRootHasNoDotEntries) {
  EXPECT_EQ(run("DIR A:\\"), 0);
  auto l = lines(out);
  // Four header lines, one entry and two summary lines; dot entries would make it nine.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[2], " Directory of A:\\");
  EXPECT_EQ(l[4], "UTIL         <DIR>     01-01-92  12:30p");
  EXPECT_EQ(l[5], "        1 file(s)          0 bytes");
}

// A missing half of a name stands for anything: COMMAND finds COMMAND.COM, and .TXT finds
// README.TXT. ?O*.* also takes DOS, which has no extension, while README fails on its second
// letter. The expected names are in sorted order, since the lists are compared in order.
TEST_F(DirTest, PatternsAndNamesWithoutExtension) {
  struct Case {
    const char* line;
    std::vector<std::string> names;
  } cases[] = {
      {"DIR A:\\UTIL\\*.COM /B", {"COMMAND.COM"}},
      {"DIR A:\\UTIL\\COMMAND /B", {"COMMAND.COM"}}, // NAME means NAME.*
      {"DIR A:\\UTIL\\.TXT /B", {"README.TXT"}},
      {"dir a:\\util\\readme.txt /b", {"README.TXT"}},
      {"DIR A:\\UTIL /B", {"COMMAND.COM", "DOS", "README.TXT"}},
      {"DIR A:\\UTIL\\?O*.* /B", {"COMMAND.COM", "DOS"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 0) << c.line;
    EXPECT_EQ(lines(out), c.names) << c.line;
  }
}

TEST_F(DirTest, NothingMatched) {
  // A directory that exists still gets its header before the message, and the errorlevel is 1.
  EXPECT_EQ(run("DIR A:\\UTIL\\*.XYZ"), 1);
  EXPECT_EQ(lines(out), (std::vector<std::string>{" Volume in drive A has no label", serial_line(1),
                                                  " Directory of A:\\UTIL", "", "File not found"}));
  EXPECT_EQ(run("DIR A:\\NODIR\\*.*"), 1);
  EXPECT_EQ(lines(out).back(), "File not found");
}

// The whole output is compared, so a refused command must print its one message and no part of a
// listing. In the second case /W is accepted and the message names the switch that is not.
TEST_F(DirTest, Refusals) {
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"DIR /X", "Invalid switch - /X"},
      {"DIR A:\\UTIL /W /O", "Invalid switch - /O"},
      {"DIR Q:", "Invalid drive specification"},
      {"DIR A: B:", "Too many parameters - B:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(out, std::string(c.said) + "\n") << c.line;
  }
}

TEST(DirNotReady, SaysSo) {
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  std::string out;
  EXPECT_EQ(m.run("DIR A:", out), 1);
  EXPECT_EQ(out, "Not ready reading drive A\n");
}

// Each cell is 15 columns wide and the last of a row is not padded. The five entries fill one row
// exactly, and the count of seven lines shows that no empty row follows it.
TEST_F(DirTest, Wide) {
  EXPECT_EQ(run("DIR A:\\UTIL /W"), 0);
  auto l = lines(out);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[4], "[.]            [..]           COMMAND.COM    [DOS]          README.TXT");
  EXPECT_EQ(l[5], "        5 file(s)      47852 bytes");
}

TEST_F(DirTest, WideWrapsAfterFiveColumns) {
  for (int i = 0; i < 7; ++i) m.file('A', "W/F" + std::to_string(i) + ".TXT", "x");
  EXPECT_EQ(run("DIR A:\\W\\*.TXT /W"), 0);
  auto l = lines(out);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[4], "F0.TXT         F1.TXT         F2.TXT         F3.TXT         F4.TXT");
  EXPECT_EQ(l[5], "F5.TXT         F6.TXT");
}

TEST(DirTree, SubdirectoriesWithTotals) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  std::string out;
  auto run = [&](const char* line) { return m.run(line, out); };
  m.file('A', "X.TXT", 10);
  m.file('A', "SUB/Y.TXT", 20);
  m.file('A', "SUB/DEEP/Z.TXT", 30);
  m.file('A', "SUB/DEEP/NOT.DOC", 40);
  // Only the files that *.TXT lists need a fixed time; NOT.DOC and the directories never appear in
  // the expected lines.
  for (const char* p : {"X.TXT", "SUB/Y.TXT", "SUB/DEEP/Z.TXT"}) set_mtime(m.host('A', p), local_time(1993, 3, 3, 3, 3));
  EXPECT_EQ(run("DIR A:\\*.TXT /S"), 0);
  // Each directory has its own header and count, and the volume lines and free bytes appear once
  // for the whole run. The total is 10 + 20 + 30 = 60; the 40 bytes of NOT.DOC are left out.
  std::vector<std::string> want = {
      " Volume in drive A has no label",
      serial_line(1),
      "",
      " Directory of A:\\",
      "",
      "X        TXT        10 03-03-93   3:03a",
      "        1 file(s)         10 bytes",
      "",
      " Directory of A:\\SUB",
      "",
      "Y        TXT        20 03-03-93   3:03a",
      "        1 file(s)         20 bytes",
      "",
      " Directory of A:\\SUB\\DEEP",
      "",
      "Z        TXT        30 03-03-93   3:03a",
      "        1 file(s)         30 bytes",
      "",
      "Total files listed:",
      "        3 file(s)         60 bytes",
      free_line(1),
  };
  EXPECT_EQ(lines(out), want);
  EXPECT_EQ(run("DIR A:\\*.TXT /S /B"), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"A:\\X.TXT", "A:\\SUB\\Y.TXT", "A:\\SUB\\DEEP\\Z.TXT"}));
  EXPECT_EQ(run("DIR A:\\*.XYZ /S"), 1);
  EXPECT_EQ(lines(out).back(), "File not found");
}

TEST(DirLinks, ALoopOfLinksIsWalkedOnce) {
  TempMachine m({{'C', ""}});
  m.file('C', "D/F.TXT", "f");
  // The link points back at the directory that holds it. It is listed as an entry but not entered
  // again, otherwise F.TXT would come up once more below AGAIN.
  fs::create_directory_symlink(m.root('C') / "D", m.host('C', "D/AGAIN"));
  std::string out;
  EXPECT_EQ(m.run("DIR C:\\ /S /B", out), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"C:\\D", "C:\\D\\AGAIN", "C:\\D\\F.TXT"}));
}

TEST(DirSizes, HugeFilesStayInTheirColumn) {
  TempMachine m({{'C', ""}});
  m.file('C', "BIG.DAT", "");
  fs::resize_file(m.host('C', "BIG.DAT"), 12'000'000'000ULL); // sparse
  set_mtime(m.host('C', "BIG.DAT"), local_time(1991, 4, 9, 5, 0));
  std::string out;
  EXPECT_EQ(m.run("DIR C:\\BIG.DAT", out), 0);
  auto l = lines(out);
  ASSERT_GE(l.size(), 7u);
  // The eleven digits of the size do not fit the entry's column, so it is shown in units of 1024
  // bytes: 12000000000 / 1024 = 11718750.
  EXPECT_EQ(l[4], "BIG      DAT 11718750K 04-09-91   5:00a");
  // Totals are 64-bit and never cut.
  EXPECT_EQ(l[5], "        1 file(s) 12000000000 bytes");
}

class DirPageTest : public ::testing::Test {
 protected:
  DirPageTest() : m({{'C', ""}, {'A', "1.44M"}}) {
    // Two-digit numbers make the sorted order the numeric one, so a file's number tells its line
    // in the listing.
    for (int i = 0; i < 30; ++i) m.file('A', qx::shell::format("P/F%02d.TXT", i), "x");
  }
  TempMachine m;
  std::string out;
};

TEST_F(DirPageTest, PausesAfterAScreenful) {
  EXPECT_EQ(m.run("DIR A:\\P /P", out, "x"), 0);
  auto l = lines(out);
  // 4 header lines, ".", "..", 30 files and 2 summary lines: one pause.
  ASSERT_EQ(l.size(), 4u + 2u + 30u + 2u + 2u);
  // A screenful is 23 lines: indexes 0 to 3 are the header, 4 and 5 the dot entries, and F00 at 6
  // puts F16 at 22. The prompt and the "continuing" line follow, then F17 at 25. The 16 lines
  // after the prompt are too few for another pause.
  EXPECT_EQ(l[22].substr(0, 23), "F16      TXT         1 ");
  EXPECT_EQ(l[23], "Press any key to continue . . .");
  EXPECT_EQ(l[24], "(continuing A:\\P)");
  EXPECT_EQ(l[25].substr(0, 8), "F17     ");
  EXPECT_EQ(l.back(), free_line(1));
}

// No key can come from ended input, so the run stops at the prompt with errorlevel 1: 23 lines and
// the prompt make 24.
TEST_F(DirPageTest, EndOfInputAtThePauseEndsTheListing) {
  EXPECT_EQ(m.run("DIR A:\\P /P", out), 1);
  auto l = lines(out);
  ASSERT_EQ(l.size(), 24u);
  EXPECT_EQ(l[23], "Press any key to continue . . .");
}

TEST_F(DirPageTest, EveryScreenfulPauses) {
  for (int i = 30; i < 60; ++i) m.file('A', qx::shell::format("P/F%02d.TXT", i), "x");
  // Three keys are supplied and two are used, as a third pause would need 69 names. With /B no
  // "continuing" line follows the prompt, so F23 comes directly at 24 and the second prompt at 24
  // + 23 = 47.
  EXPECT_EQ(m.run("DIR A:\\P /P /B", out, "abc"), 0);
  auto l = lines(out);
  // 60 bare names: pauses after 23 and 46.
  ASSERT_EQ(l.size(), 62u);
  EXPECT_EQ(l[23], "Press any key to continue . . .");
  EXPECT_EQ(l[24], "F23.TXT");
  EXPECT_EQ(l[47], "Press any key to continue . . .");
  EXPECT_EQ(l[48], "F46.TXT");
  EXPECT_EQ(l.back(), "F59.TXT");
}

} // namespace
