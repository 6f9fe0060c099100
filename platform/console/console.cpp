// Which console shows the session, and the parts of the shared area that
// every console uses: the keyboard buffer and the mouse.
#include "platform/console/console.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/console/internal.h"
#include "platform/console/screen.h"
#include "platform/video/vga.h"

namespace qx::con {

namespace {

int g_change_drive = 0; // the drive a prompt asks for, 0 for none

struct State {
  bool opened = false;
  bool hooked = false;
  bool at_exit = false;
  bool refusal_said = false;
  Kind kind = Kind::Plain;
};

State& state() {
  static State s;
  return s;
}

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

bool can_show_hook(int mode) { return can_show(mode); }

void at_exit() {
  State& s = state();
  if (!s.opened) return;
  if (s.kind == Kind::Terminal) {
    detail::Area* a = detail::area();
    if (!a || !a->term.active) return;
    // The session's first program gives the terminal back; a child leaves it
    // to its parent, with the screen brought up to date, unless that parent
    // is gone.
    if (detail::terminal_may_restore()) detail::terminal_restore();
    else detail::terminal_sync();
  } else if (s.kind == Kind::Headless) {
    detail::headless_at_exit();
  }
}

bool safe_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

DisketteChanger g_changer = nullptr;
bool (*g_end_check)() = nullptr;

// What a console does on a fatal signal before the program ends; set
// before the handlers are.
void (*g_before_death)() = nullptr;

// Async-signal-safe. (The session's device has no name to remove: the kernel
// frees it with its last holder.)
void on_fatal_signal(int sig) {
  int saved_errno = errno;
  if (g_before_death) g_before_death();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  errno = saved_errno;
  raise(sig);
}

} // namespace

namespace detail {

void catch_fatal_signals(void (*before_death)()) {
  g_before_death = before_death;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_fatal_signal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // Ignored, or handled by the program itself (the interpreter's Ctrl-C):
    // left as it is.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    sigaction(sig, &sa, nullptr);
  }
}


int wait_for_input(pollfd* fds, int count, int timeout_ms) {
  sigset_t hold, was;
  sigemptyset(&hold);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&hold, sig);
  sigprocmask(SIG_BLOCK, &hold, &was);
  int n = -1;
  if (end_requested()) {
    errno = ECANCELED;
  } else {
    timespec limit {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    n = ::ppoll(fds, static_cast<nfds_t>(count), timeout_ms < 0 ? nullptr : &limit, &was);
  }
  int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &was, nullptr); // a request that came is handled here
  if (n < 0 && saved_errno == EINTR && end_requested()) saved_errno = ECANCELED;
  errno = saved_errno;
  return n;
}

Area* area() {
  if (!video::attached()) return nullptr;
  std::span<std::uint8_t> raw = video::console_area();
  if (raw.size() < sizeof(Area)) return nullptr;
  auto* a = reinterpret_cast<Area*>(raw.data());
  if (a->magic != kAreaMagic || a->size != sizeof(Area)) {
    std::memset(raw.data(), 0, sizeof(Area));
    a->magic = kAreaMagic;
    a->size = sizeof(Area);
    a->owner = getpid();
    a->term.shown_mode = -100;
    a->term.cur_row = a->term.cur_col = -1;
    a->mouse.x = video::kWidth / 2;
    a->mouse.y = video::kHeight / 2;
    a->mouse.shown = -1;
    a->script.line_no = 1;
  }
  return a;
}

bool push_key(int code) {
  Area* a = area();
  if (!a) return false;
  KeyRing& k = a->keys;
  std::uint32_t used = k.tail - k.head;
  std::uint32_t need = code >= kExtended ? 2 : 1;
  if (used + need > static_cast<std::uint32_t>(kKeySlots)) return false; // full: the key is lost, as on DOS
  if (code >= kExtended) {
    k.codes[k.tail++ % kKeySlots] = 0;
    k.codes[k.tail++ % kKeySlots] = static_cast<std::int16_t>(code - kExtended);
  } else {
    k.codes[k.tail++ % kKeySlots] = static_cast<std::int16_t>(code & 0xff);
  }
  return true;
}

bool has_key() {
  Area* a = area();
  return a && a->keys.tail != a->keys.head;
}

int pop_key() {
  Area* a = area();
  if (!a || a->keys.tail == a->keys.head) return -1;
  return a->keys.codes[a->keys.head++ % kKeySlots];
}

void clear_keys() {
  if (Area* a = area()) a->keys.head = a->keys.tail;
}

