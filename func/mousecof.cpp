// MouseCursorOff: function 2, hide the pointer.
#include "func/func.h"

void MouseCursorOff() {
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  m1 = 2;
  mouse(&m1, &m2, &m3, &m4);
}
