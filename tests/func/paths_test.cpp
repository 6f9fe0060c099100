// Joining and splitting paths, the tree table's trailing-backslash routines
// and the attribute classes. Overflow-sensitive buffers are heap blocks of
// exactly the size the routine is told, so ASan reports any write past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "func/func.h"

namespace {

using namespace std::string_literals;

const std::string kBlank50(50, ' ');

// A 51-byte table row: text, then filler up to position 49, and the given
// byte at position 50.
std::vector<char> Row(const std::string& text, char filler, char at50 = '\0') {
  std::vector<char> row(51, filler);
  std::memcpy(row.data(), text.data(), std::min<std::size_t>(text.size(), 51));
  if (text.size() < 51) row[50] = at50;
  return row;
}

// ---------------------------------------------------------------- AddSlash / UnSlash

TEST(AddSlashTest, EndsTextInOneBackslash) {
  struct Case {
    const char* what;
    std::vector<char> row;
    std::string text;       // the terminated text afterwards
  };
  // The three lengths stand on both sides of the limit. A row of 51 holds 50 characters and a
  // terminator, so 49 characters and a backslash just fit, 50 leave no room for the backslash, and
  // 51 lose the last one to the terminator.
  const std::string name49(49, 'N'), name50(50, 'N'), name51(51, 'N');
  const Case cases[] = {
      {"root with filler", Row("C:\\\0"s, '{'), "C:\\"},
      {"directory with blanks", Row("C:\\DOS", ' '), "C:\\DOS\\"},
      {"directory with filler after its terminator", Row("C:\\DOS\0"s, '{'), "C:\\DOS\\"},
      {"already ends in a backslash", Row("C:\\DOS\\", ' '), "C:\\DOS\\"},
      {"zero bytes count as blanks", Row("C:\\A\0\0"s, ' '), "C:\\A\\"},
      // The filler lies after the terminator: a brace of the name is a name's.
      {"a brace ending the name stays", Row("C:\\AB{", ' '), "C:\\AB{\\"},
      {"... also before filler", Row("C:\\AB{\0"s, '{'), "C:\\AB{\\"},
      {"a name of braces", Row("C:\\{{\0"s, '{'), "C:\\{{\\"},
      {"all blank", Row("", ' '), ""},
      {"filler alone", Row("\0"s, '{'), ""},
      {"room for the backslash", Row(name49, ' '), name49 + "\\"},
      {"no room for the backslash", Row(name50, ' '), name50},
      {"no room at all loses the last character", Row(name51, ' '), name50},
      {"backslash in the last position is not written past", Row(name50 + "\\", ' '), name50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> row = c.row;
    AddSlash(row.data(), 51);
    ASSERT_EQ(std::string(row.data(), std::strlen(row.data())), c.text);
    // Positions after the terminator are blanks.
    for (std::size_t i = c.text.size() + 1; i < 51; ++i) EXPECT_EQ(row[i], ' ') << i;
  }
}

TEST(UnSlashTest, DropsTrailingBackslashButNotARoots) {
  struct Case {
    const char* what;
    std::vector<char> row;
    std::string padded; // the 51 positions afterwards
  };
  // UnSlash leaves no terminator, so the expected value is the path and blanks over the full 51
  // positions: C:\DOS is 6 characters and 45 blanks. The path must not be longer than 51, or the
  // unsigned difference wraps.
  auto padded = [](const std::string& t) { return t + std::string(51 - t.size(), ' '); };
  const Case cases[] = {
      {"directory", Row("C:\\DOS\\", ' '), padded("C:\\DOS")},
      {"root keeps its backslash", Row("C:\\", ' '), padded("C:\\")},
      {"filler after the terminator becomes blank", Row("C:\\DOS\\\0"s, '{'), padded("C:\\DOS")},
      {"a brace ending the name stays", Row("C:\\AB{\\\0"s, '{'), padded("C:\\AB{")},
      {"a root followed by filler", Row("C:\\\0"s, '{'), padded("C:\\")},
      {"several trailing backslashes", Row("C:\\DOS\\\\", ' '), padded("C:\\DOS")},
      {"inner backslashes stay", Row("C:\\A\\B\\", ' '), padded("C:\\A\\B")},
      {"empty", Row("", ' '), padded("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> row = c.row;
    UnSlash(row.data(), 51);
    EXPECT_EQ(std::string(row.begin(), row.end()), c.padded);
  }
}

TEST(AddSlashTest, UnSlashGivesThePaddedPathBack) {
  const std::string paths[] = {"C:\\", "C:\\DOS", "C:\\UTIL\\BIN", "C:\\AB{", "C:\\{\\X{", "D:\\" + std::string(40, 'X')};
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    std::vector<char> row = Row(p, ' ');
    AddSlash(row.data(), 51);
    UnSlash(row.data(), 51);
    row[50] = '\0'; // the caller terminates
    EXPECT_EQ(std::string(row.data(), 50), p + std::string(50 - p.size(), ' '));
  }
}

// The tree scan's use: every row ends in one backslash while the table is
// sorted, so a directory comes right before its own sub-directories.
TEST(AddSlashTest, SortedTreeKeepsChildrenUnderTheirParent) {
  const char* const paths[] = {"C:\\A\\B", "C:\\A-B", "C:\\", "C:\\A", "C:\\A\\B\\C", "C:\\AB"};
  char table[6][51];
  for (int i = 0; i < 6; ++i) {
    std::memset(table[i], '{', 50);
    std::memcpy(table[i], paths[i], std::strlen(paths[i]) + 1); // terminated, as the scan writes it
    table[i][50] = '\0';
    AddSlash(table[i], 51);
  }
  std::qsort(table, 6, sizeof table[0], SortRet);
  std::vector<std::string> order;
  for (auto& row : table) {
    UnSlash(row, 51);
    // UnSlash blanks the row through position 50, so a zero must go back there before the row is
    // read as a string. StrTerm then takes off the padding, without which the rows would not equal
    // the bare paths expected.
    row[50] = '\0';
    std::int16_t last = 0;
    StrTerm(row, 50, &last);
    order.push_back(row);
  }
  // Letters sort before the backslash, so AB comes before A's own tree.
  const std::vector<std::string> expected = {"C:\\", "C:\\A-B", "C:\\AB", "C:\\A", "C:\\A\\B", "C:\\A\\B\\C"};
  EXPECT_EQ(order, expected);
}

// ---------------------------------------------------------------- PathFile

TEST(PathFileTest, SplitsAtTheLastBackslash) {
  struct Case {
    std::string path, dir, name;
  };
  // Without a backslash both parts come back empty, the name too, so X.COM and C:X.COM give no
  // file name. With one, the separator itself goes to neither part, and the root comes out as a
  // bare C: with no name.
  const Case cases[] = {
      {"C:\\DOS\\X.COM", "C:\\DOS", "X.COM"},
      {"C:\\X", "C:", "X"},
      {"X.COM", "", ""},
      {"", "", ""},
      {"C:\\", "C:", ""},
      {"C:\\UTIL\\BIN\\*.*", "C:\\UTIL\\BIN", "*.*"},
      {"\\X", "", "X"},
      {"C:X.COM", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char dir[51];
    char name[13];
    std::memset(dir, '#', sizeof dir);
    std::memset(name, '#', sizeof name);
    PathFile(c.path.c_str(), dir, name);
    EXPECT_STREQ(dir, c.dir.c_str());
    EXPECT_STREQ(name, c.name.c_str());
  }
}

TEST(PathFileTest, LongPathIsCutToSmallBuffers) {
  // 200 characters: a directory of 187 and a name of 12.
  std::string dir_part = "C:";
  while (dir_part.size() < 180) dir_part += "\\LEVEL";
  // The drive and 30 times \LEVEL make 182 characters, the first length at or above 180, and five
  // more bring the directory to 187. With the backslash and the 12 characters of the name that is
  // 200.
  dir_part += std::string(187 - dir_part.size(), 'D');
  const std::string path = dir_part + "\\" + "ABCDEFGH.TXT";
  ASSERT_EQ(path.size(), 200u);

  struct Case {
    std::size_t dir_size, name_size;
  };
  // The sizes count the terminator. With 8 and 4 the results are C:\LEVE and ABC, with 1 and 1
  // both are empty strings, and 300 holds both parts uncut.
  const Case cases[] = {{51, 13}, {51, 9}, {8, 4}, {1, 1}, {300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir_size << "/" << c.name_size);
    std::vector<char> dir(c.dir_size, '#'), name(c.name_size, '#');
    PathFileSized(path.c_str(), dir.data(), dir.size(), name.data(), name.size());
    EXPECT_EQ(std::string(dir.data()), dir_part.substr(0, c.dir_size - 1));
    EXPECT_EQ(std::string(name.data()), std::string("ABCDEFGH.TXT").substr(0, c.name_size - 1));
  }
}

TEST(PathFileTest, ZeroSizedBuffersAreNotWritten) {
  char guard[2] = {'#', '#'};
  PathFileSized("C:\\DOS\\X.COM", guard, 0, guard + 1, 0);
  EXPECT_EQ(guard[0], '#');
  EXPECT_EQ(guard[1], '#');
}

// ---------------------------------------------------------------- PathBuild

TEST(PathBuildTest, JoinsAndTrims) {
  struct Case {
    const char* what;
    std::string path, text, result;
    // Index of the last character of the path after the call, so its length less one: C:\UTIL
    // gives 6 and an empty path gives -1.
    std::int16_t ret;
  };
  const Case cases[] = {
      {"empty path takes the drive without a backslash", "", "C:", "C:", 1},
      {"level after a drive", "C:", "UTIL", "C:\\UTIL", 6},
      {"blank-padded level of 50", "C:\\UTIL", "BIN" + std::string(47, ' '), "C:\\UTIL\\BIN", 10},
      {"blank text gives the root", "C:", " ", "C:\\", 2},
      {"fifty blanks give the root", "C:", kBlank50, "C:\\", 2},
      {"empty text gives the root", "C:", "", "C:\\", 2},
      {"inner blanks stay", "C:", "MY DIR  ", "C:\\MY DIR", 8},
      {"empty path and blank text stay empty", "", "   ", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char path[128] = {};
    std::memcpy(path, c.path.data(), c.path.size());
    // 99 is no expected result, so a match shows that PathBuild itself stored its return value in
    // the global ilen.
    ilen = 99;
    EXPECT_EQ(PathBuild(path, c.text.c_str()), c.ret);
    EXPECT_EQ(ilen, c.ret);
    EXPECT_STREQ(path, c.result.c_str());
  }
}

TEST(PathBuildTest, RefusesAJoinThatDoesNotFit) {
  struct Case {
    const char* what;
    std::string path, text;
    std::size_t room;
    std::string result;
    std::int16_t ret;
  };
  // Joining 7 characters, a backslash, 3 characters and a terminator takes 12 bytes, so 11 is
  // refused and 12 is an exact fit. The long level would need 43 + 1 + 10 + 1 = 55 bytes where 51
  // are given. A refusal returns -1 and leaves the path as it was.
  const Case cases[] = {
      {"one byte short", "C:\\UTIL", "BIN", 11, "C:\\UTIL", -1},
      {"exact fit", "C:\\UTIL", "BIN", 12, "C:\\UTIL\\BIN", 10},
      {"padding needs no room", "C:\\UTIL", "BIN" + std::string(47, ' '), 12, "C:\\UTIL\\BIN", 10},
      {"drive into a three-byte path", "", "C:", 3, "C:", 1},
      {"drive into a two-byte path", "", "C:", 2, "", -1},
      {"the backslash needs room", "C:", "", 3, "C:", -1},
      {"a long level into a path of 51", "C:\\" + std::string(40, 'A'), std::string(10, 'B'), 51,
       "C:\\" + std::string(40, 'A'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> path(c.room, '#');
    std::memcpy(path.data(), c.path.c_str(), c.path.size() + 1);
    ilen = 99;
    EXPECT_EQ(PathBuildSized(path.data(), path.size(), c.text.c_str()), c.ret);
    EXPECT_EQ(ilen, c.ret);
    EXPECT_EQ(std::string(path.data()), c.result);
  }
}

TEST(PathBuildTest, BuildsAPathLevelByLevel) {
  char path[51] = {};
  PathBuild(path, "C:");
  PathBuild(path, "UTIL    ");
  PathBuild(path, "BIN");
  EXPECT_STREQ(path, "C:\\UTIL\\BIN");
  EXPECT_EQ(ilen, 10);
}

// ---------------------------------------------------------------- DriveDirSub

struct SplitCase {
  const char* what;
  std::string path;
  std::string drive, dir, rest;
  std::vector<std::string> slots; // slots 0 to 4
};

std::vector<std::string> BlankSlots() { return std::vector<std::string>(5, kBlank50); }

std::vector<std::string> Slots(std::vector<std::string> names) {
  names.resize(5, kBlank50);
  return names;
}

TEST(DriveDirSubTest, SplitsDriveDirectoryAndLevels) {
  // Empty and blank are different results. Nothing after the directory gives a rest of 50 blanks,
  // while a trailing backslash gives an empty rest. A path with no drive colon gives two blanks
  // for the drive and 50 for both other parts.
  const SplitCase cases[] = {
      {"three levels", "C:\\UTIL\\BIN\\OLD", "C:", "UTIL", "BIN\\OLD", Slots({"BIN", "OLD"})},
      {"one level", "C:\\UTIL", "C:", "UTIL", kBlank50, BlankSlots()},
      {"drive only", "C:", "C:", "", kBlank50, BlankSlots()},
      {"drive root", "C:\\", "C:", "", kBlank50, BlankSlots()},
      {"two levels", "D:\\DATA\\X", "D:", "DATA", "X", Slots({"X"})},
      {"trailing backslash", "C:\\UTIL\\", "C:", "UTIL", "", BlankSlots()},
      {"five levels below", "C:\\U\\A\\B\\C\\D\\E", "C:", "U", "A\\B\\C\\D\\E", Slots({"A", "B", "C", "D", "E"})},
      {"no colon", "UTIL\\BIN", "  ", kBlank50, kBlank50, BlankSlots()},
      {"empty", "", "  ", kBlank50, kBlank50, BlankSlots()},
      {"single character", "C", "  ", kBlank50, kBlank50, BlankSlots()},
      // Seven levels below the directory: the ones past slot 4 stay together there.
      {"seven levels below", "C:\\U\\L1\\L2\\L3\\L4\\L5\\L6\\L7", "C:", "U", "L1\\L2\\L3\\L4\\L5\\L6\\L7",
       Slots({"L1", "L2", "L3", "L4", "L5\\L6\\L7"})},
      {"seven levels in all", "C:\\A\\B\\C\\D\\E\\F\\G", "C:", "A", "B\\C\\D\\E\\F\\G",
       Slots({"B", "C", "D", "E", "F\\G"})},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // sep_dir is shared and keeps what the last call left. The X fill stops an old level from
    // passing for a new one, and shows whether the blank slots are really written.
    for (auto& slot : sep_dir) {
      std::memset(slot, 'X', 50);
      slot[50] = '\0';
    }
    char drive[3], dir[51], rest[51];
    std::memset(drive, '#', sizeof drive);
    std::memset(dir, '#', sizeof dir);
    std::memset(rest, '#', sizeof rest);
    DriveDirSub(c.path.c_str(), drive, dir, rest, 50, 50);
    EXPECT_STREQ(drive, c.drive.c_str());
    EXPECT_STREQ(dir, c.dir.c_str());
    EXPECT_STREQ(rest, c.rest.c_str());
    for (int s = 0; s < 5; ++s) EXPECT_STREQ(sep_dir[s], c.slots[s].c_str()) << "slot " << s;
    // The sixth slot is no part of the split.
    EXPECT_EQ(std::string(sep_dir[5], 50), std::string(50, 'X'));
  }
}

TEST(DriveDirSubTest, JoiningTheSlotsGivesTheRestBack) {
  const std::string path = "C:\\TOP\\ONE\\TWO\\THREE\\FOUR\\FIVE\\SIX\\SEVEN";
  char drive[3], dir[51], rest[51];
  DriveDirSub(path.c_str(), drive, dir, rest, 50, 50);
  std::string joined;
  for (int s = 0; s < 5; ++s) {
    // An unused slot begins with a blank, so the levels end there. Slot 4 holds FIVE\SIX\SEVEN
    // with its own backslashes, which is how five slots give seven levels back.
    if (sep_dir[s][0] == ' ') break;
    if (!joined.empty()) joined += '\\';
    joined += sep_dir[s];
  }
  EXPECT_EQ(joined, rest);
  EXPECT_EQ(joined, "ONE\\TWO\\THREE\\FOUR\\FIVE\\SIX\\SEVEN");
}

TEST(DriveDirSubTest, LongPartsAreCutToTheirWidths) {
  const std::string top(30, 'T'), levels = "AAAA\\BBBB\\CCCC\\DDDD\\" + std::string(60, 'E') + "\\F";
  const std::string path = "C:\\" + top + "\\" + levels;
  // Exactly width + 1 bytes each.
  std::vector<char> drive(3), dir(9), rest(11);
  // The directory keeps 8 of its 30 characters and the rest keeps 10, AAAA\BBBB and a backslash.
  // Slot 3 still holds DDDD, which lies past those 10, so the slots must be filled from the path
  // and not from the cut rest.
  DriveDirSub(path.c_str(), drive.data(), dir.data(), rest.data(), 8, 10);
  EXPECT_STREQ(drive.data(), "C:");
  EXPECT_EQ(std::string(dir.data()), top.substr(0, 8));
  EXPECT_EQ(std::string(rest.data()), levels.substr(0, 10));
  EXPECT_STREQ(sep_dir[0], "AAAA");
  EXPECT_STREQ(sep_dir[3], "DDDD");
  EXPECT_EQ(std::string(sep_dir[4]), std::string(50, 'E')); // cut to its 50 positions
}

TEST(DriveDirSubTest, TrimsBlanksFromLevels) {
  char drive[3], dir[51], rest[51];
  DriveDirSub("C:\\UTIL\\BIN  \\OLD", drive, dir, rest, 50, 50);
  EXPECT_STREQ(sep_dir[0], "BIN");
  EXPECT_STREQ(sep_dir[1], "OLD");
  EXPECT_STREQ(sep_dir[2], kBlank50.c_str());
}

// ---------------------------------------------------------------- attribute classes

TEST(DosAttrCheckTest, FindsTheClassOfTheCode) {
  struct Case {
    char code;
    std::int16_t pos, start, end;
  };
  // A known code gives its row and the row's first and last index, eight to a row: 'S' is row 3,
  // from 3 * 8 = 24 to 31. An unknown code, the lower-case 'n' among them, gives -1, 0 and 0.
  const Case cases[] = {{'N', 0, 0, 7},    {'R', 1, 8, 15},   {'H', 2, 16, 23}, {'S', 3, 24, 31},
                        {'D', 4, 32, 39},  {'A', 5, 40, 47},  {' ', 6, 48, 55}, {'X', -1, 0, 0},
                        {'n', -1, 0, 0},   {'\0', -1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    dos_attr_type[0] = c.code;
    dos_attr_type[1] = '\0';
    std::int16_t pos = 77, start = 77, end = 77;
    DosAttrCheck(&pos, &start, &end);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST(DosHexCheckTest, AcceptsExactlyTheClassMembers) {
  struct Case {
    char code;
    std::set<int> accepted; // for "All Files", the rejected ones instead
    bool all_but = false;
  };
  std::set<int> archive;
  for (int a = 0x20; a <= 0x27; ++a) archive.insert(a);
  // R, H and S each take the eight values that have their own bit set, with or without the other
  // two and the archive bit. The blank class lists what it refuses instead: the volume label 0x08
  // and the plain directory 0x10.
  const Case cases[] = {
      {'N', {0x00}},
      {'R', {0x01, 0x03, 0x05, 0x07, 0x21, 0x23, 0x25, 0x27}},
      {'H', {0x02, 0x03, 0x06, 0x07, 0x22, 0x23, 0x26, 0x27}},
      {'S', {0x04, 0x05, 0x06, 0x07, 0x24, 0x25, 0x26, 0x27}},
      {'D', {0x10}},
      {'A', archive},
      {' ', {0x08, 0x10}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    dos_attr_type[0] = c.code;
    // DosHexCheck has no range parameter and works from dos_pos, dos_start and dos_end, so these
    // must be set for the class first.
    DosAttrCheck(&dos_pos, &dos_start, &dos_end);
    for (int attr = 0; attr < 256; ++attr) {
      const bool member = c.accepted.count(attr) != 0;
      // 0 means accepted and 1 rejected. In the blank class 0x10 is a member and all_but is true,
      // so the two are equal and the answer is 1; for 0x00 they differ and it is 0.
      const std::int16_t want = (member != c.all_but) ? 0 : 1;
      dos_ret = 5;
      DosHexCheck(&dos_ret, static_cast<std::int16_t>(attr));
      EXPECT_EQ(dos_ret, want) << "attr " << attr;
    }
  }
}

TEST(DosHexCheckTest, AllFilesTakesDirectoriesWithOtherBits) {
  dos_attr_type[0] = ' ';
  DosAttrCheck(&dos_pos, &dos_start, &dos_end);
  // The blank class refuses 0x08 and 0x10 as whole values, not as bits, so 0x18 passes although it
  // is made of just those two.
  const std::int16_t attrs[] = {0x11, 0x12, 0x18, 0x30, 0x09};
  for (std::int16_t attr : attrs) {
    std::int16_t ret = 5;
    DosHexCheck(&ret, attr);
    EXPECT_EQ(ret, 0) << attr;
  }
}

TEST(DosHexCheckTest, RangeOutsideTheTableReadsOnlyTheTable) {
  // The class table has seven rows of eight, indexes 0 to 55. This range reaches past both ends,
  // and the search must stay inside: 0x27 is found, 0x40 is not.
  dos_pos = 3;
  dos_start = -20;
  dos_end = 200;
  std::int16_t ret = 5;
  DosHexCheck(&ret, 0x27); // in the table
  EXPECT_EQ(ret, 0);
  DosHexCheck(&ret, 0x40); // in no row
  EXPECT_EQ(ret, 1);
  dos_attr_type[0] = ' ';
  DosAttrCheck(&dos_pos, &dos_start, &dos_end);
}

} // namespace
