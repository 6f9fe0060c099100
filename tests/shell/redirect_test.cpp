// Redirection and pipes, and the filters piped into: what lands in files on
// a host drive and on a FAT image (read back by mtools, judged by fsck.fat),
// ">>" appending, "<" feeding, pipes through SORT and FIND, MORE's pages, and
// that nothing of a pipe stays behind on any drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::snapshot;
using qx::test::fat::q;
using qx::test::fat::sh;

// Command lines run on a temporary machine, and the tests compare the level handed back, the
// captured screen text and the bytes left in files. Screen text is compared with bare newlines,
// files with CR LF. Two fixtures set the machine up, one with host drives alone and one with a FAT
// image in A:, and the last test builds its own with a drive that is not ready. Steps within a
// test build on one another, since files and the current drive carry over from one command to the
// next. Where a command must leave nothing behind, the state is taken before and compared after.
constexpr const char* kFruit = "pear\r\nApple\r\nbanana\r\ncherry pie\r\n";

// Every host path below a directory, relative to it.
std::set<std::string> host_tree(const fs::path& dir) {
  // A set, so two trees compare equal whatever order the directory iterator walks them in;
  // directories are listed as well as files.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

class Redirect : public ::testing::Test {
 protected:
  Redirect() : m({{'C', ""}, {'D', ""}}, true) {
    m.file('C', "FRUIT.TXT", kFruit);
    m.file('C', "UTIL/ONE.TXT", "one\r\n");
    m.file('C', "UTIL/KEEP.DOC", "keep\r\n");
  }
  // The level comes back and the screen text goes to the shared out, which the tests read as the
  // last command's text alone. Without keys the input has already ended for a command that waits
  // for one.
  int run(const std::string& line, const std::string& keys = {}) { return m.run(line, out, keys); }

  TempMachine m;
  std::string out;
};

TEST_F(Redirect, BuiltinOutputGoesIntoAHostFileWhereverTheRedirectionStands) {
  ASSERT_EQ(run("DIR C:\\UTIL > LIST.TXT"), 0) << out;
  EXPECT_EQ(out, ""); // nothing on the screen
  std::string list = m.read('C', "LIST.TXT");
  EXPECT_NE(list.find(" Directory of C:\\UTIL\r\n"), std::string::npos) << list;
  EXPECT_NE(list.find("ONE      TXT"), std::string::npos) << list;

  // The redirection may stand before the command; its file name ends at the blank and the rest is
  // the command line.
  ASSERT_EQ(run("> D:\\HELLO.TXT ECHO hello"), 0) << out;
  EXPECT_EQ(m.read('D', "HELLO.TXT"), "hello\r\n");
  ASSERT_EQ(run("ECHO glued>D:\\GLUED.TXT"), 0) << out;
  EXPECT_EQ(m.read('D', "GLUED.TXT"), "glued\r\n");
  // ">" makes the file anew.
  ASSERT_EQ(run("ECHO again > D:\\HELLO.TXT"), 0) << out;
  // The blank before ">" is not part of what ECHO writes, or the file would hold "again " with a
  // space.
  EXPECT_EQ(m.read('D', "HELLO.TXT"), "again\r\n");
}

TEST_F(Redirect, AppendGoesToTheEndBeforeACtrlZ) {
  m.file('C', "LOG.TXT", std::string("one\r\n\x1a"));
  ASSERT_EQ(run("ECHO two >> LOG.TXT"), 0) << out;
  ASSERT_EQ(run("ECHO three>>LOG.TXT"), 0) << out;
  // The first append overwrites the Ctrl-Z at offset 5 and writes no new one, so the second starts
  // at the real end. Text put after the mark would be lost to readers that stop there.
  EXPECT_EQ(m.read('C', "LOG.TXT"), "one\r\ntwo\r\nthree\r\n");
  // A file not there yet is made.
  ASSERT_EQ(run("ECHO first >> NEW.TXT"), 0) << out;
  EXPECT_EQ(m.read('C', "NEW.TXT"), "first\r\n");
}

TEST_F(Redirect, ExternalCommandsAreRedirectedToo) {
  ASSERT_EQ(run("TREE C:\\ > D:\\TREE.TXT"), 0) << out;
  EXPECT_EQ(out, "");
  std::string tree = m.read('D', "TREE.TXT");
  EXPECT_NE(tree.find("UTIL\r\n"), std::string::npos) << tree;
  // An external's standard input, and a pipe out of an external.
  ASSERT_EQ(run("COMMAND /C SORT < FRUIT.TXT"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Apple", "banana", "cherry pie", "pear"})) << out;
  ASSERT_EQ(run("TREE C:\\ | FIND \"UTIL\""), 0) << out;
  ASSERT_EQ(lines(out).size(), 1u) << out;
  EXPECT_NE(out.find("UTIL"), std::string::npos) << out;
}

TEST_F(Redirect, SortTakesAFileAsInput) {
  // The lines differ in order by first letter (a, b, C), by column 3 (1, 2, 3) and as they stand
  // in the file (b, a, C), so each switch gives a result no other key could.
  m.file('C', "COLS.TXT", "b 3\r\na 1\r\nC 2\r\n");
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"SORT < FRUIT.TXT", {"Apple", "banana", "cherry pie", "pear"}},
      {"SORT /R < FRUIT.TXT", {"pear", "cherry pie", "banana", "Apple"}},
      {"SORT /+3 < COLS.TXT", {"a 1", "C 2", "b 3"}},
      {"SORT /R /+3 < COLS.TXT", {"b 3", "C 2", "a 1"}},
      {"SORT < COLS.TXT", {"a 1", "b 3", "C 2"}},          // upper case orders, not the byte
      {"SORT /+9 < COLS.TXT", {"b 3", "a 1", "C 2"}},      // past every line: the order kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(run(c.line), 0) << out;
    EXPECT_EQ(lines(out), c.want) << out;
  }
  // Code page 437's upper case: é sorts as É, after every plain letter.
  m.file('C', "ACCENT.TXT", std::string("\x82t\xe9\r\nzed\r\nEve\r\n"));
  ASSERT_EQ(run("SORT < ACCENT.TXT > SORTED.TXT"), 0) << out;
  // Upper case serves the comparison only: the bytes come out as they went in.
  EXPECT_EQ(m.read('C', "SORTED.TXT"), "Eve\r\nzed\r\n\x82t\xe9\r\n");
  ASSERT_EQ(run("SORT /X < FRUIT.TXT"), 1) << out;
  EXPECT_EQ(out, "Invalid parameter\n");
}

TEST_F(Redirect, DirThroughSortAndFind) {
  m.file('C', "ZULU.TXT", "z");
  m.file('C', "ALPHA.TXT", "a");
  m.file('C', "MID.DOC", "m");
  // MID.DOC, UTIL and the heading lines fall out at FIND. ONE.TXT is not counted, as DIR without
  // /S stays out of UTIL.
  ASSERT_EQ(run("DIR | SORT | FIND \"TXT\""), 0) << out;
  std::vector<std::string> got = lines(out);
  ASSERT_EQ(got.size(), 3u) << out;
  // DIR pads the name to 8 columns, then a blank and the extension: 12 characters that leave size
  // and date out of the comparison.
  EXPECT_EQ(got[0].substr(0, 12), "ALPHA    TXT");
  EXPECT_EQ(got[1].substr(0, 12), "FRUIT    TXT");
  EXPECT_EQ(got[2].substr(0, 12), "ZULU     TXT");
  // Not found: errorlevel 1, and nothing shown.
  EXPECT_EQ(run("DIR | FIND \"NOSUCH\""), 1) << out;
  EXPECT_EQ(out, "");
}

TEST_F(Redirect, FindSwitchesHeadersAndErrorlevels) {
  // The literal is split after \x1a because the "a" of "after" is a hex digit and would be taken
  // into the escape. The apple past the Ctrl-Z must not be found: the text ends at that mark.
  m.file('C', "B.TXT", "no fruit here\r\nan apple a day\x1a" "after the end apple\r\n");
  struct Case {
    const char* line;
    // In these rows 0 is a match, 1 none, and 2 a missing file or a bad command line. A missing
    // file does not stop the search, but its 2 stands at the end.
    int level;
    // Headers come with named files only, so "<" gives a bare "3". /C overrides /N, and /V /C "a"
    // counts 2: Apple, whose A is a capital, and cherry pie.
    const char* want;
  } cases[] = {
      {"FIND \"an\" FRUIT.TXT", 0, "\n---------- FRUIT.TXT\nbanana\n"},
      {"FIND /V \"an\" FRUIT.TXT", 0, "\n---------- FRUIT.TXT\npear\nApple\ncherry pie\n"},
      {"FIND /C \"e\" FRUIT.TXT", 0, "\n---------- FRUIT.TXT: 3\n"},
      {"FIND /N \"e\" fruit.txt", 0, "\n---------- FRUIT.TXT\n[1]pear\n[2]Apple\n[4]cherry pie\n"},
      {"FIND /V /C /N \"a\" FRUIT.TXT", 0, "\n---------- FRUIT.TXT: 2\n"},
      {"FIND \"apple\" FRUIT.TXT B.TXT", 0, "\n---------- FRUIT.TXT\n\n---------- B.TXT\nan apple a day\n"},
      {"FIND \"APPLE\" FRUIT.TXT", 1, "\n---------- FRUIT.TXT\n"},  // as DOS 4: case counts
      {"FIND /C \"e\" < FRUIT.TXT", 0, "3\n"},
      {"FIND \"x\" NOPE.TXT FRUIT.TXT", 2, "File not found - NOPE.TXT\n\n---------- FRUIT.TXT\n"},
      {"FIND apple FRUIT.TXT", 2, "FIND: Parameter format not correct\n"},
      {"FIND", 2, "FIND: Parameter format not correct\n"},
      {"FIND /Q \"a\" FRUIT.TXT", 2, "FIND: Invalid switch\n"},
      {"FIND \"say \"\"hi\"\"\" < FRUIT.TXT", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.level) << out;
    EXPECT_EQ(out, c.want);
  }
  m.file('C', "Q.TXT", "she said \"hi\" twice\r\nnothing\r\n");
  // The outer quotes delimit the string and each doubled one inside stands for a single quote, so
  // the search is for hi with its quotes.
  EXPECT_EQ(run("TYPE Q.TXT | FIND \"\"\"hi\"\"\""), 0) << out;
  EXPECT_EQ(out, "she said \"hi\" twice\n");
}

TEST_F(Redirect, MorePagesItsInput) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  m.file('C', "LONG.TXT", text);
  m.file('C', "SHORT.TXT", "a\r\nb\r\n");

  ASSERT_EQ(run("TYPE SHORT.TXT | MORE"), 0) << out;
  EXPECT_EQ(out, "a\nb\n");

  // A key goes on to the next page.
  ASSERT_EQ(run("MORE < LONG.TXT", " "), 0) << out;
  std::vector<std::string> got = lines(out);
  ASSERT_EQ(got.size(), 31u) << out;
  EXPECT_EQ(got[23], "line 24");
  EXPECT_EQ(got[24], "-- More --");
  EXPECT_EQ(got[25], "line 25");
  EXPECT_EQ(got[30], "line 30");

  // Input that has ended ends it at the first page.
  ASSERT_EQ(run("TYPE LONG.TXT | MORE"), 0) << out;
  got = lines(out);
  ASSERT_EQ(got.size(), 25u) << out;
  EXPECT_EQ(got[23], "line 24");
  EXPECT_EQ(got[24], "-- More --");
}

