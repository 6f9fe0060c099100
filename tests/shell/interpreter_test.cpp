// The interpreter: command words, the small built-ins, drives and
// directories, external programs found through the DOS PATH, the prompt.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "shell/shell.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::snapshot;

// The DOS PATH of the children, kept in the variable the DOS layer reads.
class DosPath {
 public:
  explicit DosPath(const char* value) {
    if (value) {
      ::setenv("QX_PATH", value, 1);
    } else {
      ::unsetenv("QX_PATH");
    }
  }
  ~DosPath() { ::unsetenv("QX_PATH"); }
  DosPath(const DosPath&) = delete;
  DosPath& operator=(const DosPath&) = delete;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : m({{'C', ""}, {'A', "1.44M"}, {'B', "720K", false}}) {
    ::unsetenv("QX_PATH");
    ::unsetenv("PROMPT");
    m.file('C', "A.TXT", "alpha");
    m.file('C', "B.TXT", "bravo");
    m.file('C', "UTIL/ONE.TXT", "one");
    m.file('C', "UTIL/TWO.TXT", "two");
    m.file('C', "UTIL/KEEP.DOC", "keep");
  }
  // A command line through "qxcommand /C".
  int run(const std::string& line) { return m.run(line, out); }
  // Lines typed at the interactive prompt.
  int session(const std::string& input) { return m.run("", out, input); }
  // The interpreter itself as an external program in C:\DOS.
  void install_program(const std::string& host_name) {
    m.dir('C', "DOS");
    fs::copy_file(QX_QXCOMMAND, m.host('C', "DOS/" + host_name), fs::copy_options::overwrite_existing);
  }

  TempMachine m;
  std::string out;
};

TEST_F(ShellTest, DirectoriesAndDrivesAtThePrompt) {
  EXPECT_EQ(session("MD NEW\nCD NEW\nCD\nCD..\nCD\\\nCD\nRD NEW\nA:\nCD\nMD X\nCD X\nC:\nCD A:\nEXIT\n"), 0);
  EXPECT_EQ(out,
            "C:\\>\n"                 // MD NEW
            "C:\\>\n"                 // CD NEW
            "C:\\NEW>C:\\NEW\n\n"     // CD
            "C:\\NEW>\n"              // CD..
            "C:\\>\n"                 // CD\ .
            "C:\\>C:\\\n\n"           // CD
            "C:\\>\n"                 // RD NEW
            "C:\\>\n"                 // A:
            "A:\\>A:\\\n\n"           // CD
            "A:\\>\n"                 // MD X
            "A:\\>\n"                 // CD X
            "A:\\X>\n"                // C:
            "C:\\>A:\\X\n\n"          // CD A:
            "C:\\>");                 // EXIT
  EXPECT_FALSE(fs::exists(m.host('C', "NEW")));
  EXPECT_TRUE(fs::is_directory(m.host('A', "X")));
}

TEST_F(ShellTest, EmptyLinesAndTheEndOfInput) {
  EXPECT_EQ(session("\n   \nECHO x\n"), 0);
  EXPECT_EQ(out, "C:\\>C:\\>C:\\>x\n\nC:\\>\n");
}

