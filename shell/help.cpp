// What "/?" shows for each command: what it does, its syntax, its switches.
// One table, so that a switch added to a command's parser is added here too.
#include <string>

#include "shell/shell.h"

namespace qx::shell {

namespace {

// One entry of the help table. Both members are views of string literals, which last as long as
// the program, so an entry owns nothing and a view of its text can be handed out and kept. A text
// built at run time would need an owner that lives as long.
struct Help {
  // Written in upper case, because help_text raises the word it looks for and the comparison is
  // exact: a name in small letters would never be found. One blank stands between two names, since
  // a second one would make an empty name that an empty command word matches.
  std::string_view names; // the command's names, blank-separated ("CD CHDIR")
  // An empty line is a "\n" of its own. The text must not be empty, as show_help takes an empty
  // text to mean that the command has no help.
  std::string_view text;  // lines ending in "\n"
};

// Searched from the top, and the first entry that holds the name wins, so a name belongs in one
// entry only; otherwise the order is free. The names have to agree with those the callers pass:
// dispatch gives the built-in's own name and program_main the program's role. Both ignore
// show_help's result, so a command without an entry here would answer "/?" with nothing at all.
constexpr Help kHelp[] = {
    {"CLS",
     "Clears the screen.\n"
     "\n"
     "CLS\n"},
    {"COPY",
     "Copies files, or joins several into one.\n"
     "\n"
     "COPY source [/A | /B] [+ source [/A | /B] [+ ...]] [destination [/A | /B]] [/V]\n"
     "\n"
     "  source       The files to copy: a name, a wildcard pattern or a directory.\n"
     "  destination  A directory, a file name or a pattern for the new names.\n"
     "  +            Joins the sources into one destination file.\n"
     "  /A           Text: a source ends at its first Ctrl-Z, and one ends the copy.\n"
     "  /B           Binary: every byte as it is (the default when not joining).\n"
     "  /V           Accepted; every write is checked already.\n"
     "\n"
     "A switch holds for the file before it and those after it.\n"},
    {"DIR",
     "Lists the files and sub-directories of a directory.\n"
     "\n"
     "DIR [drive:][path][filename] [/P] [/W] [/S] [/B]\n"
     "\n"
     "  [drive:][path][filename]  The directory or the files to list.\n"
     "  /P  Pauses after each screenful.\n"
     "  /W  Lists names only, five to a line.\n"
     "  /S  Lists the sub-directories too.\n"
     "  /B  Names only, without heading or summary.\n"},
    {"CD CHDIR",
     "Shows or changes the current directory.\n"
     "\n"
     "CD [drive:][path]\n"
     "CD [..]\n"
     "\n"
     "  ..  The parent directory.\n"
     "\n"
     "CD drive: shows that drive's current directory; CD alone, this drive's.\n"},
    {"MD MKDIR",
     "Makes a directory.\n"
     "\n"
     "MD [drive:]path\n"},
    {"RD RMDIR",
     "Removes an empty directory.\n"
     "\n"
     "RD [drive:]path\n"},
    {"TYPE",
     "Shows a text file.\n"
     "\n"
     "TYPE [drive:][path]filename\n"},
    {"DEL ERASE",
     "Deletes files.\n"
     "\n"
     "DEL [drive:][path]filename\n"
     "\n"
     "  [drive:][path]filename  The files to delete; wildcards name several, a\n"
     "                          directory all of its files. Deleting them all is\n"
     "                          asked first.\n"},
    {"REN RENAME",
     "Renames files.\n"
     "\n"
     "REN [drive:][path]filename1 filename2\n"
     "\n"
     "  filename2  The new name, in the same directory; wildcards keep those\n"
     "             characters of the old name.\n"},
    {"ECHO",
     "Shows a message, or turns the prompt's echo on or off.\n"
     "\n"
     "ECHO [ON | OFF]\n"
     "ECHO [message]\n"
     "\n"
     "ECHO alone shows whether echo is on; ECHO. shows an empty line.\n"},
    {"VER",
     "Shows the DOS version.\n"
     "\n"
     "VER\n"},
    {"REM",
     "Marks a comment: the rest of the line is not run.\n"
     "\n"
     "REM [comment]\n"},
    {"EXIT",
     "Ends the command interpreter.\n"
     "\n"
     "EXIT\n"},
    {"SET",
     "Shows, sets or removes DOS environment variables.\n"
     "\n"
     "SET [variable=[string]]\n"
     "\n"
     "  variable  The variable's name.\n"
     "  string    Its text; nothing after = removes the variable.\n"
     "\n"
     "SET alone shows every variable.\n"},
    {"PATH",
     "Shows or sets the directories searched for programs.\n"
     "\n"
     "PATH [[drive:]path[;...]]\n"
     "PATH ;\n"
     "\n"
     "  ;  Clears the path: only the current directory is searched.\n"
     "\n"
     "PATH alone shows the path. Unless one is set, it is Z:\\ when Z: holds\n"
     "the DOS commands.\n"},
    {"PROMPT",
     "Changes the command prompt.\n"
     "\n"
     "PROMPT [text]\n"
     "\n"
     "  text  The prompt's characters and these codes:\n"
     "        $P drive and path   $N drive         $G >   $L <   $B |   $Q =\n"
     "        $D date             $T time          $V the DOS version\n"
     "        $_ a new line       $E escape        $H back one character\n"
     "        $$ the $ sign\n"
     "\n"
     "PROMPT alone gives back the prompt $P$G.\n"},
    {"XCOPY",
     "Copies files and directory trees.\n"
     "\n"
     "XCOPY source [destination] [/A | /M] [/D:date] [/P] [/S [/E]] [/V] [/W]\n"
     "\n"
     "  source       The files to copy: a directory, or files by name or pattern.\n"
     "  destination  Where they go (the current directory when not given).\n"
     "  /A      Copies only files whose archive attribute is set.\n"
     "  /M      The same, and clears the attribute of each file copied.\n"
     "  /D:date Copies only files changed on or after the date (mm-dd-yy).\n"
     "  /P      Asks before each file.\n"
     "  /S      Copies the sub-directories too, unless empty.\n"
     "  /E      With /S, empty sub-directories too.\n"
     "  /V      Accepted; every write is checked already.\n"
     "  /W      Waits for a key before copying.\n"},
    {"TREE",
     "Shows the directory tree of a drive or path.\n"
     "\n"
     "TREE [drive:][path] [/F] [/A]\n"
     "\n"
     "  /F  Shows the files of each directory too.\n"
     "  /A  Draws the tree with plain characters instead of lines.\n"},
    {"CHKDSK",
     "Checks a disk and reports its space and files.\n"
     "\n"
     "CHKDSK [drive:] [/F] [/V]\n"
     "\n"
     "  /F  Mends the faults found on a disk image (lost chains, cross-links,\n"
     "      sizes); a host directory has nothing to mend.\n"
     "  /V  Lists every directory and its files.\n"},
    {"FORMAT",
     "Formats a diskette for DOS.\n"
     "\n"
     "FORMAT drive: [/V[:label]] [/Q] [/U] [/F:size]\n"
     "\n"
     "  /V:label  The volume label; /V alone, or no /V, asks for one.\n"
     "  /Q        Quick format: a formatted diskette is only emptied.\n"
     "  /U        Accepted; nothing is kept for an unformat.\n"
     "  /F:size   The size to format: 360, 720, 1.2, 1.44 or 2.88 (K or M).\n"},
    {"DISKCOPY",
     "Copies one diskette onto another, sector by sector.\n"
     "\n"
     "DISKCOPY [drive1: [drive2:]] [/1] [/V]\n"
     "\n"
     "  drive1:  The diskette copied (the current drive when not given).\n"
     "  drive2:  The diskette written (the current drive when not given).\n"
     "  /1  Copies only the first side.\n"
     "  /V  Reads the copy back and compares it.\n"},
    {"BACKUP",
     "Backs files up onto diskettes or another disk.\n"
     "\n"
     "BACKUP source drive: [/S] [/M] [/A] [/D:date] [/T:time] [/F[:size]] [/L[:file]]\n"
     "\n"
     "  source   The files to back up: a directory, or files by name or pattern.\n"
     "  drive:   Where the backup goes.\n"
     "  /S       Backs up the sub-directories too.\n"
     "  /M       Only files changed since the last backup (archive attribute).\n"
     "  /A       Adds to the backup already on the disk.\n"
     "  /D:date  Only files changed on or after the date (mm-dd-yy).\n"
     "  /T:time  Only files changed at or after the time (hh:mm), on the /D: date.\n"
     "  /F       Formats a diskette that is not formatted (as is done without it).\n"
     "  /F:size  Formats it to that size (360, 720, 1.2, 1.44 or 2.88).\n"
     "  /L       Writes a log of the backup (BACKUP.LOG in the source's root).\n"
     "  /L:file  Writes the log to that file.\n"},
    {"RESTORE",
     "Restores files from a backup made by BACKUP.\n"
     "\n"
     "RESTORE drive1: drive2:[path[filename]] [/S] [/P] [/M] [/N] [/B:date]\n"
     "        [/A:date] [/E:time] [/L:time]\n"
     "\n"
     "  drive1:  The drive that holds the backup.\n"
     "  drive2:  Where the files go back; a path or name restores only those.\n"
     "  /S       Restores the sub-directories too.\n"
     "  /P       Asks before restoring over a read-only file or one changed\n"
     "           since the backup.\n"
     "  /M       Only files changed or removed since the backup.\n"
     "  /N       Only files that no longer exist.\n"
     "  /B:date  Only files changed on or before the date (mm-dd-yy).\n"
     "  /A:date  Only files changed on or after the date.\n"
     "  /E:time  Only files changed at or before the time (hh:mm).\n"
     "  /L:time  Only files changed at or after the time.\n"},
    {"CALL",
     "Runs a batch file from within another and comes back to it.\n"
     "\n"
     "CALL [drive:][path]filename [parameters]\n"},
    {"FOR",
     "Runs a command for each item of a set.\n"
     "\n"
     "FOR %%variable IN (set) DO command   (in a batch file)\n"
     "FOR %variable IN (set) DO command    (at the prompt)\n"
     "\n"
     "  set  Names and texts; a name with wildcards stands for the files it matches.\n"},
    {"GOTO",
     "Goes on in a batch file at the line after a label (:label).\n"
     "\n"
     "GOTO label\n"},
    {"IF",
     "Runs a command only when a condition holds.\n"
     "\n"
     "IF [NOT] ERRORLEVEL number command\n"
     "IF [NOT] string1==string2 command\n"
     "IF [NOT] EXIST filename command\n"
     "\n"
     "  ERRORLEVEL number  The last command ended with that level or a higher one.\n"},
    {"PAUSE",
     "Waits for a key, saying \"Strike a key when ready . . .\".\n"
     "\n"
     "PAUSE [text]\n"},
    {"SHIFT",
     "Shifts a batch file's parameters down by one: %1 becomes %0, and so on.\n"
     "\n"
     "SHIFT\n"},
    {"VOL",
     "Shows a drive's volume label and serial number.\n"
     "\n"
     "VOL [drive:]\n"},
    {"LABEL",
     "Makes, changes or deletes the volume label of a disk.\n"
     "\n"
     "LABEL [drive:][label]\n"
     "\n"
     "  label  The new label, up to 11 characters. Without it, LABEL shows the\n"
     "         current label and asks for the new one; ENTER alone asks whether\n"
     "         to delete the current label.\n"
     "\n"
     "A drive that keeps no volume label says so and changes nothing.\n"},
    {"ATTRIB",
     "Shows or changes the read-only and archive attributes of files.\n"
     "\n"
     "ATTRIB [+R | -R] [+A | -A] [drive:][path]filename [/S]\n"
     "\n"
     "  +   Sets an attribute.\n"
     "  -   Clears an attribute.\n"
     "  R   The read-only attribute.\n"
     "  A   The archive attribute.\n"
     "  /S  Takes the matching files of every sub-directory too.\n"
     "\n"
     "Without + or -, ATTRIB lists the files with their attributes. A drive\n"
     "that keeps no archive bits says so.\n"},
    {"COMMAND",
     "Starts the DOS command interpreter.\n"
     "\n"
     "COMMAND [/C string]\n"
     "\n"
     "  /C string  Runs the command line string, then ends.\n"
     "\n"
     "Without /C it reads command lines at the prompt until EXIT. Unless COMSPEC\n"
     "is set, it is Z:\\COMMAND.COM when Z: holds the DOS commands.\n"},
};

// Compares whole names, one after the other, so that "CH" does not find "CD CHDIR". For "CHDIR" in
// that list, the blank at 2 cuts off "CD", which differs; "CHDIR" is then what remains, has no
// blank and matches. Case counts here, so the caller has to raise the word first.
bool names_one_of(std::string_view names, std::string_view word) {
  while (!names.empty()) {
    // At the last name there is no blank and this is npos. substr then takes everything that
    // remains, so the last name, or an only one such as "DIR", is compared in the same way as the
    // others.
    std::size_t blank = names.find(' ');
    if (names.substr(0, blank) == word) return true;
    // The npos case has to be taken apart: npos + 1 wraps round to 0, substr(0) would give the
    // same name again, and a word that doesn't match would keep the loop going for ever. The empty
    // view ends it instead.
    names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
  }
  return false;
}

} // namespace

// Finds "/?" anywhere in the tail, with or without a blank before it and also after other
// switches, as in "/W/?". Quotes are not looked at, which is why dispatch doesn't use this for
// batch statements, whose tail may hold "/?" as a text to compare or as part of another command.
// program_main asks it before the command's own main runs, so the help comes before any check of
// the other arguments.
bool asks_help(std::string_view tail) { return tail.find("/?") != std::string_view::npos; }

// Takes the command in any case and under any of its names: "chdir" and "CD" give the same text.
// The view returned points into the table and not into the argument, so it stays valid after the
// caller's string is gone.
std::string_view help_text(std::string_view command) {
  // Kept in a string of its own, because the loop below compares views against it and the caller's
  // characters cannot be changed in place.
  std::string word = upper(command);
  for (const Help& h : kHelp)
    if (names_one_of(h.names, word)) return h.text;
  // The empty view is the sign for "no such command". An empty command word ends here too, since
  // the table holds no empty name.
  return {};
}

// Writes a command's help and returns true, or writes nothing and returns false when there is
// none, which leaves any message about it to the caller.
bool show_help(std::string_view command) {
  // Only this view is shortened as the lines are written; the table's text stays whole for the
  // next call.
  std::string_view text = help_text(command);
  // Has to be tested before the loop: the loop also leaves the view empty once everything is
  // written, so afterwards the two cases would look alike.
  if (text.empty()) return false;
  // Line by line, so that each ends as every other line the interpreter writes.
  while (!text.empty()) {
    // For CLS the first "\n" is at 18, so "Clears the screen." is written and 19 characters are
    // dropped. The next "\n" is then at 0, which gives an empty piece and so the empty line; "CLS"
    // follows as the third and last.
    std::size_t end = text.find('\n');
    // The "\n" is left out of the piece, because out_line adds the line's end itself; with it,
    // each line would be followed by one end too many.
    out_line(text.substr(0, end));
    // After a text's closing "\n" nothing remains, so the loop stops without an extra empty line.
    // A last line without "\n" would still be written once: the npos case empties the view, where
    // npos + 1 would wrap to 0 and write that line without end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return true;
}

} // namespace qx::shell
