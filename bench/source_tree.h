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
// eight sub-directories, breadth first, at most five levels down. Without a
// file count, each directory holds one to six files; with one, that many files
// are dealt out over the directories unevenly (a few to a few dozen), as in a
// checkout. Files are of 500 to 8,000 bytes.
inline SourceTree make_source_tree(const std::filesystem::path& root, long dirs, long files = 0) {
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
  fs::create_directories(root);
  std::vector<fs::path> all{root};
  std::deque<std::pair<fs::path, int>> open{{root, 0}};
  while (static_cast<long>(t.dirs) < dirs && !open.empty()) {
    auto [dir, depth] = open.front();
    open.pop_front();
    if (depth >= 5) continue;
    const unsigned kids = 2 + static_cast<unsigned>(next() % 7);
    for (unsigned k = 0; k < kids && static_cast<long>(t.dirs) < dirs; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "MODULE%02u", k);
      const fs::path sub = dir / name;
      fs::create_directory(sub);
      ++t.dirs;
      all.push_back(sub);
      open.emplace_back(sub, depth + 1);
    }
  }
  // How many files each directory gets.
  std::vector<long> counts(all.size());
  if (files <= 0) {
    for (long& c : counts) c = 1 + static_cast<long>(next() % 6);
  } else {
    std::vector<std::uint64_t> weight(all.size());
    std::uint64_t total = 0;
    for (auto& w : weight) total += w = 1 + next() % 12;
    long dealt = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      dealt += counts[i] = static_cast<long>(static_cast<std::uint64_t>(files) * weight[i] / total);
    for (std::size_t i = 0; dealt < files; i = (i + 1) % all.size(), ++dealt) ++counts[i];
  }
  std::vector<char> buf;
  for (std::size_t d = 0; d < all.size(); ++d) {
    for (long i = 0; i < counts[d]; ++i) {
      const std::size_t size = 500 + next() % 7501;
      buf.resize(size);
      for (char& c : buf) c = static_cast<char>(' ' + next() % 95);
      char name[16];
      std::snprintf(name, sizeof name, "FILE%d.%s", static_cast<int>(i % 1000), kExt[next() % 6]);
      std::ofstream out(all[d] / name, std::ios::binary);
      out.write(buf.data(), static_cast<std::streamsize>(size));
      if (!out) throw std::runtime_error("cannot write in " + all[d].string());
      ++t.files;
      t.bytes += size;
    }
  }
  return t;
}

} // namespace qx::bench
