// ChangeDrive: makes drive the default drive, then changes to dir_text on it.
// The drive is switched even when the change of directory fails.
#include <string_view>

#include "func/func.h"
#include "platform/dos/dos.h"

std::int16_t ChangeDrive(std::int16_t drive, const char* dir_text) {
  qx::dos::set_default_drive(drive);
  // An empty text names no directory: DOS refuses it and the directory stays.
  if (dir_text == nullptr || dir_text[0] == '\0') return -1;
  return qx::dos::change_directory(std::string_view(dir_text)) == 0 ? 0 : -1;
}
