// The directory tree scan over the drives of a temporary machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;

// The length matches the 50 characters of a row, so an unused row can be compared as one whole
// string.
const std::string kFiller(50, '{');

// The used rows of the table, padding cut.
std::vector<std::string> Table() {
  std::vector<std::string> out;
  for (int r = 0; r < show_num; ++r) {
    // The row is taken by count and not up to its terminator, so a wrong terminator shows in
    // ExpectTableForm and not here.
    std::string row(filepath[r], 50);
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
    // becomes an empty string.
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

// Every used row is a field of width 50 with its terminator; every other row of
// the table is filler.
void ExpectTableForm() {
  // 191 rows are the root and up to 190 directories below it.
  for (int r = 0; r < 191; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    // This has to stop the helper on failure, because strlen on the next line would run past a row
    // without its terminator.
    ASSERT_EQ(filepath[r][50], '\0');
    // A length of exactly 50 also rules out a zero inside the row: "C:\DOS" must be followed by 44
    // padding characters, not by an early end.
    ASSERT_EQ(std::strlen(filepath[r]), 50u);
    if (r < show_num)
      EXPECT_EQ(filepath[r][1], ':');
    else
      EXPECT_EQ(std::string(filepath[r]), kFiller);
  }
}

std::string StatusRow() {
  std::string out;
  // Grid cells count from 0, so this is the row that Scan clears as row 29.
  for (int c = 0; c < 80; ++c) out += static_cast<char>(qx::video::grid_cell(28, c).ch);
  return out;
}

// A scan that left directories out says so through scan_truncated only: the
// caller that shows the table tells the user (the executor shows none).
void ExpectStatusRowUntouched() {
  // npos means that all 80 cells are blank; on failure the row's text is printed.
  EXPECT_EQ(StatusRow().find_first_not_of(' '), std::string::npos) << StatusRow();
}

class TreeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model in this process, with no console to ask whether a mode shows.
    qx::video::set_can_show_hook(nullptr);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // mode.
    ASSERT_TRUE(qx::video::set_mode(18));
    SetFactors();
    page = 0;
    // These globals outlive a test, so the directory, page and default drive are set again before
    // SetDosEnv reads the environment afresh.
    dos_dir[0] = '\0';
    qx::dos::set_default_drive(3);
    SetDosEnv();
  }

  void Scan(const char* start) {
    // Rows outside the tables carry a mark that the scan must leave alone.
    std::memset(filepath[191], '#', 50);
    // The two lists use rows 0 to 73, which is where the limit of 74 directories a level comes
    // from; row 74 is the first one past them.
    std::memset(dir[74], '#', 50);
    std::memset(dir_sub[74], '#', 50);
    ClrArea(29, 4, bclr, 73);
    SetDosPath(start);
    // The marks were written without a terminator, so their length is given here.
    EXPECT_EQ(std::string(filepath[191], 50), std::string(50, '#'));
    EXPECT_EQ(std::string(dir[74], 50), std::string(50, '#'));
    EXPECT_EQ(std::string(dir_sub[74], 50), std::string(50, '#'));
  }

  // Google Test builds a new fixture for each test, so directories made in one test are gone in
  // the next.
  TempMachine machine_{{{'C', ""}, {'D', ""}}};
};

