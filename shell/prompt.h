// DOS's diskette prompts, for FORMAT, BACKUP, RESTORE and DISKCOPY: the lines
// asking for a diskette, then a wait for the key. The change key (Ctrl-F4)
// works meanwhile: the console takes it, so the wait never sees it.
#pragma once

#include <string_view>

namespace qx::shell {

enum class WaitFor {
  Enter,        // "and press ENTER when ready..."; no other key goes on
  AnyKey,       // "Press any key to continue . . ."
};

enum class Answer {
  Ready,  // the key came
  Broken, // Ctrl-C: the break is requested, as for any command
  Ended,  // the input is gone
};

// Writes text (the "Insert ..." lines, each with its line end; may be empty),
// then the line how names, and waits. In a session and on a terminal a key is
// read; from a pipe or a file a line is.
// drive: the drive the prompt asks a diskette for, which the change key then
// changes (0: the first drive given several).
Answer diskette_prompt(std::string_view text, WaitFor how, int drive = 0);

} // namespace qx::shell
