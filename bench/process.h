// Whole programs run and timed by the benchmarks that compare us with other
// tools side by side.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qx::bench {

// Runs a program (in cwd, when given) with environment changes (an empty
// value removes the variable) and its output to a log; wall-clock seconds.
// When peak_kib is asked for, the program runs under GNU time, which writes
// its peak resident memory in KiB beside the log: a child started from here
// by spawn shares this process's memory until its exec, and Linux counts that
// in the child's peak, while time's own is a megabyte or two. Both sides of
// a comparison must then run so, as time's start costs a millisecond.
// What a session hands down is never passed on.
inline double run_timed(const std::vector<std::string>& given, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& log, int& status, const std::filesystem::path& cwd = {},
                        long* peak_kib = nullptr) {
  std::vector<std::string> argv = given;
  const std::filesystem::path rss = log.string() + ".rss";
  if (peak_kib) {
    std::error_code ec;
    std::filesystem::remove(rss, ec);
    argv.insert(argv.begin(), {"/usr/bin/time", "-q", "-f", "%M", "-o", rss.string(), "--"});
  }
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    if (env.count(key) || key == "QX_DOS_STATE" || key == "QX_VIDEO") continue;
    envs.push_back(s);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
  }
  auto end = std::chrono::steady_clock::now();
  if (peak_kib) {
    *peak_kib = -1;
    std::ifstream in(rss);
    in >> *peak_kib;
  }
  status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return std::chrono::duration<double>(end - start).count();
}

inline std::string last_line(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  return last;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline long env_number(const char* name, long fallback, long min) {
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

// One row of the table scripts/bench.sh prints at the end of a run: the
// medians of both sides and their ratio against the goal (goal 0: none set),
// or, for a row with a ceiling, ours against that ceiling in the row's unit
// (memory is held to a size of its own, not to the peer's).
// The rows go, tab-separated, to the file QX_BENCH_SUMMARY names, under the
// pass QX_BENCH_PASS names; without it they are only printed.
struct Row {
  std::string work, ours_label, peer_label, unit; // unit "s" or "MiB"
  double ours = 0, peer = 0, goal = 0;
  double ceiling = 0; // the most ours may take, in unit; 0: the goal is a ratio
};

inline void summary_row(const Row& r) {
  const double ratio = r.peer > 0 ? r.ours / r.peer : 0;
  const char* pass = std::getenv("QX_BENCH_PASS");
  char goal[32] = "none set";
  if (r.ceiling > 0)
    std::snprintf(goal, sizeof goal, "<= %.0f %s %s", r.ceiling, r.unit.c_str(), r.ours <= r.ceiling ? "met" : "missed");
  else if (r.goal > 0)
    std::snprintf(goal, sizeof goal, "<= %.2f %s", r.goal, ratio <= r.goal ? "met" : "missed");
  const char* fmt = r.unit == "s" ? "%.4f" : "%.1f";
  char ours[32], peer[32];
  std::snprintf(ours, sizeof ours, fmt, r.ours);
  std::snprintf(peer, sizeof peer, fmt, r.peer);
  std::printf("row: %s: %s %s %s, %s %s %s, ratio %.2f (goal %s)\n", r.work.c_str(), r.ours_label.c_str(), ours,
              r.unit.c_str(), r.peer_label.c_str(), peer, r.unit.c_str(), ratio, goal);
  const char* file = std::getenv("QX_BENCH_SUMMARY");
  if (!file || !*file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\t%s\t%s %s %s\t%s %s %s\t%.2f\t%s\n", pass && *pass ? pass : "-", r.work.c_str(),
                 r.ours_label.c_str(), ours, r.unit.c_str(), r.peer_label.c_str(), peer, r.unit.c_str(), ratio, goal);
    std::fclose(f);
  }
}

// A fresh temporary directory for a run, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const char* name) {
    const char* tmp = std::getenv("QX_BENCH_TMP");
    std::filesystem::path parent = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::string tmpl = (parent / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory in " + parent.string());
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

} // namespace qx::bench
