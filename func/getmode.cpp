// getMode: the current video mode; the mode's character columns into columns.
#include "func/func.h"
#include "platform/video/vga.h"

std::int16_t getMode(std::int16_t* columns) {
  const qx::video::ModeInfo info = qx::video::bios_get_mode();
  *columns = static_cast<std::int16_t>(info.columns);
  return static_cast<std::int16_t>(info.mode);
}
