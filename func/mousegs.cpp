// MouseGetStatus: waits until a button is pressed or a key is waiting. A
// click leaves its buttons in m2 and where it was made in m3, m4; a key
// leaves m2 at 0 and the key unread for the caller.
//
// A press is an event: the wait takes only a press made while it waits. A
// button still held from an earlier prompt, or from the program that ran
// before, is not pressed again until it has been let go, so one click never
// answers two prompts.
#include "func/func.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"

namespace {

constexpr std::int16_t kButtons = 3; // left, right, middle

// Driver function 5 for each button: the buttons pressed since it was last
// asked (bit 0 left, 1 right, 2 middle), and where the first of them was made.
std::int16_t Presses(std::int16_t* x, std::int16_t* y) {
  std::int16_t pressed = 0;
  for (std::int16_t b = 0; b < kButtons; ++b) {
    std::int16_t ax = 5, bx = b, cx = 0, dx = 0;
    mouse(&ax, &bx, &cx, &dx);
    if (bx > 0) {
      if (pressed == 0) {
        *x = cx;
        *y = dx;
      }
      pressed = static_cast<std::int16_t>(pressed | (1 << b));
    }
  }
  return pressed;
}

} // namespace

void MouseGetStatus() {
  m2 = 0;
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  // The keyboard is looked at first, which also takes in what the terminal
  // has pending; the presses in that belong to no prompt.
  if (qx::input::key_waiting()) return;
  std::int16_t x = 0, y = 0;
  Presses(&x, &y);
  // Function 3 itself waits a little for input, so the loop does not spin.
  for (;;) {
    m1 = 3;
    m2 = 0;
    mouse(&m1, &m2, &m3, &m4);
    std::int16_t pressed = Presses(&x, &y);
    if (pressed != 0) {
      // The buttons down at the press: one held beside it makes a pair.
      std::int16_t buttons = static_cast<std::int16_t>(pressed | m2);
      // A hand pressing both never does it at once: while one button is
      // held alone, the other may still join it for a while. The while is
      // a time, not a count of polls, so that it is the same however fast
      // the polls come; the clock is looked at only after a poll has taken
      // in what came, so a slow program never shortens it. Keys typed
      // meanwhile stay for the caller.
      const std::int16_t first = pressed;
      const long long until = qx::input::mouse_clock_ms() + qx::input::kPairWindowMs;
      while ((buttons & 3) != 3 && (m2 & first) != 0) {
        m1 = 3;
        m2 = 0;
        mouse(&m1, &m2, &m3, &m4);
        if ((m2 & first) == 0) break; // let go alone
        std::int16_t px = 0, py = 0;
        buttons = static_cast<std::int16_t>(buttons | Presses(&px, &py) | m2);
        if (qx::input::mouse_clock_ms() >= until) break;
      }
      m2 = buttons;
      m3 = x;
      m4 = y;
      return;
    }
    if (qx::input::key_waiting()) {
      m2 = 0;
      return;
    }
  }
}
