// The terminal console: raw mode, the alternate screen and SGR mouse
// reports, switched on at the first sync (so a program that ends before it
// shows anything leaves the terminal untouched) and given back on every way
// out, signals included. What the terminal shows is kept in the shared area,
// so every program of the session writes only what it changes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/video/vga.h"

namespace qx::con::detail {

namespace {

constexpr std::string_view kEnterMouse = "\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kLeaveMouse = "\x1b[?1006l\x1b[?1002l";

volatile sig_atomic_t g_resized = 0;
// The resize handler writes a byte here, so that a wait for input ends even
// when the signal came just before the wait began.
int g_resize_pipe[2] = {-1, -1};
Area* g_area = nullptr; // for the signal handlers
// While the terminal is the screen, what the session's programs write on
// standard error is kept aside (it would be lost on the alternate screen, and
// would spoil what the console believes the terminal shows); it is written
// out once the terminal is given back.
int g_stderr_saved = -1;
int g_stderr_kept = -1;

struct Local {
  KeyDecoder decoder;
  bool ended = false;
  Caps caps;
  // What gives the terminal back, made before any signal can need it.
  std::string leave, leave_mouse;
  std::uint64_t last_hash = 0;
  bool hashed = false;
  std::string title; // the figures this program last put in the title
};

Local& local() {
  static Local l;
  return l;
}

bool mouse_wanted() {
  const char* v = std::getenv("QX_MOUSE");
  return !(v && std::string_view(v) == "off");
}

void keep_stderr() {
  if (g_stderr_saved >= 0 || !isatty(STDERR_FILENO)) return;
  int kept = ::memfd_create("qx-stderr", MFD_CLOEXEC);
  if (kept < 0) return;
  int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(kept, STDERR_FILENO) < 0) {
    ::close(kept);
    if (saved >= 0) ::close(saved);
    return;
  }
  g_stderr_saved = saved;
  g_stderr_kept = kept;
}

// Async-signal-safe.
void give_back_stderr() {
  if (g_stderr_saved < 0) return;
  ::dup2(g_stderr_saved, STDERR_FILENO);
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(g_stderr_kept, buf, sizeof buf, at);
    if (n <= 0) break;
    at += n;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(STDERR_FILENO, buf + done, static_cast<std::size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
  }
  ::close(g_stderr_kept);
  ::close(g_stderr_saved);
  g_stderr_saved = g_stderr_kept = -1;
}

// What undoes the entering, in reverse order: the mouse modes, the cursor,
// the alternate screen. CAN first: a signal may land in the middle of a
// sequence being written.
void build_leave(Local& l) {
  const Caps& c = l.caps;
  const std::string_view cancel = c.ansi ? std::string_view("\x18") : std::string_view();
  l.leave_mouse.clear();
  l.leave_mouse.append(cancel).append(kLeaveMouse);
  l.leave.clear();
  l.leave.append(cancel).append(c.rmacs).append(c.ansi ? std::string_view("\x1b[0m\x1b[r") : std::string_view(c.sgr0));
  if (c.rmcup.empty()) l.leave.append(c.clear); // no screen of its own: the form is not left behind
  l.leave.append(c.cnorm).append(c.rmcup);
}

// Async-signal-safe: the handlers call it.
void leave_terminal(Area* a) {
  if (!a || !a->term.active) return;
  const Local& l = local();
  if (a->term.mouse_on) (void)!::write(STDOUT_FILENO, l.leave_mouse.data(), l.leave_mouse.size());
  if (a->progress.shown == 2) {
    std::string_view back = progress_title_back();
    (void)!::write(STDOUT_FILENO, back.data(), back.size());
  }
  a->progress.shown = 0;
  (void)!::write(STDOUT_FILENO, l.leave.data(), l.leave.size());
  if (a->term.saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &a->term.saved_termios);
  give_back_stderr();
  a->term.active = 0;
  a->term.mouse_on = 0;
  a->term.cursor_on = 0;
  a->term.sgr_known = 0;
  a->term.shown_mode = -100;
  a->term.cur_row = a->term.cur_col = -1;
}

bool may_restore(const Area* a) {
  if (!a) return false;
  if (a->owner == getpid()) return true;
  return a->owner > 0 && kill(a->owner, 0) != 0 && errno == ESRCH;
}

// Async-signal-safe: a fatal signal gives the terminal back first.
void give_back_terminal() {
  if (may_restore(g_area)) leave_terminal(g_area);
}

void on_resize(int) {
  int saved_errno = errno;
  g_resized = 1;
  if (g_resize_pipe[1] >= 0) (void)!::write(g_resize_pipe[1], "w", 1);
  errno = saved_errno;
}

void install_handlers() {
  catch_fatal_signals(give_back_terminal);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  if (g_resize_pipe[0] < 0 && ::pipe2(g_resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_resize_pipe[0] = g_resize_pipe[1] = -1;
  sa.sa_handler = on_resize;
  sigaction(SIGWINCH, &sa, nullptr);
}

// Raw mode, the alternate screen, the mouse: once per session (a child finds
// them on already).
bool activate(Area* a) {
  if (a->term.active) return true;
  termios now {};
  if (tcgetattr(STDIN_FILENO, &now) != 0) return false;
  if (!a->term.saved) {
    a->term.saved_termios = now;
    a->term.saved = 1;
  }
  termios raw = now;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The writer moves down with a bare line feed: no carriage return may be added.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return false;
  // The session's first program keeps its children's error messages too:
  // they inherit the kept standard error.
  if (a->owner == getpid()) keep_stderr();
  const Caps& caps = local().caps;
  std::string seq = caps.smcup + (caps.utf8 ? std::string() : caps.enacs) + caps.civis;
  bool mouse = mouse_wanted();
  if (mouse) seq += kEnterMouse;
  write_all(STDOUT_FILENO, seq);
  a->term.active = 1;
  a->term.mouse_on = mouse ? 1 : 0;
  a->term.cursor_on = 0;
  a->term.sgr_known = 0;
  a->term.shown_mode = -100;
  a->term.cur_row = a->term.cur_col = -1;
  return true;
}

// A cheap fingerprint of what a graphics screen shows, so a polling loop
// does not rebuild the grid when nothing changed.
std::uint64_t model_hash() {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  std::span<const std::uint8_t> fb = video::framebuffer();
  std::size_t words = fb.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t v;
    std::memcpy(&v, fb.data() + i * 8, 8);
    mix(v);
  }
  for (int i = 0; i < 16; ++i) {
    video::Rgb c = video::colour_of(i);
    mix((std::uint64_t{c.r} << 16) | (std::uint64_t{c.g} << 8) | c.b);
  }
  video::ModeInfo mi = video::bios_get_mode();
  int row = 0, col = 0;
  video::bios_get_cursor(mi.page, row, col);
  mix(static_cast<std::uint64_t>(mi.mode + 1000));
  mix(static_cast<std::uint64_t>(mi.page));
  mix(static_cast<std::uint64_t>(row * 1000 + col));
  mix(video::cursor_shown() ? 1 : 2);
  return h;
}

// The notice over the bottom row of what shows the model, black on
// white: drawn as part of the frame, so the shadow stays what the terminal
// shows, and the model's row comes back by itself when it is gone.
void overlay_notice(const Area* a, Frame& f, int cols, int rows) {
  const int vc = std::min({f.cols, cols, kShadowCols});
  const int vr = std::min({f.rows, rows, kShadowRows});
  if (vc <= 0 || vr <= 0) return;
  std::string_view text(a->diskettes.notice);
  for (int c = 0; c < vc; ++c) {
    auto ch = static_cast<unsigned char>(c < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(c)] : ' ');
    if (ch < ' ' || ch > '~') ch = '?';
    f.at(vr - 1, c) = FrameCell{ch, Colour{0, 0, 0}, Colour{255, 255, 255}};
  }
}

// How far a run is, on its row below the text screen: the figures while
// the run is on, blanks where they were once it is over (or the mode is a
// graphics one, whose frame covers that row itself). Where the terminal has
// no row to spare, the title: what sets it, or gives the old one back, is
// added to title. Text modes only: the menu's screen never shows it.
void progress_frame(Area* a, Frame& f, bool graphics, int rows, std::string& title) {
  ProgressState& p = a->progress;
  const bool live = !graphics && p.text[0] != '\0' && progress_live(a);
  const int row = progress_row(rows);
  if (p.shown == 1 && (!live || row != p.row)) {
    if (!graphics && p.row >= video::kTextRows && p.row < rows) {
      f.extra_row = p.row;
      f.extra.assign(static_cast<std::size_t>(f.cols), FrameCell{' ', Colour{170, 170, 170}, Colour{0, 0, 0}});
    }
    p.shown = 0;
    p.row = -1;
  }
  if (p.shown == 2 && (!live || row >= 0)) {
    title += progress_title_back();
    p.shown = 0;
    local().title.clear();
  }
  if (!live) return;
  if (row >= 0) {
    f.extra_row = row;
    f.extra.assign(static_cast<std::size_t>(f.cols), FrameCell{' ', Colour{0, 0, 0}, Colour{170, 170, 170}});
    std::string_view text(p.text);
    for (std::size_t c = 0; c < text.size() && c < f.extra.size(); ++c) {
      auto ch = static_cast<unsigned char>(text[c]);
      f.extra[c].ch = ch >= ' ' && ch <= '~' ? ch : '?';
    }
    p.shown = 1;
    p.row = row;
  } else if (local().title != p.text || p.shown != 2) {
    title += progress_title(p.text, p.shown != 2);
    local().title = p.text;
    p.shown = 2;
  }
}

std::string frame_bytes(Area* a, int cols, int rows, const Caps& caps, bool force_full) {
  const Depth depth = caps.depth;
  int mode = video::current_mode();
  bool graphics = video::is_graphics(mode);
  int scrolled = video::take_scrolled_lines();
  bool full = force_full || a->term.shown_mode != mode || a->term.cols != cols || a->term.rows != rows ||
              a->term.depth != static_cast<std::int32_t>(depth);
  Local& l = local();
  const bool notice = a->diskettes.notice_until != 0;
  Frame f;
  std::string title;
  if (graphics) {
    progress_frame(a, f, true, rows, title);
    // A notice coming or going changes the frame, not the model.
    std::uint64_t h = model_hash() ^ (notice ? static_cast<std::uint64_t>(a->diskettes.notice_until) : 0);
    if (!full && l.hashed && h == l.last_hash) return title;
    l.last_hash = h;
    l.hashed = true;
  } else {
    l.hashed = false;
  }
  Frame m = model_frame();
  m.extra_row = f.extra_row;
  m.extra = std::move(f.extra);
  if (!graphics) progress_frame(a, m, false, rows, title);
  if (notice) overlay_notice(a, m, cols, rows);
  std::string out = render(a->term, m, cols, rows, caps, full, graphics ? 0 : scrolled);
  a->term.shown_mode = mode;
  a->term.cols = cols;
  a->term.rows = rows;
  return title + out;
}

} // namespace

Frame model_frame() {
  Frame f;
  int mode = video::current_mode();
  bool graphics = video::is_graphics(mode);
  f.cols = graphics ? video::kGridCols : video::kTextCols;
  f.rows = graphics ? video::kGridRows : video::kTextRows;
  f.cells.resize(static_cast<std::size_t>(f.cols * f.rows));
  std::map<int, Colour> palette;
  auto colour = [&](int index) {
    auto it = palette.find(index);
    if (it != palette.end()) return it->second;
    video::Rgb c = video::colour_of(index);
    Colour k{c.r, c.g, c.b};
    if (mode == video::kModeText80) { // black and white: shades of grey
      auto grey = static_cast<std::uint8_t>((c.r * 30 + c.g * 59 + c.b * 11) / 100);
      k = Colour{grey, grey, grey};
    }
    palette.emplace(index, k);
    return k;
  };
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c) {
      FrameCell& cell = f.at(r, c);
      if (graphics) {
        video::GridCell g = video::grid_cell(r, c);
        cell = FrameCell{g.ch, colour(g.fg), colour(g.bg)};
      } else {
        video::TextCell t = video::text_cell(r, c);
        cell = FrameCell{t.ch, colour(t.attr & 0x0f), colour((t.attr >> 4) & 0x07)};
      }
    }
  video::ModeInfo mi = video::bios_get_mode();
  video::bios_get_cursor(mi.page, f.cursor_row, f.cursor_col);
  f.cursor_visible = video::cursor_shown();
  return f;
}

bool terminal_check() {
  TermEnv env;
  env.term = std::getenv("TERM");
  env.colorterm = std::getenv("COLORTERM");
  env.no_color = std::getenv("NO_COLOR");
  env.utf8 = locale_is_utf8();
  Local& l = local();
  CapsResult r = read_caps(env, l.caps);
  build_leave(l);
  if (r == CapsResult::Ok) return true;
  // A child of the session was not refused by its parent: said once is enough.
  const char* video = std::getenv("QX_VIDEO");
  if (r == CapsResult::NoEntry && video && *video) return true;
  std::string why = caps_message(r, env.term, program_invocation_short_name) + "\n";
  (void)!::write(STDERR_FILENO, why.data(), why.size());
  return r == CapsResult::NoEntry;
}

void terminal_open() {
  Area* a = area();
  g_area = a;
  if (a && !a->term.saved) {
    termios t {};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      a->term.saved_termios = t;
      a->term.saved = 1;
    }
  }
  install_handlers();
}

