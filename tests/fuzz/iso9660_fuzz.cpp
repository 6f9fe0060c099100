// libFuzzer target for the ISO 9660 reader. The input is a disc from its
// sector 16 on (the system area before it is zeros here, so that every
// mutation lands on the descriptors, directories and files). Whatever the
// bytes, opening the disc, listing every directory with its DOS names and
// reading every file ends without a crash, never asks the device for a byte
// outside it, and a file read to its end gives exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "platform/dos/cdrom/iso9660.h"
#include "platform/dos/internal.h"

namespace {

namespace iso = qx::dos::iso;
namespace fat = qx::dos::fat;

class Strict : public fat::MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > size() || out.size() > size() - offset) {
      std::fprintf(stderr, "read of %zu bytes at %llu, outside %llu\n", out.size(),
                   static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size()));
      std::abort();
    }
    return MemoryDevice::read(offset, out);
  }
  bool write(std::uint64_t, std::span<const std::uint8_t>) override {
    std::fprintf(stderr, "the reader wrote\n");
    std::abort();
  }
};

void read_whole(iso::Disc& d, const iso::Node& n) {
  std::vector<std::uint8_t> buf(1500);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (d.read(n, total, buf, got) != iso::Error::ok) return;
    if (got > buf.size() || got > n.size - total) {
      std::fprintf(stderr, "%s read %zu bytes past %llu of %llu\n", n.name.c_str(), got,
                   static_cast<unsigned long long>(total), static_cast<unsigned long long>(n.size));
      std::abort();
    }
    if (got == 0) break;
    total += got;
  }
  if (total != n.size) {
    std::fprintf(stderr, "%s ended at %llu of %llu\n", n.name.c_str(), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(n.size));
    std::abort();
  }
}

void explore(iso::Disc& d, const iso::Node& dir, int depth, int& budget, std::set<std::uint64_t>& seen) {
  std::vector<iso::Node> nodes;
  if (depth > 40 || --budget < 0 || !seen.insert(dir.key()).second || d.list(dir, nodes) != iso::Error::ok) return;
  std::vector<qx::dos::detail::Entry> names;
  for (const iso::Node& n : nodes) {
    if (n.name == "." || n.name == "..") continue;
    names.push_back({n.name, {}, n.is_dir, n.hidden});
  }
  qx::dos::detail::assign_names(names);
  std::set<std::string> dos;
  for (const auto& e : names) {
    if (e.dos.empty() || e.dos.size() > 12 || !dos.insert(e.dos).second) {
      std::fprintf(stderr, "no unique 8.3 name for \"%s\": \"%s\"\n", e.host.c_str(), e.dos.c_str());
      std::abort();
    }
  }
  for (const iso::Node& n : nodes) {
    if (n.name == "." || n.name == "..") continue;
    if (n.is_dir)
      explore(d, n, depth + 1, budget, seen);
    else if (--budget >= 0)
      read_whole(d, n);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(16 * 2048, 0);
  bytes.insert(bytes.end(), data, data + size);
  std::unique_ptr<iso::Disc> d;
  if (iso::Disc::open(std::make_unique<Strict>(std::move(bytes), false), d) != iso::Error::ok) return 0;
  int budget = 2000;
  std::set<std::uint64_t> seen;
  explore(*d, d->root(), 0, budget, seen);
  return 0;
}
