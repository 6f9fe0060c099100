// VOL, LABEL and ATTRIB: what they write on a FAT image read back by mtools
// (mlabel, mattrib) and checked by fsck.fat; on host directories, what the
// medium really keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::fat::fsck;
using qx::test::fat::q;
using qx::test::fat::sh;
using qx::test::fat::slurp;

// Gives the first tool the shell cannot find, or null when all six are there. The pointer is to a
// string literal, so the caller may keep it.
const char* missing_tools() {
  for (const char* tool : {"mkfs.fat", "fsck.fat", "mlabel", "mattrib", "mcopy", "mmd"})
    if (sh(std::string("command -v ") + tool, false).status != 0) return tool;
  return nullptr;
}

// Compares whole lines, so a message that is only part of a longer line does not count. It serves
// the tests where other lines may stand around the one that matters.
bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines(out))
    if (l == line) return true;
  return false;
}

// A: a 1.44M image made by mkfs.fat, C: a host directory, Z: the commands.
class OnImage : public ::testing::Test {
 protected:
  // Only the image's name is settled here. The file itself does not exist until SetUp has run
  // mkfs.fat.
  OnImage() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}, true) { img = m.base() / "a.img"; }

  void SetUp() override {
    // GTEST_SKIP returns from this SetUp only, so a derived SetUp has to ask IsSkipped() before it
    // goes on.
    if (const char* tool = missing_tools()) GTEST_SKIP() << tool << " is not installed (dosfstools, mtools)";
    // -C creates the file, 1440 blocks of 1 KiB, and -i fixes the serial number. Without -i the
    // "1234-ABCD" that the tests expect would differ from run to run.
    auto r = sh("mkfs.fat -C -i 1234ABCD " + q(img) + " 1440");
    ASSERT_EQ(r.status, 0) << r.out;
    // The machine was built before the image existed, so it is started again now that there is a
    // disk to find.
    m.reboot();
  }

  // What mlabel says the image's label is: "" for none.
  std::string mlabel() const {
    // "::" is how mtools names the drive that -i maps to the image file.
    auto r = sh("mlabel -s -i " + q(img) + " ::");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string is = " Volume label is ";
    std::size_t at = r.out.find(is);
    // Output without the marker counts as "no label" only if mlabel says so in words. Anything
    // else fails the test instead of passing for an empty label.
    if (at == std::string::npos) {
      EXPECT_NE(r.out.find("has no label"), std::string::npos) << r.out;
      return {};
    }
    // Only trailing blanks and newlines are cut, so the space inside "SECOND ONE" stays.
    std::string label = r.out.substr(at + is.size());
    while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
    return label;
  }

  // The attribute letters mattrib shows for a file ("AR", "A", "").
  std::string mattrib(const std::string& path) const {
    // The letters stand before the "::" of the path, so only that part is read: "  A  R
    // ::/A.TXT" gives "AR", and no letter of the file's name gets in.
    auto r = sh("mattrib -i " + q(img) + " " + q("::" + path));
    EXPECT_EQ(r.status, 0) << r.out;
    std::string letters;
    for (char c : r.out.substr(0, r.out.find("::")))
      if (c != ' ') letters += c;
    return letters;
  }

  // Writes a file into the image without the machine's help. printf %s adds no newline and leaves
  // percent signs and backslashes in the content alone; the status checked is that of mcopy, the
  // last command of the pipe. A failed ASSERT leaves only this helper, and the caller goes on.
  void put(const std::string& path, const std::string& content) const {
    auto r = sh("printf %s " + q(content) + " | mcopy -i " + q(img) + " - " + q("::" + path));
    ASSERT_EQ(r.status, 0) << r.out;
  }

  TempMachine m;
  fs::path img;
  // Holds the output of the latest run alone: a later command replaces it, which the tests that
  // compare it whole depend on.
  std::string out;
};

// ---------------------------------------------------------------- VOL

