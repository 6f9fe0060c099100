// XCOPY /S between two hard-disk drives against cp -r of the same tree, as
// whole processes, measured side by side in one run.
//
// Two trees are made per run: small files of 100 to 4,000 bytes spread over
// leaf directories, and a few large files at the top; and a tree shaped like
// a program's sources (source_tree.h), where the cost per directory shows.
// Each round copies a tree
// once with each tool into a fresh, empty target, in alternating order, after
// a sync, so both see the same warm cache and neither pays the other's
// write-back. Each copy is checked against the source outside the timing and
// removed before the next one starts, so every copy meets the same disk.
//
// Sizes (environment, defaults in brackets): QX_BENCH_SMALL_FILES [10000],
// QX_BENCH_DIRS [100], QX_BENCH_LARGE_FILES [3], QX_BENCH_LARGE_MB [300 in all],
// QX_BENCH_SOURCE_DIRS [600, 0 for none], QX_BENCH_ROUNDS [7],
// QX_BENCH_TMP [the temporary directory].
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"

#include "source_tree.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

long env_long(const char* name, long fallback, long min) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (!end || *end != 0 || n < min) {
    std::fprintf(stderr, "%s=%s is not a number >= %ld; using %ld\n", name, v, min, fallback);
    return fallback;
  }
  return n;
}

// A fast, repeatable filler, so the tree is the same on every run.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

