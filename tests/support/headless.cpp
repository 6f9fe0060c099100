/*
 * Runs programs or library routines under the headless console and gathers their exit status,
 * output and screens. run_headless and HeadlessChild share two steps: run_env builds a temporary
 * directory's contents and an environment pointing into it, and start spawns the program with
 * both. The first then drains a pipe until the end; the second sends output to a file and is
 * polled while the test acts. in_headless_child forks this test program through a gtest death test
 * instead. HeadlessResult reads screens from disk on demand, so its keep pointer must hold the
 * directory alive.
 */
#include "tests/support/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/console/console.h"

extern char** environ;

namespace qx::test {

namespace fs = std::filesystem;

namespace {

// The variables by which a session hands itself on: a run starts without them.
const std::set<std::string> kSessionVars = {"QX_VIDEO",   "QX_DOS_STATE",     "QX_CONSOLE", "QX_SCRIPT",
                                            "QX_SCREEN_DIR", "QX_HEADLESS_SIZE", "QX_MOUSE",
                                            "QX_DOS_COMMANDS"};

struct TempDir {
  fs::path path;
  // create_directory returns false for a path that already exists, so a taken name leads to
  // another random try. After 100 failures path stays empty, which callers check before using it.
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
  // A copy would remove the same tree a second time, so the directory is shared through a
  // shared_ptr instead.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A file that cannot be opened reads as an empty string; that is how a screen never written comes
// back empty.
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
    // The lead byte gives the length: 0x41 takes one byte, 0xC3 two, 0xE2 three. A box-drawing
    // character such as E2 94 80 thus counts as one screen column.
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
  // Counting starts at 1 to match the 1-based rows; a row past the last line falls out of the loop
  // and gives an empty string.
  for (int i = 1; std::getline(in, line); ++i)
    if (i == r) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
  return {};
}

std::string HeadlessResult::text(const std::string& name, int r, int col, int len) const {
  std::vector<std::string> cs = chars(row(name, r));
  // Columns outside the row become blanks, so the result has len characters: from a row "ab",
  // column 2 and length 3 give "b" and two blanks.
  std::string out;
  for (int c = col; c < col + len; ++c)
    out += c >= 1 && static_cast<std::size_t>(c) <= cs.size() ? cs[static_cast<std::size_t>(c - 1)] : " ";
  return out;
}

bool HeadlessResult::has_png(const std::string& name) const { return fs::exists(screens / (name + ".png")); }

namespace {

// The environment of a run's first program: this one's, less the session's
// variables, with the run's console, script and screens.
std::vector<std::string> run_env(const fs::path& dir, const std::string& script, const HeadlessOptions& options,
                                 fs::path& screens) {
  // Handed back through the reference, so the result reads from the very directory the program
  // writes to.
  screens = dir / "screens";
  fs::create_directories(screens);
  fs::path script_path = dir / "script.txt";
  std::ofstream(script_path, std::ios::binary) << script;

  // The caller's variables go in first, so the console, script and screen settings below replace
  // entries of the same name.
  std::map<std::string, std::string> set = options.env;
  set["QX_CONSOLE"] = "headless";
  set["QX_SCRIPT"] = script_path.string();
  set["QX_SCREEN_DIR"] = screens.string();
  if (!options.size.empty()) set["QX_HEADLESS_SIZE"] = options.size;
  if (!options.mouse) set["QX_MOUSE"] = "off";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    // An inherited variable that set also holds is left out; otherwise its name would stand twice
    // in the environment.
    if (!kSessionVars.count(key) && !set.count(key)) envs.push_back(s);
  }
  for (const auto& [k, v] : set) envs.push_back(k + "=" + v);
  return envs;
}

// Starts argv with standard input from /dev/null and standard output and
// error to out_fd; -1 when it cannot.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& envs, int out_fd,
            const fs::path& cwd) {
  // These arrays borrow the strings' storage, so argv and envs must stay unchanged until the spawn
  // call returns. Both need a closing null pointer.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates do not inherit close-on-exec, so descriptors 1 and 2 survive into the program
  // while out_fd, opened with O_CLOEXEC by both callers, closes there.
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  // The directory changes before the program is executed, so a relative path in argv[0] is looked
  // up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns an error number directly, with 0 for success.
  return rc == 0 ? pid : -1;
}

// Folds a wait status into one number as a shell does: exit(3) gives 3, death by SIGKILL (9) gives
// 137.
int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1; }

} // namespace