TEST_F(OnImage, VolShowsWhatDirHeadsItsListingWith) {
  std::string dir;
  ASSERT_EQ(m.run("VOL A:", out), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{" Volume in drive A has no label",
                                                  " Volume Serial Number is 1234-ABCD"}));
  // The label is changed from outside while the machine runs, with no reboot, so VOL has to find
  // it on the image and not in something it remembered.
  ASSERT_EQ(sh("mlabel -i " + q(img) + " ::WORK_DISK").status, 0);
  ASSERT_EQ(m.run("VOL A:", out), 0) << out;
  m.run("DIR A:", dir); // an empty disk: "File not found" below the head
  std::vector<std::string> head = lines(dir);
  // Checked before the resize, because resize would fill up a listing that is too short with empty
  // lines.
  ASSERT_GE(head.size(), 2u) << dir;
  head.resize(2);
  EXPECT_EQ(lines(out), head);
  EXPECT_EQ(head[0], " Volume in drive A is WORK_DISK");
  // A host directory: no label, and the serial number DIR gives it.
  ASSERT_EQ(m.run("VOL C:", out), 0) << out;
  m.run("DIR C:", dir);
  EXPECT_EQ(lines(out)[0], " Volume in drive C has no label");
  // Drives count from 1 for A:, so 3 is C:. The blank in front belongs to the display and is not
  // part of what serial_line returns.
  EXPECT_EQ(lines(out)[1], " " + qx::shell::serial_line(3));
  head = lines(dir);
  ASSERT_GE(head.size(), 2u) << dir;
  head.resize(2);
  EXPECT_EQ(lines(out), head);
  // The current drive when none is named.
  ASSERT_EQ(m.run("VOL", out), 0) << out;
  EXPECT_EQ(lines(out)[0], " Volume in drive C has no label");
}

