// The keyboard. In a session the keys come from the console into the
// session's keyboard buffer, which the programs share, so a key typed while
// one program ends is read by the next. Outside a session they come from
// standard input: decoded and unechoed from a terminal, as they are from a pipe.
#include "platform/input/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/console/screen.h"

namespace qx::input {

namespace {

using con::Kind;

// In a session (the video device named in the environment) the console is
// opened on first use; the screen output does the same.
bool session() {
  if (con::in_session()) return true;
  con::flush(); // opens the console when there is one
  return con::in_session();
}

bool input_gone() {
  switch (con::kind()) {
    case Kind::Headless: return con::detail::headless_exhausted();
    case Kind::Terminal: return con::detail::terminal_input_ended() && !con::detail::has_key();
    case Kind::Plain: return false;
  }
  return false;
}

// ---------------------------------------------------------------- outside a session
// A terminal is read non-canonical and unechoed, a key at a time. Ctrl-C
// still interrupts: outside a session this is a plain command-line program.
// The mode it was found in is given back on every way out; what the
// handlers touch is kept in plain globals.
termios g_found{};
volatile sig_atomic_t g_raw = 0; // the terminal is in the key mode now
int g_holds = 0;                 // KeyMode objects alive

// Async-signal-safe.
void give_back() {
  if (!g_raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
  g_raw = 0;
}

// True when this call put the terminal in the key mode.
bool enter_key_mode() {
  if (g_raw || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_found) != 0) return false;
  static bool hooked = false;
  if (!hooked) {
    std::atexit(give_back);
    con::detail::catch_fatal_signals(give_back);
    hooked = true;
  }
  termios raw = g_found;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw = 1; // before the change, so that a signal meanwhile still gives it back
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    g_raw = 0;
    return false;
  }
  return true;
}

// The mode for one key, unless a KeyMode holds it already.
class RawMode {
 public:
  RawMode() : took_(enter_key_mode()) {}
  ~RawMode() {
    if (took_ && g_holds == 0) give_back();
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  bool took_;
};

struct Plain {
  std::deque<int> keys;
  con::KeyDecoder decoder;
};

Plain& plain() {
  static Plain p;
  return p;
}

void queue(const std::vector<con::InputEvent>& events) {
  for (const con::InputEvent& e : events) {
    if (e.kind != con::InputEvent::Kind::Key) continue;
    if (con::detail::take_change_key(e.key)) continue; // changes the diskette, types nothing
    if (e.key >= con::kExtended) {
      plain().keys.push_back(0);
      plain().keys.push_back(e.key - con::kExtended);
    } else {
      plain().keys.push_back(e.key);
    }
  }
}

bool (*g_break_check)() = nullptr;

// Until the terminal has input; false when a break or a request to end came
// first. A plain terminal keeps Ctrl-C a signal: one that came just before
// the wait must not leave it waiting for the next key, so the check and the
// wait are one step with the signals held.
bool wait_plain_input() {
  sigset_t hold, was;
  sigemptyset(&hold);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&hold, sig);
  for (;;) {
    sigprocmask(SIG_BLOCK, &hold, &was);
    bool stop = con::end_requested() || (g_break_check && g_break_check());
    int n = -1, saved_errno = 0;
    if (!stop) {
      pollfd pf{STDIN_FILENO, POLLIN, 0};
      n = ::ppoll(&pf, 1, nullptr, &was);
      saved_errno = errno;
    }
    sigprocmask(SIG_SETMASK, &was, nullptr); // a signal that came is handled here
    if (stop) return false;
    if (n > 0) return true;
    if (n < 0 && saved_errno != EINTR) return false;
    // Another signal, or one of ours: asked again above.
  }
}

int plain_read_key() {
  Plain& p = plain();
  if (!p.keys.empty()) {
    int k = p.keys.front();
    p.keys.pop_front();
    return k;
  }
  con::flush();
  if (!isatty(STDIN_FILENO)) {
    unsigned char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1) return -1;
    return c == '\n' ? 13 : c;
  }
  RawMode raw;
  std::vector<con::InputEvent> events;
  while (p.keys.empty()) {
    if (!wait_plain_input()) return -1;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
    while (p.decoder.partial()) {
      pollfd pf{STDIN_FILENO, POLLIN, 0};
      if (::poll(&pf, 1, con::detail::kSequenceWaitMs) <= 0) {
        p.decoder.expire(events);
        break;
      }
      n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        p.decoder.expire(events);
        break;
      }
      p.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
    }
    queue(events);
    events.clear();
  }
  int k = p.keys.front();
  p.keys.pop_front();
  return k;
}

} // namespace

int read_key() {
  if (!session()) return plain_read_key();
  for (;;) {
    if (con::detail::has_key()) return con::detail::pop_key();
    // Asked to end (the signal cut the wait short): the prompt stops as
    // for Ctrl-C, so the program can end.
    if (con::end_requested()) return 3;
    con::sync();
    if (input_gone()) {
      // Nothing will come any more: ESC, which every prompt takes as leave.
      con::detail::count_idle_read();
      return 27;
    }
    con::pump(-1);
  }
}

int key_waiting() {
  if (!session()) {
    if (!plain().keys.empty()) return 1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
  }
  if (con::detail::has_key()) return 1;
  con::sync();
  con::pump(0);
  return con::detail::has_key() || input_gone() ? 1 : 0;
}

void set_break_check(bool (*check)()) { g_break_check = check; }

bool input_ended() { return con::in_session() && input_gone(); }

bool line_input() { return !session() && !isatty(STDIN_FILENO); }

void flush_input() {
  if (!session()) {
    plain().keys.clear();
    plain().decoder.reset();
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    return;
  }
  if (con::kind() == Kind::Terminal) con::detail::terminal_discard_input();
  else con::detail::clear_keys();
}

KeyMode::KeyMode() {
  ++g_holds;
  if (!con::in_session()) enter_key_mode();
}

KeyMode::~KeyMode() {
  if (--g_holds == 0) give_back();
}

} // namespace qx::input
