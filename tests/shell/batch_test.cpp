// Batch files: found as programs are, run a line at a time from the file on
// any drive, with their parameters and statements, CALL and chaining, and the
// Ctrl-C question.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::fat::q;
using qx::test::fat::sh;

// Batch files are DOS text: lines end in CR LF.
std::string dos_text(const std::vector<std::string>& lines) {
  // Each line gets its CR LF, the last one too, so a text made here ends with a line end. Tests
  // that need other line ends write their text directly with m.file.
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Gives each test a temporary machine of its own and keeps the output of the latest run in out.
// QX_PATH and PROMPT are cleared because a value inherited from the caller's shell could change
// which programs are found and the C:\> prompts that the tests compare.
class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    ::unsetenv("QX_PATH");
    ::unsetenv("PROMPT");
    // These two are the files that *.TXT matches in the FOR and IF EXIST tests, so another .TXT
    // file here would change their expected output.
    m.file('C', "A.TXT", "alpha");
    m.file('C', "B.TXT", "bravo");
  }
  void batch(const std::string& rel, const std::vector<std::string>& text) { m.file('C', rel, dos_text(text)); }
  // Leaves in out what this run printed and nothing from the run before, so a test must look at
  // out before it calls run again. The input is what PAUSE, the Ctrl-C question or the prompt
  // reads.
  int run(const std::string& line, const std::string& input = {}) { return m.run(line, out, input); }

  TempMachine m;
  std::string out;
};

