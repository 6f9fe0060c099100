// COPY run by the interpreter on temporary machines: the files it makes, the
// names and counts it shows, and the disks it leaves alone when it refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::snapshot;

// The names are sorted because the host lists a directory in no fixed order, so tests can compare
// the result with a literal list. Dot files and sub-directories count too, which lets a stray
// leftover show up; what lies inside a sub-directory does not.
std::vector<std::string> host_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whole seconds only, the same precision set_mtime writes. A file that cannot be read gives -1,
// which no expected time equals, so a missing copy fails the comparison.
std::int64_t mtime_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// Sets access and modification time alike, with the nanoseconds at zero, so that a copy's time can
// be compared exactly in whole seconds.
void set_mtime(const fs::path& p, std::int64_t t) {
  timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// The closing count line as COPY prints it. Tests compare the whole output with it, so the padding
// before the number and the final newline matter.
const std::string kOne = "        1 file(s) copied\n";
const std::string kNone = "        0 file(s) copied\n";

// Each test gets a fresh hard disk C: with a small tree and an empty 1.44M diskette in A:. The
// file contents all differ, so a result shows which sources went into it and in what order.
class CopyTest : public ::testing::Test {
 protected:
  CopyTest() : m({{'C', ""}, {'A', "1.44M"}}) {
    m.file('C', "A.TXT", "alpha");
    m.file('C', "B.TXT", "bravo");
    m.file('C', "UTIL/ONE.TXT", "one");
    m.file('C', "UTIL/TWO.TXT", "two");
    m.file('C', "UTIL/THREE.DOC", "three");
    m.dir('C', "DEST");
  }
  // Returns the command's exit status and leaves its output in out. Only the last command's output
  // is there, so a test that runs several must check out between them.
  int run(const std::string& line) { return m.run(line, out); }

  TempMachine m;
  std::string out;
};

TEST_F(CopyTest, SingleFileKeepsItsDateAndTime) {
  set_mtime(m.host('C', "A.TXT"), 671259600); // 1991-04-09
  EXPECT_EQ(run("COPY A.TXT NEW.TXT"), 0);
  EXPECT_EQ(out, kOne);
  EXPECT_EQ(m.read('C', "NEW.TXT"), "alpha");
  EXPECT_EQ(mtime_of(m.host('C', "NEW.TXT")), 671259600);
}

TEST_F(CopyTest, ReplacesAnExistingTarget) {
  EXPECT_EQ(run("copy a.txt b.txt"), 0);
  EXPECT_EQ(out, kOne);
  EXPECT_EQ(m.read('C', "B.TXT"), "alpha");
  // The full listing shows that the lower-case target landed on B.TXT: no second file b.txt stands
  // beside it, and no temporary file is left.
  EXPECT_EQ(host_names(m.root('C')), (std::vector<std::string>{"A.TXT", "B.TXT", "DEST", "UTIL"}));
}

TEST_F(CopyTest, WildcardsToADirectoryShowEachSourceAsTyped) {
  EXPECT_EQ(run("copy c:\\util\\*.txt c:\\dest"), 0);
  EXPECT_EQ(out, "C:\\UTIL\\ONE.TXT\nC:\\UTIL\\TWO.TXT\n        2 file(s) copied\n");
  EXPECT_EQ(host_names(m.root('C') / "DEST"), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
  EXPECT_EQ(m.read('C', "DEST/TWO.TXT"), "two");
}

TEST_F(CopyTest, ADirectorySourceMeansAllItsFiles) {
  EXPECT_EQ(run("COPY UTIL DEST\\"), 0);
  // The argument had no drive, so the lines show none. The order is by name (ONE, THREE, TWO), not
  // the order in which the fixture made the files.
  EXPECT_EQ(out, "UTIL\\ONE.TXT\nUTIL\\THREE.DOC\nUTIL\\TWO.TXT\n        3 file(s) copied\n");
  EXPECT_EQ(host_names(m.root('C') / "DEST"), (std::vector<std::string>{"ONE.TXT", "THREE.DOC", "TWO.TXT"}));
}

TEST_F(CopyTest, NoTargetMeansTheCurrentDirectory) {
  EXPECT_EQ(run("COPY C:\\UTIL\\ONE.TXT"), 0);
  // A source named in full prints only the count; names are listed for wildcards, directories and
  // joins.
  EXPECT_EQ(out, kOne);
  EXPECT_EQ(m.read('C', "ONE.TXT"), "one");
}

TEST_F(CopyTest, ABareDriveIsItsCurrentDirectory) {
  EXPECT_EQ(run("COPY UTIL\\*.DOC A:"), 0);
  // The wildcard matches a single file here, yet its name is still shown: what was typed decides
  // this, not the number of matches.
  EXPECT_EQ(out, "UTIL\\THREE.DOC\n" + kOne);
  EXPECT_EQ(m.read('A', "THREE.DOC"), "three");
}

TEST_F(CopyTest, HiddenFilesAreNotCopied) {
  m.file('C', "UTIL/.secret", "s");
  EXPECT_EQ(run("COPY UTIL\\*.* DEST"), 0);
  EXPECT_EQ(host_names(m.root('C') / "DEST"), (std::vector<std::string>{"ONE.TXT", "THREE.DOC", "TWO.TXT"}));
}

TEST_F(CopyTest, WildcardTargetRenames) {
  // Sources and targets share a directory. The star in the target takes each source's own stem, so
  // ONE.TXT becomes ONE.BAK, and the originals must remain.
  EXPECT_EQ(run("COPY UTIL\\*.TXT UTIL\\*.BAK"), 0);
  EXPECT_EQ(out, "UTIL\\ONE.TXT\nUTIL\\TWO.TXT\n        2 file(s) copied\n");
  EXPECT_EQ(m.read('C', "UTIL/ONE.BAK"), "one");
  EXPECT_EQ(m.read('C', "UTIL/TWO.BAK"), "two");
  EXPECT_EQ(m.read('C', "UTIL/ONE.TXT"), "one");
}

TEST_F(CopyTest, PlusJoinsTextFilesAndEndsWithOneCtrlZ) {
  // The length is 10: two letters, the Ctrl-Z and the seven letters of "ignored", which must not
  // reach the joined file.
  m.file('C', "Z.TXT", std::string("zu\x1Aignored", 10));
  // The plus is accepted with and without blanks around it; the name after the last joined one is
  // the target. Three sources make one file, so the count is 1.
  EXPECT_EQ(run("COPY A.TXT+Z.TXT + B.TXT J.TXT"), 0);
  EXPECT_EQ(out, "A.TXT\nZ.TXT\nB.TXT\n" + kOne);
  // A text file ends at its first Ctrl-Z.
  EXPECT_EQ(m.read('C', "J.TXT"), std::string("alphazubravo\x1A"));
}

TEST_F(CopyTest, BinaryJoinKeepsEveryByte) {
  // The explicit length 4 keeps the zero byte; without it the string would end after the Ctrl-Z
  // and the test would lose the bytes it is about.
  std::string bin("a\x1A\0b", 4);
  m.file('C', "X.BIN", bin);
  EXPECT_EQ(run("COPY /B X.BIN+A.TXT J.BIN"), 0);
  EXPECT_EQ(m.read('C', "J.BIN"), bin + "alpha");
}

TEST_F(CopyTest, AsciiSwitchOnASingleCopy) {
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the c and d would become part of the escape.
  m.file('C', "X.TXT", std::string("ab\x1A" "cd", 5));
  EXPECT_EQ(run("COPY X.TXT /A Y.TXT"), 0);
  // Reading stops at the Ctrl-Z, so "cd" is dropped, and one end mark is written after "ab".
  EXPECT_EQ(m.read('C', "Y.TXT"), std::string("ab\x1A"));
  // /B after the target writes it without the end mark.
  EXPECT_EQ(run("COPY X.TXT /A Y.TXT /B"), 0);
  EXPECT_EQ(m.read('C', "Y.TXT"), "ab");
}

TEST_F(CopyTest, JoinOntoOneOfItsSources) {
  EXPECT_EQ(run("COPY A.TXT+B.TXT A.TXT"), 0);
  EXPECT_EQ(out, "A.TXT\nB.TXT\n" + kOne);
  EXPECT_EQ(m.read('C', "A.TXT"), "alphabravo\x1A");
  // The destination need not be the first: it is only replaced at the end.
  m.file('C', "A.TXT", "alpha");
  // Here the target is read second. Had it been emptied when the join began, "alpha" would be gone
  // before it was read and only "bravo" would remain.
  EXPECT_EQ(run("COPY B.TXT+A.TXT A.TXT"), 0);
  EXPECT_EQ(m.read('C', "A.TXT"), "bravoalpha\x1A");
}

TEST_F(CopyTest, PlusWithoutATargetAppendsToTheFirst) {
  EXPECT_EQ(run("COPY A.TXT+B.TXT"), 0);
  EXPECT_EQ(m.read('C', "A.TXT"), "alphabravo\x1A");
}

TEST_F(CopyTest, WildcardsOntoOneFileJoinThem) {
  // ALL.TXT is neither a directory nor a wildcard, so several matches can only go into it
  // together: a text join, with the end mark and a count of 1.
  EXPECT_EQ(run("COPY UTIL\\*.TXT ALL.TXT"), 0);
  EXPECT_EQ(out, "UTIL\\ONE.TXT\nUTIL\\TWO.TXT\n" + kOne);
  EXPECT_EQ(m.read('C', "ALL.TXT"), "onetwo\x1A");
}

TEST_F(CopyTest, AWildcardJoinDoesNotReadItsTargetIntoItself) {
  // The target comes later among the matches: it is left out, not doubled.
  EXPECT_EQ(run("COPY UTIL\\*.TXT UTIL\\TWO.TXT"), 0);
  // TWO.TXT is left out of the listing as well as the join, and its old text is replaced by that
  // of ONE.TXT alone.
  EXPECT_EQ(out, "UTIL\\ONE.TXT\n" + kOne);
  EXPECT_EQ(m.read('C', "UTIL/TWO.TXT"), "one\x1A");
  // First among them, the others are appended to it.
  m.file('C', "UTIL/TWO.TXT", "two");
  EXPECT_EQ(run("COPY UTIL\\*.TXT UTIL\\ONE.TXT"), 0);
  EXPECT_EQ(out, "UTIL\\ONE.TXT\nUTIL\\TWO.TXT\n" + kOne);
  EXPECT_EQ(m.read('C', "UTIL/ONE.TXT"), "onetwo\x1A");
}

TEST_F(CopyTest, LongAndMixedCaseHostNamesGoByTheirDosNames) {
  m.file('C', "HOST/Long File Name.txt", "long");
  m.file('C', "HOST/ReadMe.txt", "readme");
  EXPECT_EQ(run("COPY C:\\HOST\\*.TXT A:\\"), 0);
  // The alias is made from the first six letters without blanks, then ~1: "Long File Name" gives
  // LONGFI~1. ReadMe.txt already fits 8.3 and is only shown in capitals.
  EXPECT_EQ(out, "C:\\HOST\\LONGFI~1.TXT\nC:\\HOST\\README.TXT\n        2 file(s) copied\n");
  // DOS shows the aliases; the copies keep the names they had.
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"Long File Name.txt", "ReadMe.txt"}));
  EXPECT_EQ(m.read('A', "Long File Name.txt"), "long");
  // A name typed for the target, or one a wildcard changes, is that name.
  EXPECT_EQ(run("COPY C:\\HOST\\LONGFI~1.TXT A:\\TYPED.TXT"), 0);
  EXPECT_EQ(run("COPY C:\\HOST\\*.TXT A:\\*.BAK"), 0);
  // The *.BAK copies are built from the DOS names, hence LONGFI~1.BAK and README.BAK. The sort is
  // by byte, so capitals come before small letters and LONGFI~1 precedes Long.
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"LONGFI~1.BAK", "Long File Name.txt", "README.BAK",
                                                              "ReadMe.txt", "TYPED.TXT"}));
  // Copied again, each lands on the file of its name.
  m.file('C', "HOST/ReadMe.txt", "again");
  EXPECT_EQ(run("COPY C:\\HOST\\README.TXT A:\\"), 0);
  EXPECT_EQ(m.read('A', "ReadMe.txt"), "again");
  // Still five: the copy went into ReadMe.txt and did not add a README.TXT beside it.
  EXPECT_EQ(host_names(m.root('A')).size(), 5u);
  m.file('C', "HOST/ReadMe.txt", "readme");
  // Found by the alias and by any case of the host name.
  EXPECT_EQ(run("COPY C:\\HOST\\LONGFI~1.TXT C:\\L.TXT"), 0);
  EXPECT_EQ(m.read('C', "L.TXT"), "long");
  EXPECT_EQ(run("COPY c:\\host\\readme.TXT C:\\R.TXT"), 0);
  EXPECT_EQ(m.read('C', "R.TXT"), "readme");
}

