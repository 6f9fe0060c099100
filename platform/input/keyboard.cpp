// The keyboard. In a session the keys come from the console into the
// session's keyboard buffer, which the programs share, so a key typed while
// one program ends is read by the next. Outside a session they come from
// standard input: decoded and unechoed from a terminal, as they are from a pipe.
#include "platform/input/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
// Puts a terminal in non-canonical, unechoed mode while a key is read. Ctrl-C
// still interrupts: outside a session this is a plain command-line program.
class RawMode {
 public:
  RawMode() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~RawMode() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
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
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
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

bool take_change_keys(std::string& line) {
  bool took = false;
  std::size_t at = 0;
  while ((at = line.find('\x1b', at)) != std::string::npos) {
    // One sequence from this ESC: fed a byte at a time until the decoder has it whole.
    con::KeyDecoder d;
    std::vector<con::InputEvent> events;
    std::size_t end = at;
    while (end < line.size() && events.empty()) {
      d.feed(std::string_view(line).substr(end, 1), events);
      ++end;
      if (!d.partial() && events.empty()) break;
    }
    bool change = events.size() == 1 && events[0].kind == con::InputEvent::Kind::Key && events[0].key == con::kChangeKey;
    if (change && con::detail::take_change_key(events[0].key)) {
      line.erase(at, end - at);
      took = true;
    } else {
      ++at;
    }
  }
  return took;
}

} // namespace qx::input
