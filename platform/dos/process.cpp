// Child programs: found by their DOS names, opened through the drive's
// handles (a link is followed only while it stays inside the drive), started
// from that handle with the program's state and the session's screen handed
// down, waited for. No command line ever goes to a host shell.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/dos/internal.h"
#include "platform/video/vga.h"

extern char** environ;

namespace qx::dos {

namespace {

ChildEnd g_last_child;
OwnProgramRunner g_own_runner = nullptr;
std::atomic<pid_t> g_running{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");

// The program file a DOS name names, opened (O_PATH): the file of that DOS
// name, or the host name that a program built for the host carries
// ("QXEXEC.EXE" may be "qxexec") in the same directory. shown is its host
// path, for the child's argv[0].
int open_program(std::string_view program, detail::Fd& fd, std::string& shown) {
  detail::DosPath p;
  if (int e = detail::parse_path(program, p)) return e;
  if (p.parts.empty()) return detail::fail(kFileNotFound);
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e == kPathNotFound ? detail::fail(kFileNotFound) : e;
  auto open_checked = [&](const std::string& name) {
    detail::Fd f(detail::open_entry(r.parent, name, O_PATH));
    struct stat st;
    if (!f || ::fstat(f.get(), &st) != 0) return kFileNotFound;
    if (!detail::executable(st)) return kAccessDenied;
    fd = std::move(f);
    shown = detail::shown_path(r.parent, name);
    return kOk;
  };
  if (r.exists && !r.is_dir) {
    int e = open_checked(r.name);
    return e ? detail::fail(e) : kOk;
  }
  std::string base = p.parts.back().substr(0, p.parts.back().find('.'));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (open_checked(base) == kOk) return kOk;
  return detail::fail(kFileNotFound);
}

int execute(int fd, char* const argv[], char* const envp[]) {
  return static_cast<int>(::syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH));
}

// The highest descriptor a walk over them must look at, found before the
// fork (a kernel without close_range only).
int descriptor_limit() {
  rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20))
    return 1 << 20;
  return static_cast<int>(rl.rlim_cur);
}

// In the forked child, async-signal-safe: the program gets its standard
// handles and the session's screen (screen, or -1), nothing else this
// program or its own parent happened to leave open. Marked rather than
// closed, so the start can still report through its pipe.
void hand_down_only(int screen, int limit) {
  auto mark = [limit](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(limit); ++fd) {
      int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  };
  constexpr unsigned kFirst = STDERR_FILENO + 1;
  if (screen < static_cast<int>(kFirst)) {
    mark(kFirst, ~0u);
    return;
  }
  const auto s = static_cast<unsigned>(screen);
  if (s > kFirst) mark(kFirst, s - 1);
  mark(s + 1, ~0u);
  ::fcntl(screen, F_SETFD, 0);
}

int start_and_wait(const detail::Fd& program, const std::string& shown, std::span<const std::string> args,
                   int& exit_status) {
  g_last_child = ChildEnd{};
  std::vector<std::string> env;
  std::string state = "QX_DOS_STATE=" + detail::encode_state();
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "QX_DOS_STATE=", 13) != 0) env.emplace_back(*e);
  env.push_back(state);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(shown.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child reports a failed start through a pipe that the start closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return detail::fail(kTooManyOpenFiles);
  const pid_t parent = ::getpid();
  const int screen = video::device_descriptor();
  const int limit = descriptor_limit();
  // Nothing is handled while the child is being made: it shares this
  // program's memory until its start (vfork, which copies nothing of this
  // program), where a handler of ours must never run. A request to end that
  // comes meanwhile waits until running_child() names it, so that a handler
  // can pass it on.
  sigset_t all, was;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &was);
  pid_t pid = ::vfork();
  if (pid == 0) {
    // Our handlers are not the program's: a signal passed on before the start
    // ends the child as it would end the program. (The faults a program
    // raises itself, which the sanitizers handle, stay as they are.)
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL ||
          sig == SIGTRAP || sig == SIGSYS)
        continue;
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
    ::close(report[0]);
    hand_down_only(screen, limit);
    // A child ends with the program that started it, as on DOS, instead of
    // going on drawing on its screen and reading its keyboard. SIGTERM lets
    // it give back the terminal and its unfinished files on the way.
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) err = errno;
    else if (::getppid() != parent) ::_exit(127); // the parent went before the prctl
    if (err == 0) {
      execute(program.get(), argv.data(), envp.data());
      if (errno == ENOENT) {
        // A script: its interpreter opens it again by /dev/fd, which needs the
        // handle to stay open across the start.
        ::fcntl(program.get(), F_SETFD, 0);
        execute(program.get(), argv.data(), envp.data());
      }
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid > 0) g_running = pid;
  ::sigprocmask(SIG_SETMASK, &was, nullptr);
  if (pid < 0) {
    ::close(report[0]);
    return detail::fail(errno == ENOMEM || errno == EAGAIN ? kInsufficientMemory : kAccessDenied);
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Nothing else reaps our children: this would be a lost process handle.
    if (errno != EINTR) {
      g_running = 0;
      return detail::fail(kInvalidHandle);
    }
  }
  g_running = 0;
  if (got == static_cast<ssize_t>(sizeof err))
    return detail::fail(err == ENOENT ? kFileNotFound : err == ENOMEM ? kInsufficientMemory : kAccessDenied);
  if (WIFEXITED(status)) {
    g_last_child.status = WEXITSTATUS(status);
  } else {
    g_last_child.signal = WTERMSIG(status);
    g_last_child.status = 128 + g_last_child.signal;
  }
  exit_status = g_last_child.status;
  return kOk;
}

// Whether the program file is this very executable, by its identity: a
// user's own XCOPY.EXE, found first, is never taken for ours by its name.
bool is_this_executable(const detail::Fd& program) {
  static const auto self = [] {
    struct stat st {};
    return ::stat("/proc/self/exe", &st) == 0 ? std::optional<std::pair<dev_t, ino_t>>({st.st_dev, st.st_ino})
                                               : std::nullopt;
  }();
  struct stat st {};
  return self && ::fstat(program.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == self->first &&
         st.st_ino == self->second;
}

} // namespace

void set_own_program_runner(OwnProgramRunner runner) { g_own_runner = runner; }

int spawn_wait(std::string_view program, std::span<const std::string> args, int& status) {
  detail::Fd fd;
  std::string shown;
  if (int e = open_program(program, fd, shown)) return e;
  if (g_own_runner && is_this_executable(fd)) {
    ChildEnd end;
    bool ran;
    {
      detail::ChildCopy own;
      ran = g_own_runner(shown, args, end);
    }
    if (ran) {
      g_last_child = end;
      status = end.status;
      return kOk;
    }
  }
  return start_and_wait(fd, shown, args, status);
}

int run_command(std::string_view line, int& status) {
  auto comspec = get_env("COMSPEC");
  if (!comspec || comspec->empty()) return detail::fail(kFileNotFound);
  detail::Fd fd;
  std::string shown;
  if (int e = open_program(*comspec, fd, shown)) return e;
  std::string args[2] = {"/C", std::string(line)};
  return start_and_wait(fd, shown, args, status);
}

ChildEnd last_child_end() { return g_last_child; }

int running_child() { return g_running; }

} // namespace qx::dos
