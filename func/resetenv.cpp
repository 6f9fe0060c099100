// ResetEnv: the notice that the directory table is being rebuilt.
#include "func/func.h"
#include "platform/video/vga.h"

void ResetEnv(std::int16_t unused, std::int16_t row) {
  (void)unused;
  qx::video::set_text_position(row, 19);
  WrtStrVarLen("Now Updating New Directory Information . . .", htclr, page, 44);
}
