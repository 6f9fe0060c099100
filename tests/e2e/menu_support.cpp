/*
 * Runs programs as child processes for the end-to-end tests, prepares the test machine's files and
 * environment, reads back argument logs and PNG screens, and drives programs inside tmux. Process
 * spawning is the base: keystrokes, screen captures and queries of a tmux session are separate
 * short client runs through it, all talking to one background server over the session's own
 * socket. The session's constructor must settle program path, socket and environment before its
 * first client run, since later runs reuse them.
 */
#include "tests/e2e/menu_support.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qx::test::menu {

namespace {

// Every variable by which one session hands itself to the next program.
const char* const kSessionVars[] = {"QX_VIDEO",  "QX_DOS_STATE",     "QX_CONSOLE", "QX_SCRIPT", "QX_SCREEN_DIR",
                                    "QX_MOUSE",  "QX_HEADLESS_SIZE", "COMSPEC",    "QX_PATH",
                                    "QX_DOS_COMMANDS"};

} // namespace

// Returns the first executable match in PATH order, or an empty string when there is none. Empty
// PATH entries, which a shell would take as the current directory, are skipped.
std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (d.empty()) continue;
    fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// In env a value sets a variable and nullopt removes it; variables not named there are inherited.
// If a pipe or the start itself fails, the default Proc comes back.
Proc spawn(const std::vector<std::string>& argv, const EnvChanges& env, const fs::path& cwd, int deadline_s) {
  Proc r;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // Inherited entries named in env are dropped here, so a replaced variable does not appear
    // twice in the child's environment.
    if (!env.count(s.substr(0, s.find('=')))) envs.push_back(s);
  }
  for (const auto& [k, v] : env)
    if (v) envs.push_back(k + "=" + *v);
  // These arrays point into the strings of argv and envs, so envs must not grow once the pointers
  // are taken.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  // Read until the child has ended and its pipes are drained; a daemon it
  // left behind (the tmux server) may hold them open for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  char buf[65536];
  int ws = 0;
  bool ended = false;
  for (;;) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // The 100 ms limit lets the loop check for exit and deadline while the child is silent. Once
    // it has ended, 0 just collects what is already in the pipes. A closed pipe's -1 is ignored by
    // poll.
    int n = poll(p, 2, ended ? 0 : 100);
    if (n < 0 && errno != EINTR) break;
    bool got_any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t got = read(fds[i], buf, sizeof buf);
      if (got <= 0) {
        close(fds[i]);
        fds[i] = -1;
        continue;
      }
      got_any = true;
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
    }
    if (fds[0] < 0 && fds[1] < 0) break;
    if (ended && !got_any) break;
    // Checked after the reads, so a child that has just ended gets at least one more pass for
    // output written in between.
    if (!ended && waitpid(pid, &ws, WNOHANG) == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  // Reached after a kill, a poll error or both pipes closing first; the child is still to be
  // reaped before ws can be read.
  if (!ended)
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
  // A signal is reported the shell's way: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

void install_interpreter(const TempMachine& m) {
  fs::path dos = m.host('C', "DOS");
  fs::create_directories(dos);
  fs::copy_file(QX_QXCOMMAND, dos / "COMMAND.COM", fs::copy_options::overwrite_existing);
  fs::permissions(dos / "COMMAND.COM", fs::perms::owner_all, fs::perm_options::add);
}

// Clears the session variables first and then sets the drives, so a session around the test run
// cannot leak in. Callers add their own values on top.
EnvChanges menu_env(const TempMachine& m) {
  EnvChanges env;
  for (const char* v : kSessionVars) env[v] = std::nullopt;
  env["QX_DRIVES"] = m.drives_value();
  return env;
}

Image read_png(const fs::path& path) {
  Image img;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return img;
  // The format must be set before PNG_IMAGE_SIZE, which depends on it. With RGB and a row stride
  // of 0 the rows are packed, so pixel i starts at byte 3 * i.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> raw(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr)) {
    png_image_free(&image);
    return img;
  }
  img.width = static_cast<int>(image.width);
  img.height = static_cast<int>(image.height);
  img.pixels.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
  return img;
}

