// TREE run as the multi-call executable on a small tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace {

using qx::test::TempMachine;
using qx::test::lines;

// Runs TREE over a small fixed tree on C: and compares its output line by line. The fixture builds
// the tree once per test, and its helpers put the expected volume header before each expected
// body, so the tests state only the part that varies. Successful runs cover both drawing styles,
// file listings, a starting subdirectory and a directory without children. The parameterized
// refusals reuse the same fixture but expect a single message with no header.
class TreeTest : public ::testing::Test {
 protected:
  // The false given for A: is what the NotReady case relies on.
  TreeTest() : m({{'C', ""}, {'A', "720K", false}}) {
    m.file('C', "AUTOEXEC.BAT", "@echo off");
    m.dir('C', "dos");
    m.file('C', "Util/Bin/X.EXE", "x");
    // This name has no 8.3 form of its own, so listings show it as LONGNA~1.COM.
    m.file('C', "Util/Bin/Long Name.com", "y");
    m.dir('C', "Util/LIB");
    m.dir('C', ".cache/inner"); // hidden: never shown
    // A hidden file alone gives UTIL no file lines: the /F listings go straight from UTIL to its
    // subdirectories.
    m.file('C', "Util/.rc", "z");
  }

  // The two header lines, as this machine's C: gives them.
  std::vector<std::string> header() const {
    char serial[64];
    std::uint32_t s = qx::dos::volume_serial(3);
    // The high and low halves are printed apart, so 0x1234ABCD would read 1234-ABCD.
    std::snprintf(serial, sizeof serial, "Volume Serial Number is %04X-%04X", s >> 16, s & 0xFFFFu);
    return {"Directory PATH listing", serial};
  }

  std::vector<std::string> with_header(std::vector<std::string> body) const {
    std::vector<std::string> all = header();
    all.insert(all.end(), body.begin(), body.end());
    return all;
  }

  // Tests call this more than once and compare the whole of output, so each run has to replace the
  // previous text.
  int tree(const std::vector<std::string>& args) { return m.run_program("TREE", args, output); }

  TempMachine m;
  std::string output;
};

// UTIL is the last entry at its level, so its children are indented with plain spaces instead of a
// vertical line.
TEST_F(TreeTest, LineDrawnTreeOfTheRoot) {
  ASSERT_EQ(tree({"C:\\"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({
                               "C:\\",
                               "├───DOS",
                               "└───UTIL",
                               "    ├───BIN",
                               "    └───LIB",
                           }));
}

TEST_F(TreeTest, AsciiLines) {
  ASSERT_EQ(tree({"C:\\", "/A"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({
                               "C:\\",
                               "+---DOS",
                               "\\---UTIL",
                               "    +---BIN",
                               "    \\---LIB",
                           }));
}

TEST_F(TreeTest, CurrentDirectoryWhenNoPathIsGiven) {
  ASSERT_EQ(tree({}), 0) << output;
  std::vector<std::string> l = lines(output);
  // Guards the index below, since a shorter listing would be read out of bounds.
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[2], "C:.");
  // Two header lines, the starting line and the four directories DOS, UTIL, BIN and LIB make
  // seven.
  EXPECT_EQ(l.size(), 7u);
}

// Files come before subdirectories, and each group of files ends with a line holding only the
// prefix, trailing spaces included. That prefix has a vertical line where more directories follow:
// for BIN's files it is four spaces for UTIL, a line for LIB still to come, then four spaces
// because BIN has no subdirectories. DOS and LIB have no files and get no closing line.
TEST_F(TreeTest, FilesUnderTheirDirectories) {
  ASSERT_EQ(tree({"C:\\", "/F"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({
                               "C:\\",
                               "│   AUTOEXEC.BAT",
                               "│   ",
                               "├───DOS",
                               "└───UTIL",
                               "    ├───BIN",
                               "    │       LONGNA~1.COM",
                               "    │       X.EXE",
                               "    │       ",
                               "    └───LIB",
                           }));
}

// Indentation counts from the starting directory, so BIN stands at the left margin here, four
// columns less than in the listing from the root.
TEST_F(TreeTest, SubPathWithFilesAndAscii) {
  ASSERT_EQ(tree({"C:\\UTIL", "/F", "/A"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({
                               "C:\\UTIL",
                               "+---BIN",
                               "|       LONGNA~1.COM",
                               "|       X.EXE",
                               "|       ",
                               "\\---LIB",
                           }));
}

// With /F the message still comes last, after the files and their closing line.
TEST_F(TreeTest, NoSubdirectories) {
  ASSERT_EQ(tree({"C:\\UTIL\\BIN"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({"C:\\UTIL\\BIN", "No subdirectories exist"}));
  ASSERT_EQ(tree({"C:\\UTIL\\BIN", "/F"}), 0) << output;
  EXPECT_EQ(lines(output), with_header({"C:\\UTIL\\BIN", "    LONGNA~1.COM", "    X.EXE", "    ",
                                        "No subdirectories exist"}));
}

struct TreeRefusal {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

class TreeRefusals : public TreeTest, public ::testing::WithParamInterface<TreeRefusal> {};

// Comparing the whole output shows that the volume header is not printed before a refusal.
TEST_P(TreeRefusals, MessageAndNothingElse) {
  EXPECT_NE(tree(GetParam().args), 0);
  EXPECT_EQ(lines(output), std::vector<std::string>{GetParam().message});
}

// The path in a message is given without its drive, so C:\X is reported as \X. A file that exists
// but is no directory gets the same message as a missing path.
INSTANTIATE_TEST_SUITE_P(Cases, TreeRefusals,
                         ::testing::Values(TreeRefusal{"NoSuchDirectory", {"C:\\X"}, "Invalid path - \\X"},
                                           TreeRefusal{"NoSuchSubdirectory", {"C:\\UTIL\\NOPE"}, "Invalid path - \\UTIL\\NOPE"},
                                           TreeRefusal{"FileNotDirectory", {"C:\\AUTOEXEC.BAT"}, "Invalid path - \\AUTOEXEC.BAT"},
                                           TreeRefusal{"InvalidDrive", {"Q:\\"}, "Invalid drive specification"},
                                           TreeRefusal{"UnknownSwitch", {"C:\\", "/X"}, "Invalid switch - /X"},
                                           TreeRefusal{"NotReady", {"A:"}, "Not ready reading drive A"}),
                         [](const auto& p) { return p.param.name; });

} // namespace
