// The commands that walk a tree, on trees with links: each directory once,
// whatever number of links lead back into the tree, and no end-less walk.
// The programs run as children with a deadline, so a walk round a loop fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::snapshot;

std::vector<std::string> tree_header() {
  char serial[64];
  std::uint32_t s = qx::dos::volume_serial(3);
  std::snprintf(serial, sizeof serial, "Volume Serial Number is %04X-%04X", s >> 16, s & 0xFFFFu);
  return {"Directory PATH listing", serial};
}

// What a command shows or copies, per case.
struct Case {
  std::string name;
  std::string role;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;              // the whole output
  std::map<std::string, std::string> copied; // D: afterwards, when not empty
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Two links in one directory, both back to the root: X\A and X\B.
class TwoLinks : public ::testing::TestWithParam<Case> {
 protected:
  TwoLinks() : m({{'C', ""}, {'D', ""}}) {
    m.file('C', "TOP.TXT", "top");
    m.file('C', "X/F.TXT", "f");
    fs::create_directory_symlink("..", m.host('C', "X/A"));
    fs::create_directory_symlink("..", m.host('C', "X/B"));
  }
  TempMachine m;
};

TEST_P(TwoLinks, EachDirectoryOnce) {
  const Case& c = GetParam();
  std::string out;
  int status = c.role == "DIR" ? m.run("DIR " + c.args[0] + " /S /B", out) : m.run_program(c.role, c.args, out);
  EXPECT_EQ(status, c.status) << out.substr(0, 2000);
  std::vector<std::string> want = c.out;
  if (c.role == "TREE") {
    want = tree_header();
    want.insert(want.end(), c.out.begin(), c.out.end());
  }
  EXPECT_EQ(lines(out), want) << out.substr(0, 2000);
  if (!c.copied.empty()) {
    EXPECT_EQ(snapshot(m, "D"), c.copied);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TwoLinks,
    ::testing::Values(
        // From the root both links lead to a directory already walked.
        Case{"TreeOfTheRoot", "TREE", {"C:\\", "/A"}, 0, {"C:\\", "\\---X"}, {}},
        // From X the first link leads to the root, not walked yet; the second
        // to the same root: it is entered once.
        Case{"TreeOfX", "TREE", {"C:\\X", "/A"}, 0, {"C:\\X", "\\---A"}, {}},
        Case{"XcopyOfTheRoot",
             "XCOPY",
             {"C:\\", "D:\\OUT\\", "/S"},
             0,
             {"Reading source file(s)...", "C:\\TOP.TXT", "C:\\X\\F.TXT", "        2 File(s) copied"},
             {{"D:OUT", "<dir>"}, {"D:OUT/TOP.TXT", "top"}, {"D:OUT/X", "<dir>"}, {"D:OUT/X/F.TXT", "f"}}},
        Case{"XcopyOfX",
             "XCOPY",
             {"C:\\X", "D:\\OUT\\", "/S"},
             0,
             {"Reading source file(s)...", "C:\\X\\F.TXT", "C:\\X\\A\\TOP.TXT", "        2 File(s) copied"},
             {{"D:OUT", "<dir>"}, {"D:OUT/F.TXT", "f"}, {"D:OUT/A", "<dir>"}, {"D:OUT/A/TOP.TXT", "top"}}},
        Case{"DirOfTheRoot", "DIR", {"C:\\"}, 0, {"C:\\TOP.TXT", "C:\\X", "C:\\X\\A", "C:\\X\\B", "C:\\X\\F.TXT"}, {}},
        Case{"DirOfX", "DIR", {"C:\\X"}, 0,
             {"C:\\X\\A", "C:\\X\\B", "C:\\X\\F.TXT", "C:\\X\\A\\TOP.TXT", "C:\\X\\A\\X"}, {}}),
    [](const auto& p) { return p.param.name; });

// CHKDSK /V lists each directory once; its figures count what the disk holds.
TEST_F(TwoLinks, ChkdskListsEachDirectoryOnce) {
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"C:", "/V"}, out), 0) << out.substr(0, 2000);
  std::vector<std::string> listing;
  for (const std::string& l : lines(out))
    if (l.starts_with("Directory ") || l.starts_with("      C:")) listing.push_back(l);
  EXPECT_EQ(listing, (std::vector<std::string>{"Directory C:\\", "      C:\\TOP.TXT", "Directory C:\\X",
                                               "      C:\\X\\F.TXT"}));
  EXPECT_NE(out.find("bytes in 1 directories"), std::string::npos) << out;
  EXPECT_NE(out.find("bytes in 2 user files"), std::string::npos) << out;
}

