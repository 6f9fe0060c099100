// The command interpreter and the DOS commands it runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// External commands, entered through the multi-call executable by the name
// they are started as; args are argv[1..].
int xcopy_main(std::span<const std::string> args);
int tree_main(std::span<const std::string> args);
int chkdsk_main(std::span<const std::string> args);

// The interpreter: one command line, and the interactive prompt.
int run_line(std::string_view line);
int interactive();

// Which program the multi-call executable is, from the name it was started as:
// "XCOPY", "TREE", "CHKDSK" or "COMMAND" for anything else.
std::string program_role(std::string_view argv0);

} // namespace qx::shell
