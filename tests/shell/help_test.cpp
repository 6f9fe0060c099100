// "/?": every command's help by its output, and that asking for it runs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::snapshot;

// One row of expectations for a command's help. The field command has two uses: a built-in's row
// holds the whole line with its "/?", while an external's row holds just the name, and the test
// passes "/?" as a separate argument.
struct HelpCase {
  const char* command;                 // as typed: a built-in's line, or an external's name
  bool external;                       // started by its own name, not through /C
  const char* first;                   // the line saying what it does
  // Compared as a prefix, so whatever follows on the syntax line, such as a list of switches, may
  // change without touching the row.
  const char* syntax;                  // how the syntax line starts
  // A switch that takes a value is written with its placeholder, "/D:date" and not "/D", because
  // names_switch wants a blank right after the text given here. An empty list skips the check.
  std::vector<const char*> switches;   // each on a line of its own
};

// Two names of one command expect the same help, under the short name: "CHDIR /?" must show the
// syntax line starting "CD [drive:][path]". A new row needs no other change, as the first test
// takes whatever the table holds.
const HelpCase kCases[] = {
    {"CLS /?", false, "Clears the screen.", "CLS", {}},
    {"COPY /?", false, "Copies files, or joins several into one.", "COPY source", {"/A", "/B", "/V"}},
    {"DIR /?", false, "Lists the files and sub-directories of a directory.", "DIR [drive:]", {"/P", "/W", "/S", "/B"}},
    {"CD /?", false, "Shows or changes the current directory.", "CD [drive:][path]", {}},
    {"CHDIR /?", false, "Shows or changes the current directory.", "CD [drive:][path]", {}},
    {"MD /?", false, "Makes a directory.", "MD [drive:]path", {}},
    {"MKDIR /?", false, "Makes a directory.", "MD [drive:]path", {}},
    {"RD /?", false, "Removes an empty directory.", "RD [drive:]path", {}},
    {"RMDIR /?", false, "Removes an empty directory.", "RD [drive:]path", {}},
    {"TYPE /?", false, "Shows a text file.", "TYPE [drive:][path]filename", {}},
    {"DEL /?", false, "Deletes files.", "DEL [drive:][path]filename", {}},
    {"ERASE /?", false, "Deletes files.", "DEL [drive:][path]filename", {}},
    {"REN /?", false, "Renames files.", "REN [drive:][path]filename1 filename2", {}},
    {"RENAME /?", false, "Renames files.", "REN [drive:][path]filename1 filename2", {}},
    {"ECHO /?", false, "Shows a message, or turns the prompt's echo on or off.", "ECHO [ON | OFF]", {}},
    {"VER /?", false, "Shows the DOS version.", "VER", {}},
    {"REM /?", false, "Marks a comment: the rest of the line is not run.", "REM [comment]", {}},
    {"EXIT /?", false, "Ends the command interpreter.", "EXIT", {}},
    {"SET /?", false, "Shows, sets or removes DOS environment variables.", "SET [variable=[string]]", {}},
    {"PATH /?", false, "Shows or sets the directories searched for programs.", "PATH [[drive:]path[;...]]", {}},
    {"PROMPT /?", false, "Changes the command prompt.", "PROMPT [text]", {}},
    {"XCOPY", true, "Copies files and directory trees.", "XCOPY source [destination]",
     {"/A", "/M", "/D:date", "/P", "/S", "/E", "/V", "/W"}},
    {"TREE", true, "Shows the directory tree of a drive or path.", "TREE [drive:][path]", {"/F", "/A"}},
    {"CHKDSK", true, "Checks a disk and reports its space and files.", "CHKDSK [drive:]", {"/F", "/V"}},
    {"FORMAT", true, "Formats a diskette for DOS.", "FORMAT drive:", {"/V:label", "/Q", "/U", "/F:size"}},
    {"DISKCOPY", true, "Copies one diskette onto another, sector by sector.", "DISKCOPY [drive1: [drive2:]]",
     {"/1", "/V"}},
    {"BACKUP", true, "Backs files up onto diskettes or another disk.", "BACKUP source drive:",
     {"/S", "/M", "/A", "/D:date", "/T:time", "/F", "/F:size", "/L", "/L:file"}},
    {"RESTORE", true, "Restores files from a backup made by BACKUP.", "RESTORE drive1: drive2:",
     {"/S", "/P", "/M", "/N", "/B:date", "/A:date", "/E:time", "/L:time"}},
    {"COMMAND", true, "Starts the DOS command interpreter.", "COMMAND [/C string]", {"/C string"}},
};

