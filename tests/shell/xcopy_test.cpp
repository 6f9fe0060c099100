// XCOPY run as the multi-call executable on temporary machines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::snapshot;

// Lists one directory level, with subdirectories and dot files included, so a stray file left by a
// failed copy shows up in the compare. The sort is needed because directory_iterator gives no
// fixed order. A missing directory throws instead of giving an empty list.
std::vector<std::string> host_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// googletest builds a new fixture for each test, so each starts from its own fresh disks. C holds
// the source tree, D is an empty hard disk, A an empty diskette, and B is set up as a drive that
// is not ready, which the refusal cases rely on.
class XcopyTest : public ::testing::Test {
 protected:
  // The counts expected below come from this tree: three visible files at the top of UTIL, five
  // with the subdirectories. HOLLOW holds nothing but an empty directory, so it counts as empty
  // too. A file added here changes the listings and totals in several tests.
  XcopyTest() : m({{'C', ""}, {'D', ""}, {'A', "1.44M"}, {'B', "720K", false}}) {
    m.file('C', "UTIL/A.TXT", "alpha");
    m.file('C', "UTIL/Long File Name.txt", "long");
    m.file('C', "UTIL/Readme.Txt", "mixed");
    m.file('C', "UTIL/BIN/B.EXE", "beta");
    m.file('C', "UTIL/BIN/DEEP/C.DAT", "gamma");
    m.dir('C', "UTIL/EMPTY");
    m.dir('C', "UTIL/HOLLOW/INNER");
    // The leading dot makes the file hidden to DOS, so it must appear neither in the names shown
    // nor in the counts.
    m.file('C', "UTIL/.secret", "hidden");
  }

  // Returns XCOPY's exit status and keeps its text in output, which the assertions then compare or
  // print on failure. The input string stands for the keys typed; by default there are none, so a
  // test that expects a question has to supply the answer.
  int xcopy(const std::vector<std::string>& args, const std::string& input = {}) {
    return m.run_program("XCOPY", args, output, input);
  }

  TempMachine m;
  std::string output;
};

TEST_F(XcopyTest, SubdirectoriesCopiedUnderTheirOwnNamesWithoutEmptyOnes) {
  ASSERT_EQ(xcopy({"C:\\UTIL", "D:\\", "/S"}), 0) << output;
  // A directory's own files come before its subdirectories, hence README.TXT ahead of BIN\B.EXE.
  // The screen shows the short DOS names, while the copies on the host keep the long and
  // mixed-case ones checked next.
  EXPECT_EQ(lines(output), (std::vector<std::string>{
                               "Reading source file(s)...",
                               "C:\\UTIL\\A.TXT",
                               "C:\\UTIL\\LONGFI~1.TXT",
                               "C:\\UTIL\\README.TXT",
                               "C:\\UTIL\\BIN\\B.EXE",
                               "C:\\UTIL\\BIN\\DEEP\\C.DAT",
                               "        5 File(s) copied",
                           }));
  EXPECT_EQ(m.read('D', "A.TXT"), "alpha");
  EXPECT_EQ(m.read('D', "Long File Name.txt"), "long");
  EXPECT_EQ(m.read('D', "Readme.Txt"), "mixed");
  EXPECT_EQ(m.read('D', "BIN/B.EXE"), "beta");
  EXPECT_EQ(m.read('D', "BIN/DEEP/C.DAT"), "gamma");
  // Empty directories and hidden files stay behind without /E.
  EXPECT_EQ(host_names(m.root('D')), (std::vector<std::string>{"A.TXT", "BIN", "Long File Name.txt", "Readme.Txt"}));
}

// HOLLOW has no files at any depth, so its copy shows that /E keeps a whole chain of empty
// directories, not just a single empty one.
TEST_F(XcopyTest, EmptyDirectoriesWithE) {
  ASSERT_EQ(xcopy({"C:\\UTIL", "D:\\", "/S", "/E"}), 0) << output;
  EXPECT_TRUE(fs::is_directory(m.host('D', "EMPTY")));
  EXPECT_TRUE(fs::is_directory(m.host('D', "HOLLOW/INNER")));
  EXPECT_EQ(m.read('D', "BIN/DEEP/C.DAT"), "gamma");
}

