// ShowItemSelect: the directory picker's selection. Keys move, page and jump;
// a click on an entry's name chooses it, above or below the list pages, both
// buttons leave. ilen is 1 when an entry was chosen, 0 when the user left;
// the entry is env_page_num + (*row - top_row).
#include <cstring>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/input/keyboard.h"

namespace {

const char* Entry(int index) {
  static const char none[] = "";
  return index >= 0 && index < kListRows ? showarr[index] : none;
}

// The length of an entry's text without the blanks after it; 0 when blank.
int TextLength(const char* entry) {
  int n = static_cast<int>(strnlen(entry, 50));
  while (n > 0 && entry[n - 1] == ' ') --n;
  return n;
}

// An entry that may be chosen: one of the list's, and not blank.
bool Choosable(int index) { return index >= 0 && index <= show_num && index < kListRows && TextLength(showarr[index]) > 0; }

} // namespace

void ShowItemSelect(std::int16_t top_row, std::int16_t bottom_row, std::int16_t col1, std::int16_t col2,
                    std::int16_t width, std::int16_t* unused, std::int16_t* row, std::int16_t* col) {
  (void)unused;
  ClrArea(29, 4, bclr, 74);
  InpMes(29, 0, "Use Up/Down/Right/Left Arrows or Pgup/Pgdn - Enter or ESC");
  // The wheel pages the list as PgUp and PgDn do, while it is shown.
  qx::con::set_wheel_pages(true);
  struct WheelOff {
    ~WheelOff() { qx::con::set_wheel_pages(false); }
  } wheel_off;

  bool done = false;
  while (!done) {
    // The first line of the page shown is highlighted.
    ShowItem(top_row, col1, Entry(env_page_num), hwin);
    *row = rw;
    *col = cl;

    bool new_page = false;
    while (!done && !new_page) {
      MouseCursorOn();
      MouseSetPos(28, 4);
      MouseGetStatus();
      MouseCursorOff();

      if (m2 != 0) {
        if ((m2 & 3) == 3) { // both buttons: leave, as ESC
          ilen = 0;
          done = true;
          continue;
        }
        const int mrow = m4 / 16 + 1;
        const int mcol = m3 / 8 + 1;
        if (mrow < top_row || mrow > bottom_row) {
          env_down = mrow < top_row ? -1 : 0;
          EnvPage(top_row, bottom_row, col1, col2, width);
          new_page = true;
          continue;
        }
        const int index = env_page_num + (mrow - top_row);
        // Only a click on the name itself counts; beside it, nothing happens.
        if (!Choosable(index) || mcol < col1 || mcol > col1 + TextLength(showarr[index]) - 1) continue;
        ShowItem(*row, *col, Entry(env_page_num + (*row - top_row)), bclr);
        ShowItem(static_cast<std::int16_t>(mrow), col1, showarr[index], hwin);
        *row = rw;
        *col = cl;
        ilen = 1;
        done = true;
        continue;
      }

      int key = qx::input::read_key();
      const bool extended = key == 0;
      if (extended) key = qx::input::read_key();
      if (key < 0) key = 27; // the input has ended: nobody is left to choose
      ch = static_cast<std::int16_t>(key);

      if (extended) {
        switch (key) {
          case 72: ItemRowCol(row, col, 2, top_row, bottom_row, col1, col2, width); break;
          case 80: ItemRowCol(row, col, 3, top_row, bottom_row, col1, col2, width); break;
          case 77: ItemRowCol(row, col, 4, top_row, bottom_row, col1, col2, width); break;
          case 75: ItemRowCol(row, col, 5, top_row, bottom_row, col1, col2, width); break;
          case 73:
          case 81:
            env_down = key == 73 ? -1 : 0;
            EnvPage(top_row, bottom_row, col1, col2, width);
            new_page = true;
            break;
          default: break; // other extended keys mean nothing here
        }
      } else if (key == 13) {
        // An empty list has nothing to choose: Enter leaves it.
        ilen = Choosable(env_page_num + (*row - top_row)) ? 1 : 0;
        done = true;
      } else if (key == 27) {
        ilen = 0;
        done = true;
      } else if (key == ' ' || (key >= 'A' && key <= 'z')) {
        AlphaPosition(static_cast<std::int16_t>(key), top_row, bottom_row, col1, col2, width);
        *row = rw;
        *col = cl;
      }
    }
  }

  ClrArea(29, 4, bclr, 74);
}
