// Find first and find next over one directory of N entries, until the search
// is exhausted. The time per entry must stay flat as N grows: a search that
// rescanned the directory for every entry would grow with N.
//
// QX_BENCH_FIND_MAX (default 10000) caps N; QX_BENCH_TMP picks the scratch place.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSizes[] = {1000, 2000, 5000, 10000};

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == 0 && n > 0) ? n : fallback;
}

// The scratch drive: one sub-directory per size and kind of name.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("QX_BENCH_TMP");
    fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
    std::string tmpl = (parent / "qxfind-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + parent.string());
    base_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Makes directory name holding n files of a kind: 8.3 names ('S'), long
  // names that need DOS aliases ('L'), and long names with accented letters,
  // whose aliases keep the letters of code page 437 ('A').
  void make(const std::string& name, int n, char kind) const {
    fs::path dir = base_ / name;
    fs::create_directories(dir);
    char file[64];
    for (int i = 0; i < n; ++i) {
      if (kind == 'L')
        std::snprintf(file, sizeof file, "Measurement series %05d.data", i);
      else if (kind == 'A')
        std::snprintf(file, sizeof file, "Été série %05d.données", i);
      else
        std::snprintf(file, sizeof file, "F%07d.DAT", i);
      std::ofstream(dir / file) << i;
    }
  }
  const fs::path& base() const { return base_; }

 private:
  fs::path base_;
};

// changed: the directory is changed (a file made and removed again) before
// each search, untimed, so the search must read it afresh instead of reusing
// what it read before.
void find_all(benchmark::State& state, const fs::path& host_dir, const std::string& dir, long n, bool changed) {
  std::array<std::uint8_t, qx::dos::kDtaBytes> dta{};
  qx::dos::set_dta(dta.data());
  const std::string pattern = "C:\\" + dir + "\\*.*";
  const fs::path touch = host_dir / "ZZTOUCH.TMP";
  long found = 0;
  // One search first, untimed, so "same" measures a directory already read.
  for (int rc = qx::dos::find_first(pattern, 0); rc == qx::dos::kOk; rc = qx::dos::find_next()) ++found;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      std::ofstream{touch};
      fs::remove(touch);
      state.ResumeTiming();
    }
    found = 0;
    for (int rc = qx::dos::find_first(pattern, 0); rc == qx::dos::kOk; rc = qx::dos::find_next()) ++found;
    benchmark::DoNotOptimize(found);
  }
  if (found != n) {
    state.SkipWithError(("found " + std::to_string(found) + " entries, expected " + std::to_string(n)).c_str());
    return;
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(n),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const long max_n = env_long("QX_BENCH_FIND_MAX", 10000);
  std::vector<long> sizes;
  for (int n : kSizes)
    if (n <= max_n) sizes.push_back(n);
  if (sizes.empty()) sizes.push_back(max_n);

  Scratch scratch;
  for (long n : sizes) {
    const std::string count = std::to_string(n);
    for (char kind : {'S', 'L', 'A'}) scratch.make(std::string(1, kind).append(count), static_cast<int>(n), kind);
  }
  setenv("QX_DRIVES", ("C=" + scratch.base().string()).c_str(), 1);
  unsetenv("QX_DOS_STATE");
  if (!qx::dos::boot("bench_find")) return 1;

  // 8.3 host names, then long host names seen through their aliases, then
  // accented ones; each searched again as it is, and after a change.
  for (bool changed : {false, true}) {
    for (const char* kind : {"S", "L", "A"}) {
      std::string name = std::string("FindFirstNext/") +
                         (kind[0] == 'S' ? "short_names" : kind[0] == 'L' ? "long_names" : "accented_names") +
                         (changed ? "/changed" : "/same");
      auto* b = benchmark::RegisterBenchmark(name.c_str(), [kind, changed, &scratch](benchmark::State& state) {
        std::string dir = std::string(kind) + std::to_string(state.range(0));
        find_all(state, scratch.base() / dir, dir, state.range(0), changed);
      });
      for (long n : sizes) b->Arg(n);
      b->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