HeadlessResult run_headless(const std::vector<std::string>& argv, const std::string& script,
                            const HeadlessOptions& options) {
  HeadlessResult r;
  auto dir = std::make_shared<TempDir>();
  r.keep = dir;
  // A run that cannot start returns with status still at its initial -1.
  if (dir->path.empty() || argv.empty()) return r;
  std::vector<std::string> envs = run_env(dir->path, script, options, r.screens);

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  pid_t pid = start(argv, envs, out_pipe[1], options.cwd);
  // The parent must drop its write end, or the read below would never see the end of the output.
  close(out_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    return r;
  }
  // A program that never ends is a failure to report, not a hang of the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[65536];
  for (;;) {
    pollfd p{out_pipe[0], POLLIN, 0};
    // The one-second limit wakes the loop while the program is silent, so the deadline gets looked
    // at.
    int n = poll(&p, 1, 1000);
    if (n > 0) {
      ssize_t got = read(out_pipe[0], buf, sizeof buf);
      // Zero means that every holder of the write end has closed it, including processes the
      // program itself started.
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
  // Collects the child on both ways out of the loop; after the kill above the status becomes 137.
  waitpid(pid, &st, 0);
  r.status = exit_status(st);
  return r;
}

HeadlessChild::HeadlessChild(const std::vector<std::string>& argv, const std::string& script,
                             const HeadlessOptions& options) {
  auto dir = std::make_shared<TempDir>();
  result_.keep = dir;
  if (dir->path.empty() || argv.empty()) return;
  std::vector<std::string> envs = run_env(dir->path, script, options, result_.screens);
  // Into a file, not a pipe: nobody reads while the test acts.
  output_ = dir->path / "output.txt";
  int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return;
  pid_ = start(argv, envs, out, options.cwd);
  // The child has its own copies as descriptors 1 and 2.
  close(out);
}

// wait() sets pid_ to -1, so a process already collected is not signalled here. Results returned
// earlier keep their directory through keep.
HeadlessChild::~HeadlessChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string HeadlessChild::wait_snap(const std::string& name) const {
  // The picture is written after the text: once it is there, the text is whole.
  const fs::path png = result_.screens / (name + ".png");
  // 600 rounds of 100 ms make the minute. Call this before wait(): once pid_ is -1 the loop does
  // not run and the answer is empty.
  for (int i = 0; i < 600 && pid_ > 0; ++i) {
    if (fs::exists(png)) return result_.screen(name);
    // Ended (looked at, not collected: wait() tells how).
    siginfo_t si {};
    // WNOWAIT leaves the exit status for wait() to collect. With WNOHANG, si_pid stays 0 while the
    // program still runs.
    if (waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

HeadlessResult HeadlessChild::wait() {
  if (pid_ > 0) {
    int st = 0;
    // 1200 rounds of 100 ms make two minutes; the loop stops early once waitpid has collected the
    // child and filled st.
    for (int i = 0; i < 1200 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // If the loop already collected the child, this call returns -1 and st keeps its value, so
    // just a program still running is killed.
    if (waitpid(pid_, &st, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      result_.output += "[killed: no end after 120 s]\n";
    }
    result_.status = exit_status(st);
    pid_ = -1;
  }
  // The file's text goes in front, so a kill note stands at the end.
  result_.output = read_file(output_) + result_.output;
  return result_;
}

ChildRun in_headless_child(const std::string& script, const std::function<void(std::ostream&)>& body,
                           const std::map<std::string, std::string>& env, std::filesystem::path screen_dir) {
  namespace fs = std::filesystem;
  // The process id separates test programs running at once, and the counter separates calls within
  // one of them.
  static int serial = 0;
  const fs::path dir =
      fs::temp_directory_path() / ("qx-child-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  fs::create_directories(dir);
  if (screen_dir.empty()) screen_dir = dir / "screens";
  const std::string script_path = (dir / "script").string();
  const std::string out_path = (dir / "out").string();
  std::ofstream(script_path) << script;
  // Runs in the forked child, so changes body makes to memory are lost to the parent; results
  // travel back through the files alone.
  auto child = [&] {
    // A routine that never ends (a walk round a link loop) fails the test
    // rather than hang the suite.
    ::alarm(120);
    setenv("QX_CONSOLE", "headless", 1);
    setenv("QX_SCRIPT", script_path.c_str(), 1);
    setenv("QX_SCREEN_DIR", screen_dir.c_str(), 1);
    unsetenv("QX_VIDEO");
    unsetenv("QX_MOUSE");
    // Applied last, so the caller can override the settings above, unlike in run_env.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!qx::con::open()) std::exit(2);
    {
      // The inner scope closes the file before std::exit, which does not destroy local objects and
      // would leave buffered lines unwritten.
      std::ofstream out(out_path);
      body(out);
    }
    // The screen directory may be a diskette's: no final screen goes there.
    unsetenv("QX_SCREEN_DIR");
    std::exit(0);
  };
  // A failed expectation is recorded and the function goes on, so whatever the child wrote before
  // failing is still gathered.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  ChildRun run;
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    // Splits at the first '=': "a=b=c" stores "b=c" under "a". Lines without '=' are dropped, and
    // a repeated name keeps its last value.
    if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::error_code ec;
  // With ec, a screen directory that does not exist gives an empty loop instead of an exception.
  for (const auto& e : fs::directory_iterator(screen_dir, ec)) {
    if (e.path().extension() != ".txt") continue;
    std::ifstream snap(e.path(), std::ios::binary);
    std::stringstream text;
    text << snap.rdbuf();
    run.screens[e.path().stem().string()] = text.str();
  }
  // A screen_dir the caller placed elsewhere is left in place with its snaps.
  fs::remove_all(dir);
  return run;
}

} // namespace qx::test
