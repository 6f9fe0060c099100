// Making new diskette images with the BPB DOS gives each format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/dos/fat/layout.h"

namespace qx::dos::fat {

namespace {

using Spec = DisketteSpec;

// The diskettes DOS formats, in DisketteFormat's order: the one table every
// figure of a diskette comes from. 512-byte sectors, one reserved sector,
// two FATs and two heads throughout.
constexpr Spec kSpecs[] = {
    {"360K", 720, 2, 112, 0xFD, 2, 9},
    {"720K", 1440, 2, 112, 0xF9, 3, 9},
    {"1.2M", 2400, 1, 224, 0xF9, 7, 15},
    {"1.44M", 2880, 1, 224, 0xF0, 9, 18},
    {"2.88M", 5760, 2, 240, 0xF0, 9, 36},
};

const Spec& spec(DisketteFormat f) { return kSpecs[static_cast<int>(f)]; }

// Says the disk cannot start a system, waits for a key and asks the BIOS to
// try the next boot device.
constexpr std::uint8_t kBootCode[] = {
    0xFA,             // cli
    0x31, 0xC0,       // xor ax, ax
    0x8E, 0xD8,       // mov ds, ax
    0x8E, 0xD0,       // mov ss, ax
    0xBC, 0x00, 0x7C, // mov sp, 7C00h
    0xFB,             // sti
    0xBE, 0x00, 0x00, // mov si, message (patched)
    0xAC,             // next: lodsb
    0x84, 0xC0,       // test al, al
    0x74, 0x09,       // jz done
    0xB4, 0x0E,       // mov ah, 0Eh
    0xBB, 0x07, 0x00, // mov bx, 7
    0xCD, 0x10,       // int 10h
    0xEB, 0xF2,       // jmp next
    0x31, 0xC0,       // done: xor ax, ax
    0xCD, 0x16,       // int 16h
    0xCD, 0x19,       // int 19h
    0xEB, 0xFE,       // jmp $
};
constexpr std::size_t kCodeAt = 0x3E;
constexpr std::size_t kMessagePatch = 12; // the operand of mov si
constexpr char kMessage[] = "\r\nNon-System disk or disk error\r\nReplace and press any key when ready\r\n";

std::array<std::uint8_t, 512> boot_sector(const Spec& sp, const std::array<std::uint8_t, 11>& label, bool labelled,
                                          std::uint32_t serial) {
  std::array<std::uint8_t, 512> b {};
  std::uint8_t* p = b.data();
  p[0] = 0xEB;
  p[1] = 0x3C;
  p[2] = 0x90;
  std::memcpy(p + 3, "MSDOS5.0", 8);
  put16(p + 0x0B, 512);
  p[0x0D] = sp.sectors_per_cluster;
  put16(p + 0x0E, 1);
  p[0x10] = 2;
  put16(p + 0x11, sp.root_entries);
  put16(p + 0x13, sp.total_sectors);
  p[0x15] = sp.media;
  put16(p + 0x16, sp.sectors_per_fat);
  put16(p + 0x18, sp.sectors_per_track);
  put16(p + 0x1A, 2);
  p[0x24] = 0x00; // drive number of a diskette
  p[0x26] = 0x29;
  put32(p + kSerialOffset, serial);
  if (labelled) std::memcpy(p + kLabelOffset, label.data(), 11);
  else std::memcpy(p + kLabelOffset, "NO NAME    ", 11);
  std::memcpy(p + 0x36, "FAT12   ", 8);
  std::memcpy(p + kCodeAt, kBootCode, sizeof kBootCode);
  std::size_t msg = kCodeAt + sizeof kBootCode;
  put16(p + kCodeAt + kMessagePatch, static_cast<std::uint16_t>(0x7C00 + msg));
  std::memcpy(p + msg, kMessage, sizeof kMessage);
  p[510] = 0x55;
  p[511] = 0xAA;
  return b;
}

// DOS makes the serial from the date and time of the format.
std::uint32_t serial_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  auto hi = static_cast<std::uint32_t>(((tm.tm_hour << 8) | tm.tm_min) + (tm.tm_year + 1900));
  auto lo = static_cast<std::uint32_t>((((tm.tm_mon + 1) << 8) | tm.tm_mday) +
                                       ((tm.tm_sec << 8) | (ts.tv_nsec / 10000000)));
  std::uint32_t serial = (hi & 0xFFFF) << 16 | (lo & 0xFFFF);
  // Two diskettes formatted within one tick of DOS's clock (10 ms) must not
  // share a serial, as a backup tells its diskettes apart by it: the
  // microseconds within the tick go in too, and this program never gives
  // the same one twice running.
  serial ^= static_cast<std::uint32_t>(ts.tv_nsec / 1000 % 10000);
  static std::uint32_t last = 0;
  if (serial == last) ++serial;
  last = serial;
  return serial;
}

} // namespace

std::uint32_t new_serial() { return serial_now(); }

std::optional<DisketteFormat> diskette_format(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSpecs); ++i)
    if (kSpecs[i].name == name) return static_cast<DisketteFormat>(i);
  return std::nullopt;
}