TEST_F(TreeScanTest, TablesOfSmallTrees) {
  struct Case {
    const char* what;
    std::vector<std::string> dirs; // host directories made on C:
    std::vector<std::string> table;
  };
  // The order follows from the backslash, 5Ch, which lies above digits and capitals but below '_'
  // (5Fh) and '{' (7Bh). So "DOS2" comes before "DOS\", and "AB1" and "ABC" before "AB\", while
  // "AB_" and "AB{" come after it. A plain comparison of the names would put "AB" first among its
  // siblings.
  const Case cases[] = {
      {"no sub-directories: the root alone", {}, {"C:\\"}},
      {"each directory before its subtree",
       {"DOS/SUB", "DOS2", "UTIL"},
       {"C:\\", "C:\\DOS2", "C:\\DOS", "C:\\DOS\\SUB", "C:\\UTIL"}},
      {"siblings ordered as if their names ended in a backslash",
       {"AB", "AB1", "ABC", "AB_"},
       {"C:\\", "C:\\AB1", "C:\\ABC", "C:\\AB", "C:\\AB_"}},
      {"deep and wide",
       {"A/B/C/D", "A/B2", "Z", "M/N"},
       {"C:\\", "C:\\A", "C:\\A\\B2", "C:\\A\\B", "C:\\A\\B\\C", "C:\\A\\B\\C\\D", "C:\\M", "C:\\M\\N", "C:\\Z"}},
      {"a name ending in { keeps it, beside the name without",
       {"AB", "AB{", "X{/SUB"},
       {"C:\\", "C:\\AB", "C:\\AB{", "C:\\X{", "C:\\X{\\SUB"}},
      {"lower-case host names are DOS names", {"util/bin"}, {"C:\\", "C:\\UTIL", "C:\\UTIL\\BIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one machine, so the root of C: is emptied first; otherwise directories of
    // the case before would turn up in the table.
    for (const auto& e : fs::directory_iterator(machine_.root('C'))) fs::remove_all(e.path());
    for (const std::string& d : c.dirs) machine_.dir('C', d);
    machine_.file('C', "README.TXT", "files are not directories");
    // With no directories in the case there is nowhere below the root to put the file, so it goes
    // into the root; otherwise it lands in the first path, as DOS/SUB/F.TXT.
    machine_.file('C', c.dirs.empty() ? "X.TXT" : c.dirs[0] + "/F.TXT", "nor are files below");
    Scan("C:\\*.*");
    EXPECT_EQ(Table(), c.table);
    EXPECT_EQ(show_num, static_cast<std::int16_t>(c.table.size()));
    EXPECT_EQ(scan_truncated, 0);
    ExpectTableForm();
  }
}

TEST_F(TreeScanTest, DotEntriesNeverEnterTheTable) {
  machine_.dir('C', "A/B");
  Scan("C:\\*.*");
  for (const std::string& row : Table()) {
    EXPECT_EQ(row.find("\\."), std::string::npos) << row;
    // Neither A nor B has an extension, so a dot anywhere in a row could come only from a "." or
    // ".." entry.
    EXPECT_EQ(row.find('.'), std::string::npos) << row;
  }
  EXPECT_EQ(Table(), (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A\\B"}));
}

TEST_F(TreeScanTest, TwoLinksBackToTheRootAddNoRows) {
  machine_.dir('C', "X");
  // A link's target is relative to the directory that holds it, so ".." inside X is the root of
  // C:. If the scan followed both links, each pass through X would reach the root twice and the
  // rows would multiply until the table was full.
  fs::create_directory_symlink("..", machine_.host('C', "X/A"));
  fs::create_directory_symlink("..", machine_.host('C', "X/B"));
  machine_.dir('C', "Y");
  fs::create_directory_symlink("../Y", machine_.host('C', "X/TOY")); // Y claimed first by the scan's level order
  auto run = qx::test::in_headless_child("", [&](std::ostream& out) {
    Scan("C:\\*.*");
    // Results come back as name=value lines, read below through run.values, so the rows are joined
    // with ';' to keep the table on one line.
    out << "table=";
    for (const std::string& row : Table()) out << row << ';';
    out << "\ntruncated=" << scan_truncated << '\n';
  });
  EXPECT_EQ(run.values["table"], "C:\\;C:\\X;C:\\Y;");
  EXPECT_EQ(run.values["truncated"], "0");
}

TEST_F(TreeScanTest, DirectoriesWithOtherAttributesAreLeftOutWithTheirSubtrees) {
  // Without write bits a directory is read-only (11h); a dot name is hidden (12h).
  machine_.dir('C', "RO/INSIDE");
  machine_.dir('C', ".hidden/INSIDE");
  machine_.dir('C', "KEEP/RO2/INSIDE");
  const fs::path ro = machine_.host('C', "RO"), ro2 = machine_.host('C', "KEEP/RO2");
  // The inner directories are made before this, because a directory without write bits normally
  // takes no new entries.
  fs::permissions(ro, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::permissions(ro2, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  unsigned attr = 0;
  // This proves that the host permissions show up as the DOS attribute; without it a missing row
  // would say nothing about how the scan treats read-only directories.
  ASSERT_EQ(qx::dos::get_file_attributes("C:\\RO", attr), 0);
  ASSERT_EQ(attr, 0x11u);

  Scan("C:\\*.*");
  // KEEP is listed although RO2 inside it is not, and the INSIDE directories, which have plain
  // attributes themselves, go with their parents.
  EXPECT_EQ(Table(), (std::vector<std::string>{"C:\\", "C:\\KEEP"}));
  EXPECT_EQ(scan_truncated, 0) << "left out by their attributes, not for want of room";

  // The write bits come back because the contents of these directories cannot normally be deleted
  // without them.
  fs::permissions(ro, fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(ro2, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(TreeScanTest, ScanningAnotherDriveRestoresTheCurrentOne) {
  machine_.dir('C', "UTIL/BIN");
  machine_.dir('D', "DATA/OLD");
  machine_.dir('D', "ZIP");
  // The current directory is moved away from the root, so a scan that restored the drive but left
  // its directory at the root would be caught.
  ASSERT_EQ(ChangeDrive(3, "C:\\UTIL\\BIN"), 0);
  SetDosEnv();
  ASSERT_STREQ(cur_dir, "C:\\UTIL\\BIN");

  Scan("D:\\*.*");
  EXPECT_EQ(Table(), (std::vector<std::string>{"D:\\", "D:\\DATA", "D:\\DATA\\OLD", "D:\\ZIP"}));
  EXPECT_EQ(qx::dos::get_default_drive(), 3);
  std::string here;
  // DOS keeps a current directory for each drive, so that state is checked here and the program's
  // own copy in cur_dir is checked separately.
  ASSERT_EQ(qx::dos::current_directory(3, here), 0);
  EXPECT_EQ(here, "C:\\UTIL\\BIN");
  EXPECT_STREQ(cur_dir, "C:\\UTIL\\BIN");

  // Only the first three characters of the start count.
  Scan("D:\\ZIP\\*.*");
  EXPECT_EQ(Table().front(), "D:\\");
  // The four rows are the root, DATA, DATA\OLD and ZIP: the whole drive, although the start names
  // ZIP.
  EXPECT_EQ(show_num, 4);
}

TEST_F(TreeScanTest, AStartThatNamesNoDriveGivesAnEmptyTable) {
  machine_.dir('C', "UTIL");
  // '1' is no drive letter, so not even a root row may appear and all 191 rows must be filler.
  Scan("1:\\*.*");
  EXPECT_EQ(show_num, 0);
  ExpectTableForm();
  EXPECT_EQ(qx::dos::get_default_drive(), 3);
}

TEST_F(TreeScanTest, ADriveOfTwoHundredDirectoriesFillsTheTable) {
  // Ten at the first level, sixty at each of the next three, ten below those:
  // 200 directories, every level within its list.
  std::vector<std::string> fifth;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 6; ++b) {
      const std::string path = "A" + std::to_string(a) + "/B" + std::to_string(b) + "/C/D";
      machine_.dir('C', path);
      // Only B0 under each A gets a fifth level, which gives the ten directories that must not
      // fit.
      if (b == 0) {
        machine_.dir('C', path + "/E");
        fifth.push_back(path + "/E");
      }
    }
  ASSERT_EQ(fifth.size(), 10u);

  Scan("C:\\*.*");
  // The root and the first four levels fill the table exactly: 1 + 10 + 60 + 60 + 60 = 191.
  EXPECT_EQ(show_num, 191);
  EXPECT_EQ(scan_truncated, 1);
  EXPECT_EQ(ScanLeftOutText(), "Too Many Directories - Only The First 190 Are Listed");
  ExpectTableForm();
  const std::vector<std::string> table = Table();
  // The added backslash gives the sort order of the table; the root already ends in one and is
  // left as it is.
  auto key = [](const std::string& path) { return path.back() == '\\' ? path : path + "\\"; };
  for (std::size_t r = 1; r < table.size(); ++r) {
    // The comparison is strict, so it also catches a directory listed twice.
    EXPECT_LT(key(table[r - 1]), key(table[r])) << "sorted at row " << r;
    EXPECT_EQ(table[r].find("\\E"), std::string::npos) << "the fifth level did not fit: " << table[r];
  }
  ExpectStatusRowUntouched();
  EXPECT_EQ(qx::dos::get_default_drive(), 3);
}

TEST_F(TreeScanTest, AWideLevelKeepsItsFirst74) {
  // Starting at 100 gives every name three digits, so the order of the names is the order of the
  // numbers, D100 to D179.
  for (int i = 0; i < 80; ++i) machine_.dir('C', "D" + std::to_string(100 + i));
  machine_.dir('C', "D100/BELOW");
  Scan("C:\\*.*");
  // The rows are the root, 74 of the 80 directories, and BELOW, which shows that the next level is
  // still searched after one overflows.
  EXPECT_EQ(show_num, 1 + 74 + 1);
  EXPECT_EQ(scan_truncated, 1);
  EXPECT_EQ(ScanLeftOutText(), "Over 74 On One Level - 6 Directories Not Listed");
  ExpectTableForm();
  const std::vector<std::string> table = Table();
  EXPECT_EQ(table[1], "C:\\D100");
  EXPECT_EQ(table[2], "C:\\D100\\BELOW");
  // The first 74 names run from D100 to D173; D174 to D179 are the six in the message.
  EXPECT_EQ(table.back(), "C:\\D173");
  ExpectStatusRowUntouched();
}

TEST_F(TreeScanTest, PathsLongerThanARowAreLeftOut) {
  // C:\ and five levels of eight: 47 characters; "\XY" makes 50, "\XYZ" 51.
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE";
  machine_.dir('C', deep + "/XY");
  machine_.dir('C', deep + "/XYZ/BELOW");
  Scan("C:\\*.*");
  EXPECT_EQ(scan_truncated, 1);
  // XYZ alone is counted; BELOW is covered by the last words of the message, since the scan never
  // gets to it.
  EXPECT_EQ(ScanLeftOutText(), "Paths Over 50 Characters - 1 Directory Not Listed, Nor Those Below Them");
  const std::vector<std::string> table = Table();
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table[6], "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\XY");
  EXPECT_EQ(table[6].size(), 50u);
  ExpectTableForm();
}

TEST_F(TreeScanTest, NothingLeftOutWritesNoMessage) {
  machine_.dir('C', "UTIL");
  ClrArea(29, 4, bclr, 73);
  Scan("C:\\*.*");
  EXPECT_EQ(scan_truncated, 0);
  EXPECT_EQ(ScanLeftOutText(), "");
  EXPECT_EQ(StatusRow().find_first_not_of(' '), std::string::npos);
}

TEST_F(TreeScanTest, ResetEnvShowsTheNotice) {
  ResetEnv(5, 29);
  const std::string notice = "Now Updating New Directory Information . . .";
  // The notice has 44 characters, so column 18, counted from 0, centres it: (80 - 44) / 2 = 18.
  EXPECT_EQ(StatusRow().substr(18, notice.size()), notice);
  EXPECT_EQ(StatusRow().find_first_not_of(' ', 18 + notice.size()), std::string::npos);
  EXPECT_EQ(qx::video::grid_cell(28, 18).fg, htclr);
}

TEST_F(TreeScanTest, SetDTAPreparesThePattern) {
  StrBlank(dir[3], 1, 50);
  // strcpy ends the string right after the path, so the blanks behind it are not part of the
  // pattern.
  std::strcpy(dir[3], "C:\\DOS\\SUB");
  struct Case {
    std::int16_t n;
    const char* pattern;
  };
  // 99 names no row of the list and gives the bare pattern for the current directory; 3 takes its
  // directory from dir[3].
  const Case cases[] = {{99, "*.*"}, {3, "C:\\DOS\\SUB\\*.*"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Clearing ptr keeps the value from the case before from passing the check.
    ptr = nullptr;
    SetDTA(c.n);
    EXPECT_EQ(ptr, qx::dos::get_dta());
    EXPECT_EQ(search_ptr, search_buf);
    EXPECT_STREQ(search_ptr, c.pattern);
  }
  // A path of 50 characters still fits the pattern buffer.
  std::memset(dir[4], 'P', 50);
  dir[4][50] = '\0';
  SetDTA(4);
  // The pattern is 50 + 4 characters and a terminator, so the buffer needs at least 55 bytes.
  EXPECT_EQ(std::string(search_buf), std::string(50, 'P') + "\\*.*");
}

TEST_F(TreeScanTest, GetDTAJoinsTheFoundName) {
  struct Case {
    const char* what;
    const char* from; // the searched directory
    std::string name; // bytes at offset 30 of the transfer area
    std::string path;
  };
  // With 47 characters and a backslash, two places remain in a row of 50, so LONGNAME is cut to
  // "LO".
  const std::string p47 = "C:\\" + std::string(44, 'P');
  const Case cases[] = {
      {"below a root", "C:\\", std::string("DOS\0", 4), "C:\\DOS"},
      {"below a directory", "C:\\DOS", std::string("SUB\0", 4), "C:\\DOS\\SUB"},
      {"with an extension", "C:\\DOS", std::string("OLD.BAK\0", 8), "C:\\DOS\\OLD.BAK"},
      {"a blank ends the name", "C:\\DOS", "AB CD" + std::string(10, '\0'), "C:\\DOS\\AB"},
      {"thirteen positions at most", "C:\\", std::string(20, 'N'), "C:\\" + std::string(13, 'N')},
      {"never past the row", p47.c_str(), std::string("LONGNAME\0", 9), p47 + "\\LO"},
  };
  // The test fills its own transfer area in place of a directory search, so it can give names that
  // no real search would return.
  std::uint8_t dta[qx::dos::kDtaBytes] = {};
  qx::dos::set_dta(dta);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(dta, 0, sizeof dta);
    std::memcpy(dta + 30, c.name.data(), std::min<std::size_t>(c.name.size(), sizeof dta - 30));
    // SetDTA points ptr at the transfer area set above, as the test before this one checks.
    SetDTA(99);
    StrBlank(dir[2], 1, 50);
    std::strcpy(dir[2], c.from);
    StrBlank(dir_sub[6], 1, 50);
    // The row starts full of filler, so a path that was not ended properly would show the '{'
    // characters behind it.
    std::memset(filepath[9], '{', 50);
    filepath[9][50] = '\0';
    GetDTA(9, 2, 6);
    EXPECT_EQ(std::string(filepath[9]), c.path);
    EXPECT_EQ(std::string(dir_sub[6]), c.path);
    EXPECT_EQ(filepath[9][50], '\0');
  }
  // Rows outside the tables are refused, not written.
  std::memset(filepath[191], '#', 50);
  GetDTA(191, 2, 6);
  GetDTA(9, 2, 75);
  EXPECT_EQ(std::string(filepath[191], 50), std::string(50, '#'));
  // The transfer area is a local array, so DOS must let go of it before the test returns.
  qx::dos::set_dta(nullptr);
}

} // namespace