void apply_mouse_report(const MouseReport& m) {
  Area* a = area();
  if (!a) return;
  MouseState& s = a->mouse;
  int col = std::clamp(m.col, 1, video::kGridCols);
  int row = std::clamp(m.row, 1, video::kGridRows);
  s.x = video::kCellW * (col - 1) + video::kCellW / 2;
  s.y = video::kCellH * (row - 1) + video::kCellH / 2;
  if (m.wheel) {
    // Up is button 0, down button 1: the pages of a list, where one is shown.
    if (s.wheel_pages && (m.button & 3) < 2) push_key(kExtended + ((m.button & 3) == 0 ? 73 : 81));
    return;
  }
  static constexpr int kIndex[4] = {0, 2, 1, -1}; // left, middle, right, none
  const int b = kIndex[m.button & 3];
  const int mask = b < 0 ? 0 : 1 << b;
  if (m.motion) {
    // A move with no button held says all are up: a lost release heals here.
    // A move with one held is no press: a lost press stays lost.
    if (b < 0) s.buttons = 0;
    else s.buttons |= mask;
  } else if (m.release) {
    s.buttons &= ~mask;
  } else if (b >= 0) {
    press_button(b, s.x, s.y);
  }
}

void press_button(int button, int x, int y) {
  Area* a = area();
  if (!a || button < 0 || button >= kMouseButtons) return;
  MouseState& s = a->mouse;
  s.buttons |= 1 << button;
  ++s.presses[button];
  s.press_x[button] = x;
  s.press_y[button] = y;
}

void mouse_status(int& buttons, int& x, int& y) {
  Area* a = area();
  if (!a) {
    buttons = 0;
    return;
  }
  MouseState& s = a->mouse;
  buttons = s.buttons;
  x = s.x;
  y = s.y;
  if (s.hold > 0) --s.hold; // a scripted press: one more poll has seen it held
}

void mouse_presses(int button, int& held, int& count, int& x, int& y) {
  Area* a = area();
  held = count = 0;
  if (!a || button < 0 || button >= kMouseButtons) return;
  MouseState& s = a->mouse;
  held = s.buttons;
  count = s.presses[button];
  s.presses[button] = 0;
  x = s.press_x[button];
  y = s.press_y[button];
}

void reset_mouse() {
  Area* a = area();
  if (!a) return;
  MouseState& s = a->mouse;
  s.shown = -1;
  s.x = video::kWidth / 2;
  s.y = video::kHeight / 2;
  for (int b = 0; b < kMouseButtons; ++b) s.presses[b] = 0;
}

bool take_change_key(int key) {
  if (key != kChangeKey) return false;
  std::string why;
  if (!change_diskette(g_change_drive, -1, why) && !why.empty()) notice(why);
  return true;
}

bool change_diskette(int drive, int slot, std::string& why) {
  why.clear();
  if (!g_changer) {
    why = "this program takes no diskette change";
    return false;
  }
  std::string text;
  if (!g_changer(drive, slot, text)) {
    why = text;
    return false;
  }
  notice(text);
  return true;
}

std::int64_t monotonic_ms() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void count_idle_read() {
  Area* a = area();
  if (!a) return;
  if (++a->script.idle_reads > kIdleReadLimit) {
    std::fputs("qx: no more input (script exhausted or terminal closed); ending the program\n", stderr);
    std::exit(3);
  }
}

std::string screen_text_utf8() {
  std::string text;
  for (unsigned char c : video::screen_text()) text += c == '\n' ? std::string_view("\n") : glyph_utf8(c);
  // The row of a run's figures, below the text screen as the terminal shows it.
  const Area* a = area();
  if (a && a->progress.shown == 1 && !video::is_graphics(video::current_mode())) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (int r = video::kTextRows; r < a->progress.row; ++r) text += '\n';
    text += a->progress.text;
    text += '\n';
  }
  return text;
}

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace detail

bool open() {
  State& s = state();
  if (!s.hooked) {
    // Graphics modes are refused until a console that can show them is open.
    video::set_can_show_hook(can_show_hook);
    s.hooked = true;
  }
  if (s.opened) return true;
  Kind kind;
  if (env_is("QX_CONSOLE", "headless")) kind = Kind::Headless;
  else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) kind = Kind::Terminal;
  else return false;
  if (kind == Kind::Terminal && !detail::terminal_check()) {
    s.refusal_said = true;
    return false;
  }
  if (!video::attach()) return false;
  detail::Area* a = detail::area();
  if (!a) return false;
  s.kind = kind;
  s.opened = true;
  if (kind == Kind::Terminal) detail::terminal_open();
  if (!s.at_exit) {
    std::atexit(at_exit);
    s.at_exit = true;
  }
  return true;
}