std::uint64_t image_bytes(DisketteFormat f) { return std::uint64_t(spec(f).total_sectors) * 512; }

std::span<const DisketteSpec> diskette_specs() { return kSpecs; }
const DisketteSpec& diskette_spec(DisketteFormat f) { return spec(f); }

Error format(Device& device, DisketteFormat f, const FormatOptions& options) {
  const Spec& sp = spec(f);
  if (!device.writable()) return Error::write_protected;
  std::array<std::uint8_t, 11> label;
  if (!label_bytes(options.label, label)) return Error::invalid_name;
  bool labelled = !options.label.empty();
  std::uint64_t bytes = image_bytes(f);
  if (device.size() < bytes) return Error::invalid_medium;
  if (options.quick) {
    // Only over the same format: the data area must stay where it is.
    std::array<std::uint8_t, 512> old {};
    if (!device.read(0, old)) return Error::read_fault;
    Geometry g;
    std::string why;
    if (!parse_boot(old, g, why) || g.bytes_per_sector != 512 || g.sectors_per_cluster != sp.sectors_per_cluster ||
        g.reserved_sectors != 1 || g.fat_count != 2 || g.root_entries != sp.root_entries ||
        g.total_sectors != sp.total_sectors || g.sectors_per_fat != sp.sectors_per_fat)
      return Error::invalid_medium;
  }
  std::uint64_t fat_at = 512, fat_bytes = std::uint64_t(sp.sectors_per_fat) * 512;
  std::uint64_t root_at = fat_at + 2 * fat_bytes, root_bytes = std::uint64_t(sp.root_entries) * 32;
  std::uint64_t data_at = root_at + (root_bytes + 511) / 512 * 512;
  std::vector<std::uint8_t> zeros(64 * 1024, 0);
  auto clear = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to; at += zeros.size())
      if (!device.write(at, std::span(zeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at)))))
        return false;
    return true;
  };
  if (!options.quick && !options.zeroed && !clear(data_at, bytes)) return Error::write_fault;
  // The system area whole in memory: the boot sector, both FATs, the root.
  std::vector<std::uint8_t> area(data_at, 0);
  std::span<std::uint8_t> fat = std::span(area).subspan(fat_at, fat_bytes);
  if (options.quick) {
    // Clusters marked bad stay marked, as DOS keeps them: the data area is
    // the same medium as before.
    std::vector<std::uint8_t> old(fat_bytes);
    if (!device.read(fat_at, old)) return Error::read_fault;
    std::uint32_t clusters = (sp.total_sectors - static_cast<std::uint32_t>(data_at / 512)) / sp.sectors_per_cluster;
    for (std::uint32_t n = 2; n < clusters + 2; ++n) {
      std::size_t at = n + n / 2;
      std::uint32_t v = old[at] | old[at + 1] << 8;
      if ((n & 1 ? v >> 4 : v & 0xFFF) != 0xFF7) continue;
      if (n & 1) {
        fat[at] = static_cast<std::uint8_t>(fat[at] | 0x70);
        fat[at + 1] = 0xFF;
      } else {
        fat[at] = 0xF7;
        fat[at + 1] = static_cast<std::uint8_t>(fat[at + 1] | 0x0F);
      }
    }
  }
  fat[0] = sp.media;
  fat[1] = 0xFF;
  fat[2] = 0xFF;
  std::copy(fat.begin(), fat.end(), area.begin() + static_cast<std::ptrdiff_t>(fat_at + fat_bytes));
  if (labelled) {
    std::uint8_t* root = area.data() + root_at;
    std::memcpy(root, label.data(), 11);
    root[11] = kVolume;
    Stamp st = stamp_now();
    put16(root + 22, st.time);
    put16(root + 24, st.date);
  }
  auto boot = boot_sector(sp, label, labelled, options.serial ? *options.serial : serial_now());
  std::copy(boot.begin(), boot.end(), area.begin());
  if (options.zeroed) {
    // Nothing there to keep apart from: the whole area in one write.
    if (!device.write(0, area)) return Error::write_fault;
  } else {
    // The boot sector last: a format cut short leaves no file system that
    // claims the half-written rest.
    if (!device.write(fat_at, std::span(area).subspan(fat_at)) || !device.write(0, std::span(area).first(512)))
      return Error::write_fault;
  }
  return device.sync() ? Error::ok : Error::write_fault;
}

Error format(const std::filesystem::path& path, DisketteFormat f, const FormatOptions& options) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENOENT ? Error::path_not_found : errno == EROFS ? Error::write_protected : Error::access_denied;
  std::unique_ptr<Device> dev = adopt_fd(fd, true);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error::invalid_medium;
  auto bytes = static_cast<off_t>(image_bytes(f));
  // A full format leaves the file the format's size; a quick one keeps the
  // file as it is, so it needs the image there already.
  if (!options.quick && st.st_size != bytes && ::ftruncate(fd, bytes) != 0) return Error::write_fault;
  return format(*dev, f, options);
}

} // namespace qx::dos::fat