TEST_F(Redirect, AMissingInputFileIsNotFoundAndNothingRuns) {
  auto before = snapshot(m, "CD");
  // OUT.TXT must not appear either: the input has to be found before the output file is made.
  EXPECT_EQ(run("SORT < NOPE.TXT > OUT.TXT"), 1);
  EXPECT_EQ(out, "File not found\n");
  EXPECT_EQ(run("SORT < \\NODIR\\NOPE.TXT"), 1);
  // A missing directory on the input side is also "File not found", while an output target in one
  // gets "Path not found".
  EXPECT_EQ(out, "File not found\n");
  EXPECT_EQ(snapshot(m, "CD"), before);
}

TEST_F(Redirect, RefusedLinesAndTargets) {
  auto before = snapshot(m, "CD");
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"DIR >", "Syntax error\n"},
      {"DIR | ", "Syntax error\n"},
      {"| SORT", "Syntax error\n"},
      {"DIR > \\NODIR\\X.TXT", "Path not found\n"},
      {"DIR > Q:\\X.TXT", "Invalid drive specification\n"},
      {"DIR > PRN", "Write fault error writing device PRN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), 1);
    EXPECT_EQ(out, c.said);
  }
  // A refused line must fail before anything is created, so the machine looks as it did.
  EXPECT_EQ(snapshot(m, "CD"), before);
}

