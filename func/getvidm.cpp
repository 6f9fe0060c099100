// GetVideoMode: the video mode and the 16 palette colours from the
// configuration file (qxcfig.cfg, else qxmcfig.cfg) in the current directory,
// else in the user's configuration directory.
// Nonzero when a file was read and its mode was set.
#include <cstdlib>
#include <fstream>
#include <string>
#include <span>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

namespace {

// The number in a fixed field: leading blanks, an optional sign, digits; the
// first other character ends it. No digits gives 0.
long FieldNumber(const char* field, int width) {
  int i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  long value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

// A colour value of the file as the palette takes it: each level held to 0..63,
// whatever the file holds; a negative value is black.
std::uint32_t ColourValue(long value) {
  if (value < 0) return 0;
  const auto bits = static_cast<std::uint32_t>(value);
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    std::uint32_t level = (bits >> shift) & 0xFFu;
    if (level > 63) level = 63;
    out |= level << shift;
  }
  return out;
}

} // namespace

std::int16_t GetVideoMode() {
  char record[512];
  std::size_t got = 0;
  int rc = 0;
  qx::dos::File file;
  if (qx::dos::open_file("qxcfig.cfg", file) == 0 || qx::dos::open_file("qxmcfig.cfg", file) == 0) {
    while (got < sizeof record) {
      std::size_t n = 0;
      rc = file.read(std::span<char>(record + got, sizeof record - got), n);
      if (rc != 0 || n == 0) break;
      got += n;
    }
    file.close();
  } else {
    // Then where the user keeps the drive table, outside every drive.
    std::string where = qx::dos::config_directory();
    if (where.empty()) return 0;
    std::ifstream in(where + "/qxcfig.cfg", std::ios::binary);
    if (!in) in.open(where + "/qxmcfig.cfg", std::ios::binary);
    if (!in) return 0;
    in.read(record, sizeof record);
    got = static_cast<std::size_t>(in.gcount());
  }
  if (got < sizeof record) {
    // A file that simply ends early leaves no error of its own: name it a
    // read fault rather than report a stale one (the missing first file).
    if (rc == 0) qx::dos::set_last_error(qx::dos::kReadFault);
    qx::con::restore();
    qx::dos::error_report("Read Error qxcfig.cfg");
    std::exit(0);
  }

  std::uint32_t colours[16];
  for (int c = 0; c < 16; ++c) colours[c] = ColourValue(FieldNumber(record + 14 + 8 * c, 8));

  // Only the graphics modes can carry the form: any other number (a text mode,
  // the start-up mode's request) is refused like a mode the display refuses.
  const auto mode = static_cast<std::int16_t>(FieldNumber(record + 12, 2));
  const bool set = qx::video::is_graphics(mode) && qx::video::set_mode(mode);

  for (int c = 0; c < 16; ++c) qx::video::remap_palette(c, colours[c]);
  return set ? mode : static_cast<std::int16_t>(0);
}
