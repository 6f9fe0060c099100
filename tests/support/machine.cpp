/*
 * Builds DOS drives over a temporary host directory and runs programs against them. The
 * TempMachine constructor turns the drive list into a QX_DRIVES string and a map from letter to
 * host path, then reboot() exports the string and boots the DOS layer in this process. The file
 * helpers work on the host tree directly through that map. run and run_program hand the same
 * string to run_process, which feeds input and collects output until the program ends. The
 * environment is shared by the whole process, so the machine constructed or rebooted last
 * determines its QX_DRIVES.
 */
#include "tests/support/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dos/dos.h"

extern char** environ;

namespace qx::test {

namespace fs = std::filesystem;

fs::path commands_dir() { return QX_BUILD_DOS_DIR; }

TempMachine::TempMachine(std::vector<DriveSpec> drives, bool commands_drive) : commands_drive_(commands_drive) {
  std::string tmpl = (fs::temp_directory_path() / "qxtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the real name can be taken from tmpl only after the
  // call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  base_ = tmpl;
  for (const DriveSpec& d : drives) {
    // Entries are joined by ';': a hard disk C and a 360K drive A give
    // "C=<base>/c;A=<base>/a,360K".
    if (!drives_.empty()) drives_ += ';';
    if (!d.media.empty()) {
      std::string value;
      std::size_t at = 0;
      // Walks the '|' separated media, keeping empty items: "a1.img|a2.img|" becomes
      // "<base>/a1.img|<base>/a2.img|", whose last item is empty.
      for (;;) {
        std::size_t bar = d.media.find('|', at);
        std::string item = d.media.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        fs::path p = item.empty() ? fs::path() : item[0] == '/' ? fs::path(item) : base_ / item;
        // The first named medium stands as the drive's root. A drive whose media are all empty
        // gets no entry, and root() throws for it.
        if (!roots_.count(d.letter) && !item.empty()) roots_[d.letter] = p;
        value += p.string();
        if (bar == std::string::npos) break;
        value += '|';
        at = bar + 1;
      }
      drives_ += std::string(1, d.letter) + "=" + value;
      if (!d.format.empty()) drives_ += "," + d.format;
      continue;
    }
    // The arithmetic expects an upper-case letter: 'C' gives the directory "c".
    fs::path root = base_ / std::string(1, static_cast<char>(d.letter - 'A' + 'a'));
    // An empty drive still gets its path in roots_ and QX_DRIVES, but the directory is not made,
    // so a test can create it later to insert a medium.
    if (d.inserted) fs::create_directories(root);
    roots_[d.letter] = root;
    drives_ += std::string(1, d.letter) + "=" + root.string();
    if (!d.format.empty()) drives_ += "," + d.format;
  }
  reboot();
}

TempMachine::~TempMachine() {
  std::error_code ec;
  // Read-only directories left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(base_, ec); it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(base_, ec);
}

void TempMachine::reboot() const {
  setenv("QX_DRIVES", drives_.c_str(), 1);
  unsetenv("QX_DOS_STATE");
  // The Z: of the session is handed down by this variable; the test program
  // itself lies beside no commands directory, so without it there is no Z:.
  if (commands_drive_) {
    setenv("QX_DOS_COMMANDS", commands_dir().c_str(), 1);
  } else {
    unsetenv("QX_DOS_COMMANDS");
  }
  if (!qx::dos::boot("test")) throw std::runtime_error("boot failed for " + drives_);
}

// at() throws std::out_of_range for a letter the machine was not given.
fs::path TempMachine::root(char letter) const { return roots_.at(letter); }

// rel must not start with '/': joining an absolute path would replace the drive's root altogether.
fs::path TempMachine::host(char letter, const std::string& rel) const { return root(letter) / rel; }

void TempMachine::file(char letter, const std::string& rel, std::size_t size) const {
  // The filler is the letter x, so a size of 3 writes "xxx".
  file(letter, rel, std::string(size, 'x'));
}

void TempMachine::file(char letter, const std::string& rel, const std::string& content) const {
  fs::path p = host(letter, rel);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void TempMachine::dir(char letter, const std::string& rel) const { fs::create_directories(host(letter, rel)); }

// A missing file reads as an empty string, the same as an empty file.
std::string TempMachine::read(char letter, const std::string& rel) const {
  std::ifstream in(host(letter, rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int TempMachine::run(const std::string& line, std::string& out, const std::string& stdin_text) const {
  std::vector<std::string> argv{QX_QXCOMMAND};
  if (!line.empty()) {
    argv.push_back("/C");
    argv.push_back(line);
  }
  // The drives are passed explicitly, so the program gets this machine's even when another
  // TempMachine has changed QX_DRIVES since.
  return run_process(argv, {{"QX_DRIVES", drives_}}, stdin_text, out);
}

int TempMachine::run_program(const std::string& role, const std::vector<std::string>& args, std::string& out,
                             const std::string& stdin_text) const {
  // The multi-call executable acts by its name: give it one through a link.
  fs::path bin = base_ / "bin";
  fs::create_directories(bin);
  fs::path link = bin / (role + ".EXE");
  std::error_code ec;
  if (!fs::exists(link)) fs::create_symlink(QX_QXCOMMAND, link, ec);
  std::vector<std::string> argv{link.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, {{"QX_DRIVES", drives_}}, stdin_text, out);
}

// Empty lines in the middle count, but a final line end adds none: "a\r\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::map<std::string, std::string> snapshot(const TempMachine& m, const std::string& letters) {
  std::map<std::string, std::string> s;
  for (char d : letters) {
    fs::path root = m.root(d);
    // A drive without its medium adds no entries.
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).string();
      // The link test comes first because is_directory() follows links. The iterator does not
      // descend into linked directories by default, so a link loop cannot trap the walk.
      s[std::string(1, d) + ":" + rel] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : m.read(d, rel);
    }
  }
  return s;
}

int run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& stdin_text, std::string& out) {
  out.clear();
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    // Names given in env replace the inherited ones, and QX_DOS_STATE is dropped so that no
    // session state is handed down.
    if (env.count(key) || key == "QX_DOS_STATE") continue;
    envs.push_back(s);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // The pointers borrow from argv and envs, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  signal(SIGPIPE, SIG_IGN); // a program may end before it read all its input
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  // If the program kept the write end of its own input open, it would never see that input end.
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends: with out_pipe[1] still open here, the reading loop would
  // not reach the end of the output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return -1;
  }
  // Feed the input and drain the output together, so neither side blocks.
  std::size_t fed = 0;
  // With no input, closing at once lets the program read end of file. The -1 marks the pipe as
  // closed and makes poll watch the output alone.
  if (stdin_text.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of input larger than the pipe could stall here while the program waits for
    // its own output to be read.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  char buf[65536];
  // A program that never ends (a walk round a link loop) is a failure to
  // report, not a hang of the suite; nor may its output fill the memory.
  constexpr std::size_t kOutputLimit = std::size_t{16} << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    int n = poll(p, in_pipe[1] >= 0 ? 2 : 1, 1000);
    if (n < 0) break;
    // Looked at on every round, not just on a timeout, so a program that prints without pause is
    // stopped too. One read adds at most 64 KiB, so out passes the limit by no more than that
    // before the kill.
    if (std::chrono::steady_clock::now() > deadline || out.size() > kOutputLimit) {
      kill(pid, SIGKILL);
      out += out.size() > kOutputLimit ? "\n[killed: output past 16 MiB]\n" : "\n[killed: no end after 120 s]\n";
      break;
    }
    // The one-second timeout passed; going round again checks the deadline.
    if (n == 0) continue;
    // A program that closed its input shows up as POLLERR. The write then fails, and the branch
    // below gives up the remaining input.
    if (in_pipe[1] >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in_pipe[1], stdin_text.data() + fed, stdin_text.size() - fed);
      // A write may take just part of the text; fed remembers where the next one continues.
      if (w > 0) fed += static_cast<std::size_t>(w);
      if (w < 0 || fed == stdin_text.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
    // A hangup can come without POLLIN once the output is drained; the read then returns 0 and
    // ends the loop.
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t r = read(out_pipe[0], buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
  }
  // The program may end with input left over, so the pipe can still be open here.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit code passes through unchanged, and a signal adds 128: SIGKILL (9) gives 137. A program
  // that could not be spawned has already returned -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Standard output alone goes to the file; standard error remains that of the test program.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child is not collected here; the caller has to wait for it, or it remains as a zombie
  // while the test program runs.
  return pid;
}

} // namespace qx::test