TEST_F(XcopyTest, SwitchesJoinedToTheParameter) {
  // "C:\UTIL/S" is the parameter C:\UTIL and the switch S, as DOS splits it.
  ASSERT_EQ(xcopy({"C:\\UTIL/S", "D:\\"}), 0) << output;
  // The deep file arrives only if the joined /S was taken as a switch.
  EXPECT_EQ(m.read('D', "BIN/DEEP/C.DAT"), "gamma");
}

// The three counted are A.TXT, the long name and Readme.Txt; the hidden .secret is left out even
// though *.* is given.
TEST_F(XcopyTest, WithoutSOnlyTheTopDirectory) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.*", "D:\\"}), 0) << output;
  EXPECT_EQ(lines(output).back(), "        3 File(s) copied");
  EXPECT_FALSE(fs::exists(m.host('D', "BIN")));
}

// The trailing backslash marks the target as a directory, so no question is asked and no input is
// needed. Neither NEW nor SUB exists beforehand; both have to be made.
TEST_F(XcopyTest, NewTargetDirectoryChainFromTrailingBackslash) {
  ASSERT_EQ(xcopy({"C:\\UTIL", "D:\\NEW\\SUB\\", "/S"}), 0) << output;
  EXPECT_EQ(m.read('D', "NEW/SUB/A.TXT"), "alpha");
  EXPECT_EQ(m.read('D', "NEW/SUB/BIN/DEEP/C.DAT"), "gamma");
}

TEST_F(XcopyTest, ModificationTimesKept) {
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(m.host('C', "UTIL/A.TXT"), when);
  ASSERT_EQ(xcopy({"C:\\UTIL\\A.TXT", "D:\\"}), 0) << output;
  auto got = fs::last_write_time(m.host('D', "A.TXT"));
  // DOS file times step in two seconds, so the copy may differ from its source by less than that.
  EXPECT_LT(std::chrono::abs(got - when), std::chrono::seconds(2));
}

// The fixture has just written the other two .TXT files, so they are newer than a date one year
// back, while A.TXT is set ten years back. Of three matches two are copied.
TEST_F(XcopyTest, OnlyFilesFromTheDateOn) {
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(m.host('C', "UTIL/A.TXT"), old_time);
  // A date a year back: everything but the old file.
  std::time_t t = std::time(nullptr) - 365 * 24 * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[48];
  // tm_mon counts from 0 and tm_year from 1900, so month 0 of year 99 is written as 01 and 1999,
  // in month-day-year order.
  std::snprintf(date, sizeof date, "/D:%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.TXT", "D:\\", date}), 0) << output;
  EXPECT_FALSE(fs::exists(m.host('D', "A.TXT")));
  EXPECT_TRUE(fs::exists(m.host('D', "Readme.Txt")));
  EXPECT_EQ(lines(output).back(), "        2 File(s) copied");
}

TEST_F(XcopyTest, PromptPerFile) {
  // One key per question: Y copies A.TXT, x is no answer and the same file is asked about again
  // without an echo, N skips it, and the small y is taken and echoed as Y. That makes four prompts
  // for three files and two copies.
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.TXT", "D:\\", "/P"}, "YxNy"), 0) << output;
  EXPECT_EQ(lines(output), (std::vector<std::string>{
                               "Reading source file(s)...",
                               "C:\\UTIL\\A.TXT (Y/N)?Y",
                               "C:\\UTIL\\LONGFI~1.TXT (Y/N)?",
                               "C:\\UTIL\\LONGFI~1.TXT (Y/N)?N",
                               "C:\\UTIL\\README.TXT (Y/N)?Y",
                               "        2 File(s) copied",
                           }));
  EXPECT_TRUE(fs::exists(m.host('D', "A.TXT")));
  EXPECT_FALSE(fs::exists(m.host('D', "Long File Name.txt")));
  EXPECT_TRUE(fs::exists(m.host('D', "Readme.Txt")));
}

TEST_F(XcopyTest, WaitsForAKeyFirst) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\A.TXT", "D:\\", "/W"}, " "), 0) << output;
  EXPECT_EQ(lines(output).front(), "Press any key to begin copying file(s)");
  EXPECT_EQ(m.read('D', "A.TXT"), "alpha");
}

