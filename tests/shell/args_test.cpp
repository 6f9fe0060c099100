// Command tails, words and names: pure functions of the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"

namespace {

using qx::shell::Args;
using qx::shell::parse_args;

// One command tail and the two lists it must split into. Each list keeps its own order, but how
// switches and parameters were interleaved is lost here; the Tokenize test checks that.
struct ArgsCase {
  const char* tail;
  std::vector<std::string> params;
  std::vector<std::string> switches;
};

class ParseArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgsTest, SplitsAsDos) {
  const ArgsCase& c = GetParam();
  Args a = parse_args(c.tail);
  EXPECT_EQ(a.params, c.params) << "tail: " << c.tail;
  EXPECT_EQ(a.switches, c.switches) << "tail: " << c.tail;
}

// A plus ends a switch as well as a name: "A/B+C/A D" gives A, then switch B, then "+" and C, then
// switch A, and the blank after it makes D a parameter again. A slash with nothing after it still
// counts, as one empty switch.
INSTANTIATE_TEST_SUITE_P(
    Tails, ParseArgsTest,
    ::testing::Values(
        ArgsCase{"", {}, {}},
        ArgsCase{"   \t  ", {}, {}},
        ArgsCase{"A.TXT", {"A.TXT"}, {}},
        ArgsCase{"  a.txt   b.txt  ", {"a.txt", "b.txt"}, {}},
        ArgsCase{"a\tb", {"a", "b"}, {}},
        // A switch starts at any slash, glued or not, and is upper-cased.
        ArgsCase{"A:\\X/S /e", {"A:\\X"}, {"S", "E"}},
        ArgsCase{"/p/w", {}, {"P", "W"}},
        ArgsCase{"DIR/W", {"DIR"}, {"W"}},
        ArgsCase{"/D:1-1-91 X", {"X"}, {"D:1-1-91"}},
        ArgsCase{"x /", {"x"}, {""}},
        // "+" is a parameter of its own, with or without blanks.
        ArgsCase{"A+B", {"A", "+", "B"}, {}},
        ArgsCase{"A + B C", {"A", "+", "B", "C"}, {}},
        ArgsCase{"A/B+C/A D", {"A", "+", "C", "D"}, {"B", "A"}},
        // Quotes mean nothing to DOS.
        ArgsCase{"\"a b\"", {"\"a", "b\""}, {}},
        // Backslashes and drive colons stay in the parameter.
        ArgsCase{"C:\\UTIL\\*.* A:\\", {"C:\\UTIL\\*.*", "A:\\"}, {}}));

// Switch text comes back without its slash and in capitals, while names keep their case: "/a"
// gives "A" but "x.txt" stays as typed. In "/B+y.txt" the plus closes the switch, so y.txt is a
// name.
TEST(Tokenize, KeepsTheOrderOfSwitchesAndNames) {
  auto t = qx::shell::tokenize("/a x.txt /B+y.txt z/v");
  ASSERT_EQ(t.size(), 7u);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& tok : t) got.emplace_back(tok.text, tok.is_switch);
  std::vector<std::pair<std::string, bool>> want = {{"A", true},  {"x.txt", false}, {"B", true}, {"+", false},
                                                    {"y.txt", false}, {"z", false}, {"V", true}};
  EXPECT_EQ(got, want);
}

TEST(JoinArgs, JoinsWithSingleBlanks) {
  std::vector<std::string> none;
  EXPECT_EQ(qx::shell::join_args(none), "");
  std::vector<std::string> words = {"COPY", "A:\\X.TXT", "/B"};
  EXPECT_EQ(qx::shell::join_args(words), "COPY A:\\X.TXT /B");
  // A tail joined and split again gives the same parts.
  Args a = parse_args(qx::shell::join_args(words));
  // "/B" went in as an ordinary word and comes out as a switch, so two parameters remain of three
  // words. The round trip holds because no word here contains a blank, which would split it.
  EXPECT_EQ(a.params, (std::vector<std::string>{"COPY", "A:\\X.TXT"}));
  EXPECT_EQ(a.switches, (std::vector<std::string>{"B"}));
}

struct RoleCase {
  const char* argv0;
  const char* role;
};

class ProgramRoleTest : public ::testing::TestWithParam<RoleCase> {};

// The expected role is a bare char pointer, so this compares text only while program_role gives a
// string type; two pointers would be compared by address.
TEST_P(ProgramRoleTest, ActsByItsName) { EXPECT_EQ(qx::shell::program_role(GetParam().argv0), GetParam().role); }

// Only the last path component counts, after either kind of slash, without its extension and in
// any case. It must match whole: XCOPYX and an empty name fall back to COMMAND.
INSTANTIATE_TEST_SUITE_P(Names, ProgramRoleTest,
                         ::testing::Values(RoleCase{"qxcommand", "COMMAND"}, RoleCase{"/usr/bin/qxcommand", "COMMAND"},
                                           RoleCase{"/x/DOS/XCOPY.EXE", "XCOPY"}, RoleCase{"xcopy", "XCOPY"},
                                           RoleCase{"C:\\DOS\\tree.com", "TREE"}, RoleCase{"./ChkDsk", "CHKDSK"},
                                           RoleCase{"/x/DOS/BACKUP.COM", "BACKUP"},
                                           RoleCase{"/x/xcopy.d/qxcommand", "COMMAND"},
                                           RoleCase{"XCOPYX", "COMMAND"}, RoleCase{"", "COMMAND"}));

struct SplitCase {
  const char* full;
  // Has no trailing backslash except for a root, where "C:" alone would mean the drive's current
  // directory.
  const char* dir;
  const char* name;
};

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsAndJoinsBack) {
  const SplitCase& c = GetParam();
  std::string dir, name;
  qx::shell::split_path(c.full, dir, name);
  EXPECT_EQ(dir, c.dir);
  EXPECT_EQ(name, c.name);
  // Joining must add a backslash after "C:\\UTIL" but none after "C:\\", "A:" or an empty
  // directory, or the original path would not come back.
  EXPECT_EQ(qx::shell::join_path(dir, name), c.full);
}

INSTANTIATE_TEST_SUITE_P(Paths, SplitPathTest,
                         ::testing::Values(SplitCase{"C:\\UTIL\\A.TXT", "C:\\UTIL", "A.TXT"},
                                           SplitCase{"C:\\A.TXT", "C:\\", "A.TXT"},
                                           SplitCase{"A:X.TXT", "A:", "X.TXT"},
                                           SplitCase{"C:\\UTIL\\BIN\\*.*", "C:\\UTIL\\BIN", "*.*"},
                                           SplitCase{"X.TXT", "", "X.TXT"}));

TEST(Format, WritesNumbersInFields) {
  EXPECT_EQ(qx::shell::format("%9d file(s) copied", 1), "        1 file(s) copied");
  EXPECT_EQ(qx::shell::format("%s", ""), "");
  std::string long_text(5000, 'x');
  // The closing bracket shows that a result of 5002 characters is not cut at its end.
  EXPECT_EQ(qx::shell::format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

} // namespace