// A drive letter with nothing behind it and a word that is no drive at all get the same message
// and the same exit code.
TEST_F(OnImage, VolRefusesWhatIsNoDrive) {
  for (const char* line : {"VOL Q:", "VOL FOO"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(m.run(line, out), 1);
    EXPECT_EQ(lines(out), std::vector<std::string>{"Invalid drive specification"});
  }
}

// ---------------------------------------------------------------- LABEL

TEST_F(OnImage, LabelOnTheLineIsSetChangedAndReadBackByMtools) {
  ASSERT_EQ(m.run("LABEL A:FIRST", out), 0) << out;
  EXPECT_EQ(out, "");
  // mlabel opens the image file itself, so the label must have reached the file by the time run
  // returns.
  EXPECT_EQ(mlabel(), "FIRST");
  // The blank after the colon is dropped, the letters are raised to capitals and the blank inside
  // is kept.
  ASSERT_EQ(m.run("LABEL A: second one", out), 0) << out;
  EXPECT_EQ(mlabel(), "SECOND ONE");
  // A label DOS would not take leaves the old one.
  struct Bad {
    const char* line;
    const char* says;
  };
  // TWELVE_CHARS has 12 characters, one more than a label holds. On the command line that is an
  // error and nothing is cut to fit; the dialogue behaves differently, as a later test shows.
  for (const Bad& b : {Bad{"LABEL A:NO*STARS", "Invalid characters in volume label"},
                       Bad{"LABEL A:DOT.TED", "Invalid characters in volume label"},
                       Bad{"LABEL A:TWELVE_CHARS", "Too many characters in volume label"}}) {
    SCOPED_TRACE(b.line);
    EXPECT_EQ(m.run(b.line, out), 1);
    EXPECT_EQ(lines(out), std::vector<std::string>{b.says});
    EXPECT_EQ(mlabel(), "SECOND ONE");
  }
  // Two labels written and three refused must leave a file system in which fsck.fat finds nothing
  // to mend.
  auto f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
}

TEST_F(OnImage, LabelDialogueDeletesOnlyWhenAnsweredYes) {
  ASSERT_EQ(sh("mlabel -i " + q(img) + " ::KEEP_ME").status, 0);
  // ENTER, then N: the label stays.
  ASSERT_EQ(m.run("LABEL A:", out, "\nN\n"), 0) << out;
  // The first line of input is the empty answer to the label question, so nothing follows that
  // prompt's question mark; the second is the N echoed after the deletion question.
  EXPECT_EQ(lines(out), (std::vector<std::string>{" Volume in drive A is KEEP_ME",
                                                  " Volume Serial Number is 1234-ABCD",
                                                  "Volume label (11 characters, ENTER for none)? ",
                                                  "Delete current volume label (Y/N)? N"}));
  EXPECT_EQ(mlabel(), "KEEP_ME");
  // An answer that is neither is asked again.
  ASSERT_EQ(m.run("LABEL A:", out, "\nmaybe\nY\n"), 0) << out;
  EXPECT_EQ(mlabel(), "");
  auto f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
  // No label and ENTER: nothing to delete, nothing asked.
  ASSERT_EQ(m.run("LABEL A:", out, "\n"), 0) << out;
  // Had the deletion question come up, the input would have run out there and the command would
  // have failed, as the test on ended input shows.
  EXPECT_EQ(out.find("Delete"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, " Volume in drive A has no label")) << out;
}

TEST_F(OnImage, LabelDialogueAsksAgainAfterInvalidCharacters) {
  ASSERT_EQ(m.run("LABEL A:", out, "bad?name\nGood name\n"), 0) << out;
  EXPECT_EQ(mlabel(), "GOOD NAME");
  std::vector<std::string> l = lines(out);
  // Two lines of volume data, the question with the bad answer, the error, and the question again.
  // The volume data is not repeated.
  ASSERT_EQ(l.size(), 5u) << out;
  EXPECT_EQ(l[2], "Volume label (11 characters, ENTER for none)? bad?name");
  EXPECT_EQ(l[3], "Invalid characters in volume label");
  // The echo keeps the case as typed, although the label is stored in capitals.
  EXPECT_EQ(l[4], "Volume label (11 characters, ENTER for none)? Good name");
  // Beyond 11 characters the line takes no more, as DOS's line input.
  ASSERT_EQ(m.run("LABEL A:", out, "ABCDEFGHIJKLMNOP\n"), 0) << out;
  // Of the 16 letters sent, the first 11 are kept, A to K, and no error is raised.
  EXPECT_EQ(mlabel(), "ABCDEFGHIJK");
}

TEST_F(OnImage, LabelDialogueWhoseInputEndsChangesNothing) {
  ASSERT_EQ(sh("mlabel -i " + q(img) + " ::STAYS").status, 0);
  // The whole image is compared byte for byte, so a write that leaves the label as it was would
  // still be noticed.
  const auto before = slurp(img);
  for (const char* input : {"", "\n"}) { // at the label's question, at the deletion's
    SCOPED_TRACE(testing::Message() << "input " << std::string(input).size() << " bytes");
    EXPECT_NE(m.run("LABEL A:", out, input), 0) << out;
    EXPECT_EQ(mlabel(), "STAYS");
    EXPECT_EQ(slurp(img), before);
  }
}

TEST_F(OnImage, LabelOnAHostDirectorySaysItKeepsNone) {
  // One snapshot covers both attempts below, with the label on the line and without it.
  const auto before = qx::test::snapshot(m, "C");
  ASSERT_EQ(m.run("LABEL C:HOSTLABEL", out), 1);
  EXPECT_EQ(lines(out), std::vector<std::string>{"Drive C: keeps no volume label"});
  // Without a label: the volume's lines, and no question that could not be kept.
  ASSERT_EQ(m.run("LABEL C:", out, "SOMETHING\n"), 1);
  // The input offered goes unread: the refusal follows the volume's lines directly, with no prompt
  // between them.
  EXPECT_EQ(lines(out), (std::vector<std::string>{" Volume in drive C has no label", " " + qx::shell::serial_line(3),
                                                  "Drive C: keeps no volume label"}));
  EXPECT_EQ(qx::test::snapshot(m, "C"), before);
  ASSERT_EQ(m.run("VOL C:", out), 0);
  EXPECT_EQ(lines(out)[0], " Volume in drive C has no label");
}

TEST_F(OnImage, LabelOnTheCommandsDriveIsAWriteProtectError) {
  // 26 is Z:. If the drive were writable the error expected below would prove nothing, so the test
  // stops here in that case.
  ASSERT_TRUE(qx::dos::drive_read_only(26));
  EXPECT_EQ(m.run("LABEL Z:NEWLABEL", out), 1);
  EXPECT_TRUE(has_line(out, "Write protect error writing drive Z")) << out;
  EXPECT_EQ(m.run("LABEL Q:X", out), 1);
  EXPECT_EQ(lines(out), std::vector<std::string>{"Invalid drive specification"});
}

TEST(LabelOnCd, IsAWriteProtectError) {
  // OnImage's list of tools does not include genisoimage, so this test checks for it itself.
  if (sh("command -v genisoimage", false).status != 0) GTEST_SKIP() << "genisoimage is not installed";
  TempMachine m({{'C', ""}, {'D', "", true, "disc.iso"}}, true);
  // An empty directory is enough, since only the disc's volume name matters.
  fs::create_directories(m.base() / "tree");
  auto r = sh("genisoimage -quiet -V SHAREWARE -o " + q(m.base() / "disc.iso") + " " + q(m.base() / "tree"));
  ASSERT_EQ(r.status, 0) << r.out;
  // As with the floppy image, disc.iso was made after the machine, which therefore has to start
  // again to see it.
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run("LABEL D:OTHER", out), 1);
  EXPECT_TRUE(has_line(out, "Write protect error writing drive D")) << out;
  // The refused LABEL must leave the name given by -V in place.
  ASSERT_EQ(m.run("VOL D:", out), 0) << out;
  EXPECT_EQ(lines(out)[0], " Volume in drive D is SHAREWARE");
}

