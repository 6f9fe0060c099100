// The mouse driver over the console. No pointer is drawn: the terminal shows
// its own, and the headless console has none to show.
#include "platform/input/mouse.h"

#include <time.h>

#include <algorithm>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/console/screen.h"
#include "platform/video/vga.h"

namespace qx::input {

namespace {

// How long a status call waits for input: enough that a polling loop does
// not spin the processor, short enough that a click is seen at once.
constexpr int kStatusWaitMs = 5;

long long (*g_clock)() = nullptr;

bool present() {
  if (!con::in_session()) con::flush(); // opens the session's console, if any
  return con::mouse_present() && con::detail::area() != nullptr;
}

} // namespace

void mouse_driver(int& ax, int& bx, int& cx, int& dx) {
  // Without a driver the interrupt returns with the registers as they were,
  // so a reset reads 0: no mouse.
  if (!present()) return;
  con::detail::MouseState& m = con::detail::area()->mouse;
  switch (ax) {
    case 0:
      ax = 0xFFFF;
      bx = 2;
      con::detail::reset_mouse();
      break;
    case 1:
      if (m.shown < 0) ++m.shown;
      break;
    case 2:
      --m.shown;
      break;
    case 3: {
      con::sync();
      con::pump_mouse(kStatusWaitMs);
      int buttons = 0, x = 0, y = 0;
      con::detail::mouse_status(buttons, x, y);
      bx = buttons;
      cx = x;
      dx = y;
      break;
    }
    case 5: {
      // Reads what has come in, without waiting: a status poll takes input.
      int held = 0, count = 0, x = 0, y = 0;
      con::detail::mouse_presses(bx, held, count, x, y);
      ax = held;
      bx = count;
      if (count > 0) {
        cx = x;
        dx = y;
      }
      break;
    }
    case 4:
      m.x = std::clamp(cx, 0, video::kWidth - 1);
      m.y = std::clamp(dx, 0, video::kHeight - 1);
      break;
    default: break;
  }
}

long long mouse_clock_ms() {
  if (g_clock) return g_clock();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void set_mouse_clock(long long (*clock)()) { g_clock = clock; }

} // namespace qx::input
