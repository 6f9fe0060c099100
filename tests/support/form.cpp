/*
 * Puts the process-wide screen globals into the state a form expects, stopping before any geometry
 * is set when the mode fails.
 */
#include "tests/support/form.h"

#include "func/func.h"
#include "platform/video/vga.h"

namespace qx::test {

bool form_screen(std::int16_t width) {
  qx::video::set_can_show_hook(nullptr);
  if (!qx::video::set_mode(18)) return false;
  SetFactors();
  page = getPage();
  lchr = lchr_sv = width;
  return true;
}

void form_colours() {
  bclr = 0;
  tclr = 14;
  htclr = 15;
  hwin = 11;
  blkchr = ' ';
}

} // namespace qx::test
