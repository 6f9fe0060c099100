// The menu program's own routines: the form and the function-code selection.
#pragma once

#include <cstdint>

void Set_Back_Screen();
void MosFuncInput();
void MosDesFind(std::int16_t y, std::int16_t x);
// Fills the hit table of the function-code legend.
void FillFuncTable();
