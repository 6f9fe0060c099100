// SetBestColorGraphicsMode: the first colour graphics mode the display accepts,
// best first; 0 when it accepts none.
#include "func/func.h"
#include "platform/video/vga.h"

std::int16_t SetBestColorGraphicsMode() {
  static const std::int16_t modes[] = {18, 16, 14, 19, 13, 4};
  for (std::int16_t mode : modes)
    if (qx::video::set_mode(mode)) return mode;
  return 0;
}