Kind kind() { return state().opened ? state().kind : Kind::Plain; }

bool refusal_said() { return state().refusal_said; }

void set_wheel_pages(bool on) {
  if (detail::Area* a = detail::area()) a->mouse.wheel_pages = on ? 1 : 0;
}


bool in_session() { return state().opened; }

bool can_show(int mode) {
  if (!video::is_graphics(mode)) return true; // text modes show, clipped if need be
  int cols = 0, rows = 0;
  switch (kind()) {
    case Kind::Terminal:
      if (!detail::terminal_size(cols, rows)) return false;
      break;
    case Kind::Headless:
      if (!detail::headless_size(cols, rows)) return false;
      break;
    case Kind::Plain: return false;
  }
  return cols >= video::kGridCols && rows >= video::kGridRows;
}

std::string size_needed() {
  int cols = 0, rows = 0;
  bool known = false;
  switch (kind()) {
    case Kind::Terminal: known = detail::terminal_size(cols, rows); break;
    case Kind::Headless: known = detail::headless_size(cols, rows); break;
    case Kind::Plain: return {};
  }
  if (!known || (cols >= video::kGridCols && rows >= video::kGridRows)) return {};
  return std::string(program_invocation_short_name) + ": the terminal is " + std::to_string(cols) + "x" +
         std::to_string(rows) + "; " + std::to_string(video::kGridCols) + "x" + std::to_string(video::kGridRows) +
         " is needed";
}

void sync() {
  switch (kind()) {
    case Kind::Terminal: detail::terminal_sync(); break;
    case Kind::Headless: video::take_scrolled_lines(); break; // nothing to draw on
    case Kind::Plain: break;
  }
}

void pump(int timeout_ms) {
  switch (kind()) {
    case Kind::Terminal: detail::terminal_pump(timeout_ms); break;
    case Kind::Headless: detail::headless_pump(timeout_ms, false); break;
    case Kind::Plain: break;
  }
}

void pump_mouse(int timeout_ms) {
  switch (kind()) {
    case Kind::Terminal: detail::terminal_pump(timeout_ms); break;
    case Kind::Headless: detail::headless_pump(timeout_ms, true); break;
    case Kind::Plain: break;
  }
}

void set_end_check(bool (*check)()) { g_end_check = check; }

bool end_requested() { return g_end_check && g_end_check(); }

bool mouse_present() { return kind() != Kind::Plain && !env_is("QX_MOUSE", "off"); }

void snapshot(std::string_view name) {
  const char* dir = std::getenv("QX_SCREEN_DIR");
  if (!dir || !*dir || !video::attached()) return;
  if (!safe_name(name)) {
    std::fprintf(stderr, "qx: bad screen name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path base = std::filesystem::path(dir) / std::string(name);
  std::ofstream(base.string() + ".txt", std::ios::binary) << detail::screen_text_utf8();
  video::write_png(base.string() + ".png");
}

int session_diskette(int drive) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || drive < 1 || drive > detail::kDrives) return -1;
  return a->diskettes.slot[drive - 1] - 1;
}

void set_session_diskette(int drive, int slot) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || drive < 1 || drive > detail::kDrives || slot < 0 || slot >= std::numeric_limits<std::int16_t>::max()) return;
  a->diskettes.slot[drive - 1] = static_cast<std::int16_t>(slot + 1);
}

void set_diskette_changer(DisketteChanger changer) { g_changer = changer; }

ChangeKeyFor::ChangeKeyFor(int drive) : before_(g_change_drive) { g_change_drive = drive; }
ChangeKeyFor::~ChangeKeyFor() { g_change_drive = before_; }

namespace {
unsigned g_notices = 0;
}

unsigned notice_count() { return g_notices; }

void notice(std::string_view text) {
  ++g_notices;
  switch (kind()) {
    case Kind::Terminal: detail::terminal_notice(text); break;
    case Kind::Headless:
      // The tests read what the screen would have said.
      if (const char* dir = std::getenv("QX_SCREEN_DIR"); dir && *dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ofstream(std::string(dir) + "/notices.txt", std::ios::app | std::ios::binary) << text << '\n';
      }
      break;
    case Kind::Plain:
      // On one terminal with the output, a notice during a prompt goes on a
      // line of its own rather than after the prompt's text.
      if (plain_mid_line() && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) std::fputc('\n', stderr);
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
      break;
  }
}

void restore() {
  if (kind() == Kind::Terminal) detail::terminal_restore();
}

} // namespace qx::con