TEST_F(ShellTest, FailuresSayWhyAndChangeNothing) {
  auto before = snapshot(m, "CA");
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"CD \\NOPE", "Invalid directory\n"},
      {"CD A.TXT", "Invalid directory\n"},
      {"CD Q:", "Invalid drive specification\n"},
      {"CD Q:\\X", "Invalid drive specification\n"},
      {"CD B:", "Not ready reading drive B\n"},
      {"CD X Y", "Too many parameters - Y\n"},
      {"MD UTIL", "Unable to create directory\n"},
      {"MD A.TXT", "Unable to create directory\n"},
      {"MD \\NOPE\\X", "Unable to create directory\n"},
      {"MD Q:\\X", "Invalid drive specification\n"},
      {"MD", "Required parameter missing\n"},
      {"RD NOPE", "Invalid path, not directory,\nor directory not empty\n"},
      {"RD UTIL", "Invalid path, not directory,\nor directory not empty\n"},
      {"RD A.TXT", "Invalid path, not directory,\nor directory not empty\n"},
      {"Q:", "Invalid drive specification\n"},
      {"B:", "Not ready reading drive B\n"},
      {"FOO", "Bad command or file name\n"},
      {"FOO.BAT", "Bad command or file name\n"},
      {"A*", "Bad command or file name\n"},
      {"DIR > \\NOPE\\X.TXT", "Path not found\n"},
      {"TYPE A.TXT |", "Syntax error\n"},
      {"COPY A.TXT < NOPE.TXT", "File not found\n"},
      {"TYPE NOPE.TXT", "File not found\n"},
      {"TYPE", "Required parameter missing\n"},
      {"TYPE *.TXT", "Invalid filename or file not found\n"},
      {"DEL NOPE.TXT", "File not found\n"},
      {"DEL Q:X", "Invalid drive specification\n"},
      {"REN NOPE.TXT X.TXT", "Duplicate file name or file not found\n"},
      {"REN A.TXT B.TXT", "Duplicate file name or file not found\n"},
      {"REN A.TXT C:\\X.TXT", "Invalid parameter\n"},
      {"REN A.TXT", "Required parameter missing\n"},
      {"SET FOO", "Syntax error\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(out, c.said) << c.line;
    EXPECT_EQ(snapshot(m, "CA"), before) << c.line;
  }
}

TEST_F(ShellTest, CommandWordsEndWhereDosEndsThem) {
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"  @ECHO at", "at\n"},
      {"echo  two  blanks", " two  blanks\n"},
      {"ECHO.", "\n"},
      {"ECHO", "ECHO is on\n"},
      {"CD\\UTIL", ""},
      {"cd..", ""},
      {"DIR/B UTIL\\*.TXT", "ONE.TXT\nTWO.TXT\n"},
      {"TYPE\\A.TXT", "alpha"},
      {"PATH;", ""},
      {"REM > not a redirection", ""},
      {"VER", "\nMS-DOS Version 5.00\n"},
      {"EXIT", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 0) << c.line;
    EXPECT_EQ(out, c.said) << c.line;
  }
}

