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

// The errorlevel each command ends with when it fails on a disk.
int aborted_level(const std::string& role) {
  if (role == "XCOPY") return 5;
  if (role == "FORMAT" || role == "BACKUP" || role == "RESTORE") return 4;
  return 1; // TREE, CHKDSK, DISKCOPY and the interpreter
}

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
  try {
    if (!command_line && asks_help(join_args(args))) {
      show_help(role);
    } else if (role == "XCOPY") {
      rc = xcopy_main(args);
    } else if (role == "TREE") {
      rc = tree_main(args);
    } else if (role == "CHKDSK") {
      rc = chkdsk_main(args);
    } else if (role == "FORMAT") {
      rc = format_main(args);
    } else if (role == "DISKCOPY") {
      rc = diskcopy_main(args);
    } else if (role == "BACKUP") {
      rc = backup_main(args);
    } else if (role == "RESTORE") {
      rc = restore_main(args);
    } else if (role == "LABEL") {
      rc = label_main(args);
    } else if (role == "ATTRIB") {
      rc = attrib_main(args);
    } else {
      if (command_line) {
        // "/C line" (or "/Cline"): the rest of the command line is one command.
        std::vector<std::string> words;
        if (args[0].size() > 2) words.push_back(args[0].substr(2));
        words.insert(words.end(), args.begin() + 1, args.end());
        rc = run_line(join_args(words));
      } else {
        rc = interactive();
      }
    }
  } catch (const qx::dos::Aborted&) {
    // Abort after a disk error ends the command as a failure of its own does.
    rc = aborted_level(role);
  }
  qx::con::flush();
  // A command broken off (or a program asked to end) ends by its signal, so
  // that whoever started it learns that it did not finish.
  end_as_broken();
  return rc;
}