TEST_F(BatchTest, EveryStatementOfOneBatchFile) {
  // SUB.BAT has no ECHO OFF of its own. Its line is still not shown in the output, because a
  // called batch file starts with its caller's ECHO state.
  batch("SUB.BAT", {"ECHO in %0 with %1"});
  // With "one two three", SHIFT makes %0 "one" and %1 "two", so IF %1==two holds, while ==TWO
  // fails and its text is missing from the expected lines. GOTO laterlabel reaches :LATERLAB
  // because only the first eight characters count, in either case and after leading blanks. The
  // FOR item "last" has no wildcard and is taken as it stands, though there is no such file.
  batch("T.BAT", {
                     "@ECHO OFF",
                     "REM a remark shows nothing",
                     "ECHO %0 got %1 and %2",
                     "SHIFT",
                     "ECHO after SHIFT: %0 %1 %2",
                     "SET GREETING=hi",
                     "ECHO 100%% of %greeting% [%UNSET%]",
                     "IF %1==two ECHO equal",
                     "IF %1==TWO ECHO compared without case",
                     "IF NOT %1==three ECHO not equal",
                     "IF EXIST *.TXT ECHO some text",
                     "IF NOT EXIST NONE.TXT ECHO no NONE.TXT",
                     "FOR %%F IN (*.TXT last) DO ECHO item %%F",
                     "GOTO laterlabel",
                     "ECHO skipped",
                     "  :LATERLAB",
                     "ECHO.",
                     "ECHO",
                     "PAUSE",
                     "CALL SUB.BAT inner",
                     "ECHO back",
                     "ECHO ON",
                     "ECHO %1 shown",
                     "FOR %%X IN (1) DO ECHO f%%X",
                     "@ECHO hidden",
                 });
  // The line feed is the key that PAUSE waits for.
  EXPECT_EQ(run("T one two three", "\n"), 0) << out;
  const std::vector<std::string> want = {
      "T got one and two",
      "after SHIFT: one two three",
      "100% of hi []",
      "equal",
      "not equal",
      "some text",
      "no NONE.TXT",
      "item A.TXT",
      "item B.TXT",
      "item last",
      "",
      "ECHO is off",
      "Strike a key when ready . . . ",
      "in SUB.BAT with inner",
      "back",
      "",
      "C:\\>ECHO two shown",
      "two shown",
      "",
      "C:\\>FOR %X IN (1) DO ECHO f%X",
      "",
      "C:\\>ECHO f1",
      "f1",
      "hidden",
  };
  auto got = lines(out);
  // The sizes must agree before the loop runs, since it indexes got by the length of want.
  ASSERT_EQ(got.size(), want.size()) << out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

TEST_F(BatchTest, EchoOnShowsEachLineAfterThePromptAndThePromptComesBackOn) {
  batch("T.BAT", {"ECHO one", "", ":LABEL", "ECHO OFF", "ECHO two"});
  // With an empty command line the interpreter prompts and reads its commands from the input. It
  // leaves when that input ends, which accounts for the last prompt in the expected text.
  EXPECT_EQ(run("", "T\nECHO\n"), 0) << out;
  EXPECT_EQ(out,
            "C:\\>\n"                        // T typed at the prompt
            "C:\\>ECHO one\none\n\n"         // each line after a blank line and the prompt
            "C:\\>\n\n"                      // an empty line shows the prompt alone; a label nothing
            "C:\\>ECHO OFF\n"
            "two\n"
            "\nC:\\>ECHO is on\n"            // the batch's ECHO OFF ended with it
            "\nC:\\>\n");
}

// Found as DOS finds a program: .COM, then .EXE, then .BAT; in the directory
// the name gives, else the current one and then the DOS PATH.
TEST_F(BatchTest, FoundAsAProgramIs) {
  // %0 is the name as it was typed, without the extension or the directory it was found in:
  // TOOLS\HELLO here, and plain HELLO when the path finds it below.
  batch("TOOLS/HELLO.BAT", {"@ECHO hello from %0"});
  batch("HERE.BAT", {"@ECHO here"});
  EXPECT_EQ(run("TOOLS\\HELLO"), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"hello from TOOLS\\HELLO"}));
  EXPECT_EQ(run("here.bat"), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"here"}));
  EXPECT_EQ(run("HELLO"), 1);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Bad command or file name"}));
  ::setenv("QX_PATH", "C:\\TOOLS", 1);
  // An EXPECT lets the test go on after a failure, so the unsetenv below is reached and the path
  // does not leak into later tests.
  EXPECT_EQ(run("HELLO"), 0);
  ::unsetenv("QX_PATH");
  EXPECT_EQ(lines(out), (std::vector<std::string>{"hello from HELLO"}));

  // A program of the same name comes first: the interpreter itself as T.EXE.
  batch("T.BAT", {"@ECHO the batch file"});
  fs::copy_file(QX_QXCOMMAND, m.host('C', "T.EXE"));
  EXPECT_EQ(run("T /C ECHO the program"), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"the program"}));
}

TEST(BatchImage, RunsFromADisketteImageThroughTheDosLayer) {
  if (std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs mkfs.fat and mcopy (dosfstools, mtools) to make the image";
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  fs::path src = m.base() / "RUN.BAT";
  {
    // The inner block closes the stream, so the whole text is on disk before mcopy reads it.
    // Binary mode leaves the CR LF pairs as they are.
    std::ofstream f(src, std::ios::binary);
    f << dos_text({"@ECHO OFF", "ECHO on the image with %1", "GOTO END", "ECHO skipped", ":END", "CD"});
  }
  // mkfs.fat counts in blocks of 1024 bytes, so 1440 of them make the 1.44M diskette that the
  // machine was given as drive A.
  auto r = sh("mkfs.fat -C " + q(img) + " 1440 && mcopy -i " + q(img) + " " + q(src) + " ::/RUN.BAT");
  ASSERT_EQ(r.status, 0) << r.out;
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run("A:RUN first", out), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"on the image with first", "C:\\"}));
  ::setenv("QX_PATH", "A:\\", 1);
  EXPECT_EQ(m.run("RUN second", out), 0) << out;
  ::unsetenv("QX_PATH");
  EXPECT_EQ(lines(out), (std::vector<std::string>{"on the image with second", "C:\\"}));
}

