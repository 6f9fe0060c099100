// ItemRowCol: moves the highlight one entry up or down (2 up, 3 down; 4 and
// 5, right and left, keep it: the list has one column). Off the top of the
// page it pages back, off the bottom or past the last entry it pages on, and
// the highlight goes to the first line of the new page.
#include "func/func.h"

namespace {

const char* Entry(int index) {
  static const char none[] = "";
  return index >= 0 && index < kListRows ? showarr[index] : none;
}

} // namespace

void ItemRowCol(std::int16_t* row, std::int16_t* col, std::int16_t move, std::int16_t top_row, std::int16_t bottom_row,
                std::int16_t col1, std::int16_t col2, std::int16_t width) {
  int index = env_page_num + (*row - top_row);
  ShowItem(*row, *col, Entry(index), bclr);

  switch (move) {
    case 2:
      if (*row <= top_row) {
        env_down = -1;
        EnvPage(top_row, bottom_row, col1, col2, width);
        *row = top_row;
        *col = col1;
        index = env_page_num;
      } else {
        --*row;
        --index;
      }
      break;
    case 3:
      if (*row >= bottom_row || index >= show_num) {
        env_down = 0;
        EnvPage(top_row, bottom_row, col1, col2, width);
        *row = top_row;
        *col = col1;
        index = env_page_num;
      } else {
        ++*row;
        ++index;
      }
      break;
    case 4:
    case 5:
      *col = col1;
      break;
    default:
      break;
  }

  ShowItem(*row, *col, Entry(index), hwin);
  *row = rw;
  *col = cl;
}
