// Child programs: found by their DOS names, started with the program's state
// handed down, waited for. No command line ever goes to a host shell.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/dos/internal.h"

extern char** environ;

namespace qx::dos {

namespace {

bool executable(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

// The host file of a program: its DOS name, or the host name that a program
// built for the host carries ("QXEXEC.EXE" may be "qxexec").
int find_program(std::string_view program, std::string& host) {
  detail::DosPath p;
  if (int e = detail::parse_path(program, p)) return e;
  if (p.parts.empty()) return detail::fail(kFileNotFound);
  detail::Resolved r;
  if (int e = detail::resolve(p, r)) return e == kPathNotFound ? detail::fail(kFileNotFound) : e;
  if (r.exists && !r.is_dir) {
    if (!executable(r.host)) return detail::fail(kAccessDenied);
    host = r.host;
    return kOk;
  }
  std::string base = p.parts.back().substr(0, p.parts.back().find('.'));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string alt = r.parent + "/" + base;
  if (executable(alt)) {
    host = alt;
    return kOk;
  }
  return detail::fail(kFileNotFound);
}

int start_and_wait(const std::string& host, std::span<const std::string> args, int& exit_status) {
  std::vector<std::string> env;
  std::string state = "QX_DOS_STATE=" + detail::encode_state();
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "QX_DOS_STATE=", 13) != 0) env.emplace_back(*e);
  env.push_back(state);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(host.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child tells why its exec failed through a pipe that the exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return detail::fail(kTooManyOpenFiles);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A child ends with the program that started it, as on DOS, instead of
    // going on drawing on its screen and reading its keyboard. SIGTERM lets
    // it give back the terminal and its unfinished files on the way.
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) err = errno;
    else if (::getppid() != parent) _exit(127); // the parent went before the prctl
    if (err == 0) {
      ::execve(host.c_str(), argv.data(), envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return detail::fail(errno == ENOMEM || errno == EAGAIN ? kInsufficientMemory : kAccessDenied);
  }
  int child_errno = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int rc = child_errno;
    return detail::fail(rc == ENOENT ? kFileNotFound : rc == ENOMEM ? kInsufficientMemory : kAccessDenied);
  }
  while (::waitpid(pid, &status, 0) < 0) {
    // Nothing else reaps our children: this would be a lost process handle.
    if (errno != EINTR) return detail::fail(kInvalidHandle);
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return kOk;
}

} // namespace

int spawn_wait(std::string_view program, std::span<const std::string> args, int& status) {
  std::string host;
  if (int e = find_program(program, host)) return e;
  return start_and_wait(host, args, status);
}

int run_command(std::string_view line, int& status) {
  auto comspec = get_env("COMSPEC");
  if (!comspec || comspec->empty()) return detail::fail(kFileNotFound);
  std::string host;
  if (int e = find_program(*comspec, host)) return e;
  std::string args[2] = {"/C", std::string(line)};
  return start_and_wait(host, args, status);
}

} // namespace qx::dos