TEST_F(CopyTest, DotsNeverClimbAboveTheRoot) {
  m.file('C', "X.TXT", "inside");
  // This file lies where the host would look if a ".." at the drive's root were followed. It has
  // the same name as the one inside, so only the contents tell which was read.
  fs::path outside = m.root('C').parent_path() / "X.TXT";
  {
    std::ofstream(outside) << "outside";
  }
  EXPECT_EQ(run("COPY C:\\..\\..\\X.TXT C:\\..\\Y.TXT"), 0);
  EXPECT_EQ(out, kOne);
  EXPECT_EQ(m.read('C', "Y.TXT"), "inside");
  EXPECT_FALSE(fs::exists(m.root('C').parent_path() / "Y.TXT"));
}

TEST_F(CopyTest, ALinkLeadingOutOfTheDriveIsNotReachable) {
  fs::path outside = m.root('C').parent_path() / "outside";
  fs::create_directories(outside);
  {
    std::ofstream(outside / "SECRET.TXT") << "secret";
  }
  fs::create_directory_symlink(outside, m.host('C', "LINK"));
  // Taken after the link is made, so that the link itself is part of the state to be kept.
  auto before = snapshot(m, "CA");
  EXPECT_EQ(run("COPY C:\\LINK\\SECRET.TXT C:\\S.TXT"), 1);
  // A link out is reported as if nothing were there: a source behind it is a missing file, a
  // target behind it a missing path.
  EXPECT_EQ(out, "File not found\n" + kNone);
  EXPECT_EQ(run("COPY A.TXT C:\\LINK\\"), 1);
  EXPECT_EQ(out, "Path not found\n" + kNone);
  EXPECT_EQ(snapshot(m, "CA"), before);
  // The target directory of the link lies beside the drive's root, so it is checked on its own:
  // A.TXT must not have arrived there.
  EXPECT_EQ(host_names(outside), (std::vector<std::string>{"SECRET.TXT"}));
}

