#include "platform/input/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/screen.h"

namespace qx::input {

namespace {

// Puts a terminal in non-canonical, unechoed mode for one read.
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

} // namespace

int read_key() {
  con::flush();
  RawMode raw;
  unsigned char c = 0;
  ssize_t n = ::read(STDIN_FILENO, &c, 1);
  if (n != 1) return -1;
  if (c == '\n') return 13;
  return c;
}

int key_waiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

void flush_input() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

} // namespace qx::input
