// BACKUP and RESTORE run in a headless child whose keys put each diskette in
// turn, as the suites of the backup sets run them.
#pragma once

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/video/vga.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace qx::test {

// The program's screen is left in the machine's base directory as screen.txt.
inline ChildRun in_turn(const TempMachine& m, const char* role, int (*main)(std::span<const std::string>),
                        std::vector<std::string> args, const std::string& keys) {
  return in_headless_child(
      keys,
      [&](std::ostream& o) {
        qx::dos::boot(role);
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        o << "rc=" << main(args) << '\n';
        std::ofstream(m.base() / "screen.txt") << qx::video::screen_text();
      },
      {{"QX_DRIVES", m.drives_value()}});
}

} // namespace qx::test
