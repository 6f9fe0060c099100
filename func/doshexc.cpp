// DosHexCheck: 0 when an entry's attribute byte belongs to the selected class,
// 1 when it does not. "All Files" takes everything but a volume label or a
// directory on its own.
#include "func/func.h"

void DosHexCheck(std::int16_t* ret, std::int16_t attr) {
  *ret = 0;
  if (dos_pos == 6) {
    if (attr == 0x08 || attr == 0x10) *ret = 1;
    return;
  }
  // Held to the table, whatever dos_start and dos_end were left at.
  const int from = dos_start < 0 ? 0 : dos_start;
  const int to = dos_end > 55 ? 55 : dos_end;
  for (int i = from; i <= to; ++i)
    if (dos_attr_val_hex[i / 8][i % 8] == attr) return;
  *ret = 1;
}