TEST_F(BatchTest, ParametersRunOutAfterTheLastShift) {
  // Comma, semicolon and equals sign separate parameters as a blank does, so a,b;c=d gives four.
  // The quotes keep the IF valid once %1 is empty. Four turns of the loop leave "d" in %0, and the
  // two extra SHIFTs empty that as well and go past the end without harm.
  batch("ARGS.BAT", {
                        "@ECHO OFF",
                        ":LOOP",
                        "IF \"%1\"==\"\" GOTO END",
                        "ECHO arg %1",
                        "SHIFT",
                        "GOTO LOOP",
                        ":END",
                        "SHIFT",
                        "SHIFT",
                        "ECHO [%0] [%1] [%9]",
                    });
  EXPECT_EQ(run("ARGS a,b;c=d"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"arg a", "arg b", "arg c", "arg d", "[] [] []"}));
}

TEST_F(BatchTest, AMissingLabelEndsThatBatchFileOnly) {
  batch("OUTER.BAT", {"@ECHO OFF", "CALL INNER", "ECHO outer goes on"});
  // NOWHERE is only the beginning of NOWHERE2, and a label has to match in full within its eight
  // characters.
  batch("INNER.BAT", {"ECHO inner", "GOTO nowhere", "ECHO not reached", ":NOWHERE2"});
  EXPECT_EQ(run("OUTER"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"inner", "Label not found", "outer goes on"}));
}

TEST(BatchLevel, IfErrorlevelAfterAFailingCommand) {
  TempMachine m({{'C', ""}}, true);
  // IF ERRORLEVEL n holds when the level is n or more. FORMAT leaves 4, so the tests for 4 and 3
  // hold, the one for 5 fails, and of the NOT forms only "below five" prints.
  m.file('C', "E.BAT",
         dos_text({
             "@ECHO OFF",
             "FORMAT /Q:X",
             "ECHO the errorlevel outlives ECHO",
             "IF ERRORLEVEL 5 ECHO five",
             "IF ERRORLEVEL 4 ECHO four",
             "IF ERRORLEVEL 3 ECHO three",
             "IF NOT ERRORLEVEL 5 ECHO below five",
             "IF NOT ERRORLEVEL 4 ECHO below four",
         }));
  std::string out;
  EXPECT_EQ(m.run("E", out), 4) << out; // what FORMAT left
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Invalid switch - /Q:X", "the errorlevel outlives ECHO", "four",
                                                  "three", "below five"}));
  m.file('C', "OK.BAT", dos_text({"@ECHO OFF", "FORMAT /Q:X", "VER"}));
  EXPECT_EQ(m.run("OK", out), 0) << out; // the last command's
}

TEST_F(BatchTest, CallRunsAnotherAndComesBack) {
  // Each level keeps its own parameters: %1 is a1 again in A after B ran with b1 and C with c1.
  batch("A.BAT", {"@ECHO OFF", "ECHO A %1", "CALL B b1", "ECHO A again %1"});
  batch("B.BAT", {"ECHO B %1", "CALL C c1", "ECHO B again %1"});
  batch("C.BAT", {"ECHO C %1", "ECHO ON"}); // its caller gets its own ECHO OFF back
  EXPECT_EQ(run("A a1"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"A a1", "B b1", "C c1", "B again b1", "A again a1"}));
}

// A batch file that calls itself for ever is stopped before the interpreter's
// stack runs out.
TEST_F(BatchTest, EndlessCallsAreRefusedNotACrash) {
  batch("SELF.BAT", {"@CALL SELF", "@ECHO unwound"});
  EXPECT_NE(run("SELF"), 0) << out;
  auto got = lines(out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "Insufficient memory");
  // The innermost CALL fails with the message, then each level goes on to its second line. The
  // output is therefore one message followed by one "unwound" for each level that was running.
  EXPECT_EQ(std::count(got.begin(), got.end(), "unwound"), static_cast<long>(got.size() - 1));
  EXPECT_GT(got.size(), 8u);
}

