// CHKDSK run as the multi-call executable on diskettes and a hard disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"
#include "tests/support/machine.h"

namespace {

using qx::test::TempMachine;
using qx::test::lines;

// Drives are numbered from 1 for A:, so C: is 3. The serial is shown as two halves of four hex
// digits, high half first: 0x12345678 gives 1234-5678.
std::string serial_line(int drive) {
  char s[64];
  std::uint32_t v = qx::dos::volume_serial(drive);
  std::snprintf(s, sizeof s, "Volume Serial Number is %04X-%04X", v >> 16, v & 0xFFFFu);
  return s;
}

// A figure line in a column of that width (11 unless some number is wider).
std::string figure(unsigned long long n, const std::string& text, int width = 11) {
  char s[40];
  // The width is a minimum: 512 gets eight spaces before it in a column of 11, and a longer number
  // is printed in full. Only the number goes through the buffer, so the length of the text does
  // not matter.
  std::snprintf(s, sizeof s, "%*llu ", width, n);
  return s + text;
}

// The report of a disk whose figures the test knows.
struct Report {
  // The cases fill these by position, so the order matters. The hidden figures come last and
  // default to 0, which lets a case without hidden files leave them out.
  unsigned long long total, dir_bytes, dirs, file_bytes, files, avail, unit, units, avail_units;
  unsigned long long hidden_bytes = 0, hidden = 0;
};

// The memory lines that end every report.
const std::vector<std::string> kMemoryLines = {"", figure(655360, "total bytes memory"), figure(630784, "bytes free")};

// Builds the complete output, not an excerpt, so a test comparing with it also catches extra
// lines. It opens with the serial number and has no Volume line, and its columns are 11 wide,
// which fits diskette figures.
std::vector<std::string> expected(int drive, const Report& r) {
  std::vector<std::string> l{serial_line(drive), "", figure(r.total, "bytes total disk space")};
  // Only the kinds of entry the disk holds get a line.
  if (r.hidden) l.push_back(figure(r.hidden_bytes, "bytes in " + std::to_string(r.hidden) + " hidden files"));
  if (r.dirs) l.push_back(figure(r.dir_bytes, "bytes in " + std::to_string(r.dirs) + " directories"));
  if (r.files) l.push_back(figure(r.file_bytes, "bytes in " + std::to_string(r.files) + " user files"));
  l.push_back(figure(r.avail, "bytes available on disk"));
  l.push_back("");
  l.push_back(figure(r.unit, "bytes in each allocation unit"));
  l.push_back(figure(r.units, "total allocation units on disk"));
  l.push_back(figure(r.avail_units, "available allocation units on disk"));
  l.insert(l.end(), kMemoryLines.begin(), kMemoryLines.end());
  return l;
}

// The figures are written out rather than computed. On 720K, with units of 1024 bytes, the 1-byte
// and 513-byte files take one unit each and the directory one: 713 - 3 = 710 free. On 1.44M, with
// units of 512, the 513 bytes need two: 2847 - 4 = 2843 free.
struct DisketteCase {
  std::string format;
  Report fresh;
  Report used; // after a 1-byte file, a 513-byte file and a sub-directory
};

class ChkdskDiskette : public ::testing::TestWithParam<DisketteCase> {};

TEST_P(ChkdskDiskette, FreshAndUsed) {
  const DisketteCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', c.format}});
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"A:"}, out), 0) << out;
  EXPECT_EQ(lines(out), expected(1, c.fresh));

  m.file('A', "ONE.TXT", 1);
  // Creates SUB as well, the one directory of the used report.
  m.file('A', "SUB/TWO.TXT", 513);
  // The drive letter is given in lower case this time and must work the same.
  ASSERT_EQ(m.run_program("CHKDSK", {"a:"}, out), 0) << out;
  EXPECT_EQ(lines(out), expected(1, c.used));
  // On a diskette everything is accounted for.
  EXPECT_EQ(c.used.dir_bytes + c.used.file_bytes + c.used.avail, c.used.total);
}

// Test names may hold only letters, digits and underscores, so the dot of 1.44M keeps the format
// from serving as the name.
INSTANTIATE_TEST_SUITE_P(
    Formats, ChkdskDiskette,
    ::testing::Values(DisketteCase{"720K",
                                   {730112, 0, 0, 0, 0, 730112, 1024, 713, 713},
                                   {730112, 1024, 1, 2048, 2, 727040, 1024, 713, 710}},
                      DisketteCase{"1.44M",
                                   {1457664, 0, 0, 0, 0, 1457664, 512, 2847, 2847},
                                   {1457664, 512, 1, 1536, 2, 1455616, 512, 2847, 2843}}),
    [](const auto& p) { return p.param.format == "720K" ? std::string("F720K") : std::string("F144M"); });

