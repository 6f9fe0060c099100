// FORMAT and DISKCOPY over the drive interface: what the drive takes is
// checked here, what the medium does is its own (an image gets a fresh FAT
// file system, a diskette kept as a host directory is emptied); a diskette is
// read sector by sector and written whole onto the medium in the drive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"
#include "platform/dos/fat/layout.h"
#include "platform/dos/internal.h"
#include "platform/dos/volume.h"

namespace qx::dos {

namespace {

namespace fs = std::filesystem;
using detail::Fd;

const detail::Medium* medium_in(int drive) {
  detail::sync_medium(drive);
  const detail::Drive& d = detail::drives()[drive - 1];
  return &d.slots[static_cast<std::size_t>(d.slot)];
}

} // namespace

bool valid_volume_label(std::string_view label) {
  std::array<std::uint8_t, 11> bytes;
  return fat::label_bytes(label, bytes);
}

const DisketteFormat* default_format(int drive) {
  if (!drive_is_diskette(drive)) return nullptr;
  if (const DisketteFormat* f = detail::drives()[drive - 1].format) return f;
  if (const DisketteFormat* f = drive_format(drive)) return f;
  return find_diskette_format("1.44M");
}

DiskFree formatted_free(const DisketteFormat& f) {
  DiskFree out;
  out.bytes_per_sector = 512;
  out.sectors_per_cluster = f.cluster_bytes / out.bytes_per_sector;
  out.total_clusters = f.total_bytes / f.cluster_bytes;
  out.avail_clusters = out.total_clusters;
  return out;
}

bool medium_keeps_label(int drive) { return drive_caps(drive).keeps_label; }

int check_format(int drive, const DisketteFormat& f, const FormatRequest& r) {
  if (!drive_exists(drive)) return detail::fail(kInvalidDrive);
  if (!drive_is_diskette(drive)) return detail::fail(kAccessDenied);
  const detail::Drive& d = detail::drives()[drive - 1];
  // A drive given without a format takes any; the medium may take less.
  if (d.format && !drive_takes(*d.format, f)) return detail::fail(kInvalidParameter);
  if (!fat::diskette_format(f.name)) return detail::fail(kInvalidParameter);
  if (!r.label.empty() && !valid_volume_label(r.label)) return detail::fail(kInvalidPath);
  if (medium_in(drive)->path.empty()) return detail::fail(kNotReady);
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (int e = v->check_format(f, r)) return detail::fail(e);
  return kOk;
}

int format_drive(int drive, const DisketteFormat& f, const FormatRequest& r, FormatReport& out) {
  out = FormatReport{};
  if (int e = check_format(drive, f, r)) return e;
  detail::Volume* v = detail::volume_of(drive);
  int e = v ? v->format(f, r) : static_cast<int>(kInvalidDrive);
  // Whatever was written, the drive's medium is not the one it knew.
  detail::medium_replaced(drive);
  detail::forget_listings();
  if (e) return detail::fail(e);

  DiskFree free;
  if (int fe = get_disk_free(drive, free)) return detail::fail(fe);
  std::uint64_t unit = free.sectors_per_cluster * free.bytes_per_sector;
  out.format = &f;
  out.cluster_bytes = static_cast<std::uint32_t>(unit);
  out.total_bytes = free.total_clusters * unit;
  out.avail_clusters = free.avail_clusters;
  out.avail_bytes = free.avail_clusters * unit;
  out.keeps_label = drive_caps(drive).keeps_label;
  out.serial = volume_serial(drive);
  // Nothing is used on a new medium: what is not free is marked bad (a quick
  // format keeps those marks). A medium without a FAT has no marks.
  if (out.keeps_label) out.bad_bytes = out.total_bytes - std::min(out.total_bytes, out.avail_bytes);
  return kOk;
}

// ---------------------------------------------------------------- copying diskettes

namespace {

// A serial of the target's own into the boot sector b holds, where it keeps
// one: never the source's, which b holds until then.
void give_new_serial(std::vector<std::uint8_t>& b) {
  if (b.size() > fat::kSerialOffset + 4 && b[0x26] == 0x29) {
    std::uint32_t serial = fat::new_serial();
    if (b[fat::kSerialOffset] == (serial & 0xFF) && b[fat::kSerialOffset + 1] == ((serial >> 8) & 0xFF) &&
        b[fat::kSerialOffset + 2] == ((serial >> 16) & 0xFF) && b[fat::kSerialOffset + 3] == (serial >> 24))
      ++serial; // never the source's own
    for (int i = 0; i < 4; ++i) b[fat::kSerialOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial >> (8 * i));
  }
}

// The checks of a write, then the target's bytes from target(b) written.
template <class Target>
int write_target(int drive, const DisketteCopy& src, bool first_side_only, bool verify, Target&& target) {
  if (!drive_exists(drive) || !drive_is_diskette(drive)) return detail::fail(kInvalidDrive);
  if (!src.format || src.bytes.empty()) return detail::fail(kInvalidParameter);
  const detail::Drive& d = detail::drives()[drive - 1];
  if (medium_in(drive)->path.empty()) return detail::fail(kNotReady);
  // The drive must take the source's format.
  if (d.format && !drive_takes(*d.format, *src.format)) return detail::fail(kInvalidParameter);
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  const std::vector<std::uint8_t>& b = target();
  int e = v->write_diskette(src, b, first_side_only, verify);
  // Whatever was written, the drive's medium is not the one it knew.
  detail::medium_replaced(drive);
  detail::forget_listings();
  return e ? detail::fail(e) : kOk;
}

// Writes the sectors asked for at their places (all of them, or side 0's).
} // namespace

int read_diskette(int drive, DisketteCopy& out) {
  out = DisketteCopy{};
  if (!drive_exists(drive) || !drive_is_diskette(drive)) return detail::fail(kInvalidDrive);
  detail::Volume* v = detail::volume_of(drive);
  if (!v) return detail::fail(kInvalidDrive);
  if (!v->caps().has_sectors) {
    int e = v->ready();
    return detail::fail(e == kNotReady ? kNotReady : kInvalidParameter);
  }
  SectorGeometry g;
  if (int e = v->geometry(g)) return detail::fail(e);
  const DisketteFormat* f = diskette_format_of_size(g.sectors * g.bytes_per_sector);
  if (!f || g.sectors_per_track == 0 || g.heads == 0 || g.sectors % (std::uint64_t(g.sectors_per_track) * g.heads) != 0)
    return detail::fail(kUnknownMedia);
  out.bytes.resize(g.sectors * g.bytes_per_sector);
  // The whole medium in one read; where that fails, track by track, as the
  // drive reads, and a track that fails again a sector at a time, so that
  // only what is really lost is lost.
  std::uint64_t track = g.sectors_per_track;
  int whole = v->read_sectors(0, out.bytes);
  if (whole != kOk && whole != kDataError) {
    out = DisketteCopy{};
    return detail::fail(whole);
  }
  for (std::uint64_t first = 0; whole != kOk && first < g.sectors; first += track) {
    auto span = std::span<std::uint8_t>(out.bytes).subspan(first * g.bytes_per_sector, track * g.bytes_per_sector);
    int e = v->read_sectors(first, span);
    if (e == kOk) continue;
    if (e != kDataError) {
      out = DisketteCopy{};
      return detail::fail(e);
    }
    for (std::uint64_t s = 0; s < track; ++s) {
      auto one = span.subspan(s * g.bytes_per_sector, g.bytes_per_sector);
      if (v->read_sectors(first + s, one) == kOk) continue;
      std::fill(one.begin(), one.end(), std::uint8_t{0});
      out.unreadable.push_back(first + s);
    }
  }
  if (out.unreadable.size() == g.sectors) {
    out = DisketteCopy{};
    return detail::fail(kDataError);
  }
  out.format = f;
  out.sectors = g.sectors_per_track;
  out.sides = g.heads;
  out.tracks = static_cast<std::uint32_t>(g.sectors / (std::uint64_t(g.sectors_per_track) * g.heads));
  out.bytes_per_sector = g.bytes_per_sector;
  v->medium_identity(out.dev, out.ino);
  return kOk;
}

int write_diskette(int drive, const DisketteCopy& src, bool first_side_only, bool verify) {
  std::vector<std::uint8_t> b;
  return write_target(drive, src, first_side_only, verify, [&]() -> const std::vector<std::uint8_t>& {
    b = src.bytes;
    give_new_serial(b);
    return b;
  });
}

int write_diskette(int drive, DisketteCopy&& src, bool first_side_only, bool verify) {
  return write_target(drive, src, first_side_only, verify, [&]() -> const std::vector<std::uint8_t>& {
    give_new_serial(src.bytes);
    return src.bytes;
  });
}

} // namespace qx::dos
