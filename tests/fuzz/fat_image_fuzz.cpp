// libFuzzer target for the image reader. Whatever the bytes, opening the
// image, listing every directory, reading every file (whole and through
// readers) and checking the file system ends, without a crash, and never
// writes. Then the writes, streamed ones and a repair too, run on a copy held
// in memory, which cannot grow: none may reach past the image; after the
// repair a check finds nothing more to mend.
//
// An input whose first byte is odd is taken as patches (where, index,
// value) to a small image made here: the head of a 360K diskette, its boot
// sector, FATs, root and first directories and files all within 16 KB.
// Mutating whole images seldom makes a chain point back into itself; a few
// patches aimed at the structures often do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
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
  // A name the directory holds twice (as a corrupt one may) leads to the first.
  std::map<std::string, int> seen;
  for (const auto& e : entries) {
    std::string upper = e.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++seen[upper];
  }
  for (const auto& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attr & fat::kVolume)) continue;
    std::string path = dir + "\\" + e.name;
    std::string upper = e.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (e.attr & fat::kDirectory) {
      explore(img, path, depth + 1, budget);
    } else {
      std::vector<std::uint8_t> b;
      if (--budget >= 0 && img.read_file(path, b) == fat::Error::ok && seen[upper] == 1 && b.size() != e.size) {
        std::fprintf(stderr, "%s read %zu bytes of %u\n", path.c_str(), b.size(), e.size);
        std::abort();
      }
    }
  }
}

// The head's structures: the BPB, the first FAT's first entries, the root's
// first entries, and the first entries of SUB (cluster 5) and SUB\KID (8).
std::size_t patch_offset(std::uint8_t where, std::uint8_t index) {
  switch (where & 3) {
    case 0: return index & 63;
    case 1: return 512 + (index & 63);
    case 2: return 2560 + index;
    default: return ((where & 4) ? 6144 + 6 * 1024 : 6144 + 3 * 1024) + index;
  }
}

// Every file of a directory read through a reader in pieces: what an open
// reader gives is its whole size, never more, and the reads end.
void stream_all(fat::Image& img, const std::string& dir) {
  std::vector<fat::Entry> entries;
  if (img.list(dir, entries) != fat::Error::ok) return;
  std::vector<std::uint8_t> buf(1000);
  for (const auto& e : entries) {
    if (e.attr & (fat::kDirectory | fat::kVolume)) continue;
    std::unique_ptr<fat::Reader> r;
    if (img.open_read(dir + "\\" + e.name, r) != fat::Error::ok) continue;
    std::uint64_t total = 0;
    std::size_t got = 0;
    while (r->read(buf, got) == fat::Error::ok && got > 0) {
      total += got;
      if (total > r->size()) {
        std::fprintf(stderr, "%s read past its size %u\n", e.name.c_str(), r->size());
        std::abort();
      }
    }
  }
}

