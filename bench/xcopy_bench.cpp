// XCOPY /S between two hard-disk drives against cp -r of the same tree, as
// whole processes, measured side by side in one run, with the peak memory of
// each; and one external command as the executor runs it (COMMAND.COM /C
// XCOPY of one file) against cp.
//
// The trees, each made before its copies and removed after them: one shaped
// like a program's sources (source_tree.h), where the cost per directory
// shows; many small files in leaf directories; a few large files; and, for
// the memory figure, many more small files. Each round copies a tree once
// with each tool into a fresh, empty target, in alternating order, after a
// sync, so both see the same warm cache and neither pays the other's
// write-back. Each copy is checked against the source outside the timing
// (its bytes too in the first round) and removed before the next one
// starts, so every copy meets the same disk. On the trees with a memory row
// both sides run under GNU time for their peak memory (process.h).
//
// Sizes (environment, defaults in brackets; a count of 0 leaves a tree out):
// QX_BENCH_SOURCE_DIRS [1600], QX_BENCH_SOURCE_FILES [12000],
// QX_BENCH_SMALL_FILES [100000], QX_BENCH_DIRS [1000], QX_BENCH_LARGE_FILES [4],
// QX_BENCH_LARGE_MB [1024 in all], QX_BENCH_HUGE_FILES [300000],
// QX_BENCH_ROUNDS [5], QX_BENCH_LARGE_ROUNDS [3] (the large and the huge
// trees), QX_BENCH_ONE_KB [64], QX_BENCH_ONE_ROUNDS [21],
// QX_BENCH_TMP [the temporary directory].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/source_tree.h"
#include "bench/trees.h"

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