// ---------------------------------------------------------------- ATTRIB

class AttribOnImage : public OnImage {
 protected:
  void SetUp() override {
    OnImage::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the mtools
    // commands below would run with no image and fail the test instead of skipping it.
    if (IsSkipped()) return;
    // The parent is named before its child, since SUB must exist when DEEP is made in it.
    ASSERT_EQ(sh("mmd -i " + q(img) + " ::/SUB ::/SUB/DEEP").status, 0);
    put("/A.TXT", "a");
    put("/SUB/B.TXT", "b");
    put("/SUB/D.BIN", "d");
    put("/SUB/DEEP/C.TXT", "c");
    put("/HID.TXT", "h");
    // The archive bit is set outright on the four files that the tests follow, so that their
    // starting state is known.
    ASSERT_EQ(sh("mattrib -i " + q(img) + " +a ::/A.TXT ::/SUB/B.TXT ::/SUB/D.BIN ::/SUB/DEEP/C.TXT").status, 0);
    // HID.TXT gets only the hidden bit here. Its archive bit comes with the copy, which is why it
    // reads "AH" later.
    ASSERT_EQ(sh("mattrib -i " + q(img) + " +h ::/HID.TXT").status, 0);
  }
};

TEST_F(AttribOnImage, SetsAndClearsReadOnlyAndArchiveThroughTheTree) {
  ASSERT_EQ(m.run("ATTRIB +R A:\\*.TXT /S", out), 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(mattrib("/A.TXT"), "AR");
  EXPECT_EQ(mattrib("/SUB/B.TXT"), "AR");
  EXPECT_EQ(mattrib("/SUB/DEEP/C.TXT"), "AR");
  // D.BIN is in a directory the command visits but does not match *.TXT.
  EXPECT_EQ(mattrib("/SUB/D.BIN"), "A");
  EXPECT_EQ(mattrib("/HID.TXT"), "AH"); // not DOS 4.0's ATTRIB's to change
  ASSERT_EQ(m.run("ATTRIB -A A:\\SUB /S", out), 0) << out; // a directory: all of its files
  // A.TXT lies above \SUB and keeps its archive bit.
  EXPECT_EQ(mattrib("/A.TXT"), "AR");
  EXPECT_EQ(mattrib("/SUB/B.TXT"), "R");
  EXPECT_EQ(mattrib("/SUB/D.BIN"), "");
  EXPECT_EQ(mattrib("/SUB/DEEP/C.TXT"), "R");
  // Both at once, one file, no /S; the switch glued to the name.
  ASSERT_EQ(m.run("ATTRIB -r +a A:\\SUB\\DEEP\\C.TXT", out), 0) << out;
  EXPECT_EQ(mattrib("/SUB/DEEP/C.TXT"), "A");
  ASSERT_EQ(m.run("ATTRIB +R-A A:\\SUB\\*.BIN/S", out), 0) << out;
  // D.BIN had no archive bit any more, so only +R shows an effect here. The line is mostly about
  // "+R-A" and "*.BIN/S" being taken apart without blanks.
  EXPECT_EQ(mattrib("/SUB/D.BIN"), "R");
  // Without /S only the directory named.
  ASSERT_EQ(m.run("ATTRIB -R A:\\*.*", out), 0) << out;
  EXPECT_EQ(mattrib("/A.TXT"), "A");
  EXPECT_EQ(mattrib("/SUB/B.TXT"), "R");
  auto f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
}

TEST_F(AttribOnImage, ListsEachFileWithItsLettersAndFullPath) {
  // Together with the next command this gives the listing every case: archive alone, archive with
  // read-only, and neither.
  ASSERT_EQ(sh("mattrib -i " + q(img) + " +r ::/SUB/B.TXT").status, 0);
  ASSERT_EQ(sh("mattrib -i " + q(img) + " -a ::/SUB/D.BIN").status, 0);
  ASSERT_EQ(m.run("ATTRIB A:\\*.* /S", out), 0) << out;
  // A directory's own files come before those of its subdirectories, and the hidden HID.TXT is
  // left out. A stands in column 0, R in column 5 and the path starts in column 11, whichever
  // letters are missing.
  EXPECT_EQ(lines(out), (std::vector<std::string>{
                            "A          A:\\A.TXT",
                            "A    R     A:\\SUB\\B.TXT",
                            "           A:\\SUB\\D.BIN",
                            "A          A:\\SUB\\DEEP\\C.TXT",
                        }));
  // A name relative to the drive's current directory is listed by its full path.
  ASSERT_EQ(m.run("ATTRIB A:SUB\\B.TXT", out), 0) << out;
  EXPECT_EQ(lines(out), std::vector<std::string>{"A    R     A:\\SUB\\B.TXT"});
}

TEST_F(AttribOnImage, RefusesWhatItCannotDoAndChangesNothing) {
  struct Case {
    const char* line;
    const char* says;
  };
  // Several of these name a file that exists along with a valid +R, so the command has to reject
  // the whole line before it changes the first file. Where two arguments clash, the message names
  // the later one.
  const Case kCases[] = {
      {"ATTRIB A:\\NONE.*", "File not found - A:\\NONE.*"},
      {"ATTRIB +R A:\\SUB\\*.XYZ /S", "File not found - A:\\SUB\\*.XYZ"},
      {"ATTRIB +R A:\\NODIR\\*.*", "Path not found"},
      {"ATTRIB +H A:\\A.TXT", "Invalid parameter - +H"},
      {"ATTRIB -S A:\\HID.TXT", "Invalid parameter - -S"},
      {"ATTRIB +R -R A:\\A.TXT", "Invalid parameter - -R"},
      {"ATTRIB +R A:\\A.TXT /X", "Invalid switch - /X"},
      {"ATTRIB +R", "Required parameter missing"},
      {"ATTRIB +R A:\\A.TXT A:\\SUB\\B.TXT", "Too many parameters - A:\\SUB\\B.TXT"},
      {"ATTRIB +R Q:\\A.TXT", "Invalid drive specification"},
  };
  const auto before = slurp(img);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(m.run(c.line, out), 1);
    EXPECT_EQ(lines(out), std::vector<std::string>{c.says});
  }
  // Compared once after the loop: a change made by any of the cases shows here, though not which
  // case made it.
  EXPECT_EQ(slurp(img), before);
}