std::vector<std::uint8_t> make_head() {
  auto dev = std::make_unique<fat::MemoryDevice>(std::vector<std::uint8_t>(fat::image_bytes(fat::DisketteFormat::k360)));
  fat::MemoryDevice* raw = dev.get();
  fat::format(*dev, fat::DisketteFormat::k360, {.label = "HEAD", .serial = 1, .quick = false});
  std::unique_ptr<fat::Image> img;
  fat::Image::open(std::move(dev), img);
  img->write_file("A.TXT", std::vector<std::uint8_t>(3000, 'a'));
  img->make_directory("SUB");
  img->write_file("SUB\\B.TXT", std::vector<std::uint8_t>(1500, 'b'));
  img->make_directory("SUB\\KID");
  img->write_file("SUB\\KID\\C", std::vector<std::uint8_t>(100, 'c'));
  img->write_file("EMPTY", {});
  std::vector<std::uint8_t> head(raw->bytes().begin(), raw->bytes().begin() + 16384);
  return head;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  if (size > 0 && (data[0] & 1)) {
    static const std::vector<std::uint8_t> head = make_head();
    bytes = head;
    for (std::size_t i = 1; i + 3 <= size; i += 3) bytes[patch_offset(data[i], data[i + 1])] = data[i + 2];
  } else {
    bytes.assign(data, data + size);
  }
  {
    std::unique_ptr<fat::Image> img;
    if (fat::Image::open(std::make_unique<NoWrites>(bytes, false), img) == fat::Error::ok) {
      int budget = 2000;
      explore(*img, "", 0, budget);
      stream_all(*img, "");
      stream_all(*img, "SUB");
      img->figures();
      img->label();
      fat::CheckResult found;
      fat::check(*img, found);
    }
  }
  auto dev = std::make_unique<fat::MemoryDevice>(bytes, true);
  std::unique_ptr<fat::Image> img;
  if (fat::Image::open(std::move(dev), img) != fat::Error::ok) return 0;
  std::vector<std::uint8_t> blob(size % 3000, 0x5A);
  {
    // Writers on the corrupt image: one committed, one abandoned, a
    // replacement of a file that is there, one into a sub-directory.
    std::vector<std::uint8_t> piece(size % 1700 + 1, 0xA5);
    std::unique_ptr<fat::Writer> kept, dropped, again, inner;
    img->create("STREAM.BIN", {}, kept);
    img->create("DROP.BIN", {}, dropped);
    img->create("A.TXT", {.replace = true, .attr = fat::kArchive, .stamp = {}}, again);
    img->create("SUB\\S.BIN", {}, inner);
    for (int i = 0; i < 5; ++i)
      for (auto* w : {&kept, &dropped, &again, &inner})
        if (*w) (*w)->write(piece);
    if (dropped) dropped->abandon();
    for (auto* w : {&kept, &again, &inner})
      if (*w) (*w)->commit();
    stream_all(*img, "");
  }
  img->write_file("NEW.TXT", blob);
  img->make_directory("NEWDIR");
  img->write_file("NEWDIR\\IN.TXT", blob);
  img->write_file("NEW.TXT", std::vector<std::uint8_t>(700, 1), {.replace = true, .attr = fat::kArchive, .stamp = {}});
  // Long names over whatever the directories hold: one of the input's own
  // bytes (UTF-8 or not), one of many pieces replaced by a short one, a
  // directory's, and a move under a new one.
  std::string raw(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 40));
  img->write_file("LONG1.TXT", blob, {.long_name = raw});
  img->write_file("LONG2.TXT", blob, {.long_name = std::string(200, 'L')});
  img->write_file("LONG2.TXT", {}, {.replace = true, .long_name = "short"});
  img->make_directory("LONGDIR", {}, "A directory's long name");
  img->rename("LONG1.TXT", "LONGDIR\\L.TXT", "Moved under a new long name");
  img->rename("LONG2.TXT", "LONG2.TXT", raw);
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
  {
    // The repair, then a check of what it left: the check must be clean but
    // for what a repair leaves by design (lost chains with no root entry for
    // them, "." and ".." where other entries hold their place).
    fat::CheckResult found;
    fat::RepairResult fixed;
    if (fat::check(*img, found) == fat::Error::ok &&
        fat::repair(*img, found, (size & 2) != 0, fixed) == fat::Error::ok) {
      fat::CheckResult again;
      if (fat::check(*img, again) == fat::Error::ok && fixed.chains_left == 0) {
        auto before = [&] {
          for (const auto& f : found.findings)
            std::fprintf(stderr, "found: kind %d at %s, cluster %u\n", static_cast<int>(f.kind), f.path.c_str(), f.cluster);
          std::fprintf(stderr, "found: %u lost chains\n", found.lost_chains);
        };
        for (const auto& f : again.findings) {
          if (f.kind == fat::Finding::Kind::bad_dot_entries) continue;
          before();
          std::fprintf(stderr, "after the repair: kind %d at %s, cluster %u\n", static_cast<int>(f.kind), f.path.c_str(),
                       f.cluster);
          std::abort();
        }
        if (again.lost_chains != 0) {
          before();
          std::fprintf(stderr, "after the repair: %u lost chains\n", again.lost_chains);
          std::abort();
        }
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
