// What a medium holds when it is no DOS file system, told from the marks
// other systems leave at fixed places, so that a refusal can say why; and
// what a failed host call on a medium's file means to DOS.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/internal.h"

namespace qx::dos::detail {

namespace {
bool has(std::span<const std::uint8_t> head, std::size_t at, std::string_view mark) {
  return head.size() >= at + mark.size() && std::memcmp(head.data() + at, mark.data(), mark.size()) == 0;
}
} // namespace

std::string foreign_file_system(std::span<const std::uint8_t> head) {
  if (has(head, 0x52, "FAT32   ")) return "a FAT32 file system";
  if (has(head, 3, "NTFS    ")) return "an NTFS file system";
  if (has(head, 3, "EXFAT   ")) return "an exFAT file system";
  if (has(head, 1080, "\x53\xEF")) return "a Linux ext2/3/4 file system";
  if (has(head, 32769, "CD001")) return "a CD-ROM image (ISO 9660)";
  return {};
}

int errno_code(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return kPathNotFound;
    case EROFS: return kWriteProtected;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    default: return kAccessDenied;
  }
}

bool blank_sector(std::span<const std::uint8_t> sector) {
  // Zeros as a new file has them, or the F6h a low-level format leaves.
  if (sector.empty()) return true;
  if (sector[0] != 0x00 && sector[0] != 0xF6) return false;
  for (std::uint8_t b : sector)
    if (b != sector[0]) return false;
  return true;
}

} // namespace qx::dos::detail
