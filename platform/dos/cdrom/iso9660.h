// An ISO 9660 file system read from a device: the primary volume descriptor,
// directories and files, by their ISO names (Joliet and Rock Ridge are not
// read: DOS saw a disc's plain names). Nothing is written; every number the
// disc gives is checked before it is used, so a damaged disc gives an error,
// never a read outside it or a loop without end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"

namespace qx::dos::iso {

enum class Error {
  ok,
  bad_medium,   // no ISO 9660 volume, or a structure of it that is damaged
  read_fault,   // the device could not give bytes that should be there
  unreadable,   // a file recorded in a way this reader does not follow (interleaved)
};

// A run of a file's bytes: where it starts on the device, and how many.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// One directory record (a file's extents joined), its name as the disc has
// it with the version cut off and an extension-less file's "." removed;
// "." and ".." for the disc's own two records of a directory.
struct Node {
  std::string name;
  bool is_dir = false;
  bool hidden = false;           // the existence flag
  bool interleaved = false;      // recorded in interleaved units: refused
  bool broken = false;           // its extents did not join up
  std::int64_t mtime = 0;        // seconds since the epoch, the disc's offset applied
  std::uint64_t size = 0;
  std::vector<Extent> extents;   // a directory has one
  std::uint64_t key() const { return extents.empty() ? 0 : extents.front().offset; }
};

// What the primary volume descriptor says.
struct VolumeInfo {
  std::string volume_id;          // trailing blanks cut
  std::uint32_t block_bytes = 0;  // logical block size
  std::uint32_t blocks = 0;       // volume space size, in logical blocks
  std::uint32_t serial = 0;       // made from the descriptor's bytes
  std::uint64_t total_bytes() const { return static_cast<std::uint64_t>(blocks) * block_bytes; }
};

// The offset of the "CD001" of the first volume descriptor.
inline constexpr std::uint64_t kSignatureOffset = 16 * 2048 + 1;

// Seconds since the epoch of a recording date and time in the 7-byte form
// (years since 1900, month, day, hour, minute, second, offset from GMT in
// 15-minute units); 0 when it names no valid time.
std::int64_t record_time(std::span<const std::uint8_t, 7> t);

class Disc {
 public:
  // Reads the volume descriptors; bad_medium when the device holds no volume.
  static Error open(std::unique_ptr<fat::Device> dev, std::unique_ptr<Disc>& out);

  const VolumeInfo& info() const { return info_; }
  const Node& root() const { return root_; }
  fat::Device& device() { return *dev_; }

  // The records of a directory in the disc's order, "." and ".." among them,
  // associated files left out.
  Error list(const Node& dir, std::vector<Node>& out);
  // Bytes of a file from offset on: as many as the buffer holds or the file
  // has left (got); unreadable for an interleaved file.
  Error read(const Node& file, std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got);

 private:
  Error parse_record(std::span<const std::uint8_t> rec, Node& out) const;

  std::unique_ptr<fat::Device> dev_;
  VolumeInfo info_;
  Node root_;
};

} // namespace qx::dos::iso