// Relative path -> size of every regular file below root.
std::map<std::string, std::uint64_t> listing(const fs::path& root) {
  std::map<std::string, std::uint64_t> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[it->path().lexically_relative(root).string()] = it->file_size();
  return out;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // Kept from file to file: clearing two fresh buffers per file cost more than the reading.
  static std::vector<char> ba(1 << 20), bb(1 << 20);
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

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Tree {
  std::string title;
  long rounds = 0;
  bool memory = false; // its peak memory is a row of its own
  std::function<std::string(const fs::path&)> make; // what was made, for the log
};

// One tree: XCOPY /S against cp -r; false when a copy failed or was wrong.
bool measure_tree(const Tree& t, const fs::path& base, const fs::path& bin) {
  const fs::path src = base / "src", xdst = base / "xcopy", cdst = base / "cp";
  auto t0 = std::chrono::steady_clock::now();
  const std::string made = t.make(src);
  std::printf("-- %s: %s; made in %.1f s\n", t.title.c_str(), made.c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{src};
  const auto src_list = listing(src);
  const std::map<std::string, std::string> xenv{{"QX_DRIVES", "C=" + src.string() + ";D=" + xdst.string()}};
  const std::vector<std::string> xargv{(bin / "XCOPY.EXE").string(), "C:\\*.*", "D:\\", "/S"};
  const std::vector<std::string> cargv{"cp", "-r", src.string(), (cdst / "tree").string()};

  bool good = true;
  std::vector<double> xt, ct, xm, cm;
  std::string xlast;
  for (long r = 0; r < t.rounds; ++r) {
    const bool xcopy_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool do_x = (k == 0) == xcopy_first;
      fresh_dir(do_x ? xdst : cdst);
      sync();
      int status = 0;
      long peak = 0;
      // Under GNU time on the trees with a memory row; its millisecond is nothing beside their seconds.
      long* want = t.memory ? &peak : nullptr;
      const double secs = do_x ? run_timed(xargv, xenv, base / "xcopy.log", status, {}, want)
                               : run_timed(cargv, {}, base / "cp.log", status, {}, want);
      const char* what = do_x ? "xcopy" : "cp -r";
      if (status != 0) {
        std::printf("round %ld: %s failed with status %d: %s\n", r + 1, what, status,
                    last_line(base / (do_x ? "xcopy.log" : "cp.log")).c_str());
        good = false;
        continue;
      }
      const std::string bad = check_copy(src_list, src, do_x ? xdst : cdst / "tree", r == 0);
      if (!bad.empty()) {
        std::printf("round %ld: %s made a wrong copy: %s\n", r + 1, what, bad.c_str());
        good = false;
        continue;
      }
      if (do_x) xlast = last_line(base / "xcopy.log");
      (do_x ? xt : ct).push_back(secs);
      (do_x ? xm : cm).push_back(mib(peak));
      if (t.memory) std::printf("round %ld: %-6s %.3f s, peak %.1f MiB\n", r + 1, what, secs, mib(peak));
      else std::printf("round %ld: %-6s %.3f s\n", r + 1, what, secs);
      std::fflush(stdout);
      // Gone before the other copy starts, so each starts on the same disk.
      fs::remove_all(do_x ? xdst : cdst);
    }
  }
  if (!xlast.empty()) std::printf("XCOPY said: %s\n", xlast.c_str());
  if (xt.empty() || ct.empty()) return false;
  std::printf("xcopy /S: median %.3f s, best %.3f s\n", median(xt), *std::min_element(xt.begin(), xt.end()));
  std::printf("cp -r:    median %.3f s, best %.3f s\n", median(ct), *std::min_element(ct.begin(), ct.end()));
  summary_row({"XCOPY /S, " + t.title, "xcopy", "cp -r", "s", median(xt), median(ct), 1.0});
  if (t.memory) summary_row({"peak memory of XCOPY /S, " + t.title, "xcopy", "cp -r", "MiB", median(xm), median(cm), 0, 10});
  return good;
}

// COMMAND.COM /C XCOPY of one file, the executor's way of running an external
// command (the interpreter started, XCOPY found on the DOS PATH and started
// by it), against cp of the same file.
bool measure_one_file(const fs::path& base, long kib, long rounds) {
  const fs::path c = base / "one", d = base / "onedst", dos = base / "dos";
  fs::create_directories(c);
  fs::create_directories(dos);
  {
    Rng rng;
    std::vector<char> buf;
    fill(rng, buf, static_cast<std::size_t>(kib) * 1024);
    std::ofstream(c / "ONE.DAT", std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  // On a drive, so hard links: a symbolic link there is nothing DOS opens.
  fs::copy_file(QX_QXCOMMAND, dos / "COMMAND.COM");
  fs::permissions(dos / "COMMAND.COM", fs::perms::owner_all, fs::perm_options::add);
  fs::create_hard_link(dos / "COMMAND.COM", dos / "XCOPY.EXE");
  const std::map<std::string, std::string> env{
      {"QX_DRIVES", "C=" + c.string() + ";D=" + d.string() + ";E=" + dos.string()},
      {"COMSPEC", "E:\\COMMAND.COM"},
      {"QX_PATH", "E:\\"},
      {"QX_CONSOLE", ""}};
  const std::vector<std::string> ours{(dos / "COMMAND.COM").string(), "/C", "XCOPY C:\\ONE.DAT D:\\"};
  const std::vector<std::string> theirs{"cp", (c / "ONE.DAT").string(), d.string() + "/"};
  std::printf("-- one file of %ld KiB: COMMAND.COM /C XCOPY against cp\n", kib);
  bool good = true;
  std::vector<double> ot, ct;
  for (long r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool do_o = (k == 0) == (r % 2 == 0);
      fresh_dir(d);
      int status = 0;
      const double secs = do_o ? run_timed(ours, env, base / "one.log", status, c)
                               : run_timed(theirs, {}, base / "cpone.log", status);
      if (status != 0 || !fs::exists(d / "ONE.DAT") || !same_bytes(c / "ONE.DAT", d / "ONE.DAT")) {
        std::printf("round %ld: %s failed (status %d): %s\n", r + 1, do_o ? "COMMAND /C XCOPY" : "cp", status,
                    last_line(base / (do_o ? "one.log" : "cpone.log")).c_str());
        good = false;
        continue;
      }
      (do_o ? ot : ct).push_back(secs);
    }
  }
  if (ot.empty() || ct.empty()) return false;
  std::printf("COMMAND.COM /C XCOPY: median %.4f s, best %.4f s (%zu runs)\n", median(ot),
              *std::min_element(ot.begin(), ot.end()), ot.size());
  std::printf("cp:                   median %.4f s, best %.4f s (%zu runs)\n", median(ct),
              *std::min_element(ct.begin(), ct.end()), ct.size());
  summary_row({"COMMAND.COM /C XCOPY, one file of " + std::to_string(kib) + " KiB", "qxcommand", "cp", "s", median(ot),
               median(ct), 1.5});
  return good;
}

std::string figures(const TreeFigures& t) {
  char line[128];
  std::snprintf(line, sizeof line, "%llu files in %llu directories, %.1f MB", static_cast<unsigned long long>(t.files),
                static_cast<unsigned long long>(t.dirs), static_cast<double>(t.bytes) / 1e6);
  return line;
}

} // namespace

int main() {
  const long source_dirs = env_number("QX_BENCH_SOURCE_DIRS", 1600, 0);
  const long source_files = env_number("QX_BENCH_SOURCE_FILES", 12000, 0);
  const long small_files = env_number("QX_BENCH_SMALL_FILES", 100000, 0);
  const long dirs = env_number("QX_BENCH_DIRS", 1000, 1);
  const long large_files = env_number("QX_BENCH_LARGE_FILES", 4, 0);
  const long large_mb = env_number("QX_BENCH_LARGE_MB", 1024, 1);
  const long huge_files = env_number("QX_BENCH_HUGE_FILES", 300000, 0);
  const long rounds = env_number("QX_BENCH_ROUNDS", 5, 1);
  const long large_rounds = env_number("QX_BENCH_LARGE_ROUNDS", 3, 1);
  const long one_kib = env_number("QX_BENCH_ONE_KB", 64, 1);
  const long one_rounds = env_number("QX_BENCH_ONE_ROUNDS", 21, 1);

  int failures = 0;
  try {
    TempDir scratch("qxbench");
    const fs::path base = scratch.path();
    const fs::path bin = base / "bin";
    fs::create_directories(bin);
    // The multi-call executable acts by the name it is started as.
    fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");
    std::printf("place: %s\n", base.c_str());

    std::vector<Tree> trees;
    if (source_dirs > 0 && source_files > 0)
      trees.push_back({"source-shaped", rounds, false, [&](const fs::path& p) {
                         const SourceTree t = make_source_tree(p, source_dirs, source_files);
                         return figures({t.files, t.dirs, t.bytes});
                       }});
    if (small_files > 0)
      trees.push_back({std::to_string(small_files) + " small files", rounds, true,
                       [&](const fs::path& p) { return figures(make_small_files(p, small_files, dirs)); }});
    if (large_files > 0)
      trees.push_back({std::to_string(large_files) + " files of " + std::to_string(large_mb / large_files) + " MB",
                       large_rounds, false,
                       [&](const fs::path& p) { return figures(make_large_files(p, large_files, large_mb)); }});
    if (huge_files > 0)
      trees.push_back({std::to_string(huge_files) + " small files", large_rounds, true,
                       [&](const fs::path& p) { return figures(make_small_files(p, huge_files, dirs)); }});
    for (const Tree& t : trees)
      if (!measure_tree(t, base, bin)) ++failures;
    if (!measure_one_file(base, one_kib, one_rounds)) ++failures;
  } catch (const std::exception& e) {
    std::printf("bench_xcopy: %s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
