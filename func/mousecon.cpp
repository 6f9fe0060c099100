// MouseCursorOn: function 1, show the pointer.
#include "func/func.h"

void MouseCursorOn() {
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  m1 = 1;
  mouse(&m1, &m2, &m3, &m4);
}