TEST_F(BatchTest, ABatchNamedWithoutCallReplacesTheOne) {
  // B takes the place of A, so "ECHO never" is not run. When OUTER has called A, the end of B
  // returns to OUTER, as the end of A would have.
  batch("A.BAT", {"@ECHO OFF", "ECHO in A", "B x", "ECHO never"});
  batch("B.BAT", {"ECHO in B %1"});
  batch("OUTER.BAT", {"@ECHO OFF", "CALL A", "ECHO outer again"});
  EXPECT_EQ(run("A"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"in A", "in B x"}));
  EXPECT_EQ(run("OUTER"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"in A", "in B x", "outer again"}));
}

struct BreakCase {
  const char* name;
  const char* line;
  // Starts with the Ctrl-C byte, which PAUSE reads. What follows, up to the line feed, answers the
  // question.
  const char* input;
  std::vector<std::string> want;
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  int status; // Y: the job was broken off, and the interpreter ends by SIGINT
};

class BatchBreak : public BatchTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BatchBreak, CtrlCAsksWhetherToEndTheJob) {
  const BreakCase& c = GetParam();
  batch("PB.BAT", {"@ECHO OFF", "ECHO before", "PAUSE", "ECHO after"});
  batch("OUTER.BAT", {"@ECHO OFF", "CALL PB", "ECHO outer"});
  EXPECT_EQ(run(c.line, c.input), c.status) << out;
  EXPECT_EQ(lines(out), c.want);
}

