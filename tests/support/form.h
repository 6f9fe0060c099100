// The form's screen in the test process itself: the video model in mode 18
// with the cell geometry, the active page and the field width the routines
// take, and the colour set of the menu. No console is asked whether the mode
// shows.
#pragma once

#include <cstdint>

namespace qx::test {

// False when mode 18 cannot be set (no console font).
bool form_screen(std::int16_t width);
// bclr 0, tclr 14, htclr 15, hwin 11 and the blank padding character.
void form_colours();

} // namespace qx::test