// Each of the hidden-files, directories and user-files lines alone.
TEST(Chkdsk, EntryLinesOnlyForWhatTheDiskHolds) {
  // Every file here is 100 bytes and takes one unit of 512, as does the directory, so each entry
  // lowers the free units by one: all three leave 2847 - 3 = 2844. A leading dot in the name makes
  // a file count as hidden.
  struct Case {
    const char* name;
    std::vector<std::string> files; // a trailing "/" makes a directory
    Report report;
  } const cases[] = {
      {"hidden only", {".hidden"}, {1457664, 0, 0, 0, 0, 1457664 - 512, 512, 2847, 2846, 512, 1}},
      {"directory only", {"SUB/"}, {1457664, 512, 1, 0, 0, 1457664 - 512, 512, 2847, 2846}},
      {"user file only", {"SEEN.TXT"}, {1457664, 0, 0, 512, 1, 1457664 - 512, 512, 2847, 2846}},
      {"all three", {".hidden", "SUB/", "SEEN.TXT"}, {1457664, 512, 1, 512, 1, 1457664 - 1536, 512, 2847, 2844, 512, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m({{'C', ""}, {'A', "1.44M"}});
    for (const std::string& f : c.files) {
      if (f.back() == '/') m.dir('A', f);
      else m.file('A', f, 100);
    }
    std::string out;
    ASSERT_EQ(m.run_program("CHKDSK", {"A:"}, out), 0) << out;
    EXPECT_EQ(lines(out), expected(1, c.report));
  }
}

// A number too wide for the column widens the column of every line.
TEST(Chkdsk, AWideFigureWidensTheWholeColumn) {
  using qx::shell::Figure;
  // An empty text stands for a blank line and its number is not shown, while a 0 with a text is
  // printed. 99999999999 has 11 digits and still fits the usual column; 100000000000 has 12 and
  // pushes the 1 a place to the right as well.
  struct Case {
    std::vector<Figure> figures;
    std::vector<std::string> lines;
  } const cases[] = {
      {{{1, "a"}, {0, ""}, {99999999999ull, "b"}}, {"          1 a", "", "99999999999 b"}},
      {{{1, "a"}, {0, ""}, {100000000000ull, "b"}}, {"           1 a", "", "100000000000 b"}},
      {{{18446744073709551615ull, "max"}, {655360, "m"}},
       {"18446744073709551615 max", "              655360 m"}},
      {{{0, "zero"}}, {"          0 zero"}},
  };
  for (const Case& c : cases) EXPECT_EQ(qx::shell::figure_lines(c.figures), c.lines);
}

TEST(Chkdsk, DefaultDriveAndVerboseListing) {
  TempMachine m({{'C', ""}, {'A', "720K"}});
  m.file('C', "ROOT.TXT", 5);
  m.file('C', "SUB/X.TXT", 5);
  m.dir('C', "SUB/DEEPER");
  std::string out;
  // With no drive given the current one is checked, C: here, as the serial number below confirms.
  ASSERT_EQ(m.run_program("CHKDSK", {"/V"}, out), 0) << out;
  std::vector<std::string> l = lines(out);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], serial_line(3));
  // Each directory is named before its files, and its sub-directories follow. DEEPER is empty but
  // still gets its heading.
  EXPECT_EQ(std::vector<std::string>(l.begin() + 1, l.begin() + 6),
            (std::vector<std::string>{"Directory C:\\", "      C:\\ROOT.TXT", "Directory C:\\SUB", "      C:\\SUB\\X.TXT",
                                      "Directory C:\\SUB\\DEEPER"}));
  EXPECT_EQ(l[6], "");
}

