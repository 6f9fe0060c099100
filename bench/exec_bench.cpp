// The executor from its start to its confirmation prompt on a Copy with
// sub-directories (XCOPY C:\*.* D:\ /S: the search of the whole source and
// both totals come before the prompt), as the menu starts it, against du -s
// of the same tree, as whole processes side by side in one run, with the peak
// memory of each.
//
// The executor runs in the headless console with a script of one ESC, which
// the confirmation takes: a run is the start, the size check, the form with
// the prompt and the way out without running anything. One run before the
// timing, with a snap of the prompt, checks that it got there and that
// nothing was copied. Both sides run in alternating order, on the same warm
// cache; on the trees with a memory row each also runs once more per round,
// untimed, under GNU time for its peak memory (process.h).
//
// The trees, each made before its runs and removed after them: one shaped
// like a program's sources, many small files, a few large files, and many
// more small files for the memory figure.
// Sizes (environment, defaults in brackets; a count of 0 leaves a tree out):
// QX_BENCH_SOURCE_DIRS [1600], QX_BENCH_SOURCE_FILES [12000],
// QX_BENCH_SMALL_FILES [100000], QX_BENCH_DIRS [1000], QX_BENCH_LARGE_FILES [4],
// QX_BENCH_LARGE_MB [1024 in all], QX_BENCH_HUGE_FILES [300000],
// QX_BENCH_ROUNDS [7], QX_BENCH_TMP [the temporary directory],
// QX_BENCH_QXEXEC [this build's qxexec: another build, to compare two builds in
// the same conditions].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/source_tree.h"
#include "bench/trees.h"

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

// Colours 00 15, page 0, mouse, sub-directories, support, 14 11: the menu's settings field.
constexpr const char* kSettings = "00150Y1Y1411";
constexpr const char* kConfirm = "ESC To Terminate - Any Key To Contunue";

struct Tree {
  std::string title;
  bool memory = false; // its peak memory is a row of its own
  std::function<TreeFigures(const fs::path&)> make;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool empty_dir(const fs::path& p) { return fs::is_directory(p) && fs::directory_iterator(p) == fs::directory_iterator(); }

bool measure_tree(const Tree& t, const fs::path& base, long rounds) {
  const fs::path src = base / "src", dst = base / "dst", screens = base / "screens";
  const fs::path esc = base / "esc.script", snap = base / "snap.script";
  fs::create_directories(dst);
  fs::create_directories(screens);
  std::ofstream(esc) << "key ESC\n";
  std::ofstream(snap) << "snap confirm\nkey ESC\n";
  auto t0 = std::chrono::steady_clock::now();
  const TreeFigures f = t.make(src);
  std::printf("-- %s: %llu files in %llu directories, %.1f MB; made in %.1f s\n", t.title.c_str(),
              static_cast<unsigned long long>(f.files), static_cast<unsigned long long>(f.dirs),
              static_cast<double>(f.bytes) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } gone{src};

  std::map<std::string, std::string> env{{"QX_DRIVES", "C=" + src.string() + ";D=" + dst.string()},
                                         {"QX_CONSOLE", "headless"},
                                         {"QX_SCRIPT", snap.string()},
                                         {"QX_SCREEN_DIR", screens.string()},
                                         {"QX_HEADLESS_SIZE", ""},
                                         {"QX_MOUSE", ""}};
  const char* other = std::getenv("QX_BENCH_QXEXEC");
  const std::vector<std::string> ours{other && *other ? other : QX_QXEXEC, "3", "C:\\*.*", "D:\\", kSettings};
  const std::vector<std::string> du{"du", "-s", src.string()};

  // It must reach the prompt and run nothing after the ESC.
  int status = 0;
  run_timed(ours, env, base / "exec.log", status, src);
  const std::string screen = slurp(screens / "confirm.txt");
  if (status != 0 || screen.find(kConfirm) == std::string::npos || !empty_dir(dst)) {
    std::printf("the executor did not stop at its prompt (status %d): %s\n%s\n", status,
                last_line(base / "exec.log").c_str(), screen.c_str());
    return false;
  }
  env["QX_SCRIPT"] = esc.string();
  env["QX_SCREEN_DIR"] = "";

  bool good = true;
  std::vector<double> ot, dt, om, dm;
  for (long r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool do_o = (k == 0) == (r % 2 == 0);
      long peak = 0;
      const double secs = do_o ? run_timed(ours, env, base / "exec.log", status, src)
                               : run_timed(du, {}, base / "du.log", status);
      // The memory in a run of its own: time's start would weigh on runs of a few milliseconds.
      if (status == 0 && t.memory) {
        if (do_o) run_timed(ours, env, base / "exec.log", status, src, &peak);
        else run_timed(du, {}, base / "du.log", status, {}, &peak);
        if (peak <= 0) status = -1;
      }
      const char* what = do_o ? "qxexec" : "du -s";
      if (status != 0) {
        std::printf("round %ld: %s failed (status %d): %s\n", r + 1, what, status,
                    last_line(base / (do_o ? "exec.log" : "du.log")).c_str());
        good = false;
        continue;
      }
      (do_o ? ot : dt).push_back(secs);
      (do_o ? om : dm).push_back(static_cast<double>(peak) / 1024.0);
      if (t.memory)
        std::printf("round %ld: %-6s %.3f s, peak %.1f MiB\n", r + 1, what, secs, static_cast<double>(peak) / 1024.0);
      else
        std::printf("round %ld: %-6s %.3f s\n", r + 1, what, secs);
      std::fflush(stdout);
    }
  }
  if (!empty_dir(dst)) {
    std::printf("the executor copied something\n");
    good = false;
  }
  if (ot.empty() || dt.empty()) return false;
  std::printf("qxexec to its prompt: median %.3f s, best %.3f s\n", median(ot), *std::min_element(ot.begin(), ot.end()));
  std::printf("du -s:                median %.3f s, best %.3f s\n", median(dt), *std::min_element(dt.begin(), dt.end()));
  summary_row({"qxexec to its prompt, " + t.title, "qxexec", "du -s", "s", median(ot), median(dt), 1.0});
  if (t.memory)
    summary_row({"peak memory of the size check, " + t.title, "qxexec", "du -s", "MiB", median(om), median(dm), 0, 10});
  return good;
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
  const long rounds = env_number("QX_BENCH_ROUNDS", 7, 1);

  int failures = 0;
  try {
    TempDir scratch("qxexecbench");
    std::printf("place: %s\n", scratch.path().c_str());
    std::vector<Tree> trees;
    if (source_dirs > 0 && source_files > 0)
      trees.push_back({"source-shaped", false, [&](const fs::path& p) {
                         const SourceTree s = make_source_tree(p, source_dirs, source_files);
                         return TreeFigures{s.files, s.dirs, s.bytes};
                       }});
    if (small_files > 0)
      trees.push_back({std::to_string(small_files) + " small files", true,
                       [&](const fs::path& p) { return make_small_files(p, small_files, dirs); }});
    if (large_files > 0)
      trees.push_back({std::to_string(large_files) + " files of " + std::to_string(large_mb / large_files) + " MB",
                       false, [&](const fs::path& p) { return make_large_files(p, large_files, large_mb); }});
    if (huge_files > 0)
      trees.push_back({std::to_string(huge_files) + " small files", true,
                       [&](const fs::path& p) { return make_small_files(p, huge_files, dirs); }});
    for (const Tree& t : trees)
      if (!measure_tree(t, scratch.path(), rounds)) ++failures;
  } catch (const std::exception& e) {
    std::printf("bench_exec: %s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
