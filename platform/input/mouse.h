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

} // namespace qx::input
