// The mouse driver (interrupt 33h), functions 0 to 4, over the console.
#pragma once

namespace qx::input {

// Loads the four registers, calls the driver, stores them back.
//  0 reset: ax = 0xFFFF and bx = 2 (buttons) when a driver is present, else ax = 0
//  1 show pointer, 2 hide pointer
//  3 status: bx = buttons (bit 0 left, 1 right, 2 middle), cx = x, dx = y in pixels
//  4 set position: cx = x, dx = y
//  5 presses: bx = button (0 left, 1 right, 2 middle) in; ax = buttons held,
//    bx = its presses since it was last asked (then forgotten), cx, dx =
//    where the last of them was made (left as they were when none)
// No driver is present when the console has no mouse or QX_MOUSE=off.
void mouse_driver(int& ax, int& bx, int& cx, int& dx);

// A second button pressed within this long of the first, while the first is
// still held, makes the pair (both buttons). Two fingers meant to press
// together land some tens of milliseconds apart, rarely past 100; a click
// alone is let go within about 100 to 150 ms, which ends the wait at once
// anyway. 200 ms takes in a slow hand with room to spare and is still too
// short to be felt as a lag on a button held alone.
inline constexpr int kPairWindowMs = 200;

// Milliseconds on a monotonic clock, for the mouse routines' timing.
long long mouse_clock_ms();
// For tests: the clock mouse_clock_ms reads instead (nullptr: the monotonic one).
void set_mouse_clock(long long (*clock)());

} // namespace qx::input
