// The command interpreter and the DOS commands it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::dos {
struct DisketteFormat;
struct CriticalError;
struct ChildEnd;
enum class CriticalAnswer;
}

namespace qx::shell {

// A command tail split as DOS commands split it: parameters and switches.
// "A:\X/S /e" gives parameters {"A:\X"} and switches {"S", "E"}. Switches are
// upper case without their slash; a switch with a value keeps it ("D:1-1-91").
struct Args {
  std::vector<std::string> params;
  std::vector<std::string> switches;
};
Args parse_args(std::string_view tail);
// Joins argv-style words back into a command tail.
std::string join_args(std::span<const std::string> words);

// Output helpers: text in code page 437 to the screen.
void out(std::string_view text);
void out_line(std::string_view text = {});
// "Press any key to continue . . ." and a key; false when the input has ended.
bool pause_for_key();

// Built-in commands take the command tail; they return the errorlevel.
int cmd_cls(std::string_view tail);
int cmd_copy(std::string_view tail);
int cmd_dir(std::string_view tail);
int cmd_vol(std::string_view tail);

// External commands, entered through the multi-call executable by the name
// they are started as; args are argv[1..].
int xcopy_main(std::span<const std::string> args);
int tree_main(std::span<const std::string> args);
int chkdsk_main(std::span<const std::string> args);
int format_main(std::span<const std::string> args);
int diskcopy_main(std::span<const std::string> args);
int backup_main(std::span<const std::string> args);
// BACKUP's look at each source file as it stores it, for tests: called with
// the file's DOS path after the first bytes of each part are read.
void set_backup_read_hook(void (*hook)(std::string_view path));
int restore_main(std::span<const std::string> args);
int label_main(std::span<const std::string> args);
int attrib_main(std::span<const std::string> args);

// "/?": asked anywhere in a command's tail, the command shows what it does
// and takes, and does nothing else.
bool asks_help(std::string_view tail);
// The help text of a command by any of its names ("CD", "CHDIR", "XCOPY",
// "COMMAND"), or "" for none.
std::string_view help_text(std::string_view command);
// Writes that text; false when the command has none.
bool show_help(std::string_view command);

// Standard input and output of the command running, as a redirection or a
// pipe sets them: a host descriptor that holds or takes the text as it is
// (code page 437), or -1 for the keyboard and the screen.
int input_fd();
int output_fd();
// Text for the user whatever standard output is (DOS's question after a disk
// error): the screen, or the host's standard error where the screen would be
// a redirection's file.
void console_out(std::string_view text);

// The interpreter: one command line, and the interactive prompt.
int run_line(std::string_view line);
int interactive();

// An external command of the multi-call executable by its role ("XCOPY"),
// run as its own process runs it: "/?" shows its help, an Abort after a disk
// error ends it with its level. Its errorlevel.
int program_main(std::string_view role, std::span<const std::string> args);
// Runs an external command that is this executable under another name in this
// process (dos::set_own_program_runner), as its own process would: the
// standard handles spawn_redirected put in place, its own interpreter state,
// the end a break gives it. False for the interpreter itself (COMMAND.COM
// keeps a process of its own).
bool run_own_program(std::string_view argv0, std::span<const std::string> args, dos::ChildEnd& end);

// Which program the multi-call executable is, from the name it was started as:
// "XCOPY", "TREE", "CHKDSK", "FORMAT", "DISKCOPY", "BACKUP", "RESTORE", "LABEL",
// "ATTRIB" or "COMMAND" for anything else.
std::string program_role(std::string_view argv0);

} // namespace qx::shell

