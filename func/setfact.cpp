// SetFactors: the cell geometry of the 640 by 480 screen.
#include "func/func.h"

void SetFactors() {
  r_p = 16;
  c_p = 8;
  o_width = 8;
  r_factor = 1.0f;
  c_p_factor = 1.0f;
  r_p_factor = 1.0f;
}
