// The host's own options of the programs: --help and --version, answered
// before anything else (no terminal taken, no DOS state read). Anything else
// that starts with "--" is refused with a usage line; DOS's own switches
// ("/S") and arguments are left to the program.
#pragma once

#include <string_view>

namespace qx::cli {

struct Program {
  std::string_view name;  // "qxmenu"
  std::string_view usage; // what follows the name on the usage line
  std::string_view help;  // the text after the usage line, ending in a newline
};

// -1 when the program goes on; otherwise the status to end with: 0 after
// --help or --version, 2 after an option it does not know.
int host_options(int argc, char** argv, const Program& program);

std::string_view version();

} // namespace qx::cli
