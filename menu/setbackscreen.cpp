// Set_Back_Screen: the main form, drawn whole with the current colour set.
#include <cstdint>
#include <cstring>

#include "func/func.h"
#include "menu/menu.h"
#include "platform/video/vga.h"

namespace {

// Background colour by bclr, as blue, green and red levels (0..63).
std::uint32_t BackColour(std::int16_t index) {
  struct Level {
    std::uint32_t blue, green, red;
  };
  // Rows stand in bclr order, 0 to 8, so a colour's position here is its number.
  static const Level levels[9] = {
      {0, 0, 0},    // black
      {42, 0, 0},   // blue
      {0, 42, 0},   // green
      {42, 42, 0},  // cyan
      {0, 0, 42},   // red
      {42, 0, 42},  // magenta
      {0, 21, 42},  // brown
      {42, 42, 42}, // light grey
      {21, 21, 21}, // dark grey
  };
  // An index outside the table gives black instead of reading past its end.
  if (index < 0 || index > 8) return 0;
  const Level& v = levels[index];
  // Red takes the low byte, green the next, blue the third: index 6 gives 42 + 256 * 21 = 5418.
  return v.red + 256u * v.green + 65536u * v.blue;
}

struct Label {
  std::int16_t row, col;
  const char* text;
  // A pointer, so each drawing takes the colour's value at that moment, not the one at start-up.
  const std::int16_t* colour;
};

// The legend entries in column 63 must agree with FillFuncTable, which holds their rows and end
// columns for mouse hits: "0 = Backup" fills columns 63 to 72 of row 4.
const Label labels[] = {
    {3, 29, "DOS Disk Command Manager", &htclr},
    {3, 63, "Function Code", &hwin},
    {4, 63, "0 = Backup", &tclr},
    {5, 4, "From Drive Designation:", &tclr},
    {5, 63, "1 = Restore", &tclr},
    {6, 4, "From Directory Name:", &tclr},
    {6, 63, "2 = Copy", &tclr},
    {7, 4, "From Sub Directory(s):", &tclr},
    {7, 63, "3 = Xcopy", &tclr},
    {8, 63, "4 = DiskCopy", &tclr},
    {9, 4, "To Drive Designation:", &alt_tclr},
    {9, 63, "5 = Directory", &tclr},
    {10, 4, "To Directory Name:", &alt_tclr},
    {10, 63, "6 = Tree", &tclr},
    {11, 4, "To Sub Directory(s):", &alt_tclr},
    {11, 63, "7 = ChkDsk", &tclr},
    {15, 3, "Current Directory:", &htclr},
    {15, 61, "Files Found:", &htclr},
};

} // namespace

// The colours and page must be set before this runs, and field values shown again after it, since
// it clears the screen.
void Set_Back_Screen() {
  qx::video::set_bk_color(BackColour(bclr));
  qx::video::clear_screen();

  qx::video::set_color(border_clr);
  qx::video::rectangle(true, 0, 0, 639, 479);
  qx::video::set_color(bclr);
  // Filling from 10 to 629 leaves a ten-pixel frame of border_clr.
  qx::video::rectangle(true, 10, 10, 629, 469);

  qx::video::set_color(hwin);
  qx::video::rectangle(false, 15, 15, 624, 222);
  qx::video::rectangle(false, 15, 242, 624, 446);

  for (const Label& lb : labels) {
    qx::video::set_text_position(lb.row, lb.col);
    // The length goes in less one, 9 for "0 = Backup", so a label must not be empty.
    WrtStrVarLen(lb.text, *lb.colour, page, static_cast<std::int16_t>(std::strlen(lb.text) - 1));
  }
}