Rgb from6(int r, int g, int b) {
  // Scales 0..63 to 0..255, rounding to nearest: 32 gives (8160 + 31) / 63 = 130, and 63 gives
  // 255.
  auto eight = [](int v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
  return {eight(r), eight(g), eight(b)};
}

// A line "--" closes a run; lines after the last one are dropped. An empty line counts as an empty
// argument, and a log that does not exist gives no runs.
std::vector<Args> read_runs(const fs::path& log) {
  std::vector<Args> runs;
  std::ifstream in(log);
  Args run;
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      runs.push_back(run);
      run.clear();
    } else {
      run.push_back(line);
    }
  }
  return runs;
}

std::string show(const std::vector<Args>& runs) {
  std::ostringstream os;
  for (const Args& r : runs) {
    os << "[";
    for (const std::string& a : r) os << " \"" << a << "\"";
    os << " ]\n";
  }
  return os.str();
}


// ---------------------------------------------------------------- tmux

namespace {

// A line of the pane as code points, so columns count cells, not bytes.
std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a stray continuation byte counts as one cell. E2 95 90 takes
    // 3 bytes: 2, then 0x95, then 0x2550.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

} // namespace

TmuxSession::TmuxSession(const TempMachine& m, int cols, int rows) : machine_(m) {
  tmux_ = find_in_path("tmux");
  const fs::path base = m.root('C').parent_path();
  socket_ = base / "tmux.sock";
  const fs::path conf = base / "tmux.conf";
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // tmux reads them. Without a status line the pane keeps all its rows, and a zero escape-time
  // passes a lone ESC on without delay.
  std::ofstream(conf) << "set -g status off\nset -g escape-time 0\n";
  env_ = menu_env(m);
  env_["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  // With TMUX set, tmux would refuse to start a session nested in the one running the tests.
  env_["TMUX"] = std::nullopt;
  env_["HISTFILE"] = "/dev/null";
  Proc p = tmux({"-f", conf.string(), "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c",
                 m.root('C').string(), "-s", "qx", "bash --norc --noprofile -i"});
  started_ = p.status == 0;
  if (!started_) why_ = p.err;
}

TmuxSession::~TmuxSession() { tmux({"kill-server"}); }

Proc TmuxSession::tmux(std::vector<std::string> args) const {
  std::vector<std::string> argv{tmux_, "-S", socket_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, env_, machine_.root('C'), 30);
}

// With -l the text goes in literally, so "Enter" is typed as five letters; key() leaves it out and
// tmux looks the name up.
void TmuxSession::type(const std::string& text) const { tmux({"send-keys", "-t", "qx", "-l", text}); }

void TmuxSession::key(const std::string& name) const { tmux({"send-keys", "-t", "qx", name}); }

std::string TmuxSession::pane_text() const { return tmux({"capture-pane", "-p", "-t", "qx"}).out; }

// Row and col count from 1. Cells past the end of a line, which tmux trims, and rows not found
// read as blanks; characters outside ASCII read as '?', so the result is always n bytes.
std::string TmuxSession::at(int row, int col, std::size_t n) const {
  std::stringstream ss(pane_text());
  std::string line;
  for (int i = 1; std::getline(ss, line); ++i) {
    if (i != row) continue;
    const std::u32string cells = decode_utf8(line);
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t cell = static_cast<std::size_t>(col - 1) + k;
      const char32_t c = cell < cells.size() ? cells[cell] : U' ';
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
  }
  return std::string(n, ' ');
}

std::string TmuxSession::flag(const std::string& name) const {
  std::string out = tmux({"display", "-p", "-t", "qx", "#{" + name + "}"}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Polls for about 30 seconds or more, as each try also runs a tmux client. Text left on the screen
// from earlier, including an echoed command line, matches at once.
bool TmuxSession::wait_for(const std::string& text) const {
  for (int i = 0; i < 300; ++i) {
    if (pane_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

} // namespace qx::test::menu