TEST(AttribOnHost, ReadOnlyIsTheWritePermissionAndArchiveIsNotKept) {
  TempMachine m({{'C', ""}}, true);
  m.file('C', "DOCS/NOTE.TXT", "note");
  m.file('C', "DOCS/OLD/LOG.TXT", "log");
  const fs::path note = m.host('C', "DOCS/NOTE.TXT"), log = m.host('C', "DOCS/OLD/LOG.TXT");
  // True if owner, group or others may write, so +R passes only when all three permissions are
  // gone.
  auto writable = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return (st.st_mode & 0222) != 0;
  };
  std::string out;
  ASSERT_EQ(m.run("ATTRIB +R C:\\DOCS\\*.TXT /S", out), 0) << out;
  EXPECT_FALSE(writable(note));
  EXPECT_FALSE(writable(log));
  ASSERT_EQ(m.run("ATTRIB C:\\DOCS\\*.* /S", out), 0) << out;
  // Host files are listed with an A although the medium stores no such bit.
  EXPECT_EQ(lines(out), (std::vector<std::string>{"A    R     C:\\DOCS\\NOTE.TXT", "A    R     C:\\DOCS\\OLD\\LOG.TXT"}));
  ASSERT_EQ(m.run("ATTRIB -R C:\\DOCS\\OLD\\LOG.TXT", out), 0) << out;
  EXPECT_TRUE(writable(log));
  EXPECT_FALSE(writable(note));
  // The archive bit: no medium bit to clear, said once, and not pretended.
  EXPECT_EQ(m.run("ATTRIB -A C:\\DOCS\\*.* /S", out), 1);
  // Two files match, yet exactly one line is expected: the message is about the drive, not about
  // each file.
  EXPECT_EQ(lines(out), std::vector<std::string>{"Drive C: keeps no archive bits"});
  ASSERT_EQ(m.run("ATTRIB C:\\DOCS\\OLD\\LOG.TXT", out), 0) << out;
  // After the refused -A the letter is still shown.
  EXPECT_EQ(lines(out), std::vector<std::string>{"A          C:\\DOCS\\OLD\\LOG.TXT"});
  // Setting it asks for what the files show already.
  EXPECT_EQ(m.run("ATTRIB +A C:\\DOCS\\*.* /S", out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST(AttribOnHost, ADirectoryNoDosPathCanNameIsSaidNotPassedOver) {
  TempMachine m({{'C', ""}}, true);
  // Seven names of 8 characters and six separators make 62; the eighth directory brings it to 71,
  // past the limit of 66.
  std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG";
  m.file('C', "AAAAAAAA/TOP.TXT", "t");
  m.file('C', deep + "/HHHHHHHH/LOW.TXT", "l"); // its directory's DOS path passes 66
  std::string out;
  // The exit code reports the directory that was left out, while the files within reach are still
  // changed, as the check on TOP.TXT shows.
  EXPECT_EQ(m.run("ATTRIB +R C:\\*.TXT /S", out), 1);
  std::vector<std::string> l = lines(out);
  ASSERT_EQ(l.size(), 1u) << out;
  // rfind with position 0 tests for a prefix only, so how much of the long path is printed stays
  // open.
  EXPECT_EQ(l[0].rfind("Path too long - C:\\AAAAAAAA\\", 0), 0u) << out;
  struct stat st {};
  ASSERT_EQ(::stat(m.host('C', "AAAAAAAA/TOP.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(LabelAttribHelp, SaysWhatEachDoesAndTakes) {
  TempMachine m({{'C', ""}}, true);
  struct Case {
    const char* line;
    const char* first;
    const char* syntax;
  };
  // In the last case /? follows a complete command, and the help must win over the +R.
  const Case kCases[] = {
      {"VOL /?", "Shows a drive's volume label and serial number.", "VOL [drive:]"},
      {"LABEL /?", "Makes, changes or deletes the volume label of a disk.", "LABEL [drive:][label]"},
      {"ATTRIB /?", "Shows or changes the read-only and archive attributes of files.",
       "ATTRIB [+R | -R] [+A | -A] [drive:][path]filename [/S]"},
      {"ATTRIB +R C:\\X.TXT /?", "Shows or changes the read-only and archive attributes of files.",
       "ATTRIB [+R | -R] [+A | -A] [drive:][path]filename [/S]"},
  };
  m.file('C', "X.TXT", "x");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    std::string out;
    ASSERT_EQ(m.run(c.line, out), 0) << out;
    std::vector<std::string> l = lines(out);
    ASSERT_GE(l.size(), 3u) << out;
    EXPECT_EQ(l[0], c.first);
    // The syntax is the third line; what the second holds is not checked.
    EXPECT_EQ(l[2], c.syntax);
  }
  struct stat st {};
  ASSERT_EQ(::stat(m.host('C', "X.TXT").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u); // asking for help changed nothing
}

} // namespace
