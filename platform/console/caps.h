// What the terminal can do, read from its terminfo entry (not guessed from
// TERM's name), and what the environment asks of it: the colours it is
// driven in, whether its locale takes UTF-8, and the strings that switch the
// alternate screen, the cursor and the line-drawing set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx::con::detail {

// Mono: no SGR colour codes at all, only reverse video where a cell stands
// out (NO_COLOR, or a terminal without colours).
enum class Depth : std::int32_t { True = 24, Colors256 = 8, Colors16 = 4, Colors8 = 3, Mono = 0 };

struct Caps {
  Depth depth = Depth::Colors256;
  bool utf8 = true;
  // cup is the ANSI one, so the writer may use the ANSI moves, erase and
  // scroll region; otherwise it moves only with cup.
  bool ansi = true;
  std::string cup = "\x1b[%i%p1%d;%p2%dH";
  std::string clear = "\x1b[H\x1b[2J";
  std::string sgr0 = "\x1b[0m";
  std::string rev = "\x1b[7m";
  std::string smcup = "\x1b[?1049h", rmcup = "\x1b[?1049l";
  std::string civis = "\x1b[?25l", cnorm = "\x1b[?25h";
  // enacs makes the line-drawing set reachable (sent once, on entering).
  std::string enacs, smacs, rmacs;
  // The terminal's byte for each line-drawing name of acsc (0: none).
  std::array<char, 128> acs{};
};

// What the environment says, as read_caps takes it (nullptr: unset).
struct TermEnv {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* no_color = nullptr;
  bool utf8 = true;
};

enum class CapsResult {
  Ok,
  NoEntry,   // TERM is set but terminfo has no entry: the ANSI defaults
  Unset,     // refused: TERM is not set
  Dumb,      // refused: TERM=dumb
  NoCursor,  // refused: the entry has no cursor addressing
};

// Fills caps from the terminfo entry TERM names (the defaults above where
// there is none).
CapsResult read_caps(const TermEnv& env, Caps& caps);

// The line a refusal or the fallback is said in on standard error.
std::string caps_message(CapsResult r, const char* term, const char* program);

// Whether the locale the environment selects for characters is UTF-8.
bool locale_is_utf8();

// cup with its parameters filled in (0-based row and column).
std::string cursor_to(const Caps& caps, int row, int col);

} // namespace qx::con::detail
