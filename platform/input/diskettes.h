// The diskettes of a session: which one is in each drive is kept in the
// session's shared area, so that every program sees a change at once, and
// the change key (Ctrl-F4) puts the next one in.
#pragma once

#include <string>

namespace qx::input {

// Every program of a session calls it once the drive table is read.
void attach_diskettes();

// What the screen says of the drive's diskette now:
// "Drive A: DISK2.IMG is in (2 of 3)", "Drive A: no diskette in (3 of 3)".
std::string diskette_notice(int drive);

} // namespace qx::input
