// The boot sector: checking a BPB.
#include <cstring>

#include "platform/dos/fat/layout.h"

namespace qx::dos::fat {

namespace {

// v & (v - 1) clears the lowest set bit, so 8 leaves 0 but 12 leaves 8; zero would pass that test
// and is ruled out first.
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

// Fills g field by field as it checks, so after false g is only partly set and reason says why;
// after true reason is untouched.
bool parse_boot(std::span<const std::uint8_t, 512> boot, Geometry& g, std::string& reason) {
  const std::uint8_t* b = boot.data();
  g = Geometry{};
  auto no = [&](const char* why) {
    reason = why;
    return false;
  };
  g.bytes_per_sector = get16(b + 0x0B);
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !power_of_two(g.bytes_per_sector))
    return no("bytes per sector not a power of two from 512 to 4096");
  g.sectors_per_cluster = b[0x0D];
  if (!power_of_two(g.sectors_per_cluster)) return no("sectors per cluster not a power of two");
  g.reserved_sectors = get16(b + 0x0E);
  if (g.reserved_sectors == 0) return no("no reserved sector");
  g.fat_count = b[0x10];
  if (g.fat_count != 1 && g.fat_count != 2) return no("not one or two FATs");
  g.root_entries = get16(b + 0x11);
  g.sectors_per_fat = get16(b + 0x16);
  if (g.sectors_per_fat == 0 || g.root_entries == 0) return no("a FAT32 volume");
  g.total_sectors = get16(b + 0x13);
  // A zero 16-bit count means the total is in the 32-bit field.
  if (g.total_sectors == 0) g.total_sectors = get32(b + 0x20);
  g.media = b[0x15];
  if (g.media != 0xF0 && g.media < 0xF8) return no("an unknown media byte");
  g.sectors_per_track = get16(b + 0x18);
  g.heads = get16(b + 0x1A);
  std::uint8_t sig = b[0x26];
  if (sig == 0x28 || sig == 0x29) {
    g.extended = true;
    g.signature = sig;
    g.serial = get32(b + kSerialOffset);
    // Both signatures carry a serial, but only 0x29 a label.
    if (sig == 0x29) {
      g.bpb_label.assign(reinterpret_cast<const char*>(b + kLabelOffset), 11);
      while (!g.bpb_label.empty() && (g.bpb_label.back() == ' ' || g.bpb_label.back() == '\0')) g.bpb_label.pop_back();
    }
  }
  // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512.
  std::uint64_t root_sectors = (std::uint64_t(g.root_entries) * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
  std::uint64_t system = g.reserved_sectors + std::uint64_t(g.fat_count) * g.sectors_per_fat + root_sectors;
  // Must come before the unsigned subtraction below, which would otherwise wrap.
  if (g.total_sectors <= system) return no("no room for data after the FATs and the root directory");
  std::uint64_t clusters = (g.total_sectors - system) / g.sectors_per_cluster;
  if (clusters == 0) return no("no data cluster");
  if (clusters >= 65525) return no("too many clusters for FAT16 (a FAT32 volume)");
  g.clusters = static_cast<std::uint32_t>(clusters);
  // The cluster count alone decides the type.
  g.type = clusters < 4085 ? FatType::fat12 : FatType::fat16;
  // Entries 0 and 1 stand for no cluster, hence the + 2. FAT12 takes 1.5 bytes an entry, rounded
  // up: 2847 clusters need 4274 bytes.
  std::uint64_t fat_needed = g.type == FatType::fat12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
  if (fat_needed > std::uint64_t(g.sectors_per_fat) * g.bytes_per_sector)
    return no("the FAT is too small for the clusters");
  return true;
}

// An empty label gives eleven spaces and true; after a bad character, out holds what came before
// it.
bool label_bytes(std::string_view label, std::array<std::uint8_t, 11>& out) {
  out.fill(' ');
  if (label.size() > 11) return false;
  static constexpr std::string_view kBad = "*?/\\|.,;:+=<>[]\"";
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Unsigned, so bytes from 0x80 up aren't taken for control characters.
    auto c = static_cast<std::uint8_t>(label[i]);
    if (c < 0x20 || kBad.find(static_cast<char>(c)) != std::string_view::npos) return false;
    out[i] = c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c;
  }
  return true;
}

} // namespace qx::dos::fat
