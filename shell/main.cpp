// qxcommand: the command interpreter, and by the name it is started as, the
// external commands XCOPY, TREE, CHKDSK, FORMAT, DISKCOPY, BACKUP, RESTORE,
// LABEL and ATTRIB.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli/options.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace {

constexpr qx::cli::Program kProgram{
    "qxcommand", "[/C LINE] | --help | --version",
    "The DOS command interpreter of the machine: COPY, DIR, CD, MD, RD, DEL,\n"
    "REN, TYPE, SET, PATH, ECHO, CLS, VER and VOL are its own; XCOPY, TREE,\n"
    "CHKDSK, FORMAT, DISKCOPY, BACKUP, RESTORE, LABEL and ATTRIB are this same\n"
    "program started under those names (XCOPY.EXE, TREE.COM, ...). Without arguments it reads\n"
    "command lines at the prompt, with DOS's template keys (F1-F5) and a\n"
    "history (Up, Down); /C LINE runs one line and ends. Batch files (.BAT)\n"
    "run with CALL, FOR, GOTO, IF, PAUSE and SHIFT; >, >>, < and | redirect\n"
    "and pipe into MORE, SORT and FIND. /? after any command shows what it\n"
    "does and takes.\n"
    "\n"
    "Environment: QX_DRIVES (the drives, as for qxmenu), COMSPEC, QX_PATH (the\n"
    "DOS PATH).\n"
    "\n"
    "Exit status: the errorlevel of the command run; a command broken off\n"
    "with Ctrl-C (or ended by SIGTERM or SIGHUP) ends by that signal.\n"};

} // namespace

int main(int argc, char** argv) {
  using namespace qx::shell;
  std::string argv0 = argc > 0 && argv[0] ? argv[0] : "qxcommand";
  // The host options are the interpreter's; a command started by its DOS name
  // takes its arguments as DOS gives them.
  if (program_role(argv0) == "COMMAND")
    if (int status = qx::cli::host_options(argc, argv, kProgram); status >= 0) return status;
  std::size_t slash = argv0.find_last_of('/');
  std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  const bool from_host = !std::getenv("QX_DOS_STATE");
  if (!qx::dos::boot(name)) return 1;
  qx::input::attach_diskettes();
  // Inside a session the output goes to the session's screen, and so it does
  // on the headless console asked for; else it is plain text.
  const char* video = std::getenv("QX_VIDEO");
  const char* console = std::getenv("QX_CONSOLE");
  if ((video && *video) || (console && std::string_view(console) == "headless")) qx::con::open();
  std::vector<std::string> args;
  // A DOS program hands its children code page 437; from the host's own
  // shell the arguments are UTF-8.
  for (int i = 1; i < argc; ++i) args.emplace_back(from_host ? qx::con::utf8_to_cp437(argv[i]) : argv[i]);

  std::string role = program_role(argv0);
  int rc = 0;
  install_break_handler();
  install_critical_handler();
  // CON is this program's screen and keyboard.
  qx::dos::set_console(out, qx::input::read_key);
  bool command_line = role == "COMMAND" && !args.empty() && upper(args[0]).rfind("/C", 0) == 0;
  if (role != "COMMAND") {
    rc = program_main(role, args);
  } else {
    // The external commands found to be this same executable run in this
    // process: the machine is not started a second time for them.
    qx::dos::set_own_program_runner(run_own_program);
    try {
      if (!command_line && asks_help(join_args(args))) {
        show_help(role);
      } else if (command_line) {
        // "/C line" (or "/Cline"): the rest of the command line is one command.
        std::vector<std::string> words;
        if (args[0].size() > 2) words.push_back(args[0].substr(2));
        words.insert(words.end(), args.begin() + 1, args.end());
        rc = run_line(join_args(words));
      } else {
        rc = interactive();
      }
    } catch (const qx::dos::Aborted&) {
      rc = 1; // Abort after a disk error ends the interpreter as a failure does
    }
  }
  qx::con::flush();
  // A command broken off (or a program asked to end) ends by its signal, so
  // that whoever started it learns that it did not finish.
  end_as_broken();
  return rc;
}
