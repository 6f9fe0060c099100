// Standard output of the session's programs: the screen. Text is code page 437;
// outside a session it goes to the host's standard output as UTF-8.
#pragma once

#include <string_view>

namespace qx::con {

void write(std::string_view cp437);
void flush();
// Clears the screen (CLS); outside a session only a terminal is cleared.
void clear();
// True when the screen is a terminal, so that pausing for a key makes sense.
bool interactive();

// Outside a session: whether standard output has a line begun and not ended
// (a prompt waiting for its answer); what was pending is written first.
bool plain_mid_line();

// One code page 437 character as UTF-8.
std::string_view cp437_to_utf8(unsigned char c);

} // namespace qx::con