// ---------------------------------------------------------------- inside the interpreter
// Shared by the interpreter's own source files; not part of its outer interface.
namespace qx::shell {

// The line end the interpreter and its commands write. A plain "\n": a host
// terminal or pipe shows it as it is, and the screen's teletype takes it as
// DOS's carriage return and line feed.
inline constexpr std::string_view kLineEnd = "\n";

// A command tail in order, for commands whose switches bind to the parameter
// before them (COPY's /A and /B). Parameters keep their case; switches are
// upper case without their slash; "+" is a parameter of its own.
struct Token {
  std::string text;
  bool is_switch = false;
};
std::vector<Token> tokenize(std::string_view tail);

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string upper(std::string_view text);
// A blank of a command line or a batch file's line: the line's own end too.
bool is_line_blank(char c);
// The text without such blanks at either end.
std::string_view trim_line(std::string_view s);

// A canonical DOS path split into its directory ("C:\UTIL", a root as "C:\")
// and last name, and a directory and name joined again.
void split_path(std::string_view full, std::string& dir, std::string& name);
std::string join_path(std::string_view dir, std::string_view name);
// What DOS says when a name, path or drive given to a command is refused:
// the message for a full_path or stat_path error.
std::string path_error_text(int code, std::string_view path);
// "Volume Serial Number is 1234-ABCD", or "" for a medium without a serial
// number (a diskette formatted before serial numbers), which DOS then leaves out.
std::string serial_line(int drive);
// The volume label of the drive's medium, "" for none.
std::string label_of(int drive);

// Ctrl-C: SIGINT sets a flag that long commands and the prompt look at;
// SIGTERM and SIGHUP set it too and end the program once the command stopped.
void install_break_handler();
bool break_requested();
void request_break(); // a Ctrl-C read as a key
void clear_break();
bool ending();        // a TERM or HUP came: the program ends after this command
int broken_by();      // the signal that broke the command off (SIGINT for a key), or 0
// When the command was broken off, ends the program by that signal (default
// action), so that its parent learns the command did not finish.
void end_as_broken();

// What DOS says for a failed access to the drive a path names
// ("Not ready reading drive A", "General failure reading drive A"), or the
// error's own message.
std::string disk_error_text(int code, std::string_view path, bool writing);
// Whether the error is the medium's own, which DOS reports by its drive:
// no diskette in, or one that holds no file system (not formatted).
bool medium_error(int code);
// DOS's question after a disk error: the error's line ("Not ready reading
// drive A"), "Abort, Retry, Fail?" and the answer, a key at a terminal or in
// a session, a line from a pipe (A, R or F, its first letter); input that has
// ended answers Fail, Ctrl-C Abort. install_critical_handler sets it for the
// DOS layer's accesses (the interpreter and each external command do).
dos::CriticalAnswer ask_after_disk_error(const dos::CriticalError& e);
void install_critical_handler();

// Reads a line from standard input a byte at a time, so that nothing meant for
// a later reader (a key for a pause, a child program) is taken ahead.
// 1 with a line, 0 at the end of the input, -1 when Ctrl-C cut it short.
int read_line(std::string& line);

// What COPY and XCOPY say when a file they write cannot be made, written or
// put in place ("Insufficient disk space", "File creation error").
std::string write_error_text(int code, std::string_view path);

// Redirection and pipes. Whether a line holds "<", ">" or "|" outside quotes.
bool has_redirection(std::string_view line);
// Runs each command of a line with its redirections and pipes through run
// (which sees the command alone); the errorlevel of the last one.
int run_redirected(std::string_view line, int (*run)(std::string_view command));
// Starts an external program with the standard input and output that the
// running command has, as dos::spawn_wait does.
int spawn_redirected(std::string_view program, std::span<const std::string> args, int& status);
// While it lives, the running command's handles are the host's standard
// ones (where spawn_redirected put a redirection's), as a child's are.
class ChildHandles {
 public:
  ChildHandles();
  ~ChildHandles();
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;

 private:
  int in_, out_;
};

// The interpreter's own state.
struct Session {
  bool echo = true;
  bool exit = false; // EXIT was given
  // What IF ERRORLEVEL tests: the level the last command left. The batch
  // statements leave it as it was, and so do ECHO and REM in a batch file (IF,
  // FOR and CALL pass on that of the command they ran).
  int errorlevel = 0;
};
Session& session();

// The built-in commands by name (CLS, COPY, DIR and the small ones).
struct Builtin {
  std::string_view name;
  int (*run)(std::string_view tail);
};
std::span<const Builtin> builtins();
// The statements of batch files, which work at the prompt too: CALL, FOR,
// GOTO, IF, PAUSE and SHIFT (batch.cpp).
std::span<const Builtin> batch_builtins();
// Whether a program the search found is a batch file (NAME.BAT).
bool is_batch_file(std::string_view path);
// Runs a batch file: path as the search found it, typed the name as the
// command line gave it (%0), tail its parameters. Named inside a batch file
// without CALL, it replaces that file and returns at once; else it runs its
// lines to the end. The errorlevel its last command left.
int run_batch(std::string_view path, std::string_view typed, std::string_view tail);
// Whether a batch file is running.
bool in_batch();

// MORE, SORT and FIND, which read standard input: the one a name gives, or nullptr.
const Builtin* find_filter(std::string_view word);

// The prompt text for the PROMPT variable's value ($P$G when unset).
std::string expand_prompt(std::string_view codes);

// The dates and times commands take as switches (/D:, /B:, /T: ...): a date
// mm-dd-yy or mm-dd-yyyy (with '-', '/' or '.') as yyyymmdd, 1980 to 2107 as
// a file's stamp holds; a time hh:mm[:ss] (':' or '.'), with an optional a or
// p for the 12-hour clock, as hhmmss. nullopt for anything else.
std::optional<int> parse_date(std::string_view text);
std::optional<int> parse_time(std::string_view text);

// A Y/N question answered by a line: 'Y' or 'N' (asked again for anything
// else), or 0 when the user broke off or the input ended.
int ask_yes_no(std::string_view question);

// A diskette size as FORMAT's /F: takes it ("360", "1.44M", "1440KB"), or nullptr.
const dos::DisketteFormat* diskette_size(std::string_view value);

// CHKDSK's figures: the numbers right-aligned in one column, 11 wide unless
// one is wider, which widens it for every line; an empty text is a blank line.
struct Figure {
  std::uint64_t n;
  std::string text;
};
std::vector<std::string> figure_lines(std::span<const Figure> figures);

} // namespace qx::shell
