// DOS's question after a disk error, "Abort, Retry, Fail?", on the same
// screen as the commands' output: answered by a key at a terminal or in a
// session (where Ctrl-F4 changes the diskette first), by a line from a pipe.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

using dos::CriticalAnswer;

// The question is for the user even while the output goes to a file.
void say(std::string_view text) { console_out(text); }
void say_line(std::string_view text = {}) {
  console_out(text);
  console_out(kLineEnd);
}

constexpr int kCtrlC = 3;
constexpr int kEsc = 27;

// The answer a letter gives, or false for any other.
bool answer_of(int c, CriticalAnswer& a) {
  switch (std::toupper(c)) {
    case 'A': a = CriticalAnswer::abort; return true;
    case 'R': a = CriticalAnswer::retry; return true;
    case 'F': a = CriticalAnswer::fail; return true;
    default: return false;
  }
}

// Input from a pipe or a file that has nothing more to give: a closed pipe
// drained, a file read to its end. Nobody is there to answer.
bool lines_over() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return at >= 0 && at >= st.st_size;
  }
  // The null device has ended before it began.
  struct stat null {};
  if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev)
    return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN);
}

// An answer from a line: its first letter, anything else asks again.
CriticalAnswer line_answer() {
  for (;;) {
    say("Abort, Retry, Fail?");
    con::flush();
    std::string line;
    int r = read_line(line);
    if (r < 0) {
      say_line("^C");
      return CriticalAnswer::abort;
    }
    if (r == 0) {
      say_line();
      return CriticalAnswer::fail;
    }
    std::size_t i = line.find_first_not_of(" \t\r");
    CriticalAnswer a;
    if (i != std::string::npos && answer_of(static_cast<unsigned char>(line[i]), a)) {
      say_line(std::string(1, line[i]));
      return a;
    }
    say_line();
  }
}

// Which diskette is in each drive given several.
std::vector<int> diskettes_in() {
  std::vector<int> in;
  for (int d = 1; d <= 26; ++d) in.push_back(dos::diskette_count(d) > 1 ? dos::diskette_in(d) : -1);
  return in;
}

// An answer from the keys: other keys are passed over, as DOS passes them.
CriticalAnswer key_answer() {
  say("Abort, Retry, Fail?");
  for (;;) {
    std::vector<int> before = diskettes_in();
    int k = input::read_key();
    // Outside a session the notice of a diskette put in took a line of its
    // own below the question: ask again under it.
    if (!con::in_session() && diskettes_in() != before) say("Abort, Retry, Fail?");
    if (k == 0) {
      input::read_key(); // an extended key's scan code
      continue;
    }
    if (k < 0 && break_requested()) k = kCtrlC;
    if (k < 0 || (k == kEsc && input::input_ended())) {
      say_line();
      return CriticalAnswer::fail;
    }
    if (k == kCtrlC) {
      say_line("^C");
      return CriticalAnswer::abort;
    }
    CriticalAnswer a;
    if (answer_of(k, a)) {
      say_line(std::string(1, static_cast<char>(k)));
      return a;
    }
  }
}

} // namespace

dos::CriticalAnswer ask_after_disk_error(const dos::CriticalError& e) {
  const bool lines = input::line_input();
  if (lines ? lines_over() : input::input_ended()) return CriticalAnswer::fail;
  std::string drive = std::string(1, static_cast<char>('A' + e.drive - 1)) + ":";
  say_line(disk_error_text(e.code, drive, e.writing));
  // Ctrl-F4 at the question changes this drive's diskette, where it has a choice.
  con::ChangeKeyFor change(dos::diskette_count(e.drive) > 1 ? e.drive : 0);
  CriticalAnswer a = lines ? line_answer() : key_answer();
  con::flush();
  return a;
}

void install_critical_handler() { dos::set_critical_handler(ask_after_disk_error); }

} // namespace qx::shell
