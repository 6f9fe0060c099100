// Standard output of the session's programs. In a session it is the screen:
// the text goes through the video model's teletype and the console shows it
// like any other change, so nothing reaches the terminal behind its back.
// Outside one it is the host's standard output, as UTF-8.
#include "platform/console/screen.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/video/vga.h"

namespace qx::con {

namespace {

// Code page 437, characters 128 to 255.
constexpr std::array<std::string_view, 128> kHigh = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// Defined before the flush at exit below, so that it outlives it.
std::string g_pending;

std::string& pending() { return g_pending; }
// Whether the last line written to standard output is still open.
bool g_mid_line = false;

void flush_plain() {
  std::string& buf = pending();
  if (!buf.empty()) g_mid_line = buf.back() != '\n';
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(STDOUT_FILENO, buf.data() + done, buf.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  buf.clear();
}

// Whether standard output is the session's screen. A program of a session
// (the video device named in its environment) opens the console on its
// first output, so the interpreter and its commands need do nothing for it.
bool on_screen() {
  if (in_session()) return true;
  static bool failed = false;
  if (failed) return false;
  const char* v = std::getenv("QX_VIDEO");
  if (!v || !*v) return false;
  if (!open()) failed = true;
  return in_session();
}

} // namespace

std::string_view cp437_to_utf8(unsigned char c) {
  static const std::array<std::string, 128> low = [] {
    std::array<std::string, 128> a;
    for (int i = 0; i < 128; ++i) a[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>(i));
    return a;
  }();
  if (c < 128) return low[c];
  return kHigh[c - 128];
}

void write(std::string_view cp437) {
  if (on_screen()) {
    video::teletype(cp437);
    return;
  }
  std::string& buf = pending();
  for (unsigned char c : cp437) buf += cp437_to_utf8(c);
  if (buf.size() >= 64 * 1024) flush();
}

void flush() {
  if (on_screen()) sync();
  else flush_plain();
}

void clear() {
  if (on_screen()) {
    video::clear_screen();
    video::bios_set_cursor(video::bios_get_mode().page, 0, 0);
    sync();
    return;
  }
  if (isatty(STDOUT_FILENO)) {
    write("\x1b[H\x1b[2J");
    flush();
  }
}

bool interactive() { return on_screen() || isatty(STDIN_FILENO) != 0; }

bool plain_mid_line() {
  flush_plain();
  return g_mid_line;
}

namespace {
// Whatever a program wrote reaches the screen when it ends.
struct FlushAtExit {
  // Only the host's stream: the screen is the console's, which syncs at exit.
  ~FlushAtExit() { flush_plain(); }
} flush_at_exit;
} // namespace

} // namespace qx::con