// The same file is reached by another case, through dots, by its alias and by naming only its
// directory. The wildcard case shows ONE.TXT and stops there; TWO.TXT is never reached.
TEST_F(CopyTest, OntoItselfLeavesTheFileAlone) {
  m.file('C', "HOST/readme.txt", "lower");
  m.file('C', "HOST/Long File Name.txt", "long");
  auto before = snapshot(m, "CA");
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"COPY A.TXT A.TXT", ""},
      {"COPY A.TXT C:\\UTIL\\..\\a.txt", ""},
      {"COPY HOST\\README.TXT C:\\HOST\\readme.txt", ""},
      {"COPY HOST\\LONGFI~1.TXT C:\\HOST\\.\\LONGFI~1.TXT", ""},
      {"COPY C:\\UTIL\\*.TXT C:\\UTIL", "C:\\UTIL\\ONE.TXT\n"},
      {"COPY UTIL\\ONE.TXT UTIL", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(out, std::string(c.shown) + "File cannot be copied onto itself\n" + kNone) << c.line;
    EXPECT_EQ(snapshot(m, "CA"), before) << c.line;
  }
}

TEST_F(CopyTest, RefusalsLeaveEveryDiskUnchanged) {
  auto before = snapshot(m, "CA");
  // Each level is cut to 8.3, so it takes many levels to pass DOS's 79 characters.
  std::string too_long = "C:";
  // Ten levels, D to M, of eight letters and a backslash make 90 characters; with "C:" and
  // "\X.TXT" the path has 98, well past 79. Eight letters are the most a level keeps, so none is
  // shortened.
  for (char c = 'D'; c < 'N'; ++c) too_long += "\\" + std::string(8, c);
  too_long += "\\X.TXT";
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"COPY", "Required parameter missing\n"},
      {"COPY NOPE.TXT C:\\DEST", "File not found\n" + kNone},
      {"COPY UTIL\\*.XYZ C:\\DEST", "File not found\n" + kNone},
      {"COPY Q:X.TXT C:\\DEST", "Invalid drive specification\n"},
      {"COPY A.TXT Q:\\", "Invalid drive specification\n"},
      {"COPY /X A.TXT B.TXT", "Invalid switch - /X\n"},
      {"COPY A.TXT B.TXT /Y", "Invalid switch - /Y\n"},
      {"COPY A.TXT B.TXT C.TXT", "Too many parameters - C.TXT\n"},
      {"COPY A.TXT " + too_long, "Invalid path\n"},
      {"COPY " + too_long + " C:\\DEST", "Invalid path\n"},
      {"COPY A.TXT C:\\B[X].TXT", "Invalid path\n"},
      {"COPY A[.TXT C:\\DEST", "Invalid path\n"},
      {"COPY A.TXT C:\\NODIR\\B.TXT", "Path not found\n" + kNone},
      {"COPY A.TXT C:\\NODIR\\", "Path not found\n" + kNone},
      {"COPY C:\\NODIR\\*.* C:\\DEST", "File not found\n" + kNone},
  };
  // Mistakes in the command line itself give the message alone; failures met while looking for or
  // making files are followed by the count of 0. A missing directory is "File not found" in a
  // source but "Path not found" in a target.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(out, c.expected) << c.line;
    EXPECT_EQ(snapshot(m, "CA"), before) << c.line;
  }
}