TEST_F(ShellTest, EchoOffHidesThePrompt) {
  EXPECT_EQ(session("ECHO OFF\nECHO\nECHO ON\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>ECHO is off\n\nC:\\>");
}

TEST_F(ShellTest, PromptCodes) {
  EXPECT_EQ(session("PROMPT $N$G\nCD UTIL\nPROMPT [$P]$_$Q$$\nPROMPT\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>\nC>\nC>\n[C:\\UTIL]\n=$\nC:\\UTIL>");
}

TEST_F(ShellTest, SetAndPath) {
  EXPECT_EQ(session("SET qxtest=Some Value\nSET\nSET QXTEST=\nSET\nPATH\nPATH c:\\dos;c:\\util\nPATH\nSET\n"
                    "PATH ;\nPATH\nEXIT\n"),
            0);
  auto l = lines(out);
  auto count = [&](const std::string& s) { return std::count(l.begin(), l.end(), s); };
  std::size_t first = out.find("QXTEST=Some Value\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("QXTEST=", first + 1), std::string::npos);
  // No PATH set: the commands on Z: (both SETs and PATH show it); "PATH ;" leaves none.
  EXPECT_EQ(count("C:\\>PATH=Z:\\"), 3);
  EXPECT_EQ(count("C:\\>No Path"), 1);
  EXPECT_EQ(count("C:\\>PATH=C:\\DOS;C:\\UTIL"), 2); // PATH, and the first line of SET
  // The machine's own variables are not DOS's.
  for (const std::string& s : l) EXPECT_EQ(s.find("QX_DRIVES"), std::string::npos) << s;
}

// What SET sets is DOS's: the DOS programs started see it, but it never
// reaches the host environment in which a host program is loaded.
TEST_F(ShellTest, TheDosEnvironmentStaysApartFromTheHosts) {
  install_program("QC.EXE");
  m.file('C', "DOS/ENVP.EXE", "#!/bin/sh\necho \"[$LD_PRELOAD][$QXTEST][$HOME]\"\n");
  fs::permissions(m.host('C', "DOS/ENVP.EXE"), fs::perms::owner_all);
  ::setenv("HOME", "/home/x", 1);
  EXPECT_EQ(session("SET LD_PRELOAD=/nowhere/evil.so\nSET QXTEST=dos value\nSET HOME=\nC:\\DOS\\ENVP\n"
                    "C:\\DOS\\QC /C SET\nEXIT\n"),
            0);
  EXPECT_NE(out.find("[][][/home/x]\n"), std::string::npos) << out;
  auto l = lines(out);
  auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
  // The child interpreter sees the DOS environment: set, and removed.
  EXPECT_TRUE(has("LD_PRELOAD=/nowhere/evil.so")) << out;
  EXPECT_TRUE(has("QXTEST=dos value")) << out;
  for (const std::string& s : l) EXPECT_NE(s.rfind("HOME=", 0), 0u) << s;
  EXPECT_EQ(out.find("ERROR: ld.so"), std::string::npos) << out;
}

// DOS's devices stand in every directory, with any extension: NUL takes
// what is written and reads empty, CON is the screen; the other device names
// never become files or directories.
TEST_F(ShellTest, DeviceNamesAreDevicesNeverFiles) {
  auto before = snapshot(m, "CA");
  struct Case {
    const char* line;
    int status;
    const char* out;
  } cases[] = {
      {"COPY A.TXT NUL", 0, "        1 file(s) copied\n"},
      {"COPY A.TXT nul.txt", 0, "        1 file(s) copied\n"},
      {"COPY A.TXT C:\\UTIL\\NUL", 0, "        1 file(s) copied\n"},
      {"COPY A.TXT CON", 0, "alpha        1 file(s) copied\n"},
      {"TYPE NUL", 0, ""},
      {"COPY A.TXT PRN", 1, "Write fault error writing device PRN\n        0 file(s) copied\n"},
      {"COPY A.TXT A:\\AUX.DAT", 1, "Write fault error writing device AUX\n        0 file(s) copied\n"},
      {"MD CON", 1, "Unable to create directory\n"},
      {"MD AUX", 1, "Unable to create directory\n"},
      {"MD PRN", 1, "Unable to create directory\n"},
      {"MD COM1", 1, "Unable to create directory\n"},
      {"MD LPT1", 1, "Unable to create directory\n"},
      {"MD CLOCK$", 1, "Unable to create directory\n"},
      {"MD UTIL\\NUL.X", 1, "Unable to create directory\n"},
      {"REN A.TXT LPT2", 1, "Duplicate file name or file not found\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), c.status) << c.line;
    EXPECT_EQ(out, c.out) << c.line;
    EXPECT_EQ(snapshot(m, "CA"), before) << c.line;
  }
}

TEST_F(ShellTest, TypeStopsAtCtrlZ) {
  m.file('C', "T.TXT", std::string("line 1\r\nline 2\r\n\x1Atrailer", 24));
  EXPECT_EQ(run("TYPE T.TXT"), 0);
  EXPECT_EQ(out, "line 1\r\nline 2\r\n");
}

TEST_F(ShellTest, DelWithWildcards) {
  EXPECT_EQ(run("DEL UTIL\\*.TXT"), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(m.host('C', "UTIL/ONE.TXT")));
  EXPECT_FALSE(fs::exists(m.host('C', "UTIL/TWO.TXT")));
  EXPECT_TRUE(fs::exists(m.host('C', "UTIL/KEEP.DOC")));
}

TEST_F(ShellTest, DelOfEverythingAsksFirst) {
  const std::string ask = "All files in directory will be deleted!\nAre you sure (Y/N)?";
  EXPECT_EQ(session("DEL UTIL\\*.*\nn\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>" + ask + "n\n\nC:\\>");
  EXPECT_TRUE(fs::exists(m.host('C', "UTIL/ONE.TXT")));
  // Anything but Y or N asks again; a directory means all its files.
  EXPECT_EQ(session("DEL UTIL\nx\ny\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>" + ask + "x\n" + ask + "y\n\nC:\\>");
  EXPECT_TRUE(fs::is_directory(m.host('C', "UTIL")));
  EXPECT_TRUE(fs::is_empty(m.host('C', "UTIL")));
}

TEST_F(ShellTest, DelOfAReadOnlyFileIsRefused) {
  fs::permissions(m.host('C', "A.TXT"), fs::perms::owner_read);
  EXPECT_EQ(run("DEL A.TXT"), 1);
  EXPECT_EQ(out, "Access denied\n");
  EXPECT_TRUE(fs::exists(m.host('C', "A.TXT")));
}

TEST_F(ShellTest, RenameWithWildcards) {
  EXPECT_EQ(run("REN UTIL\\*.TXT *.BAK"), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(m.read('C', "UTIL/ONE.BAK"), "one");
  EXPECT_EQ(m.read('C', "UTIL/TWO.BAK"), "two");
  EXPECT_FALSE(fs::exists(m.host('C', "UTIL/ONE.TXT")));
  EXPECT_TRUE(fs::exists(m.host('C', "UTIL/KEEP.DOC")));
  // A long name is cut to 8.3 as DOS cuts it.
  EXPECT_EQ(run("RENAME A.TXT LONGNAMEXX.TEXT"), 0);
  EXPECT_EQ(m.read('C', "LONGNAME.TEX"), "alpha");
}

TEST_F(ShellTest, RenameIntoOneNameRefusesTheSecond) {
  EXPECT_EQ(run("REN UTIL\\*.TXT SAME.*"), 1);
  EXPECT_EQ(out, "Duplicate file name or file not found\n");
  // The first one took the name; the second kept its own.
  EXPECT_EQ(m.read('C', "UTIL/SAME.TXT"), "one");
  EXPECT_EQ(m.read('C', "UTIL/TWO.TXT"), "two");
}

TEST_F(ShellTest, ExternalProgramsThroughThePath) {
  install_program("QC.EXE");
  {
    DosPath none(nullptr);
    EXPECT_EQ(run("QC /C ECHO hi"), 1);
    EXPECT_EQ(out, "Bad command or file name\n");
  }
  DosPath path("C:\\NOWHERE;C:\\DOS");
  EXPECT_EQ(run("QC /C ECHO hi there"), 0);
  EXPECT_EQ(out, "hi there\n");
  EXPECT_EQ(run("qc.exe /C ECHO lower"), 0);
  EXPECT_EQ(out, "lower\n");
  EXPECT_EQ(run("QC.COM /C ECHO x"), 1);
  EXPECT_EQ(out, "Bad command or file name\n");
  // The child's errorlevel is the interpreter's.
  EXPECT_EQ(run("QC /C CD \\NOPE"), 1);
  EXPECT_EQ(out, "Invalid directory\n");
}

TEST_F(ShellTest, AProgramNamedWithAPathIsLookedForThereOnly) {
  install_program("QC.EXE");
  m.dir('C', "OTHER");
  DosPath path("C:\\DOS");
  EXPECT_EQ(run("C:\\DOS\\QC /C ECHO x"), 0);
  EXPECT_EQ(out, "x\n");
  EXPECT_EQ(run("\\DOS\\QC.EXE /C ECHO y"), 0);
  EXPECT_EQ(out, "y\n");
  EXPECT_EQ(run("C:\\OTHER\\QC /C ECHO z"), 1);
  EXPECT_EQ(out, "Bad command or file name\n");
}

TEST_F(ShellTest, TheCurrentDirectoryComesFirst) {
  install_program("QC.EXE");
  EXPECT_EQ(session("CD DOS\nQC /C ECHO here\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>\nC:\\DOS>here\n\nC:\\DOS>");
}

TEST_F(ShellTest, AHostProgramWithoutExtension) {
  install_program("qc2");
  DosPath path("C:\\DOS");
  EXPECT_EQ(run("QC2 /C ECHO plain"), 0);
  EXPECT_EQ(out, "plain\n");
}

TEST_F(ShellTest, ADirectoryIsNoProgram) {
  m.dir('C', "DOS/NOTPROG.EXE");
  DosPath path("C:\\DOS");
  EXPECT_EQ(run("NOTPROG"), 1);
  EXPECT_EQ(out, "Bad command or file name\n");
}

TEST_F(ShellTest, AChildStartsInItsParentsDirectoryAndCannotChangeIt) {
  install_program("QC.EXE");
  EXPECT_EQ(session("CD UTIL\nC:\\DOS\\QC /C CD\nC:\\DOS\\QC /C CD \\\nCD\nEXIT\n"), 0);
  EXPECT_EQ(out, "C:\\>\nC:\\UTIL>C:\\UTIL\n\nC:\\UTIL>\nC:\\UTIL>C:\\UTIL\n\nC:\\UTIL>");
}

// The interpreter's own external commands (on Z:, this same executable) run
// as their own process would: in the directory a batch file changes to
// between them, with their errorlevels for IF ERRORLEVEL and as the exit
// status, through redirection and pipes, asking after a disk error; and a
// user's program of the name, found first, runs as itself.
TEST_F(ShellTest, OurOwnCommandsRunAsTheirOwnProcessWould) {
  struct Case {
    const char* name;
    std::vector<std::string> batch;            // GO.BAT, run by "qxcommand /C GO"
    const char* path;                          // the DOS PATH; nullptr: the default, Z:\ (links)
    std::string input;
    int status;
    std::vector<std::string> shown;
    std::map<std::string, std::string> files;  // C:OUT as snapshot shows it
  };
  const std::vector<Case> cases = {
      {"XcopyCdXcopy",
       {"@ECHO OFF", "CD UTIL", "XCOPY ONE.TXT C:\\OUT\\", "CD ..", "XCOPY A.TXT C:\\OUT\\", "CD"},
       nullptr,
       "",
       0,
       {"Reading source file(s)...", "C:\\UTIL\\ONE.TXT", "        1 File(s) copied", "Reading source file(s)...",
        "C:\\A.TXT", "        1 File(s) copied", "C:\\"},
       {{"C:OUT", "<dir>"}, {"C:OUT/A.TXT", "alpha"}, {"C:OUT/ONE.TXT", "one"}}},
      {"ErrorlevelsForIf",
       {"@ECHO OFF", "XCOPY Q:\\X C:\\OUT\\", "IF ERRORLEVEL 5 ECHO five", "IF ERRORLEVEL 4 ECHO four",
        "XCOPY B:\\ C:\\OUT /S", "IF ERRORLEVEL 5 ECHO five"},
       nullptr,
       "A\n",
       5,
       {"Invalid drive specification", "four", "Not ready reading drive B", "Abort, Retry, Fail?A", "five"},
       {}},
      {"RedirectedAndPiped",
       {"@ECHO OFF", "XCOPY A.TXT C:\\OUT\\ > C:\\LOG.TXT", "TYPE C:\\LOG.TXT",
        "XCOPY UTIL\\*.TXT C:\\OUT\\ | FIND \"copied\"", "TREE C:\\OUT | FIND \"subdirectories\""},
       nullptr,
       "",
       0,
       {"Reading source file(s)...", "C:\\A.TXT", "        1 File(s) copied", "        2 File(s) copied",
        "No subdirectories exist"},
       {{"C:OUT", "<dir>"}, {"C:OUT/A.TXT", "alpha"}, {"C:OUT/ONE.TXT", "one"}, {"C:OUT/TWO.TXT", "two"}}},
      {"AUsersOwnComesFirst",
       {"@ECHO OFF", "XCOPY A.TXT C:\\OUT\\", "CD MINE", "XCOPY A.TXT"},
       "C:\\DOS;Z:\\",
       "",
       0,
       {"mine: A.TXT C:\\OUT\\", "batch xcopy A.TXT"},
       {}},
  };
  m.file('C', "DOS/XCOPY.COM", "#!/bin/sh\necho \"mine: $*\"\n");
  fs::permissions(m.host('C', "DOS/XCOPY.COM"), fs::perms::owner_exec, fs::perm_options::add);
  m.file('C', "MINE/XCOPY.BAT", "@ECHO batch xcopy %1\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(m.host('C', "OUT"), ec);
    std::string text;
    for (const std::string& l : c.batch) text += l + "\r\n";
    m.file('C', "GO.BAT", text);
    DosPath path(c.path);
    EXPECT_EQ(m.run("GO", out, c.input), c.status) << out;
    EXPECT_EQ(lines(out), c.shown) << out;
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : snapshot(m, "C"))
      if (name.rfind("C:OUT", 0) == 0) files[name] = content;
    EXPECT_EQ(files, c.files);
  }
}

// Run in the interpreter's process, a command leaves nothing behind for the
// next one of a batch file: no descriptor open, the current directory where
// it was, its errorlevel its own.
TEST_F(ShellTest, ACommandRunInThisProcessLeavesNothingOpen) {
  struct Case {
    const char* role;
    std::vector<std::string> args;
    int level;
  };
  const std::vector<Case> cases = {
      {"XCOPY", {"C:\\UTIL\\*.TXT", "C:\\OUT\\", "/S"}, 0},
      {"XCOPY", {"C:\\NONE.TXT", "C:\\OUT\\"}, 1},
      {"XCOPY", {"Q:\\X", "C:\\OUT\\"}, 4},
      {"XCOPY", {"/?"}, 0},
      {"TREE", {"C:\\", "/F"}, 0},
      {"CHKDSK", {"C:"}, 0},
      {"ATTRIB", {"+R", "C:\\A.TXT"}, 0},
      {"ATTRIB", {"-R", "C:\\A.TXT"}, 0},
  };
  auto descriptors = [] {
    std::vector<std::string> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.push_back(e.path().filename().string());
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  ASSERT_EQ(qx::dos::change_directory("C:\\UTIL"), qx::dos::kOk);
  std::string cwd;
  ASSERT_EQ(qx::dos::current_directory(0, cwd), qx::dos::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + qx::shell::join_args(c.args));
    const auto before = descriptors();
    EXPECT_EQ(qx::shell::program_main(c.role, c.args), c.level);
    EXPECT_EQ(descriptors(), before); // the listing's own handle in both
    std::string now;
    EXPECT_EQ(qx::dos::current_directory(0, now), qx::dos::kOk);
    EXPECT_EQ(now, cwd);
  }
  EXPECT_EQ(m.read('C', "OUT/ONE.TXT"), "one");
}

TEST_F(ShellTest, TheCommandLineSwitch) {
  std::string text;
  EXPECT_EQ(qx::test::run_process({QX_QXCOMMAND, "/c", "ECHO", "a", "b"}, {{"QX_DRIVES", m.drives_value()}}, "",
                                  text),
            0);
  EXPECT_EQ(text, "a b\n");
  EXPECT_EQ(qx::test::run_process({QX_QXCOMMAND, "/CECHO", "glued"}, {{"QX_DRIVES", m.drives_value()}}, "", text),
            0);
  EXPECT_EQ(text, "glued\n");
  EXPECT_EQ(qx::test::run_process({QX_QXCOMMAND, "/C", "DIR Q:"}, {{"QX_DRIVES", m.drives_value()}}, "", text), 1);
}

// "qxcommand /C C:\\DOS\\QC" with its input a pipe kept open (keep, the
// write end), and the inner interpreter it started, waiting at its prompt
// (0 when none started).
struct Nested {
  pid_t outer = 0, inner = 0;
  int keep = -1;
};
Nested start_nested(const std::string& drives_value) {
  Nested n;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return n;
  std::string drives = "QX_DRIVES=" + drives_value;
  std::string prog = QX_QXCOMMAND;
  n.outer = fork();
  if (n.outer == 0) {
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    unsetenv("QX_DOS_STATE");
    putenv(drives.data());
    execl(prog.c_str(), prog.c_str(), "/C", "C:\\DOS\\QC", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  n.keep = in[1];
  if (n.outer <= 0) return n;
  std::string children = "/proc/" + std::to_string(n.outer) + "/task/" + std::to_string(n.outer) + "/children";
  for (int i = 0; i < 1000 && n.inner == 0; ++i) {
    std::ifstream(children) >> n.inner;
    if (n.inner == 0) usleep(10000);
  }
  return n;
}

// Whether pid ends (is reaped) within ten seconds.
bool ends_soon(pid_t pid, int* status = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

// A program started from the interpreter ends when the interpreter is gone,
// even killed outright: an inner interpreter waiting at its prompt must not
// go on reading the keyboard. This process takes in the orphan to see it end.
TEST_F(ShellTest, AChildEndsWhenItsParentIsKilled) {
  install_program("QC.EXE");
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Nested n = start_nested(m.drives_value());
  ASSERT_GT(n.outer, 0);
  kill(n.outer, SIGKILL);
  waitpid(n.outer, nullptr, 0);
  ASSERT_GT(n.inner, 0) << "the inner interpreter did not start";
  bool gone = ends_soon(n.inner);
  if (!gone) {
    kill(n.inner, SIGKILL);
    waitpid(n.inner, nullptr, 0);
  }
  close(n.keep);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(gone) << "the inner interpreter outlived its parent";
}

// A request to end the interpreter (SIGTERM, as a parent's death sends it)
// reaches the program it runs, which would otherwise go on waiting for input
// while the interpreter waits for it, both for ever.
TEST_F(ShellTest, ARequestToEndReachesTheProgramItRuns) {
  install_program("QC.EXE");
  Nested n = start_nested(m.drives_value());
  ASSERT_GT(n.outer, 0);
  ASSERT_GT(n.inner, 0) << "the inner interpreter did not start";
  ASSERT_EQ(kill(n.outer, SIGTERM), 0);
  int status = 0;
  bool ended = ends_soon(n.outer, &status);
  if (!ended) {
    kill(n.inner, SIGKILL);
    kill(n.outer, SIGKILL);
    waitpid(n.outer, &status, 0);
  }
  close(n.keep);
  ASSERT_TRUE(ended) << "the interpreter waited for ever for the program it runs";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_NE(kill(n.inner, 0), 0) << "the program outlived the interpreter";
}

// A faulty drive table or hand-down ends the interpreter before its first
// command or prompt, with the message naming the variable.
TEST_F(ShellTest, ABadDriveTableOrStateEndsAtOnce) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string named;
  };
  std::string drives = m.drives_value();
  const Case cases[] = {
      {{{"QX_DRIVES", "no drive here"}}, "QX_DRIVES"},
      {{{"QX_DRIVES", ""}}, "QX_DRIVES"},
      {{{"QX_DRIVES", ";"}}, "QX_DRIVES"},
      {{{"QX_DRIVES", drives}, {"QX_DOS_STATE", "C;C=\\SUB\\\\X"}}, "QX_DOS_STATE"},
      {{{"QX_DRIVES", drives}, {"QX_DOS_STATE", "Q;C=\\"}}, "QX_DOS_STATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.begin()->second + " / " + (c.env.size() > 1 ? c.env.rbegin()->second : ""));
    std::string text;
    EXPECT_EQ(qx::test::run_process({QX_QXCOMMAND, "/C", "ECHO x"}, c.env, "", text), 1);
    EXPECT_EQ(text.find("x\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(qx::test::run_process({QX_QXCOMMAND}, c.env, "EXIT\n", text), 1);
    EXPECT_EQ(text.find(":>"), std::string::npos) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
  }
}

struct PromptCase {
  const char* codes;
  const char* shown;
};

class ExpandPromptTest : public ::testing::TestWithParam<PromptCase> {
 protected:
  TempMachine m{{{'C', ""}}};
};

TEST_P(ExpandPromptTest, Codes) { EXPECT_EQ(qx::shell::expand_prompt(GetParam().codes), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(Prompts, ExpandPromptTest,
                         ::testing::Values(PromptCase{"$P$G", "C:\\>"}, PromptCase{"$n$g", "C>"},
                                           PromptCase{"$Q$$$L$B$G", "=$<|>"}, PromptCase{"ab$Hc", "ac"},
                                           PromptCase{"$X", ""}, PromptCase{"end$", "end$"},
                                           PromptCase{"a$_b", "a\nb"}, PromptCase{"plain", "plain"}));

} // namespace