// With no key to read, the wait meets the end of input. That ends XCOPY with status 2, as a break
// would, and not with a copy made unasked.
TEST_F(XcopyTest, InputEndingAtTheWaitCopiesNothing) {
  EXPECT_EQ(xcopy({"C:\\UTIL\\A.TXT", "D:\\", "/W"}), 2) << output;
  EXPECT_FALSE(fs::exists(m.host('D', "A.TXT")));
}

TEST_F(XcopyTest, RenamingTarget) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.TXT", "D:\\*.BAK"}), 0) << output;
  // The * in the target is filled from the short DOS name, not the host's spelling: "Long File
  // Name.txt" becomes LONGFI~1.BAK and Readme.Txt becomes README.BAK.
  EXPECT_EQ(host_names(m.root('D')), (std::vector<std::string>{"A.BAK", "LONGFI~1.BAK", "README.BAK"}));
}

// Source and target share a directory but differ in name, so this must not be refused as a copy
// onto itself.
TEST_F(XcopyTest, RenamingInTheSameDirectory) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\A.TXT", "C:\\UTIL\\*.BAK"}), 0) << output;
  EXPECT_EQ(m.read('C', "UTIL/A.BAK"), "alpha");
  EXPECT_EQ(m.read('C', "UTIL/A.TXT"), "alpha");
}

// Zero files is a success here, since directories were there to copy; a pattern that matches
// nothing ends with status 1 instead, as the NoMatchInTree case shows.
TEST_F(XcopyTest, TreeOfEmptyDirectoriesWithE) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\HOLLOW", "D:\\H\\", "/S", "/E"}), 0) << output;
  EXPECT_EQ(lines(output).back(), "        0 File(s) copied");
  EXPECT_TRUE(fs::is_directory(m.host('D', "H/INNER")));
}

// One named file onto a name that does not exist yet is taken as a file name, without the
// file-or-directory question.
TEST_F(XcopyTest, SingleFileOntoANewName) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\A.TXT", "D:\\COPY.TXT"}), 0) << output;
  EXPECT_EQ(m.read('D', "COPY.TXT"), "alpha");
  EXPECT_EQ(output.find("specify"), std::string::npos);
}

// A wildcard source with a new target lacking the final backslash is ambiguous, so XCOPY asks
// before it reads the source. The small d is accepted and echoed as D.
TEST_F(XcopyTest, AsksWhetherANewTargetIsADirectory) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.TXT", "D:\\NEWDIR"}, "d"), 0) << output;
  std::vector<std::string> l = lines(output);
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "Does D:\\NEWDIR specify a file name");
  EXPECT_EQ(l[1], "or directory name on the target");
  EXPECT_EQ(l[2], "(F = file, D = directory)?D");
  EXPECT_EQ(l[3], "Reading source file(s)...");
  EXPECT_EQ(m.read('D', "NEWDIR/A.TXT"), "alpha");
  EXPECT_EQ(m.read('D', "NEWDIR/Readme.Txt"), "mixed");
}

TEST_F(XcopyTest, FileAnswerCopiesEachOntoTheOneFile) {
  ASSERT_EQ(xcopy({"C:\\UTIL\\*.TXT", "D:\\ALL.TXT"}, "F"), 0) << output;
  // The count is of copies made, not of files left: three copies land on one name, each replacing
  // the one before.
  EXPECT_EQ(lines(output).back(), "        3 File(s) copied");
  EXPECT_TRUE(fs::is_regular_file(m.host('D', "ALL.TXT")));
  EXPECT_EQ(m.read('D', "ALL.TXT"), "mixed"); // the last one copied
}