TEST_F(CopyTest, ReadOnlyTargetIsAccessDenied) {
  // The host lets a file be renamed over a read-only one, since that needs only rights on the
  // directory. The refusal must therefore come from looking at the target's own mode.
  fs::permissions(m.host('C', "B.TXT"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto before = snapshot(m, "CA");
  EXPECT_EQ(run("COPY A.TXT B.TXT"), 1);
  EXPECT_EQ(out, "Access denied\n" + kNone);
  EXPECT_EQ(snapshot(m, "CA"), before);
}

TEST(CopyDiskette, NotReady) {
  // The third value, false, leaves the drive known but without a diskette, so the answer is "Not
  // ready" and not "Invalid drive specification".
  TempMachine m({{'C', ""}, {'A', "1.44M", false}});
  m.file('C', "A.TXT", "alpha");
  std::string out;
  EXPECT_EQ(m.run("COPY A.TXT A:", out), 1);
  EXPECT_EQ(out, "Not ready reading drive A\n" + kNone);
  EXPECT_EQ(m.run("COPY A:\\X.TXT C:\\", out), 1);
  EXPECT_EQ(out, "Not ready reading drive A\n" + kNone);
  // The attempts to write and read must not have created the drive's directory on the host.
  EXPECT_FALSE(fs::exists(m.root('A')));
}

class FullDisketteTest : public ::testing::Test {
 protected:
  // Three files of 600,000 bytes: two fit on a 1.44M diskette, the third does not.
  FullDisketteTest() : m({{'C', ""}, {'A', "1.44M"}}) {
    // A standard 1.44M format has 1,457,664 bytes for files. Two of these take 1,200,000, and the
    // rest is too little for a third. Each file has its own fill character, so mixed-up contents
    // would show.
    m.file('C', "BIG/F1.BIN", std::string(600000, '1'));
    m.file('C', "BIG/F2.BIN", std::string(600000, '2'));
    m.file('C', "BIG/F3.BIN", std::string(600000, '3'));
  }
  TempMachine m;
  std::string out;
};

TEST_F(FullDisketteTest, TheFileThatDoesNotFitLeavesNothing) {
  EXPECT_EQ(m.run("COPY C:\\BIG\\*.* A:\\", out), 1);
  // A name is shown before its file is found not to fit, so three names stand above a count of 2.
  EXPECT_EQ(out, "C:\\BIG\\F1.BIN\nC:\\BIG\\F2.BIN\nC:\\BIG\\F3.BIN\nInsufficient disk space\n"
                 "        2 file(s) copied\n");
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
  EXPECT_EQ(m.read('A', "F2.BIN"), std::string(600000, '2'));
}

TEST_F(FullDisketteTest, AFileItWouldReplaceStaysIntact) {
  m.file('A', "F3.BIN", "old");
  EXPECT_EQ(m.run("COPY C:\\BIG\\*.* A:\\", out), 1);
  EXPECT_EQ(out, "C:\\BIG\\F1.BIN\nC:\\BIG\\F2.BIN\nC:\\BIG\\F3.BIN\nInsufficient disk space\n"
                 "        2 file(s) copied\n");
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
  // The old F3.BIN must survive the failed copy, so it may not be emptied or removed before the
  // new contents are complete.
  EXPECT_EQ(m.read('A', "F3.BIN"), "old");
  EXPECT_EQ(m.read('A', "F1.BIN"), std::string(600000, '1'));
}

TEST_F(FullDisketteTest, AJoinThatDoesNotFitIsNotWritten) {
  // Each source would fit alone, but the join needs 1,800,000 bytes. Nothing of it may stay on the
  // diskette, not even the part that fitted.
  EXPECT_EQ(m.run("COPY /B C:\\BIG\\F1.BIN+C:\\BIG\\F2.BIN+C:\\BIG\\F3.BIN A:\\ALL.BIN", out), 1);
  EXPECT_EQ(out, "C:\\BIG\\F1.BIN\nC:\\BIG\\F2.BIN\nC:\\BIG\\F3.BIN\nInsufficient disk space\n" + kNone);
  EXPECT_TRUE(host_names(m.root('A')).empty());
}

// A 1.44M diskette's root holds 224 entries however much room is left: a new
// name is refused as DOS refuses it, a file replaced keeps its entry, and a
// sub-directory has no such limit.
TEST(FullRootDirectory, RefusesNewNamesOnly) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  // 218 files and SUB take 219 of the 224 entries, leaving five. Of the six sources, S1 to S5 get
  // in and S6 is refused.
  for (int i = 1; i <= 218; ++i) m.file('A', "F" + std::to_string(i) + ".TXT", "x");
  m.dir('A', "SUB");
  for (int i = 1; i <= 6; ++i) m.file('C', "SRC/S" + std::to_string(i) + ".TXT", "new");
  std::string out;
  EXPECT_EQ(m.run("COPY C:\\SRC\\*.* A:\\", out), 1);
  EXPECT_EQ(out, "C:\\SRC\\S1.TXT\nC:\\SRC\\S2.TXT\nC:\\SRC\\S3.TXT\nC:\\SRC\\S4.TXT\nC:\\SRC\\S5.TXT\nC:\\SRC\\S6.TXT\n"
                 "File creation error\n        5 file(s) copied\n");
  EXPECT_EQ(host_names(m.root('A')).size(), 224u);
  EXPECT_FALSE(fs::exists(m.host('A', "S6.TXT")));

  // The root is full from here on. The first four lines need a new entry and fail, each with its
  // command's own status and message; the last two need none in the root and succeed.
  struct Case {
    std::string line;
    int status;
    std::string out;
  } const cases[] = {
      {"COPY C:\\SRC\\S6.TXT A:\\", 1, "File creation error\n" + kNone},
      {"COPY C:\\SRC\\S6.TXT+C:\\SRC\\S1.TXT A:\\JOINED.TXT", 1,
       "C:\\SRC\\S6.TXT\nFile creation error\n" + kNone},
      {"XCOPY C:\\SRC\\S6.TXT A:\\", 5,
       "Reading source file(s)...\nC:\\SRC\\S6.TXT\nFile creation error\n        0 File(s) copied\n"},
      {"MD A:\\NEWDIR", 1, "Unable to create directory\n"},
      {"COPY C:\\SRC\\S6.TXT A:\\F1.TXT", 0, kOne},
      {"COPY C:\\SRC\\S6.TXT A:\\SUB", 0, kOne},
  };
  m.dir('C', "DOS");
  // The XCOPY line is run from this copy: QX_PATH names its directory for the loop and is removed
  // afterwards, so that later tests in the same process do not inherit it.
  fs::copy_file(QX_QXCOMMAND, m.host('C', "DOS/XCOPY.EXE"));
  ::setenv("QX_PATH", "C:\\DOS", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(m.run(c.line, out), c.status);
    EXPECT_EQ(out, c.out);
  }
  ::unsetenv("QX_PATH");
  // Neither the refused commands nor the two that succeeded changed the number of entries in the
  // root.
  EXPECT_EQ(host_names(m.root('A')).size(), 224u);
  EXPECT_EQ(m.read('A', "F1.TXT"), "new");
  EXPECT_EQ(m.read('A', "SUB/S6.TXT"), "new");
}

// Ctrl-C seen by COPY: the file being written is given up.
TEST(CopyBreak, AnInterruptedCopyCommitsNothing) {
  TempMachine m({{'C', ""}});
  m.file('C', "A.TXT", "alpha");
  // The break is requested before the copy starts, so the result does not hang on timing. It stays
  // pending until clear_break, which is why both the plain copy and the join below meet it.
  qx::shell::request_break();
  EXPECT_EQ(qx::shell::cmd_copy("A.TXT B.TXT"), 1);
  EXPECT_EQ(qx::shell::cmd_copy("A.TXT+A.TXT C.TXT"), 1);
  qx::shell::clear_break();
  // No B.TXT, no C.TXT and no partly written file under another name.
  EXPECT_EQ(host_names(m.root('C')), (std::vector<std::string>{"A.TXT"}));
  // Once the break is taken, copying goes on as before.
  EXPECT_EQ(qx::shell::cmd_copy("A.TXT B.TXT"), 0);
  EXPECT_EQ(m.read('C', "B.TXT"), "alpha");
}

} // namespace
