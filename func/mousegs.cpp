// MouseGetStatus: waits until a button is down or a key is waiting. A click
// leaves its buttons in m2 and the pointer in m3, m4; a key leaves m2 at 0 and
// the key unread for the caller.
#include "func/func.h"
#include "platform/input/keyboard.h"

void MouseGetStatus() {
  m2 = 0;
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  // The keyboard is looked at before every poll; function 3 itself waits a
  // little for input, so the loop does not spin.
  while (!qx::input::key_waiting()) {
    m1 = 3;
    m2 = 0;
    mouse(&m1, &m2, &m3, &m4);
    if (m2 != 0) return;
  }
}