void fill(Rng& rng, std::vector<char>& buf, std::size_t n) {
  buf.resize(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(buf.data() + i, &v, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<char>(rng.next());
}

void write_file(const fs::path& p, const std::vector<char>& buf) {
  std::ofstream out(p, std::ios::binary);
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

struct TreeFigures {
  std::uint64_t files = 0, dirs = 0, bytes = 0;
};

TreeFigures make_tree(const fs::path& root, long small_files, long dirs, long large_files, long large_mb) {
  TreeFigures t;
  Rng rng;
  std::vector<char> buf;
  // Leaf directories, ten to a parent: G000\D0000 ...
  std::vector<fs::path> leaves;
  char name[32];
  for (long d = 0; d < dirs; ++d) {
    std::snprintf(name, sizeof name, "G%03ld", d / 10);
    fs::path parent = root / name;
    if (d % 10 == 0) {
      fs::create_directories(parent);
      ++t.dirs;
    }
    std::snprintf(name, sizeof name, "D%04ld", d);
    leaves.push_back(parent / name);
    fs::create_directories(leaves.back());
    ++t.dirs;
  }
  for (long f = 0; f < small_files; ++f) {
    std::size_t size = 100 + rng.next() % 3901;
    fill(rng, buf, size);
    std::snprintf(name, sizeof name, "F%05ld.DAT", f);
    write_file((leaves.empty() ? root : leaves[static_cast<std::size_t>(f) % leaves.size()]) / name, buf);
    ++t.files;
    t.bytes += size;
  }
  if (large_files > 0) {
    const std::size_t each = static_cast<std::size_t>(large_mb) * 1024 * 1024 / static_cast<std::size_t>(large_files);
    const std::size_t chunk = 4u << 20;
    for (long f = 0; f < large_files; ++f) {
      std::snprintf(name, sizeof name, "BIG%02ld.BIN", f);
      std::ofstream out(root / name, std::ios::binary);
      for (std::size_t done = 0; done < each;) {
        std::size_t n = std::min(chunk, each - done);
        fill(rng, buf, n);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        done += n;
      }
      if (!out) throw std::runtime_error("cannot write a large file");
      ++t.files;
      t.bytes += each;
    }
  }
  return t;
}

// Relative path -> size of every regular file below root.
std::map<std::string, std::uint64_t> listing(const fs::path& root) {
  std::map<std::string, std::uint64_t> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = it->file_size();
  return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

// The copy must hold every file of the source, with its size (and, when
// asked, its bytes), and nothing else.
std::string check_copy(const std::map<std::string, std::uint64_t>& src, const fs::path& src_root,
                       const fs::path& copy_root, bool contents) {
  auto got = listing(copy_root);
  if (got.size() != src.size())
    return std::to_string(got.size()) + " files instead of " + std::to_string(src.size());
  for (const auto& [rel, size] : src) {
    auto it = got.find(rel);
    if (it == got.end()) return "missing " + rel;
    if (it->second != size) return "wrong size for " + rel;
    if (contents && !same_bytes(src_root / rel, copy_root / rel)) return "different bytes in " + rel;
  }
  return {};
}

void fresh_dir(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

} // namespace

int main() {
  const long small_files = env_long("QX_BENCH_SMALL_FILES", 10000, 0);
  const long dirs = env_long("QX_BENCH_DIRS", 100, 0);
  const long large_files = env_long("QX_BENCH_LARGE_FILES", 3, 0);
  const long large_mb = env_long("QX_BENCH_LARGE_MB", 300, 0);
  const long source_dirs = env_long("QX_BENCH_SOURCE_DIRS", 600, 0);
  const long rounds = env_long("QX_BENCH_ROUNDS", 7, 1);

  const char* tmp = std::getenv("QX_BENCH_TMP");
  fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
  std::string tmpl = (parent / "qxbench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = tmpl;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{base};

  int failures = 0;
  try {
    const fs::path bin = base / "bin";
    fs::create_directories(bin);
    // The multi-call executable acts by the name it is started as.
    fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");

    struct Tree {
      std::string title;
      fs::path src;
    };
    std::vector<Tree> trees;
    {
      const fs::path src = base / "src";
      fs::create_directories(src);
      auto t0 = std::chrono::steady_clock::now();
      TreeFigures tree = make_tree(src, small_files, dirs, large_files, large_mb);
      double made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("tree: %llu files (%ld small, %ld large) in %llu directories, %.1f MB; made in %.1f s\n",
                  static_cast<unsigned long long>(tree.files), small_files, large_files,
                  static_cast<unsigned long long>(tree.dirs), static_cast<double>(tree.bytes) / 1e6, made);
      trees.push_back({"small and large files", src});
    }
    if (source_dirs > 0) {
      const fs::path src = base / "source";
      auto t0 = std::chrono::steady_clock::now();
      qx::bench::SourceTree tree = qx::bench::make_source_tree(src, source_dirs);
      double made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("source-shaped tree: %llu files in %llu directories, %.1f MB; made in %.1f s\n",
                  static_cast<unsigned long long>(tree.files), static_cast<unsigned long long>(tree.dirs),
                  static_cast<double>(tree.bytes) / 1e6, made);
      trees.push_back({"source-shaped", src});
    }
    std::printf("place: %s\n", base.c_str());

    std::vector<std::string> summary;
    for (const Tree& t : trees) {
      const fs::path& src = t.src;
      const fs::path xdst = base / "xcopy", cdst = base / "cp";
      const auto src_list = listing(src);
      const std::map<std::string, std::string> xenv{{"QX_DRIVES", "C=" + src.string() + ";D=" + xdst.string()}};
      const std::vector<std::string> xargv{(bin / "XCOPY.EXE").string(), "C:\\*.*", "D:\\", "/S"};
      const std::vector<std::string> cargv{"cp", "-r", src.string(), (cdst / "tree").string()};

      std::printf("-- %s\n", t.title.c_str());
      std::vector<double> xt, ct;
      std::string xlast;
      for (long r = 0; r < rounds; ++r) {
        bool xcopy_first = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
          bool do_x = (k == 0) == xcopy_first;
          fresh_dir(do_x ? xdst : cdst);
          sync();
          int status = 0;
          double secs = do_x ? run_timed(xargv, xenv, base / "xcopy.log", status)
                             : run_timed(cargv, {}, base / "cp.log", status);
          const char* what = do_x ? "xcopy" : "cp -r";
          if (status != 0) {
            std::printf("round %ld: %s failed with status %d: %s\n", r + 1, what, status,
                        last_line(base / (do_x ? "xcopy.log" : "cp.log")).c_str());
            ++failures;
            continue;
          }
          std::string bad = check_copy(src_list, src, do_x ? xdst : cdst / "tree", r == 0);
          if (!bad.empty()) {
            std::printf("round %ld: %s made a wrong copy: %s\n", r + 1, what, bad.c_str());
            ++failures;
            continue;
          }
          if (do_x) xlast = last_line(base / "xcopy.log");
          (do_x ? xt : ct).push_back(secs);
          std::printf("round %ld: %-6s %.3f s\n", r + 1, what, secs);
          std::fflush(stdout);
          // Gone before the other copy starts, so each starts on the same disk.
          fs::remove_all(do_x ? xdst : cdst);
        }
      }
      if (!xlast.empty()) std::printf("XCOPY said: %s\n", xlast.c_str());
      if (!xt.empty() && !ct.empty()) {
        double xm = median(xt), cm = median(ct);
        double xmin = *std::min_element(xt.begin(), xt.end()), cmin = *std::min_element(ct.begin(), ct.end());
        std::printf("xcopy /S: median %.3f s, best %.3f s\n", xm, xmin);
        std::printf("cp -r:    median %.3f s, best %.3f s\n", cm, cmin);
        char line[160];
        std::snprintf(line, sizeof line, "%s: ratio xcopy/cp median %.2f, best %.2f (goal <= 1.1: %s)",
                      t.title.c_str(), xm / cm, xmin / cmin, xm / cm <= 1.1 ? "met" : "missed");
        std::printf("%s\n", line);
        summary.push_back(line);
      }
    }
    std::printf("--\n");
    for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  } catch (const std::exception& e) {
    std::printf("bench_xcopy: %s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