TEST_F(XcopyTest, DisketteThatFills) {
  // Three files of 600,000 bytes; only two fit a 1.44M diskette.
  m.file('C', "BIG/1.DAT", 600000);
  m.file('C', "BIG/2.DAT", 600000);
  m.file('C', "BIG/3.DAT", std::string(600000, 'n'));
  // An older file under the name that will not fit: a failed copy must not cost the user what was
  // there. Each big file takes 1,172 clusters of 512 bytes, so two use 2,344 of the diskette's
  // 2,847 and the third cannot fit in the rest.
  m.file('A', "3.DAT", "old contents");
  EXPECT_EQ(xcopy({"C:\\BIG", "A:\\"}), 5) << output;
  std::vector<std::string> l = lines(output);
  EXPECT_EQ(l, (std::vector<std::string>{
                   "Reading source file(s)...",
                   "C:\\BIG\\1.DAT",
                   "C:\\BIG\\2.DAT",
                   "C:\\BIG\\3.DAT",
                   "Insufficient disk space",
                   "        2 File(s) copied",
               }));
  EXPECT_EQ(fs::file_size(m.host('A', "1.DAT")), 600000u);
  EXPECT_EQ(fs::file_size(m.host('A', "2.DAT")), 600000u);
  // The file that did not fit left nothing behind and the old one is intact.
  EXPECT_EQ(m.read('A', "3.DAT"), "old contents");
  // No partial file under another name may remain either.
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"1.DAT", "2.DAT", "3.DAT"}));
}

TEST_F(XcopyTest, FullDisketteRefusesTheNextDirectory) {
  // 2,847 clusters of 512 bytes make 1,457,664. The ten bytes of 2.DAT are not the point: the
  // directory SUB needs a cluster of its own, so it is already refused and must not appear on the
  // diskette.
  m.file('C', "BIG/1.DAT", 1457664); // every cluster of the diskette
  m.file('C', "BIG/SUB/2.DAT", 10);
  EXPECT_EQ(xcopy({"C:\\BIG", "A:\\", "/S"}), 5) << output;
  EXPECT_NE(output.find("Insufficient disk space"), std::string::npos) << output;
  EXPECT_EQ(lines(output).back(), "        1 File(s) copied");
  EXPECT_EQ(host_names(m.root('A')), (std::vector<std::string>{"1.DAT"}));
}

