// Byte layout shared by the engine's parts: little-endian fields, the boot
// sector's offsets, checking a BPB and a volume label.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/fat/fat.h"

namespace qx::dos::fat {

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets in the boot sector of the extended BPB's serial and label fields.
inline constexpr std::uint64_t kSerialOffset = 0x27;
inline constexpr std::uint64_t kLabelOffset = 0x2B;

// Reads the BPB of a boot sector's first 512 bytes into g; false with the
// reason when a field is out of range, the figures do not agree or the
// cluster count is FAT32's.
bool parse_boot(std::span<const std::uint8_t, 512> boot, Geometry& g, std::string& reason);

// A volume label as the 11 bytes of its entry: upper case, blank-padded.
// False for one too long or with a character DOS refuses in labels.
bool label_bytes(std::string_view label, std::array<std::uint8_t, 11>& out);

} // namespace qx::dos::fat