bool terminal_size(int& cols, int& rows) {
  winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

void terminal_sync() {
  Area* a = area();
  if (!a) return;
  int cols = 0, rows = 0;
  if (!terminal_size(cols, rows)) return;
  if (!activate(a)) return;
  bool resized = g_resized != 0;
  g_resized = 0;
  // The notice's time is up: the frame is the model's again.
  if (a->diskettes.notice_until != 0 && monotonic_ms() >= a->diskettes.notice_until) a->diskettes.notice_until = 0;
  std::string out = frame_bytes(a, cols, rows, local().caps, resized);
  if (!out.empty()) write_all(STDOUT_FILENO, out);
}

void terminal_notice(std::string_view text) {
  Area* a = area();
  if (!a) return;
  DisketteState& d = a->diskettes;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(kNoticeChars));
  std::memcpy(d.notice, text.data(), n);
  d.notice[n] = '\0';
  d.notice_until = monotonic_ms() + kNoticeMs;
  terminal_sync();
}

std::string terminal_frame_bytes(int cols, int rows, Depth depth) {
  Area* a = area();
  if (!a) return {};
  Caps caps;
  caps.depth = depth;
  return frame_bytes(a, cols, rows, caps, false);
}

std::string terminal_frame_bytes(int cols, int rows, const Caps& caps) {
  Area* a = area();
  if (!a) return {};
  return frame_bytes(a, cols, rows, caps, false);
}