// The answer is shown as one capital letter, so y appears as Y. Anything else, such as "maybe",
// shows no letter and the question comes again. Input that ends without an answer counts as Y.
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchBreak,
    ::testing::Values(
        BreakCase{"No", "PB", "\x03N\n",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? N", "after"}, 0},
        BreakCase{"Yes", "PB", "\x03y\n",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? Y"}, 130},
        BreakCase{"AskedAgain", "PB", "\x03maybe\nN\n",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? ",
                   "Terminate batch job (Y/N)? N", "after"},
                  0},
        BreakCase{"YesEndsEveryLevel", "OUTER", "\x03Y\n",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? Y"}, 130},
        BreakCase{"NoGoesOnInTheCaller", "OUTER", "\x03N\n",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? N", "after", "outer"},
                  0},
        BreakCase{"InputEndedEndsTheJob", "PB", "\x03",
                  {"before", "Strike a key when ready . . . ^C", "Terminate batch job (Y/N)? "}, 130}),
    [](const auto& p) { return std::string(p.param.name); });

struct TextCase {
  const char* name;
  // The bytes of the file exactly as given, since the line ends and Ctrl-Z are what is tested.
  std::string text;
  std::vector<std::string> want;
};

class BatchText : public BatchTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(BatchText, LinesEndAtLineFeedsAndTheFileAtCtrlZ) {
  m.file('C', "T.BAT", GetParam().text);
  EXPECT_EQ(run("T"), 0) << out;
  EXPECT_EQ(lines(out), GetParam().want);
}

// Ctrl-Z is split from the text after it because E is a hex digit and would be read into the
// escape. A line is cut at 127 characters: "ECHO " takes 5 and leaves 122 of the 200 x's, and the
// rest is dropped rather than run as another line.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchText,
    ::testing::Values(TextCase{"LineFeedsOnly", "@ECHO OFF\nECHO one\nGOTO B\nECHO skipped\n:B\nECHO two\n", {"one", "two"}},
                      TextCase{"CtrlZAfterALine", "@ECHO OFF\r\nECHO one\r\n\x1a" "ECHO past the end\r\n", {"one"}},
                      TextCase{"CtrlZInALine", "@ECHO OFF\r\nECHO one\x1a" "ECHO two\r\n", {"one"}},
                      TextCase{"LabelPastCtrlZ", "@ECHO OFF\r\nGOTO X\r\n\x1a:X\r\nECHO no\r\n", {"Label not found"}},
                      TextCase{"NoLineEndAtTheEnd", "@ECHO OFF\r\nECHO last", {"last"}},
                      TextCase{"LongLineCut", "@ECHO OFF\r\nECHO " + std::string(200, 'x') + "\r\nECHO next\r\n",
                               {std::string(122, 'x'), "next"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Each line is read again from the file by its position, as DOS reads it: a
// batch file changed while it runs goes on with what the file now holds.
TEST_F(BatchTest, TheFileIsReadAgainForEachLine) {
  // Both files have the same first two lines, 11 and 20 bytes with their line ends, so the third
  // starts at byte 31 in each. Changing one of those lines in only one file would make the next
  // read start in the wrong place.
  batch("NEW.TXT", {"@ECHO OFF", "COPY NEW.TXT T.BAT", "ECHO the new line"});
  batch("T.BAT", {"@ECHO OFF", "COPY NEW.TXT T.BAT", "ECHO the old line"});
  EXPECT_EQ(run("T"), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"        1 file(s) copied", "the new line"}));
  batch("GONE.BAT", {"@ECHO OFF", "DEL GONE.BAT", "ECHO not there"});
  run("GONE");
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Batch file missing"}));
}

struct IfCase {
  const char* line;
  // Empty when the condition fails and nothing is to be printed.
  std::string want;
};

TEST_F(BatchTest, IfConditionsAtThePrompt) {
  m.dir('C', "SUB");
  const IfCase cases[] = {
      {"IF EXIST A.TXT ECHO yes", "yes"},
      {"IF EXIST c:\\*.t?t ECHO yes", "yes"},
      {"IF EXIST NONE.TXT ECHO yes", ""},
      {"IF NOT EXIST NONE.TXT ECHO yes", "yes"},
      {"IF EXIST SUB ECHO yes", ""},           // a directory is no file
      {"IF EXIST SUB\\NUL ECHO yes", "yes"},   // but its NUL device is there
      {"IF EXIST NOSUB\\NUL ECHO yes", ""},
      {"IF a==a ECHO yes", "yes"},
      {"IF /?==/? ECHO yes", "yes"},            // the /? is IF's words', not a call for help
      {"IF a==A ECHO yes", ""},
      {"IF not a==b ECHO yes", "yes"},
      {"IF ERRORLEVEL 0 ECHO yes", "yes"},
      {"IF ERRORLEVEL 1 ECHO yes", ""},
      {"IF ==a ECHO yes", "Syntax error"},
      {"IF a==a", "Syntax error"},
      {"IF ERRORLEVEL x ECHO yes", "Syntax error"},
  };
  for (const IfCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The @ keeps the command line itself out of the output, which leaves only what IF printed.
    run(std::string("@") + c.line);
    EXPECT_EQ(out, c.want.empty() ? "" : c.want + "\n");
  }
}

TEST_F(BatchTest, ForTakesItsItemsAndMatchingFileNames) {
  m.file('C', "SUB/X.DOC", "x");
  m.file('C', "SUB/Y.DOC", "y");
  // Names matched in SUB come back without their directory, and "none" is passed on though no such
  // file exists. The last line lacks IN, and its syntax error gives the status 1.
  batch("F.BAT", {"@ECHO OFF", "FOR %%F IN (SUB\\*.DOC,none) DO ECHO %%F", "FOR %%A IN (1) DO FOR %%B IN (2) DO ECHO %%A%%B",
                  "FOR %%A (1) DO ECHO %%A"});
  EXPECT_EQ(run("F"), 1);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"X.DOC", "Y.DOC", "none", "FOR cannot be nested", "Syntax error"}));
  // At the prompt the variable has one percent sign, and with ECHO ON each
  // command is shown as a batch line is.
  EXPECT_EQ(run("FOR %A IN (1 2) DO ECHO %A"), 0);
  EXPECT_EQ(out, "\nC:\\>ECHO 1\n1\n\nC:\\>ECHO 2\n2\n");
}

} // namespace
