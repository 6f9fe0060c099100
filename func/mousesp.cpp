// MouseSetPos: function 4, the pointer to the centre of a cell.
#include "func/func.h"

void MouseSetPos(std::int16_t row, std::int16_t col) {
  if (!((mosyn[0] == 'Y' || mosyn[0] == 'y') && mos_sup == 89)) return;
  m1 = 4;
  m3 = static_cast<std::int16_t>(8 * col - 4);
  m4 = static_cast<std::int16_t>(16 * row - 8);
  mouse(&m1, &m2, &m3, &m4);
}
