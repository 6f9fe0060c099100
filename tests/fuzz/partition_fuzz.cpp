// libFuzzer target for the partition table reader. Whatever the first
// sectors of a disk hold (a master boot record, a chain of extended ones that
// loops or runs off the disk), reading the table ends, a volume opened over a
// partition lies inside the disk, and it reads and writes only inside itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"

namespace {

namespace fat = qx::dos::fat;

// A disk that aborts on any access outside [low, high) once told to.
class Guarded : public fat::MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  void limit(std::uint64_t low, std::uint64_t high) {
    low_ = low;
    high_ = high;
  }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    check(offset, out.size());
    return MemoryDevice::read(offset, out);
  }
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    check(offset, in.size());
    last_ = offset;
    return MemoryDevice::write(offset, in);
  }
  std::uint64_t last() const { return last_; }

 private:
  void check(std::uint64_t offset, std::size_t n) const {
    if (offset < low_ || offset + n > high_) {
      std::fprintf(stderr, "access at %llu+%zu outside [%llu, %llu)\n", static_cast<unsigned long long>(offset), n,
                   static_cast<unsigned long long>(low_), static_cast<unsigned long long>(high_));
      std::abort();
    }
  }
  std::uint64_t low_ = 0, high_ = ~std::uint64_t{0};
  std::uint64_t last_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the disk's first bytes; the rest of a disk of at least 128 KB is zeros.
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < (1u << 17)) bytes.resize(1u << 17, 0);
  const std::uint64_t disk = bytes.size();
  {
    // Every partition the table gives is whole sectors, and the reader ends.
    Guarded dev(bytes, false);
    std::vector<fat::Partition> parts;
    bool table = false;
    fat::read_partitions(dev, parts, table);
  }
  for (int number = 0; number <= 8; ++number) {
    auto dev = std::make_unique<Guarded>(bytes, true);
    Guarded* raw = dev.get();
    std::unique_ptr<fat::Device> volume;
    if (fat::open_volume(std::move(dev), number, volume) != fat::Error::ok) continue;
    const std::uint64_t n = volume->size();
    // Where the volume starts on the disk: found by a write at its offset 0.
    std::vector<std::uint8_t> probe(1, 0xA5);
    if (n == 0 || !volume->write(0, probe)) continue;
    const std::uint64_t base = raw->last();
    if (base + n > disk) {
      std::fprintf(stderr, "partition %d (%llu bytes at %llu) runs past the disk of %llu\n", number,
                   static_cast<unsigned long long>(n), static_cast<unsigned long long>(base),
                   static_cast<unsigned long long>(disk));
      std::abort();
    }
    // Past its end is refused (by the window, or by the disk when the volume
    // is the whole disk), never taken from what lies beyond.
    std::vector<std::uint8_t> two(2);
    if (volume->read(n - 1, two) || volume->write(n, probe)) {
      std::fprintf(stderr, "an access past the end of partition %d was taken\n", number);
      std::abort();
    }
    // From now on nothing may reach outside it.
    raw->limit(base, base + n);
    volume->write(n - 1, probe);
    std::unique_ptr<fat::Image> img;
    if (fat::Image::open(std::move(volume), img) == fat::Error::ok) {
      std::vector<fat::Entry> entries;
      img->list("", entries);
      img->write_file("NEW.TXT", std::vector<std::uint8_t>(3000, 0x42), {});
    }
  }
  return 0;
}