TEST_F(Redirect, DevicesAsTargets) {
  auto before = snapshot(m, "CD");
  ASSERT_EQ(run("DIR > NUL"), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(run("ECHO shown > CON"), 0) << out;
  EXPECT_EQ(out, "shown\n");
  // NUL reads as an empty file, which SORT takes as a success with no lines.
  ASSERT_EQ(run("SORT < NUL"), 0) << out;
  EXPECT_EQ(out, "");
  // Device names must not turn into files called NUL or CON.
  EXPECT_EQ(snapshot(m, "CD"), before);
}

TEST_F(Redirect, PipesLeaveNothingOnAnyDrive) {
  auto before = host_tree(m.base());
  ASSERT_EQ(run("DIR C:\\ /S | SORT | FIND \"TXT\" | SORT /R"), 0) << out;
  ASSERT_EQ(run("TREE C:\\ | SORT | MORE"), 0) << out;
  // With D: current, the next pipe would show anything it leaves in the current drive's directory.
  ASSERT_EQ(run("D:"), 0);
  ASSERT_EQ(run("DIR | FIND /C \"TXT\" > C:\\COUNT.TXT"), 0) << out;
  auto after = host_tree(m.base());
  // The one file that was asked for is added to the expected tree, under the name of C:'s host
  // directory because the paths are relative to the machine's base.
  before.insert((fs::path(m.root('C').filename()) / "COUNT.TXT").string());
  EXPECT_EQ(after, before);
}

class RedirectImage : public ::testing::Test {
 protected:
  // The drive table names a.img before it exists; mkfs.fat then creates it and the reboot starts
  // the machine with the image in place. A constructor cannot use fatal assertions, so made and
  // why carry a failure to the tests, which skip.
  RedirectImage() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}, true) {
    img = m.base() / "a.img";
    auto r = sh("mkfs.fat -C " + q(img) + " 1440");
    made = r.status == 0;
    why = r.out;
    m.reboot();
    m.file('C', "FRUIT.TXT", kFruit);
    m.file('C', "UTIL/ONE.TXT", "one\r\n");
  }
  std::string mtype(const std::string& name) {
    auto r = sh("mtype -i " + q(img) + " ::/" + name, false);
    // A marker instead of an empty string, so that a failed read cannot pass for an empty file.
    return r.status == 0 ? r.out : "<mtype failed>";
  }
  TempMachine m;
  fs::path img;
  bool made = false;
  std::string why, out;
};

