// The headless console's script, read one item at a time (the format is
// described in headless.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/area.h"

namespace qx::con::detail {

struct ScriptItem {
  enum class Kind { End, Key, Click, Move, Snap, Change, Wait, Wheel } kind = Kind::End;
  int key = 0;       // Key: a code, extended keys as kExtended + scan code
  int row = 0, col = 0; // Click, Move: 1-based cell
  int buttons = 0;   // Click: bit 0 left, 1 right, 2 middle; Wheel: 0 up, 1 down
  int hold = 0;      // Click: the status polls it is held for
  std::string name;  // Snap
  int drive = 0;     // Change: 1 = A:
  int slot = -1;     // Change: 0-based, -1 for the next one
  std::uint64_t line_no = 0; // Change: for a message when it cannot be done
  int ms = 0;        // Wait
};

// The key a script names ("ENTER", "ALT-D", "F1", "59"); -1 when none.
int script_key(std::string_view name);

// The next item from the position in st, which it advances. A line it cannot
// read ends the program with status 3 and a message naming the line.
ScriptItem next_script_item(std::string_view text, ScriptState& st);

} // namespace qx::con::detail