// A tree deeper than DOS names: every command stops at the same level, the
// last whose path is within 66 characters (level k lies at 9k + 2).
TEST(PastTheDirectoryLimit, EveryCommandLeavesOutTheSameDirectories) {
  TempMachine m({{'C', ""}, {'D', ""}});
  std::string rel, path = "C:";
  std::vector<std::string> files, tree = {"C:\\D1234567"};
  for (int k = 1; k <= 9; ++k) {
    rel += "D1234567/";
    path += "\\D1234567";
    m.file('C', rel + "F.TXT", "f");
    if (k > 7) continue;
    files.push_back(path + "\\F.TXT");
    if (k > 1) tree.push_back(std::string(static_cast<std::size_t>(4 * (k - 2)), ' ') + "\\---D1234567");
  }
  std::string out;
  EXPECT_EQ(m.run_program("TREE", {"C:\\D1234567", "/A"}, out), 0) << out;
  std::vector<std::string> want = tree_header();
  want.insert(want.end(), tree.begin(), tree.end());
  EXPECT_EQ(lines(out), want);

  EXPECT_EQ(m.run("DIR C:\\D1234567\\*.TXT /S /B", out), 0) << out;
  EXPECT_EQ(lines(out), files);

  EXPECT_EQ(m.run_program("XCOPY", {"C:\\D1234567", "D:\\", "/S"}, out), 5) << out;
  std::vector<std::string> said = {"Reading source file(s)..."};
  said.insert(said.end(), files.begin(), files.end());
  said.push_back("Path too long - " + path.substr(0, 74));
  said.push_back("        7 File(s) copied");
  EXPECT_EQ(lines(out), said);
}

// MD and the walking commands at the limit itself: 66 characters is a
// directory DOS names, 67 is not.
TEST(AtTheDirectoryLimit, MdMakesSixtySixAndTheWalksGoThereButNotToSixtySeven) {
  TempMachine m;
  // "C:" and six levels of "\D1234567" are 56 characters; "\" and the leaf the rest.
  std::string parent = "C:", rel;
  for (int k = 0; k < 6; ++k) {
    parent += "\\D1234567";
    rel += "D1234567/";
  }
  m.dir('C', rel);
  struct Limit {
    std::string leaf;
    std::size_t length;
    int status;
    std::string said;
  };
  const Limit cases[] = {{"ABCDE.FGH", 66, 0, ""}, {"ABCDEF.GHI", 67, 1, "Unable to create directory\n"}};
  std::string out;
  for (const Limit& c : cases) {
    const std::string path = parent + "\\" + c.leaf;
    SCOPED_TRACE(path);
    ASSERT_EQ(path.size(), c.length);
    EXPECT_EQ(m.run("MD " + path, out), c.status) << out;
    EXPECT_EQ(out, c.said);
    EXPECT_EQ(fs::is_directory(m.host('C', rel + c.leaf)), c.status == 0);
    m.file('C', rel + c.leaf + "/F.TXT", "f"); // the one MD refused made on the host
  }
  EXPECT_EQ(m.run("DIR " + parent + "\\F.TXT /S /B", out), 0) << out;
  EXPECT_EQ(lines(out), std::vector<std::string>{parent + "\\ABCDE.FGH\\F.TXT"});
  EXPECT_EQ(m.run_program("TREE", {parent, "/A"}, out), 0) << out;
  std::vector<std::string> want = tree_header();
  want.insert(want.end(), {parent, "\\---ABCDE.FGH"});
  EXPECT_EQ(lines(out), want);
}

// A link back to a parent: XCOPY copies what lies behind it once, and a target
// that the link puts inside the source is a cyclic copy, refused before anything.
struct CycleCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string message;
  friend void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }
};

class ParentLink : public ::testing::TestWithParam<CycleCase> {
 protected:
  ParentLink() : m({{'C', ""}, {'D', ""}}) {
    m.file('C', "TOP.TXT", "top");
    m.file('C', "S/F.TXT", "f");
    m.dir('C', "DEST");
    fs::create_directory_symlink("..", m.host('C', "S/UP"));
  }
  TempMachine m;
};

TEST_P(ParentLink, CyclesAreRefused) {
  const CycleCase& c = GetParam();
  auto before = snapshot(m, "CD");
  std::string out;
  EXPECT_EQ(m.run_program("XCOPY", c.args, out), c.status) << out.substr(0, 2000);
  EXPECT_NE(out.find(c.message), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("File(s) copied"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(snapshot(m, "CD"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParentLink,
    ::testing::Values(
        // The new target would be made in the root, which the link puts in the source.
        CycleCase{"NewTargetOnTheSameDrive", {"C:\\S", "C:\\T\\", "/S"}, 4, "Cannot perform a cyclic copy"},
        CycleCase{"ExistingTargetBehindTheLink", {"C:\\S", "C:\\DEST", "/S"}, 4, "Cannot perform a cyclic copy"},
        // Named through the link itself.
        CycleCase{"TargetNamedThroughTheLink", {"C:\\S", "C:\\S\\UP\\DEST", "/S"}, 4, "Cannot perform a cyclic copy"}),
    [](const auto& p) { return p.param.name; });

TEST_F(ParentLink, ToAnotherDriveTheLinkIsCopiedOnce) {
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\S", "D:\\T\\", "/S"}, out), 0) << out.substr(0, 2000);
  EXPECT_EQ(snapshot(m, "D"), (std::map<std::string, std::string>{{"D:T", "<dir>"},
                                                                   {"D:T/F.TXT", "f"},
                                                                   {"D:T/UP", "<dir>"},
                                                                   {"D:T/UP/TOP.TXT", "top"}}));
}

TEST_F(ParentLink, ALinkToASiblingIsNoCycle) {
  fs::remove(m.host('C', "S/UP"));
  m.file('C', "LIB/L.TXT", "l");
  fs::create_directory_symlink("../LIB", m.host('C', "S/LIB"));
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\S", "C:\\DEST\\", "/S"}, out), 0) << out.substr(0, 2000);
  EXPECT_EQ(m.read('C', "DEST/F.TXT"), "f");
  EXPECT_EQ(m.read('C', "DEST/LIB/L.TXT"), "l");
}

} // namespace
