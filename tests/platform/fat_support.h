// Helpers of the image tests: a scratch directory, the judges (dosfstools,
// mtools) run as programs, deterministic contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/fat.h"

namespace qx::test::fat {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell command line; standard error joins the output unless the line
// sends it elsewhere.
inline Ran sh(const std::string& line, bool with_stderr = true) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string full = line + (with_stderr ? " 2>&1" : " 2>/dev/null");
  Ran r;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

inline std::string q(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/qxfat-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

inline Bytes pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<std::uint8_t>(x);
  }
  return b;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What mtools reads out of the image at a path ("::/SUB/A.TXT").
inline Bytes mread(const fs::path& img, const std::string& path) {
  Ran r = sh("mcopy -n -i " + q(img) + " " + q("::" + path) + " -", false);
  return Bytes(r.out.begin(), r.out.end());
}

// fsck.fat -n: status 0 and what it said.
inline Ran fsck(const fs::path& img) { return sh("fsck.fat -n " + q(img)); }

inline std::unique_ptr<qx::dos::fat::Image> open_image(const fs::path& p, bool writable = true) {
  std::unique_ptr<qx::dos::fat::Image> img;
  std::string why;
  qx::dos::fat::Error e = qx::dos::fat::Image::open(p, writable, img, &why);
  EXPECT_EQ(e, qx::dos::fat::Error::ok) << p << ": " << why;
  return img;
}

// FAT12 entry n of the FAT that starts at byte fat of an image in memory
// set to v, the neighbouring entry's half bytes kept.
inline void set_fat12(Bytes& b, std::size_t fat, std::uint32_t n, std::uint32_t v) {
  std::size_t at = fat + n + n / 2;
  if (n & 1) {
    b[at] = std::uint8_t((b[at] & 0x0F) | (v << 4 & 0xF0));
    b[at + 1] = std::uint8_t(v >> 4);
  } else {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t((b[at + 1] & 0xF0) | (v >> 8 & 0x0F));
  }
}
// Entry n of both FATs of a 1.44M image (sectors 1 and 10).
inline void set_fats_1440(Bytes& b, std::uint32_t n, std::uint32_t v) {
  set_fat12(b, 512, n, v);
  set_fat12(b, 512 * 10, n, v);
}

inline std::uint16_t dos_time(int h, int m, int s) { return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2); }
inline std::uint16_t dos_date(int y, int mo, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | mo << 5 | d); }

} // namespace qx::test::fat