// Whether a line of the help starts, after its indent, with the switch and a blank.
bool names_switch(const std::vector<std::string>& text, const std::string& sw) {
  for (const std::string& l : text) {
    std::size_t at = l.find_first_not_of(' ');
    // The indent is required so that the syntax line, which starts in the first column, can't pass
    // for a switch's own line. The npos test comes before compare, which would throw on a line
    // that is empty or all blanks. The blank after the switch keeps "/F" from matching "/F:size":
    // in "  /F:size" the text matches at 2, but the character at 4 is a colon.
    if (at != 0 && at != std::string::npos && l.compare(at, sw.size(), sw) == 0 && l.size() > at + sw.size() &&
        l[at + sw.size()] == ' ')
      return true;
  }
  return false;
}

TEST(Help, EveryCommandSaysWhatItDoesItsSyntaxAndItsSwitches) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  for (const HelpCase& c : kCases) {
    SCOPED_TRACE(c.command);
    std::string out;
    // A built-in exists only inside the interpreter, so its row goes through as a command line; an
    // external is started as a program with its own argument list.
    int rc = c.external ? m.run_program(c.command, {"/?"}, out) : m.run(c.command, out);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> text = lines(out);
    // The checks below index the first three lines, so a shorter output has to stop the test here.
    ASSERT_GE(text.size(), 3u) << out;
    EXPECT_EQ(text[0], c.first);
    EXPECT_EQ(text[1], "");
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // line beginning with the syntax and npos otherwise.
    EXPECT_EQ(text[2].rfind(c.syntax, 0), 0u) << text[2];
    for (const char* sw : c.switches) EXPECT_TRUE(names_switch(text, sw)) << sw << " in\n" << out;
    // Each line fits the screen's 80 columns without wrapping.
    for (const std::string& l : text) EXPECT_LE(l.size(), 79u) << l;
  }
}

TEST(Help, EveryBuiltinHasItsText) {
  // A failed ASSERT inside the lambda returns from the lambda alone, so the loops below still go
  // on to the remaining names.
  auto has_text = [](std::string_view name) {
    SCOPED_TRACE(std::string(name));
    std::string_view text = qx::shell::help_text(name);
    ASSERT_FALSE(text.empty());
    // Both searches must stop at the same place: in "Clears the screen.\n\nCLS" the first newline
    // and the first pair of newlines are both at 18. With a single newline after the first line
    // the pair would be found later, or not at all.
    EXPECT_EQ(text.find('\n'), text.find("\n\n")) << "one line first, then a blank one";
  };
  // The names come from the interpreter's own table, so a built-in added there without a help text
  // fails here even if kCases has no row for it.
  for (const qx::shell::Builtin& b : qx::shell::builtins()) has_text(b.name);
  // The batch statements too, asked with "/?" alone.
  for (const qx::shell::Builtin& b : qx::shell::batch_builtins()) has_text(b.name);
  // An unknown name gives an empty text, which is what lets the emptiness check above tell a
  // missing help from a present one.
  EXPECT_TRUE(qx::shell::help_text("NOSUCH").empty());
}