TEST_F(XcopyTest, ReadOnlyTargetIsRefused) {
  m.file('D', "A.TXT", "keep");
  fs::permissions(m.host('D', "A.TXT"), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(xcopy({"C:\\UTIL\\A.TXT", "D:\\"}), 5) << output;
  EXPECT_NE(output.find("Access denied"), std::string::npos);
  EXPECT_EQ(m.read('D', "A.TXT"), "keep");
  // The refused copy leaves no second file beside the one it could not replace.
  EXPECT_EQ(host_names(m.root('D')), (std::vector<std::string>{"A.TXT"}));
}

// The same source and target as the CycleIntoSubdirectory case, but without /S the walk never
// enters BIN, so it cannot meet its own copies.
TEST_F(XcopyTest, CopyIntoASubdirectoryWithoutSIsNoCycle) {
  ASSERT_EQ(xcopy({"C:\\UTIL", "C:\\UTIL\\BIN"}), 0) << output;
  EXPECT_EQ(m.read('C', "UTIL/BIN/A.TXT"), "alpha");
}

// Commands refused before anything is written.
struct Refusal {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  std::vector<std::string> args;
  // Looked for anywhere in the output, not as a whole line.
  std::string message;
  // In these cases 1 means that no file matched and 4 that the command was refused.
  int status;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class XcopyRefusal : public XcopyTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(XcopyRefusal, LeavesDisksUnchanged) {
  const Refusal& r = GetParam();
  auto before = snapshot(m, "CDA");
  EXPECT_EQ(xcopy(r.args), r.status) << output;
  EXPECT_NE(output.find(r.message), std::string::npos) << output;
  // Refused before the copy began: no count; refused once it looked at the files: none copied.
  bool counted = r.status == 1 || r.message == "File cannot be copied onto itself";
  // Both sides are booleans, so a count line that should be missing fails the test just as a
  // missing one does. An invalid date (status 4) must show no count; a file not found (status 1)
  // must show zero.
  EXPECT_EQ(output.find("        0 File(s) copied") != std::string::npos, counted) << output;
  // Taken over C, D and A; a target directory made before the refusal would show up here as a
  // difference.
  EXPECT_EQ(snapshot(m, "CDA"), before);
}

// The cycle cases all carry /S, and one aims at a directory that does not exist yet.
// TooManyParameters names a drive E: that the machine lacks, so the number of parameters has to be
// judged before the drives. "Reading" or "writing" in the not-ready messages tells the source from
// the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, XcopyRefusal,
    ::testing::Values(
        Refusal{"CycleIntoSubdirectory", {"C:\\UTIL", "C:\\UTIL\\BIN", "/S"}, "Cannot perform a cyclic copy", 4},
        Refusal{"CycleOntoItself", {"C:\\UTIL", "C:\\UTIL", "/S"}, "Cannot perform a cyclic copy", 4},
        Refusal{"CycleFromTheRoot", {"C:\\", "C:\\BACKUP\\", "/S"}, "Cannot perform a cyclic copy", 4},
        Refusal{"CycleIntoNewSubdirectory", {"C:\\UTIL", "C:\\UTIL\\NEW\\", "/S", "/E"}, "Cannot perform a cyclic copy", 4},
        Refusal{"InvalidSourceDrive", {"Q:\\X", "D:\\"}, "Invalid drive specification", 4},
        Refusal{"InvalidTargetDrive", {"C:\\UTIL", "Q:\\"}, "Invalid drive specification", 4},
        Refusal{"UnknownSwitch", {"C:\\UTIL", "D:\\", "/Z"}, "Invalid switch - /Z", 4},
        Refusal{"InvalidDate", {"C:\\UTIL", "D:\\", "/D:13-45-91"}, "Invalid date", 4},
        Refusal{"NoParameters", {}, "Invalid number of parameters", 4},
        Refusal{"TooManyParameters", {"C:\\UTIL", "D:\\", "E:\\"}, "Invalid number of parameters", 4},
        Refusal{"NoSuchFile", {"C:\\UTIL\\NONE.TXT", "D:\\"}, "File not found - NONE.TXT", 1},
        Refusal{"NoMatchInTree", {"C:\\UTIL\\*.XYZ", "D:\\", "/S"}, "File not found - *.XYZ", 1},
        Refusal{"NoSuchSourceDirectory", {"C:\\NOPE\\*.*", "D:\\"}, "Path not found", 4},
        Refusal{"BadCharacter", {"C:\\UTIL\\A|B", "D:\\"}, "Invalid path", 4},
        Refusal{"OntoItselfInItsDirectory", {"C:\\UTIL\\A.TXT", "C:\\UTIL"}, "File cannot be copied onto itself", 4},
        Refusal{"OntoItselfByName", {"C:\\UTIL\\A.TXT", "C:\\UTIL\\A.TXT"}, "File cannot be copied onto itself", 4},
        Refusal{"SourceNotReady", {"B:\\", "D:\\"}, "Not ready reading drive B", 4},
        Refusal{"TargetNotReady", {"C:\\UTIL", "B:\\"}, "Not ready writing drive B", 4}),
    [](const auto& p) { return p.param.name; });

} // namespace

namespace {

// Through the interpreter, as the executor runs it: XCOPY found in the DOS
// directory by its name, the command tail split the way DOS splits it.
TEST(XcopyCommandLine, RunThroughTheInterpreter) {
  TempMachine m({{'C', ""}, {'D', ""}});
  m.file('C', "UTIL/A.TXT", "alpha");
  m.file('C', "UTIL/BIN/B.EXE", "beta");
  m.dir('C', "DOS");
  // The program must lie inside the drive: a link to outside it would not be followed.
  fs::path program = m.host('C', "DOS/XCOPY.EXE");
  std::error_code ec;
  // A hard link avoids copying the executable but works only within one file system; the error
  // code catches a refusal, and the file is then copied.
  fs::create_hard_link(QX_QXCOMMAND, program, ec);
  if (ec) fs::copy_file(QX_QXCOMMAND, program);
  std::string out;
  // The switch stands right against *.* with no space, so this also proves the splitting when a
  // whole command line is given instead of separate arguments.
  ASSERT_EQ(m.run("C:\\DOS\\XCOPY C:\\UTIL\\*.*/S D:\\COPY\\", out), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Reading source file(s)...", "C:\\UTIL\\A.TXT",
                                                  "C:\\UTIL\\BIN\\B.EXE", "        2 File(s) copied"}));
  EXPECT_EQ(m.read('D', "COPY/BIN/B.EXE"), "beta");
}

} // namespace