TEST(Chkdsk, HardDiskAgreesWithTheDiskFigures) {
  TempMachine m({{'C', ""}});
  m.file('C', "A.TXT", 1);
  m.file('C', "SUB/B.TXT", 513);
  // C: lies on the host's disk, so its figures are not known beforehand; they are taken before and
  // after the run to bracket what CHKDSK saw.
  qx::dos::DiskFree before;
  ASSERT_EQ(qx::dos::get_disk_free(3, before), 0);
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"C:", "/F"}, out), 0) << out;
  qx::dos::DiskFree after;
  ASSERT_EQ(qx::dos::get_disk_free(3, after), 0);
  qx::dos::DiskUsage u;
  ASSERT_EQ(qx::dos::get_disk_usage(3, u), 0);

  std::vector<std::string> l = lines(out);
  // One line each for directories and user files and none for hidden files; the fixed indexes
  // below rely on exactly this layout.
  ASSERT_EQ(l.size(), 13u) << out;
  unsigned long long unit = before.sectors_per_cluster * before.bytes_per_sector;
  // The slack further down is divided by this.
  ASSERT_GT(unit, 0u);
  // A host disk past 99,999,999,999 bytes widens the column of every line.
  int width = std::max<int>(11, static_cast<int>(std::to_string(before.total_clusters * unit).size()));
  EXPECT_EQ(l[2], figure(before.total_clusters * unit, "bytes total disk space", width));
  EXPECT_EQ(l[3], figure(u.dir_bytes, "bytes in 1 directories", width));
  EXPECT_EQ(l[4], figure(u.file_bytes, "bytes in 2 user files", width));
  EXPECT_EQ(l[7], figure(unit, "bytes in each allocation unit", width));
  EXPECT_EQ(l[8], figure(before.total_clusters, "total allocation units on disk", width));
  EXPECT_EQ(std::vector<std::string>(l.begin() + 10, l.end()),
            (std::vector<std::string>{"", figure(655360, "total bytes memory", width),
                                      figure(630784, "bytes free", width)}));
  EXPECT_EQ(u.file_bytes, 2 * unit); // each file rounded up to one whole unit
  // The free figure moves with whatever else writes to the host disk; it stays
  // a whole number of units and between what was seen before and after.
  unsigned long long avail_units = 0, avail_bytes = 0;
  // %llu skips leading spaces, so the width of the column does not matter here.
  ASSERT_EQ(std::sscanf(l[9].c_str(), "%llu available allocation units on disk", &avail_units), 1) << l[9];
  ASSERT_EQ(std::sscanf(l[5].c_str(), "%llu bytes available on disk", &avail_bytes), 1) << l[5];
  EXPECT_EQ(avail_bytes, avail_units * unit);
  // 64 MB expressed in units, to allow for other programs' writes: 16384 units of 4096 bytes. It
  // is added on the left in the lower bound because the numbers are unsigned, and subtracting it
  // from a nearly full disk's figure would wrap round.
  unsigned long long slack = (64ull << 20) / unit;
  EXPECT_GE(avail_units + slack, std::min(before.avail_clusters, after.avail_clusters));
  EXPECT_LE(avail_units, std::max(before.avail_clusters, after.avail_clusters) + slack);
}

struct ChkdskRefusal {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class ChkdskRefusals : public ::testing::TestWithParam<ChkdskRefusal> {};

TEST_P(ChkdskRefusals, MessageOnly) {
  // B: exists but is set up as not ready, while Q: is not set up at all; the two must give
  // different messages.
  TempMachine m({{'C', ""}, {'B', "720K", false}});
  std::string out;
  EXPECT_NE(m.run_program("CHKDSK", GetParam().args, out), 0);
  // The message must be the whole output: no part of a report may come before or after it.
  EXPECT_EQ(lines(out), std::vector<std::string>{GetParam().message});
}

// NoDriveLetter has the form of a drive but not a letter, so it is refused like an unknown drive,
// whereas a path after the drive makes the parameter itself invalid. TooManyParameters names B:,
// which is not ready, yet the complaint is about the count.
INSTANTIATE_TEST_SUITE_P(Cases, ChkdskRefusals,
                         ::testing::Values(ChkdskRefusal{"InvalidDrive", {"Q:"}, "Invalid drive specification"},
                                           ChkdskRefusal{"NoDriveLetter", {"1:"}, "Invalid drive specification"},
                                           ChkdskRefusal{"NotReady", {"B:"}, "Not ready reading drive B"},
                                           ChkdskRefusal{"UnknownSwitch", {"C:", "/X"}, "Invalid switch - /X"},
                                           ChkdskRefusal{"TooManyParameters", {"C:", "B:"}, "Too many parameters - B:"},
                                           ChkdskRefusal{"PathNotDrive", {"C:\\DOS"}, "Invalid parameter - C:\\DOS"}),
                         [](const auto& p) { return p.param.name; });

} // namespace
