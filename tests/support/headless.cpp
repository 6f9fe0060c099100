#include "tests/support/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

extern char** environ;

namespace qx::test {

namespace fs = std::filesystem;

namespace {

// The variables by which a session hands itself on: a run starts without them.
const std::set<std::string> kSessionVars = {"QX_VIDEO",   "QX_DOS_STATE",     "QX_CONSOLE", "QX_SCRIPT",
                                            "QX_SCREEN_DIR", "QX_HEADLESS_SIZE", "QX_MOUSE"};

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100 && path.empty(); ++i) {
      fs::path p = fs::temp_directory_path() / ("qx-headless-" + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) path = p;
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// UTF-8 into characters, each kept as its bytes.
std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    v.push_back(s.substr(i, n));
    i += n;
  }
  return v;
}

} // namespace

std::string HeadlessResult::screen(const std::string& name) const { return read_file(screens / (name + ".txt")); }

std::string HeadlessResult::row(const std::string& name, int r) const {
  std::istringstream in(screen(name));
  std::string line;
  for (int i = 1; std::getline(in, line); ++i)
    if (i == r) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
  return {};
}

std::string HeadlessResult::text(const std::string& name, int r, int col, int len) const {
  std::vector<std::string> cs = chars(row(name, r));
  std::string out;
  for (int c = col; c < col + len; ++c)
    out += c >= 1 && static_cast<std::size_t>(c) <= cs.size() ? cs[static_cast<std::size_t>(c - 1)] : " ";
  return out;
}

bool HeadlessResult::has_png(const std::string& name) const { return fs::exists(screens / (name + ".png")); }

HeadlessResult run_headless(const std::vector<std::string>& argv, const std::string& script,
                            const HeadlessOptions& options) {
  HeadlessResult r;
  auto dir = std::make_shared<TempDir>();
  r.keep = dir;
  if (dir->path.empty() || argv.empty()) return r;
  r.screens = dir->path / "screens";
  fs::create_directories(r.screens);
  fs::path script_path = dir->path / "script.txt";
  std::ofstream(script_path, std::ios::binary) << script;

  std::map<std::string, std::string> set = options.env;
  set["QX_CONSOLE"] = "headless";
  set["QX_SCRIPT"] = script_path.string();
  set["QX_SCREEN_DIR"] = r.screens.string();
  if (!options.size.empty()) set["QX_HEADLESS_SIZE"] = options.size;
  if (!options.mouse) set["QX_MOUSE"] = "off";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    if (!kSessionVars.count(key) && !set.count(key)) envs.push_back(s);
  }
  for (const auto& [k, v] : set) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int out_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return r;
  }
  // A program that never ends is a failure to report, not a hang of the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[65536];
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    int n = poll(&p, 1, 1000);
    if (n > 0) {
      ssize_t got = read(out_pipe[0], buf, sizeof buf);
      if (got <= 0) break;
      r.output.append(buf, static_cast<std::size_t>(got));
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.output += "\n[killed: no end after 120 s]\n";
      break;
    }
  }
  close(out_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

} // namespace qx::test
