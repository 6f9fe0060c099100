// CopySizeRebuild: the files of the list as they will occupy drive, each
// rounded up to whole clusters (a file of 0 bytes takes none), into total,
// shown at row 29, column 66.
//
// The unit is read from the drive. When that fails, or the drive reports no
// cluster size, the total is worked out on the default unit (1,024 bytes for
// A: and B:, 2,048 for any other drive) and copy_size_err says so: the caller
// shows why and lets no room check rest on it. Nothing is written to the
// standard error stream, which in a session would bypass the screen.
#include "func/func.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

namespace {

constexpr int kOverflow = kListRows - 1;

std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t unit) {
  const std::uint64_t clusters = bytes / unit + (bytes % unit != 0 ? 1 : 0);
  return clusters * unit;
}

// The overflow files rounded one by one: exact for a power-of-two unit (every
// unit DOS reports is one); else a bound that is never below the exact sum,
// since each file adds less than one unit to its size.
std::uint64_t OverflowRounded(std::uint64_t unit) {
  for (int b = 0; b < 32; ++b)
    if (unit == (std::uint64_t{1} << b)) return over_round[b];
  const std::uint64_t bound = showsize_bytes[kOverflow] + over_files * (unit - 1);
  return bound / unit * unit;
}

} // namespace

void CopySizeRebuild(std::int16_t drive, std::uint64_t* total, std::uint64_t known_unit) {
  const std::uint64_t fallback = drive <= 2 ? 1024 : 2048;
  qx::dos::DiskFree df;
  const int rc = known_unit != 0 ? 0 : qx::dos::get_disk_free(drive, df);
  std::uint64_t unit = fallback;
  copy_size_dos_err = 0;
  if (known_unit != 0) {
    copy_size_err = 0;
    unit = known_unit;
  } else if (rc != 0) {
    copy_size_err = 1;
    copy_size_dos_err = static_cast<std::int16_t>(rc);
  } else if (df.sectors_per_cluster == 0 || df.bytes_per_sector == 0) {
    copy_size_err = 2;
  } else {
    copy_size_err = 0;
    unit = df.sectors_per_cluster * df.bytes_per_sector;
  }
  copy_size_unit = unit;

  std::uint64_t sum = 0;
  for (int i = 0; i < kOverflow; ++i)
    if (showsize_bytes[i] != 0) sum += RoundUp(showsize_bytes[i], unit);
  if (showsize_bytes[kOverflow] != 0) sum += OverflowRounded(unit);
  *total = sum;

  char text[12];
  SizeStr(sum, text, 9, static_cast<char>(blkchr));
  qx::video::set_text_position(29, 66);
  writString(text, tclr, page);
}
