// MouseInit: function 0, reset the driver (pointer hidden, defaults).
#include "func/func.h"

void MouseInit() {
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  m1 = 0;
  mouse(&m1, &m2, &m3, &m4);
}