void terminal_pump(int timeout_ms) {
  Local& l = local();
  if (l.ended) return;
  std::vector<InputEvent> events;
  int wait = timeout_ms;
  // A notice on the screen: back in time for the sync that takes it away.
  if (Area* a = area(); a && a->diskettes.notice_until != 0) {
    std::int64_t left = std::max<std::int64_t>(a->diskettes.notice_until - monotonic_ms(), 0) + 1;
    if (wait < 0 || wait > left) wait = static_cast<int>(left);
  }
  char buf[4096];
  for (;;) {
    // After a resize nothing is waited for, so the caller redraws at once;
    // only the rest of a sequence already begun is still given its time.
    bool partial = l.decoder.partial();
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
    int n = wait_for_input(p, g_resize_pipe[0] >= 0 ? 2 : 1, g_resized && !partial ? 0 : wait);
    if (n > 0 && (p[1].revents & POLLIN)) {
      char drain[64];
      while (::read(g_resize_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (n < 0 && errno == EINTR && partial) continue;
    if (n < 0) break;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (n > 0 && partial) continue; // woken by the resize: the sequence may still come
      if (partial) l.decoder.expire(events);
      break;
    }
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      l.ended = true;
      l.decoder.expire(events);
      break;
    }
    l.decoder.feed(std::string_view(buf, static_cast<std::size_t>(r)), events);
    wait = l.decoder.partial() ? kSequenceWaitMs : 0;
  }
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Key) {
      if (!take_change_key(e.key)) push_key(e.key);
    } else {
      apply_mouse_report(e.mouse);
    }
  }
}

void terminal_discard_input() {
  // Read off what is pending rather than flushing it, so the mouse keeps
  // every press and release: only the keys are thrown away.
  terminal_pump(0);
  clear_keys();
}

bool terminal_input_ended() { return local().ended; }

bool terminal_may_restore() { return may_restore(area()); }

void terminal_restore() {
  Area* a = area();
  leave_terminal(a);
}

} // namespace qx::con::detail
