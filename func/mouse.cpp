// mouse: the raw driver call (interrupt 33h); no check of the switches.
#include "func/func.h"
#include "platform/input/mouse.h"

void mouse(std::int16_t* ax, std::int16_t* bx, std::int16_t* cx, std::int16_t* dx) {
  int a = *ax;
  int b = *bx;
  int c = *cx;
  int d = *dx;
  qx::input::mouse_driver(a, b, c, d);
  // The registers are 16 bits wide: 0xFFFF comes back as -1.
  *ax = static_cast<std::int16_t>(a);
  *bx = static_cast<std::int16_t>(b);
  *cx = static_cast<std::int16_t>(c);
  *dx = static_cast<std::int16_t>(d);
}
