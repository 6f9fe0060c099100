// CopyRoomCheck: before a backup, copy or xcopy, every file of the source
// directory (and below it, with sub-directories) is totalled as it will lie on
// the source's and the target's clusters; a copy that does not fit the
// target's free space is refused, and a diskette target gets the estimate.
// Figures that could not be read decide nothing: the user is told and
// chooses at the confirmation.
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

const char kNothingRun[] = "Nothing Was Run - Press a key";
const char kNoRoom[] = "Not enough room on disk to copy files - Press a key";

std::int16_t DriveOf(char letter) {
  const void* at = std::memchr(drive_letters, letter, 26);
  return at ? static_cast<std::int16_t>(static_cast<const char*>(at) - drive_letters + 1) : 0;
}

// The source cannot be searched: nothing is totalled and nothing runs.
void SourceFails(const char* what, int error) {
  char why[120];
  std::snprintf(why, sizeof why, "%s: %s", qx::dos::error_text(error), what);
  ExecMessage(why, kNothingRun);
  ilen = 0;
}

// The target's figures cannot be read: said on the message rows, kept on the
// status row through the confirmation, where the user decides.
void TargetUnread(const char* reason) {
  char why[120];
  std::snprintf(why, sizeof why, "Drive %s Cannot Be Measured - %s", to_dr_spec, reason);
  ExecMessage(why, parm_1[0] == '0' ? "Diskettes Not Counted - Press a key" : "Room Not Checked - Press a key");
  char status[80];
  std::snprintf(status, sizeof status, "%s %s Not Checked: %s", parm_1[0] == '0' ? "Diskettes For" : "Room On",
                to_dr_spec, reason);
  ExecStatus(status);
  ilen = 1;
}

// Why CopySizeRebuild could not read a cluster size.
const char* UnitReason() { return copy_size_err == 1 ? qx::dos::error_text(copy_size_dos_err) : "No Cluster Size"; }

} // namespace

const char* FiguresReason(std::int16_t drive, int rc) {
  if (rc == qx::dos::kNotReady && qx::dos::drive_is_diskette(drive)) return "The Drive Is Empty";
  if (rc == qx::dos::kUnknownMedia && qx::dos::drive_is_diskette(drive)) return "The Diskette Is Not Formatted";
  return qx::dos::error_text(rc);
}

int ReadDiskFigures(std::int16_t drive, bool* as_formatted) {
  if (as_formatted != nullptr) *as_formatted = false;
  qx::dos::DiskFree df;
  if (const int rc = qx::dos::get_disk_free(drive, df); rc != 0) {
    // A Backup formats the diskette before it writes: it is counted as the
    // drive's format will leave it. A Copy cannot write on it at all.
    const qx::dos::DisketteFormat* f = qx::dos::default_format(drive);
    if (rc != qx::dos::kUnknownMedia || parm_1[0] != '0' || f == nullptr) return rc;
    df = qx::dos::formatted_free(*f);
    if (as_formatted != nullptr) *as_formatted = true;
  }
  t_clusters = df.total_clusters;
  a_clusters = df.avail_clusters;
  sect_per_cluster = df.sectors_per_cluster;
  bytes_per_sect = df.bytes_per_sector;
  t_bytes = DiskBytes(t_clusters, sect_per_cluster, bytes_per_sect);
  a_bytes = DiskBytes(a_clusters, sect_per_cluster, bytes_per_sect);
  return 0;
}

void CopyRoomCheck() {
  ilen = 1;
  const char code = parm_1[0];

  from_drive = DriveOf(parm_2[0]);
  PathFile(parm_2, dir_path, searchfile);
  // A file pattern in a root leaves the drive and colon: the root is meant.
  if (std::strlen(dir_path) == 2) std::strcat(dir_path, "\\");
  qx::dos::set_default_drive(from_drive);
  // With no directory named the drive's current one is searched; a named one
  // that is gone (removed since the dialogue) is said, never replaced by
  // whatever directory happens to be current.
  if (dir_path[0] != '\0' && ChangeDrive(from_drive, dir_path) != 0) {
    SourceFails(dir_path, qx::dos::last_error());
    return;
  }
  char named[52];
  std::memcpy(named, dir_path, sizeof named);
  if (qx::dos::get_current_directory(from_drive, std::span<char>(dir_path, 50)) != 0) {
    const int error = qx::dos::last_error();
    dir_path[0] = '\0';
    SourceFails(named[0] != '\0' ? named : parm_2, error);
    return;
  }
  dir_path[50] = '\0';

  lchr = 39;
  CurDirPrint(dir_path, 15, 22);
  lchr = lchr_sv;

  // Every file counts, whatever pattern the source named.
  std::strcpy(searchfile, "*.*");
  FuncFile(searchfile);
  CopySizeRebuild(from_drive, &from_copy_bytes);
  // Directories that no DOS path names are neither counted nor copied: the
  // user is told before the copy, which then says it is not whole.
  if (search_too_deep != 0) {
    char deep[80];
    std::snprintf(deep, sizeof deep, "%" PRIu64 " %s Too Deep For DOS - Not Counted", search_too_deep,
                  search_too_deep == 1 ? "Directory Lies" : "Directories Lie");
    ExecMessage(deep, "Nor Will The Copy Take Them - Press a key");
  }
  if (copy_size_err != 0) {
    // Only the panel shows this total; the user learns what it rests on.
    char why[120];
    char unit[80];
    std::snprintf(why, sizeof why, "Drive %c: Cannot Be Measured - %s", parm_2[0], UnitReason());
    std::snprintf(unit, sizeof unit, "Its Total Counts %" PRIu64 "-Byte Clusters - Press a key", copy_size_unit);
    ExecMessage(why, unit);
  }

  to_dr_spec[0] = parm_3[0];
  to_dr_spec[1] = parm_3[1];
  to_dr_spec[2] = '\0';
  to_drive = DriveOf(parm_3[0]);

  bool unformatted = false;
  if (const int rc = ReadDiskFigures(to_drive, &unformatted); rc != 0) {
    TargetUnread(FiguresReason(to_drive, rc));
    return;
  }
  if (sect_per_cluster * bytes_per_sect == 0 || t_bytes == 0) {
    TargetUnread("No Cluster Size");
    return;
  }

  CopySizeRebuild(to_drive, &to_copy_bytes, unformatted ? sect_per_cluster * bytes_per_sect : 0);
  if (copy_size_err != 0) {
    TargetUnread(UnitReason());
    return;
  }

  if ((code == '2' || code == '3') && a_bytes < to_copy_bytes) {
    ClrArea(12, 13, bclr, 54);
    ClrArea(13, 13, bclr, 54);
    qx::video::set_text_position(13, 16);
    WrtStrVarLen(kNoRoom, htclr, page, 51);
    ExecKey();
    ilen = 0;
    return;
  }

  if (t_bytes <= kDisketteLimit) {
    StrCalc(to_dr_spec);
    if (ilen == 0) return;
  }
  if (unformatted) {
    // Said through the confirmation: the figures are those of a diskette to be made.
    char status[80];
    std::snprintf(status, sizeof status, "Diskettes For %s Not Formatted Yet: BACKUP Formats Each", to_dr_spec);
    ExecStatus(status);
  }
  ilen = 1;
}
