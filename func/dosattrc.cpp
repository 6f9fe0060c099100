// DosAttrCheck: looks the attribute class code dos_attr_type up; pos is its
// index (-1 for none), start..end the range of its row of accepted values.
#include "func/func.h"

void DosAttrCheck(std::int16_t* pos, std::int16_t* start, std::int16_t* end) {
  *pos = -1;
  *start = 0;
  *end = 0;
  for (std::int16_t i = 0; i <= 6; ++i) {
    if (dos_attr_type[0] == dos_attr_val_code[i]) {
      *pos = i;
      *start = static_cast<std::int16_t>(8 * i);
      *end = static_cast<std::int16_t>(8 * i + 7);
      return;
    }
  }
}
