// CalcXY: the pixel box around a text placed at a cell, into the box globals.
// Two pixels left of the first cell to the first pixel after the last one,
// over the top 15 pixel rows of the row.
#include <cstring>

#include "func/func.h"

void CalcXY(std::int16_t row, std::int16_t col, const char* text) {
  const double n = static_cast<double>(std::strlen(text));
  x1_xy = static_cast<std::int16_t>((col - 1) * c_p * static_cast<double>(c_p_factor) - 2.0);
  y1_xy = static_cast<std::int16_t>((row - 1) * static_cast<double>(r_factor) * r_p);
  x2_xy = static_cast<std::int16_t>(x1_xy + n * o_width * static_cast<double>(c_p_factor) + 2.0);
  y2_xy = static_cast<std::int16_t>(y1_xy + r_p * static_cast<double>(r_factor) - 2.0);
}
