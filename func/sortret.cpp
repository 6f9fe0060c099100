// SortRet: sort comparison of two rows that each begin with a terminated text.
#include <cstring>

#include "func/func.h"

int SortRet(const void* element1, const void* element2) {
  // strcmp compares as unsigned characters.
  return std::strcmp(static_cast<const char*>(element1), static_cast<const char*>(element2));
}