namespace {

namespace fat = qx::test::fat;

// An image made by mkfs.fat and mtools, then spoiled on purpose: XCOPY /S
// from it names what it could not copy and ends with 5.
class XcopyDamagedImage : public ::testing::Test {
 protected:
  // Drive A is backed by an image file that does not exist yet at this point; the body makes it,
  // and the tests restart the machine after spoiling it.
  XcopyDamagedImage() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}) {
    img = m.base() / "a.img";
    fs::path src = m.base() / "src";
    fs::create_directories(src);
    fat::spill(src / "TOP.TXT", fat::text("top\r\n"));
    fat::spill(src / "OK.TXT", fat::text("ok\r\n"));
    fat::spill(src / "LOW.TXT", fat::text("low\r\n"));
    // Builds TOP.TXT in the root, OK.TXT in SUB and LOW.TXT in SUB\INNER. The commands are chained
    // with &&, so the first failure gives the status. The check below is an EXPECT because
    // googletest's ASSERT macros cannot be used in a constructor.
    auto r = fat::sh("mkfs.fat -C " + fat::q(img) + " 1440 && mmd -i " + fat::q(img) + " ::/SUB ::/SUB/INNER && mcopy -i " +
                     fat::q(img) + " " + fat::q(src / "TOP.TXT") + " ::/ && mcopy -i " + fat::q(img) + " " +
                     fat::q(src / "OK.TXT") + " ::/SUB/ && mcopy -i " + fat::q(img) + " " + fat::q(src / "LOW.TXT") +
                     " ::/SUB/INNER/");
    EXPECT_EQ(r.status, 0) << r.out;
  }

  // The directory entry of an 11-byte name, found in the image's bytes.
  std::size_t entry_of(const fat::Bytes& b, const std::string& name11) const {
    // FAT directory entries are 32 bytes long and aligned to that size, so stepping by 32 from the
    // start of the image meets each of them. The bound keeps a full entry in range, including the
    // cluster bytes at offsets 26 and 27. The first match wins.
    for (std::size_t at = 0; at + 32 <= b.size(); at += 32)
      if (std::equal(name11.begin(), name11.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    // ASSERT needs a function returning void, so the failure is only recorded and offset 0 is
    // returned; the test goes on but is already marked as failed.
    ADD_FAILURE() << "no entry " << name11;
    return 0;
  }

  TempMachine m;
  fs::path img;
};

struct Damage {
  const char* name;
  // Padded with spaces as on disk, without a dot: "OK      TXT" is OK.TXT.
  const char* entry;     // the entry spoiled, as its 11 bytes
  // Must be 11 bytes long as well, since it is laid over the old name; a shorter one would leave
  // the old name's end in place.
  std::string bytes;     // its new name, or "" to leave the name
  // Makes the directory contain itself, so a walk that trusted it would never end.
  bool loop = false;     // its first cluster made its parent's own
  const char* says;      // the line XCOPY gives for it
};

// Found by googletest through the argument's type, so a failing case is reported by its name
// rather than as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class XcopyDamagedEntry : public XcopyDamagedImage, public ::testing::WithParamInterface<Damage> {};

TEST_P(XcopyDamagedEntry, IsNamedAndTheCopyEndsWithAnError) {
  const Damage& c = GetParam();
  fat::Bytes b = fat::slurp(img);
  std::size_t at = entry_of(b, c.entry);
  if (!c.bytes.empty()) std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  if (c.loop) {
    std::size_t sub = entry_of(b, "SUB        ");
    // Bytes 26 and 27 hold the low 16 bits of the first cluster, which is enough on a FAT12
    // diskette. After the copy INNER leads to the cluster where SUB itself begins.
    b[at + 26] = b[sub + 26];
    b[at + 27] = b[sub + 27];
  }
  fat::spill(img, b);
  // The image was rewritten on the host after the machine was built, so the machine is restarted
  // before XCOPY reads it.
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S"}, out), 5) << out;
  // With INNER spoiled, LOW.TXT below it is never reached: TOP.TXT and OK.TXT make the two copies,
  // and the damage is named after SUB's own files.
  std::vector<std::string> want{"Reading source file(s)...", "A:\\TOP.TXT", "A:\\SUB\\OK.TXT", c.says,
                                "        2 File(s) copied"};
  // With OK.TXT spoiled the walk still goes on into INNER, so LOW.TXT is copied in its place and
  // the count is again two.
  if (std::string(c.entry) == "OK      TXT") want = {"Reading source file(s)...", "A:\\TOP.TXT", c.says, "A:\\SUB\\INNER\\LOW.TXT",
                                                   "        2 File(s) copied"};
  EXPECT_EQ(lines(out), want);
  // What could be copied was.
  EXPECT_EQ(m.read('C', "OUT/TOP.TXT"), "top\r\n");
}

// A slash or control character in a name is shown as ?, while * and + are shown as they stand. The
// control-character literal is split in two because the E after \x01 would otherwise be read as a
// further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, XcopyDamagedEntry,
    ::testing::Values(
        Damage{"DotDotNotSecond", "INNER      ", "..         ", false, "Damaged directory not copied - A:\\SUB\\.."},
        Damage{"DotNotFirst", "INNER      ", ".          ", false, "Damaged directory not copied - A:\\SUB\\."},
        Damage{"Slash", "INNER      ", "IN/ER      ", false, "Damaged directory not copied - A:\\SUB\\IN?ER"},
        Damage{"ControlCharacter", "INNER      ", std::string("IN\x01" "ER      "), false,
               "Damaged directory not copied - A:\\SUB\\IN?ER"},
        Damage{"Wildcard", "INNER      ", "IN*ER      ", false, "Damaged directory not copied - A:\\SUB\\IN*ER"},
        Damage{"Punctuation", "INNER      ", "IN+ER      ", false, "Damaged directory not copied - A:\\SUB\\IN+ER"},
        Damage{"LeadsToItsParent", "INNER      ", "", true, "Damaged directory not copied - A:\\SUB\\INNER"},
        Damage{"FileName", "OK      TXT", "O/K     TXT", false, "Damaged file not copied - A:\\SUB\\O?K.TXT"}),
    [](const auto& p) { return std::string(p.param.name); });

