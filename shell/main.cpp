// qxcommand: the command interpreter, and by the name it is started as, the
// external commands XCOPY, TREE, CHKDSK, FORMAT, DISKCOPY and RESTORE.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  using namespace qx::shell;
  std::string argv0 = argc > 0 && argv[0] ? argv[0] : "qxcommand";
  std::size_t slash = argv0.find_last_of('/');
  std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  if (!qx::dos::boot(name)) return 1;
  qx::input::attach_diskettes();
  // Inside a session the output goes to the session's screen; else it is plain text.
  if (const char* video = std::getenv("QX_VIDEO"); video && *video) qx::con::open();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::string role = program_role(argv0);
  int rc = 0;
  install_break_handler();
  // CON is this program's screen and keyboard.
  qx::dos::set_console(out, qx::input::read_key);
  if (role == "XCOPY") {
    rc = xcopy_main(args);
  } else if (role == "TREE") {
    rc = tree_main(args);
  } else if (role == "CHKDSK") {
    rc = chkdsk_main(args);
  } else if (role == "FORMAT") {
    rc = format_main(args);
  } else if (role == "DISKCOPY") {
    rc = diskcopy_main(args);
  } else if (role == "RESTORE") {
    rc = restore_main(args);
  } else {
    if (!args.empty() && upper(args[0]).rfind("/C", 0) == 0) {
      // "/C line" (or "/Cline"): the rest of the command line is one command.
      std::vector<std::string> words;
      if (args[0].size() > 2) words.push_back(args[0].substr(2));
      words.insert(words.end(), args.begin() + 1, args.end());
      rc = run_line(join_args(words));
    } else {
      rc = interactive();
    }
  }
  qx::con::flush();
  // A command broken off (or a program asked to end) ends by its signal, so
  // that whoever started it learns that it did not finish.
  end_as_broken();
  return rc;
}