TEST_F(RedirectImage, OutputLandsOnTheImageWhole) {
  if (!made) GTEST_SKIP() << "mkfs.fat cannot make the image here: " << why;
  ASSERT_EQ(m.run("SORT /R < C:\\FRUIT.TXT > A:\\SORTED.TXT", out), 0) << out;
  EXPECT_EQ(mtype("SORTED.TXT"), "pear\r\ncherry pie\r\nbanana\r\nApple\r\n");
  ASSERT_EQ(m.run("TREE C:\\ > A:\\TREE.TXT", out), 0) << out;
  EXPECT_NE(mtype("TREE.TXT").find("UTIL\r\n"), std::string::npos);
  ASSERT_EQ(m.run("ECHO more >> A:\\SORTED.TXT", out), 0) << out;
  EXPECT_EQ(mtype("SORTED.TXT"), "pear\r\ncherry pie\r\nbanana\r\nApple\r\nmore\r\n");
  ASSERT_EQ(m.run("A:", out), 0);
  ASSERT_EQ(m.run("TYPE A:\\SORTED.TXT | FIND /N \"an\" > A:\\FOUND.TXT", out), 0) << out;
  EXPECT_EQ(mtype("FOUND.TXT"), "[3]banana\r\n");
  auto dir = sh("mdir -b -i " + q(img) + " ::/");
  // Creation order, with SORTED.TXT still first after the append. A pipe's working file left here
  // while A: was current would show as a further name.
  EXPECT_EQ(dir.out, "::/SORTED.TXT\n::/TREE.TXT\n::/FOUND.TXT\n");
  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(RedirectImage, OutputThatDoesNotFitFailsAndKeepsTheOldFile) {
  if (!made) GTEST_SKIP() << "mkfs.fat cannot make the image here: " << why;
  // 1,638,400 bytes, more than the whole 1,474,560-byte diskette, so the write must fail however
  // little else is on it.
  m.file('C', "BIG.TXT", std::string(1600 * 1024, 'x'));
  ASSERT_EQ(m.run("ECHO old > A:\\X.TXT", out), 0) << out;
  EXPECT_EQ(m.run("TYPE C:\\BIG.TXT > A:\\X.TXT", out), 1);
  EXPECT_EQ(out, "Insufficient disk space\n");
  // The old file can only survive if it is not emptied before the new contents are known to fit.
  EXPECT_EQ(mtype("X.TXT"), "old\r\n");
  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

} // namespace

namespace {

// DOS's question after a disk error is the user's: it shows while the output
// goes to a file, for a built-in and for an external command alike.
TEST(RedirectDiskError, TheQuestionShowsWhileTheOutputGoesToAFile) {
  // B: is given a format but no image, so reading it fails as not ready.
  TempMachine m({{'C', ""}, {'B', "720K", false}}, true);
  std::string out;
  for (const char* line : {"DIR B: > OUT.TXT", "COMMAND /C DIR B: > OUT.TXT"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(m.run(line, out, "F\n"), 1) << out;
    EXPECT_EQ(out, "Not ready reading drive B\nAbort, Retry, Fail?F\n");
    // After Fail the command reports the error on its own output, which is the file; the question
    // and the echoed F stay on the screen.
    EXPECT_EQ(m.read('C', "OUT.TXT"), "Not ready reading drive B\r\n");
  }
}

} // namespace
