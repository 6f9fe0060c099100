#include "platform/console/screen.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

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
  std::string& buf = pending();
  for (unsigned char c : cp437) buf += cp437_to_utf8(c);
  if (buf.size() >= 64 * 1024) flush();
}

void flush() {
  std::string& buf = pending();
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(STDOUT_FILENO, buf.data() + done, buf.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  buf.clear();
}

void clear() {
  if (isatty(STDOUT_FILENO)) {
    write("\x1b[H\x1b[2J");
    flush();
  }
}

bool interactive() { return isatty(STDIN_FILENO) != 0; }

namespace {
// Whatever a program wrote reaches the screen when it ends.
struct FlushAtExit {
  ~FlushAtExit() { flush(); }
} flush_at_exit;
} // namespace

} // namespace qx::con
