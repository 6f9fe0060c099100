// The trees the whole-process benchmarks run on, beside the source-shaped one
// (source_tree.h): many small files in leaf directories, and a few large
// files. The same trees on every run; every name a DOS name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qx::bench {

struct TreeFigures {
  std::uint64_t files = 0, dirs = 0, bytes = 0;
};

// A fast, repeatable filler.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

inline void fill(Rng& rng, std::vector<char>& buf, std::size_t n) {
  buf.resize(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(buf.data() + i, &v, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<char>(rng.next());
}

// files of 100 to 4,000 bytes dealt round the leaf directories, ten leaves to
// a parent: G000\D0000 ... (dirs counts the leaves; their parents come on top).
inline TreeFigures make_small_files(const std::filesystem::path& root, long files, long dirs) {
  namespace fs = std::filesystem;
  TreeFigures t;
  Rng rng;
  std::vector<char> buf;
  std::vector<fs::path> leaves;
  char name[32];
  fs::create_directories(root);
  for (long d = 0; d < dirs; ++d) {
    std::snprintf(name, sizeof name, "G%03ld", d / 10);
    const fs::path parent = root / name;
    if (d % 10 == 0) {
      fs::create_directories(parent);
      ++t.dirs;
    }
    std::snprintf(name, sizeof name, "D%04ld", d);
    leaves.push_back(parent / name);
    fs::create_directories(leaves.back());
    ++t.dirs;
  }
  for (long f = 0; f < files; ++f) {
    const std::size_t size = 100 + rng.next() % 3901;
    fill(rng, buf, size);
    std::snprintf(name, sizeof name, "F%06ld.DAT", f);
    std::ofstream out((leaves.empty() ? root : leaves[static_cast<std::size_t>(f) % leaves.size()]) / name,
                      std::ios::binary);
    out.write(buf.data(), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write in " + root.string());
    ++t.files;
    t.bytes += size;
  }
  return t;
}

// count files of mb megabytes in all, at the top of root.
inline TreeFigures make_large_files(const std::filesystem::path& root, long count, long mb) {
  TreeFigures t;
  Rng rng;
  std::vector<char> buf;
  std::filesystem::create_directories(root);
  if (count <= 0) return t;
  const std::size_t each = static_cast<std::size_t>(mb) * 1024 * 1024 / static_cast<std::size_t>(count);
  const std::size_t chunk = 4u << 20;
  for (long f = 0; f < count; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "BIG%02ld.BIN", f);
    std::ofstream out(root / name, std::ios::binary);
    for (std::size_t done = 0; done < each;) {
      const std::size_t n = std::min(chunk, each - done);
      fill(rng, buf, n);
      out.write(buf.data(), static_cast<std::streamsize>(n));
      done += n;
    }
    if (!out) throw std::runtime_error("cannot write a large file in " + root.string());
    ++t.files;
    t.bytes += each;
  }
  return t;
}

} // namespace qx::bench
