// Disk figures, checks and sectors: each call asks the volume of its drive.
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

int get_disk_free(int drive, DiskFree& out) {
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(false)) return detail::fail(e);
  if (int e = v->free_space(out)) return detail::fail(e);
  return kOk;
}

unsigned bios_disk_verify(int bios_drive) {
  int drive = bios_drive + 1;
  // A drive without medium times out, as a diskette drive does with its door
  // open; a new diskette, never formatted, has no address marks to find; a
  // medium that cannot be read gives a bad sector's status.
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return 0x8000;
  int e = v->ready();
  if (e == kNotReady) return 0x8000;
  if (e == kUnknownMedia && v->new_diskette()) return 0x0200; // address mark not found
  if (e) return 0x0400; // sector not found
  return 0x0001;
}

void bios_disk_reset(int bios_drive) {
  // A reset reads the medium afresh, as a new diskette may be in.
  detail::sync_medium(bios_drive + 1);
}

int get_disk_usage(int drive, DiskUsage& out) {
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(false)) return detail::fail(e);
  if (int e = v->usage(out)) return detail::fail(e);
  return kOk;
}

int check_disk(int drive, DiskCheck& out) {
  out = DiskCheck{};
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(false)) return detail::fail(e);
  if (int e = v->check(out)) return detail::fail(e);
  return kOk;
}

int repair_disk(int drive, const DiskCheck& found, bool convert_lost, DiskRepair& out) {
  out = DiskRepair{};
  if (drive == 0) drive = get_default_drive();
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(true)) return detail::fail(e);
  if (int e = v->repair(found, convert_lost, out)) return detail::fail(e);
  // What the drive knew of its directories may be gone.
  detail::forget_listings();
  return kOk;
}

namespace {
// The drive's volume, ready, or the error (kept as last_error).
int ready_volume(int drive, detail::Volume*& v, bool writing = false) {
  if (drive == 0) drive = get_default_drive();
  v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->ready_to_use(writing)) return detail::fail(e);
  return kOk;
}
} // namespace

int drive_geometry(int drive, SectorGeometry& out) {
  out = SectorGeometry{};
  detail::Volume* v = nullptr;
  if (int e = ready_volume(drive, v)) return e;
  if (int e = v->geometry(out)) return detail::fail(e);
  return kOk;
}

int read_sectors(int drive, std::uint64_t first, std::span<std::uint8_t> out) {
  detail::Volume* v = nullptr;
  if (int e = ready_volume(drive, v)) return e;
  if (int e = v->read_sectors(first, out)) return detail::fail(e);
  return kOk;
}

int write_sectors(int drive, std::uint64_t first, std::span<const std::uint8_t> in) {
  detail::Volume* v = nullptr;
  if (int e = ready_volume(drive, v, true)) return e;
  if (int e = v->write_sectors(first, in)) return detail::fail(e);
  // What was known of the medium's files may no longer hold.
  detail::forget_listings();
  return kOk;
}

} // namespace qx::dos
