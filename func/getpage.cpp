// getPage: the active display page.
#include "func/func.h"
#include "platform/video/vga.h"

std::int16_t getPage() { return static_cast<std::int16_t>(qx::video::bios_get_mode().page); }
