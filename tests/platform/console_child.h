// Programs of a session for the console and input tests: this test program
// started again in a role (console_roles.cpp), so the shared keyboard, the
// script position and the terminal are seen across real processes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/headless.h"

namespace qx::test::console {

// Runs the role as the first program of a fresh headless session with the
// script. What the role reports is in lines (one item a line).
struct RoleRun {
  HeadlessResult run;
  std::vector<std::string> lines;
};
RoleRun run_role(const std::string& role, const std::string& script, std::map<std::string, std::string> env = {},
                 HeadlessOptions options = {});

// The command line that starts this program in a role (QX_TEST_ROLE names it).
std::vector<std::string> role_argv();

// The role on a pseudo-terminal of its own (the session's terminal), with
// TERM=xterm-256color unless extra says otherwise (kUnset: no TERM at all).
// What the role reports is in report().
inline constexpr const char* kUnset = "\x01unset";
class PtyChild {
 public:
  PtyChild(const std::string& role, std::map<std::string, std::string> extra, int cols = 80, int rows = 30);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Everything it wrote to the terminal so far.
  const std::string& output() const { return out_; }
  // The terminal's settings before it started, and now.
  const termios& original() const { return original_; }
  termios now() const;
  void send(const std::string& bytes);
  void resize(int cols, int rows);
  std::vector<std::string> report() const;

  // These wait within a generous limit, so that a fault fails the test
  // instead of hanging it: the output holding text after position from; the
  // report reaching that many lines; the end (the raw wait status).
  bool wait_output(const std::string& text, std::size_t from = 0);
  bool wait_report(std::size_t lines);
  int wait_end();

 private:
  template <class F>
  bool wait(F done);
  void pump();

  std::filesystem::path dir_, report_;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  termios original_{};
  bool ended_ = false;
  int status_ = 0;
};

} // namespace qx::test::console