// An image cut short: the read that fails is named on the source's drive,
// and the file it was reading is not left behind in part.
TEST(XcopyShortImage, TheReadFaultIsTheSourcesAndNoHalfFileIsLeft) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  // 70,000 bytes fill 137 sectors. With the image cut to 100 sectors, the 67 from sector 33 on can
  // still be read, and so can the directory, so the file is found and the fault comes within its
  // data.
  fat::spill(m.base() / "BIG.BIN", fat::pattern(70000, 5));
  auto r = fat::sh("mkfs.fat -C " + fat::q(img) + " 1440 && mcopy -i " + fat::q(img) + " " + fat::q(m.base() / "BIG.BIN") + " ::/");
  ASSERT_EQ(r.status, 0) << r.out;
  // BIG.BIN starts at sector 33 and runs to sector 170: the image ends within it.
  fs::resize_file(img, 512 * 100);
  m.file('C', "OLD/BIG.BIN", "the old copy");
  m.reboot();
  // One target has no such file and the other holds an older one: the first must end up without
  // the file, the second with its old contents.
  for (const char* target : {"C:\\NEW\\", "C:\\OLD\\"}) {
    // Names the target in a failure message, as both rounds run the same checks.
    SCOPED_TRACE(target);
    std::string out;
    EXPECT_EQ(m.run_program("XCOPY", {"A:\\BIG.BIN", target}, out), 5) << out;
    EXPECT_EQ(lines(out), (std::vector<std::string>{"Reading source file(s)...", "A:\\BIG.BIN",
                                                    "Read fault error reading drive A", "        0 File(s) copied"}));
  }
  EXPECT_FALSE(fs::exists(m.host('C', "NEW/BIG.BIN")));
  EXPECT_EQ(m.read('C', "OLD/BIG.BIN"), "the old copy");
  // A partial copy left aside under another name would show here.
  EXPECT_EQ(host_names(m.host('C', "OLD")), (std::vector<std::string>{"BIG.BIN"}));
}

} // namespace