// Asked anywhere in the tail, even after what would fail or change something,
// the help is all that happens: errorlevel 0 and every file as it was.
TEST(Help, AskingForHelpRunsNothing) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  m.file('C', "X.TXT", "keep");
  // This file keeps OLD from being empty, so "RD OLD" without the "/?" would fail.
  m.file('C', "OLD/Y.TXT", "y");
  m.file('A', "DISK.TXT", "on the diskette");
  m.dir('C', "DOS");
  // The interpreter's executable is copied under the name XCOPY.EXE, and the last line of the
  // table expects XCOPY's help from it. The copy has to be made before the snapshot, or every
  // later comparison would differ by this file.
  fs::copy_file(QX_QXCOMMAND, m.host('C', "DOS/XCOPY.EXE"));
  auto before = snapshot(m, "CA");
  // The lines mix commands that would succeed, such as "DEL X.TXT", with ones that would fail,
  // such as "TYPE NOSUCH.TXT". In "NOSUCH.TXT/?" the switch is joined to the name with no blank
  // between.
  struct Line {
    const char* line;
    const char* first;
  } table[] = {
      {"DEL X.TXT /?", "Deletes files."},
      {"DEL *.* /?", "Deletes files."},
      {"ERASE NOSUCH.TXT/?", "Deletes files."},
      {"REN X.TXT Z.TXT /?", "Renames files."},
      {"COPY X.TXT A:\\ /?", "Copies files, or joins several into one."},
      {"COPY X.TXT+X.TXT J.TXT /B /?", "Copies files, or joins several into one."},
      {"MD NEW /?", "Makes a directory."},
      {"RD OLD /?", "Removes an empty directory."},
      {"CD\\DOS /?", "Shows or changes the current directory."},
      {"TYPE NOSUCH.TXT /?", "Shows a text file."},
      {"DIR /X /?", "Lists the files and sub-directories of a directory."},
      {"C:\\DOS\\XCOPY C:\\ A:\\NEW /S /?", "Copies files and directory trees."},
  };
  for (const Line& l : table) {
    SCOPED_TRACE(l.line);
    std::string out;
    EXPECT_EQ(m.run(l.line, out), 0);
    EXPECT_EQ(lines(out)[0], l.first);
    // Compared after every line and not once at the end, so the trace names the first command that
    // changed something.
    EXPECT_EQ(snapshot(m, "CA"), before);
  }
  // The same check for programs started directly with an argument list; "A:/?" puts the drive and
  // the switch into one argument.
  struct Program {
    const char* role;
    std::vector<std::string> args;
  } programs[] = {
      {"FORMAT", {"A:", "/Q", "/?"}},
      {"FORMAT", {"A:/?"}},
      {"XCOPY", {"C:\\", "A:\\", "/S", "/E", "/?"}},
      {"BACKUP", {"C:\\", "A:", "/S", "/?"}},
      {"RESTORE", {"A:", "C:\\", "/S", "/?"}},
      {"DISKCOPY", {"A:", "A:", "/?"}},
      {"CHKDSK", {"A:", "/F", "/?"}},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.role);
    std::string out;
    EXPECT_EQ(m.run_program(p.role, p.args, out), 0);
    // The third line is the syntax line, which begins with the program's name, so role serves as
    // the expected prefix too.
    EXPECT_EQ(lines(out)[2].rfind(p.role, 0), 0u) << out;
    EXPECT_EQ(snapshot(m, "CA"), before);
  }
  // At the prompt the interpreter's own state stays too: no variable set, no
  // echo turned off, no directory changed, and no exit.
  std::string out;
  // An empty command line starts an interactive session that reads the third argument as typed
  // input. The first four lines ask for help on commands that would change the interpreter; SET,
  // ECHO and CD then show its state. Had "EXIT /?" ended the session, those three would never be
  // read.
  EXPECT_EQ(m.run("", out, "SET Q=1 /?\nECHO OFF /?\nCD DOS /?\nEXIT /?\nSET\nECHO\nCD\nEXIT\n"), 0);
  std::vector<std::string> got = lines(out);
  // Typed input is not echoed, so a command's output follows the prompt on the same line. The
  // prompt in front is itself a sign that echo is still on.
  EXPECT_EQ(std::count(got.begin(), got.end(), "C:\\>ECHO is on"), 1) << out;
  EXPECT_EQ(out.find("Q=1"), std::string::npos) << out;
  // The prompt "C:\>" followed by CD's answer "C:\"; after a real "CD DOS" both would name C:\DOS.
  EXPECT_EQ(std::count(got.begin(), got.end(), "C:\\>C:\\"), 1) << out;
  EXPECT_EQ(std::count(got.begin(), got.end(), "C:\\>Ends the command interpreter."), 1) << out;
}

} // namespace
