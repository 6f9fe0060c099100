// StrCalc: the diskette estimate. The kind of diskette follows from the total
// size the target drive reports; the panel gives the figures and the number
// of such diskettes the files need, and waits for a key or a click.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>

#include "exec/diskcalc.h"
#include "exec/exec.h"
#include "func/func.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

namespace {

void Label(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(std::strlen(text)));
}

// A figure in unsigned decimal, left-aligned and as long as it is: at most
// 20 digits, which the panel holds from either of its columns.
void Figure(std::int16_t row, std::int16_t col, std::uint64_t value, std::int16_t colour) {
  std::snprintf(inkey, sizeof inkey, "%" PRIu64, value);
  Label(row, col, inkey, colour);
}

// Why the estimate stops, before anything of the panel is shown.
void Stop(const char* why) {
  ilen = 0;
  ExecMessage(why, "Nothing Was Run - Press a key");
}

} // namespace

void StrCalc(char* spec) {
  ilen = 1;
  ClrArea(29, 4, bclr, 73);

  const int here_drive = qx::dos::get_default_drive();
  char here_dir[52] = {};
  if (qx::dos::get_current_directory(here_drive, std::span<char>(here_dir, 50)) != 0) here_dir[0] = '\0';

  if (to_drive < 1 || to_drive > 26) {
    Stop("The Target Is No Drive Letter From A: To Z:");
  } else {
    spec[0] = drive_letters[to_drive - 1];
    const int rc = ReadDiskFigures(to_drive);
    char why[80];
    if (rc != 0) {
      std::snprintf(why, sizeof why, "Drive %c: Cannot Be Read - %s", spec[0], FiguresReason(to_drive, rc));
      Stop(why);
    } else {
      number_of_diskettes = DiskettesNeeded(to_copy_bytes, t_bytes);
      const int kind = DisketteKind(t_bytes);
      if (t_bytes == 0) {
        std::snprintf(why, sizeof why, "Drive %c: Reports No Size - The Diskettes Cannot Be Counted", spec[0]);
        Stop(why);
      } else if (kind < 0) {
        // Smaller than every kind (a 160K, 180K or 320K diskette): said, not
        // passed over in silence.
        std::snprintf(why, sizeof why, "Drive %c: Holds No Known Kind Of Diskette", spec[0]);
        Stop(why);
      } else {
        disk_point = static_cast<std::int16_t>(kind);
        SetArea(18, 245, 621, 443, bclr);
        Label(18, 26, dr_desc[disk_point], htclr);
        Label(20, 26, "From Drive Bytes:", htclr);
        Figure(20, 48, from_copy_bytes, tclr);
        Label(23, 26, "Total Bytes On Disk :", htclr);
        Figure(23, 48, t_bytes, tclr);
        Label(24, 26, "Available Bytes :", htclr);
        Figure(24, 48, a_bytes, tclr);
        Label(25, 26, "To Drive Bytes:", htclr);
        Figure(25, 48, to_copy_bytes, tclr);
        Label(26, 26, "Diskettes Required Is :", hwin);
        Figure(26, 51, number_of_diskettes, htclr);

        InpMes(27, 26, "Any Key To Continue . . .");
        MouseCursorOn();
        MouseGetStatus();
        MouseCursorOff();
        if (m2 == 0) ExecKey();
      }
    }
  }

  // As it was found: the drive, its directory, the field, the panel.
  qx::dos::set_default_drive(here_drive);
  ChangeDrive(static_cast<std::int16_t>(here_drive), here_dir);
  if (qx::dos::get_current_directory(here_drive, std::span<char>(here_dir, 50)) != 0) here_dir[0] = '\0';
  lchr = 39;
  CurDirPrint(here_dir, 15, 22);
  lchr = lchr_sv;
  ClrArea(27, 4, bclr, 73);
  SetArea(18, 245, 621, 441, bclr);
}
