// SetDosEnv: records the current drive, its directory and its disk figures,
// finds the command processor's directory, resets the attribute class and the
// list paging state.
#include <cstring>
#include <span>
#include <string>

#include "func/func.h"
#include "platform/dos/dos.h"

namespace {
// Current directory of old_drive into cur_dir, at most 50 bytes with the
// terminator; an unreadable drive leaves an empty text rather than stale bytes.
void ReadCurDir() {
  if (qx::dos::get_current_directory(old_drive, std::span<char>(cur_dir, 50)) != 0) cur_dir[0] = '\0';
  cur_dir[50] = '\0';
}
} // namespace

char* SetDosEnv() {
  old_drive = static_cast<std::uint16_t>(qx::dos::get_default_drive());
  ReadCurDir();

  // Figures that could not be read are zeros, never the last drive's.
  qx::dos::DiskFree df;
  if (qx::dos::get_disk_free(old_drive, df) != 0) df = qx::dos::DiskFree{};
  t_clusters = df.total_clusters;
  a_clusters = df.avail_clusters;
  sect_per_cluster = df.sectors_per_cluster;
  bytes_per_sect = df.bytes_per_sector;

  dos_attr_type[0] = ' ';
  dos_attr_type[1] = '\0';
  DosAttrCheck(&dos_pos, &dos_start, &dos_end);

  // dos_dir is found once: COMSPEC up to its second backslash (C:\DOS for
  // C:\DOS\COMMAND.COM), looked for within its first 51 characters.
  if (dos_dir[0] == '\0') {
    if (const auto comspec = qx::dos::get_env("COMSPEC")) {
      const std::string& spec = *comspec;
      int slashes = 0;
      for (std::size_t i = 0; i <= 50 && i < spec.size(); ++i) {
        if (spec[i] != '\\') continue;
        if (++slashes == 2) {
          std::memcpy(dos_dir, spec.data(), i);
          dos_dir[i] = '\0';
          break;
        }
      }
    }
  }

  qx::dos::set_default_drive(old_drive);
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  ReadCurDir();

  env_page = 22;
  env_down = 0;
  env_page_num = kListRows;
  return cur_dir;
}
