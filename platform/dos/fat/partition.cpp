// Hard disks: the master boot record's partition table, and one partition
// as a device of its own.
#include <algorithm>
#include <array>
#include <set>

#include "platform/dos/fat/layout.h"

namespace qx::dos::fat {

namespace {

// The table ends just before the signature: four entries of 16 bytes from 0x1BE (446) reach 510,
// where 0x55 0xAA stands. The same offsets serve for the boot records of the logical partitions.
constexpr std::size_t kTable = 0x1BE;
constexpr std::size_t kEntry = 16;

// Owns the device beneath and shifts each access by offset_, so a caller sees the partition as a
// disk starting at 0. Bounds are checked before the shift, which keeps reads and writes from
// reaching a neighbouring partition.
class WindowDevice : public Device {
 public:
  WindowDevice(std::unique_ptr<Device> inner, std::uint64_t offset, std::uint64_t length)
      : inner_(std::move(inner)), offset_(offset), length_(length) {}

  std::uint64_t size() const override { return length_; }
  bool writable() const override { return inner_->writable(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!inside(offset, out.size())) return false;
    return inner_->read(offset_ + offset, out);
  }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (!inside(offset, in.size())) return false;
    return inner_->write(offset_ + offset, in);
  }
  bool sync() override { return inner_->sync(); }
  // An access refused here never reached inner_, whose own failure would then be about something
  // else.
  Error failure() const override { return failed_outside_ ? Error::read_fault : inner_->failure(); }
  Error begin_writes() override { return inner_->begin_writes(); }
  void end_writes() override { inner_->end_writes(); }

 private:
  bool inside(std::uint64_t offset, std::size_t n) {
    // Subtracting avoids the overflow offset + n could have. With length_ 1000 and offset 900, 200
    // bytes fail, as only 100 are left. Each access sets the flag afresh, so it tells of the last
    // one only.
    failed_outside_ = offset > length_ || n > length_ - offset;
    return !failed_outside_;
  }

  std::unique_ptr<Device> inner_;
  std::uint64_t offset_, length_;
  bool failed_outside_ = false;
};

// The entry's start sector is relative: base is 0 for the main table and the sector of the boot
// record for a logical partition.
Partition entry_at(const std::uint8_t* e, int number, std::uint64_t base) {
  Partition p;
  p.number = number;
  p.active = e[0] == 0x80;
  p.type = e[4];
  p.first = base + get32(e + 8);
  p.sectors = get32(e + 12);
  return p;
}

bool is_mbr(const std::array<std::uint8_t, 512>& s) {
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  bool any = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = s.data() + kTable + i * kEntry;
    // Checked even for an empty slot: boot code lying where the table would be seldom has 0x00 or
    // 0x80 in all four places.
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    if (e[4] == 0) continue;
    std::uint64_t first = get32(e + 8), count = get32(e + 12);
    if (first == 0 || count == 0) return false; // over the table itself, or of no sectors
    // Ranges are half open, so neighbours may touch: after 63 + 100 sectors, a partition starting
    // at 163 is accepted.
    for (auto [f, c] : used)
      if (first < f + c && f < first + count) return false;
    used.push_back({first, count});
    any = true;
  }
  // A table of four empty slots does not count as one.
  return any;
}

} // namespace

std::unique_ptr<Device> window(std::unique_ptr<Device> inner, std::uint64_t offset, std::uint64_t length) {
  return std::make_unique<WindowDevice>(std::move(inner), offset, length);
}

bool dos_partition_type(std::uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E; }
bool extended_partition_type(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

Error read_partitions(Device& dev, std::vector<Partition>& out, bool& table, std::string* why) {
  out.clear();
  table = false;
  std::array<std::uint8_t, 512> s {};
  if (dev.size() < s.size()) {
    if (why) *why = "shorter than a boot sector";
    return Error::invalid_medium;
  }
  if (!dev.read(0, s)) return dev.failure();
  Geometry g;
  std::string reason;
  // A volume's own boot sector ends in the same signature, so a valid BPB wins over whatever looks
  // like a table.
  if (parse_boot(s, g, reason) || !is_mbr(s)) return Error::ok;
  table = true;
  std::optional<Partition> extended;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = s.data() + kTable + i * kEntry;
    if (e[4] == 0) continue;
    out.push_back(entry_at(e, i + 1, 0));
    // A copy, as out may reallocate and s is overwritten by the chain below. Only the first
    // extended partition is followed.
    if (extended_partition_type(e[4]) && !extended) extended = out.back();
  }
  if (!extended) return Error::ok;
  // The logical partitions: each boot record of the chain holds one, and the
  // link to the next, relative to the extended partition's start.
  const std::uint64_t ext_first = extended->first, ext_end = extended->first + extended->sectors;
  std::set<std::uint64_t> seen;
  std::uint64_t at = ext_first;
  // The number counts boot records, so one without a usable entry leaves a gap. The limit and the
  // set of visited sectors both end a chain that loops.
  for (int number = 5; number < 5 + 128; ++number) {
    if (at < ext_first || at >= ext_end || !seen.insert(at).second) break;
    // The size is at least 512 here, so the subtraction cannot wrap.
    if (at > dev.size() / 512 - 1) break;
    if (!dev.read(at * 512, s)) return dev.failure();
    if (s[510] != 0x55 || s[511] != 0xAA) break;
    const std::uint8_t* e = s.data() + kTable;
    if (e[4] != 0 && get32(e + 12) != 0 && !extended_partition_type(e[4])) {
      Partition p = entry_at(e, number, at);
      if (p.first > at && p.first + p.sectors <= ext_end) out.push_back(p);
    }
    const std::uint8_t* link = e + kEntry;
    if (!extended_partition_type(link[4]) || get32(link + 8) == 0) break;
    // Links count from the extended partition, entries from their own record: with ext_first 1000,
    // a link of 500 leads to 1500, and an entry there starting at 63 gives 1563.
    at = ext_first + get32(link + 8);
  }
  // A chain broken off by a bad link or signature is no error: the partitions found so far stand.
  return Error::ok;
}

Error open_volume(std::unique_ptr<Device> dev, int number, std::unique_ptr<Device>& out, bool* partitioned,
                  std::string* why) {
  out.reset();
  if (partitioned) *partitioned = false;
  auto refuse = [&](const char* text) {
    if (why) *why = text;
    return Error::invalid_medium;
  };
  if (!dev) return refuse("no device");
  std::vector<Partition> parts;
  bool table = false;
  if (Error e = read_partitions(*dev, parts, table, why); e != Error::ok) return e;
  if (partitioned) *partitioned = table;
  if (!table) {
    if (number != 0) return refuse("no partition table");
    out = std::move(dev);
    return Error::ok;
  }
  // Number 0 takes the first primary partition of a DOS type, in table order; logical ones must be
  // asked for by number.
  auto it = std::find_if(parts.begin(), parts.end(), [&](const Partition& p) {
    return number == 0 ? p.number <= 4 && dos_partition_type(p.type) : p.number == number;
  });
  if (it == parts.end()) return refuse(number == 0 ? "no DOS partition" : "no such partition");
  if (extended_partition_type(it->type)) return refuse("an extended partition holds no file system of its own");
  // The start is compared first so that the subtraction cannot wrap. On a disk of 1000 sectors, a
  // partition at 900 may have 100 at most.
  if (it->first > dev->size() / 512 || it->sectors > dev->size() / 512 - it->first)
    return refuse("the partition runs past the end of the disk");
  std::uint64_t offset = it->offset(), bytes = it->bytes();
  out = window(std::move(dev), offset, bytes);
  return Error::ok;
}

} // namespace qx::dos::fat
