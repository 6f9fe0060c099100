// A tree shaped like a program's sources, for the benchmarks that walk trees:
// hundreds of directories a few levels deep, each holding a few files of a
// few kilobytes, so that the cost per directory shows. The same tree on every
// run; every name a DOS name, every DOS path within DOS's limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qx::bench {

struct SourceTree {
  std::uint64_t files = 0, dirs = 0, bytes = 0;
};

// dirs directories below root (root not counted): each directory has two to
// six sub-directories, breadth first, at most five levels down, and one to six
// files of 500 to 8,000 bytes.
inline SourceTree make_source_tree(const std::filesystem::path& root, long dirs) {
  namespace fs = std::filesystem;
  static const char* const kExt[] = {"C", "H", "CPP", "TXT", "MAK", "ASM"};
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  SourceTree t;
  std::vector<char> buf;
  auto fill_dir = [&](const fs::path& dir) {
    const unsigned n = 1 + static_cast<unsigned>(next() % 6);
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t size = 500 + next() % 7501;
      buf.resize(size);
      for (char& c : buf) c = static_cast<char>(' ' + next() % 95);
      char name[16];
      std::snprintf(name, sizeof name, "FILE%u.%s", i, kExt[next() % 6]);
      std::ofstream out(dir / name, std::ios::binary);
      out.write(buf.data(), static_cast<std::streamsize>(size));
      if (!out) throw std::runtime_error("cannot write in " + dir.string());
      ++t.files;
      t.bytes += size;
    }
  };
  fs::create_directories(root);
  fill_dir(root);
  std::deque<std::pair<fs::path, int>> open{{root, 0}};
  while (static_cast<long>(t.dirs) < dirs && !open.empty()) {
    auto [dir, depth] = open.front();
    open.pop_front();
    if (depth >= 5) continue;
    const unsigned kids = 2 + static_cast<unsigned>(next() % 5);
    for (unsigned k = 0; k < kids && static_cast<long>(t.dirs) < dirs; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "MODULE%02u", k);
      const fs::path sub = dir / name;
      fs::create_directory(sub);
      ++t.dirs;
      fill_dir(sub);
      open.emplace_back(sub, depth + 1);
    }
  }
  return t;
}

} // namespace qx::bench
