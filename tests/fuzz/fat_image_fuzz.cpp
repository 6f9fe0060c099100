// libFuzzer target for the image reader. Whatever the bytes, opening the
// image, listing every directory and reading every file ends, without a
// crash, and never writes. Then the writes run on a copy held in memory,
// which cannot grow: none may reach past the image.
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

class NoWrites : public fat::MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  bool write(std::uint64_t, std::span<const std::uint8_t>) override {
    std::fprintf(stderr, "the reader wrote\n");
    std::abort();
  }
};

// Directories nest at most 32 deep in any path DOS can name.
void explore(fat::Image& img, const std::string& dir, int depth, int& budget) {
  std::vector<fat::Entry> entries;
  if (depth > 32 || --budget < 0 || img.list(dir, entries) != fat::Error::ok) return;
  for (const auto& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attr & fat::kVolume)) continue;
    std::string path = dir + "\\" + e.name;
    if (e.attr & fat::kDirectory) {
      explore(img, path, depth + 1, budget);
    } else {
      std::vector<std::uint8_t> b;
      if (--budget >= 0 && img.read_file(path, b) == fat::Error::ok && b.size() != e.size) {
        std::fprintf(stderr, "%s read %zu bytes of %u\n", path.c_str(), b.size(), e.size);
        std::abort();
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  {
    std::unique_ptr<fat::Image> img;
    if (fat::Image::open(std::make_unique<NoWrites>(bytes, false), img) == fat::Error::ok) {
      int budget = 2000;
      explore(*img, "", 0, budget);
      img->figures();
      img->label();
    }
  }
  auto dev = std::make_unique<fat::MemoryDevice>(bytes, true);
  std::unique_ptr<fat::Image> img;
  if (fat::Image::open(std::move(dev), img) != fat::Error::ok) return 0;
  std::vector<std::uint8_t> blob(size % 3000, 0x5A);
  img->write_file("NEW.TXT", blob);
  img->make_directory("NEWDIR");
  img->write_file("NEWDIR\\IN.TXT", blob);
  img->write_file("NEW.TXT", std::vector<std::uint8_t>(700, 1), {.replace = true, .attr = fat::kArchive, .stamp = {}});
  std::vector<fat::Entry> root;
  if (img->list("", root) == fat::Error::ok) {
    for (const auto& e : root) {
      if (e.name == "." || e.name == ".." || (e.attr & fat::kVolume)) continue;
      if (e.attr & fat::kDirectory) {
        img->rename(e.name, "NEWDIR\\" + e.name);
      } else {
        img->remove(e.name);
      }
    }
  }
  img->rename("NEWDIR", "MOVED");
  img->remove_directory("MOVED");
  img->set_label("FUZZ");
  int budget = 2000;
  explore(*img, "", 0, budget);
  return 0;
}
