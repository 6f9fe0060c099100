// StrComp: compares text1 positions first..last with text2 from position at.
// comp_result is 0 when equal, 1 when different.
#include <cctype>

#include "func/func.h"

void StrComp(const char* text1, const char* text2, std::int16_t first, std::int16_t last, std::int16_t at,
             std::int16_t ignore_case) {
  comp_result = 0;
  for (int i = first, j = at; i <= last; ++i, ++j) {
    // Through unsigned char: codes above 127 must not reach the classifiers as negatives.
    const int c1 = static_cast<unsigned char>(text1[i - 1]);
    const int c2 = static_cast<unsigned char>(text2[j - 1]);
    bool match = c1 == c2;
    if (!match && ignore_case != 0) {
      if (std::islower(c2))
        match = std::tolower(c1) == c2;
      else
        match = std::toupper(c1) == c2;
    }
    if (!match) {
      comp_result = 1;
      return;
    }
  }
}
