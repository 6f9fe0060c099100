// AlphaPosition: a letter brings the page to the first entry whose name
// begins with that letter or a later one (a lower-case letter counts as its
// capital, the space bar finds the root); the entry is framed at the top.
#include "func/func.h"

void AlphaPosition(std::int16_t key, std::int16_t top_row, std::int16_t bottom_row, std::int16_t col1,
                   std::int16_t col2, std::int16_t width) {
  // Only letters fold: [ \ ] ^ _ ` compare as themselves, so that a name
  // beginning with _ is found by _.
  int value = key;
  if (key == ' ') value = 0;
  else if (key >= 'a' && key <= 'z') value = key - 32;

  // In a directory list row 0 is the root: the names begin after its last
  // backslash.
  int at = 0;
  if (showarr[0][1] == ':') {
    for (int i = 0; i < 50 && showarr[0][i] != '\0'; ++i)
      if (showarr[0][i] == '\\') at = i + 1;
  }

  int last = show_num;
  if (last > kListRows - 1) last = kListRows - 1;
  int found = 0;
  for (int i = 0; i <= last; ++i) {
    if (static_cast<signed char>(showarr[i][at]) >= value) {
      found = i;
      break;
    }
  }
  env_page_num = static_cast<std::int16_t>(found);
  env_down = 1;
  EnvPage(top_row, bottom_row, col1, col2, width);

  ShowItem(top_row, col1, showarr[env_page_num], hwin);
}
