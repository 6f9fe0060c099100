// What the terminal console reads from terminfo: the entries of the
// installed database (ncurses-base, ncurses-term), not the names of TERM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console/caps.h"

namespace {

using namespace qx::con::detail;

// Checks how a terminal's abilities are worked out from its terminfo entry and a few environment
// settings. The settings go by hand into a TermEnv, read_caps turns them into a result code and a
// filled Caps, and cursor_to and caps_message build on those two. The rows naming real terminals
// need their entries installed on the host, or the result is NoEntry instead of the one listed.
// The locale test works differently: it changes the process's own variables and has to put them
// back before it ends.
struct Case {
  const char* term;
  const char* colorterm;
  const char* no_color;
  CapsResult result;
  // This and the flags below are compared only for Ok and NoEntry; in the refused rows they are
  // fillers.
  Depth depth;
  bool ansi;
  bool alternate; // smcup and rmcup
  bool line_drawing;
};

TEST(ConsoleCaps, FromTheEntryNotTheName) {
  const Case table[] = {
      {"xterm-256color", nullptr, nullptr, CapsResult::Ok, Depth::Colors256, true, true, true},
      {"xterm", nullptr, nullptr, CapsResult::Ok, Depth::Colors8, true, true, true},
      {"xterm-direct", nullptr, nullptr, CapsResult::Ok, Depth::True, true, true, true},
      {"xterm", "truecolor", nullptr, CapsResult::Ok, Depth::True, true, true, true},
      {"xterm-256color", "24bit", nullptr, CapsResult::Ok, Depth::True, true, true, true},
      {"xterm-16color", nullptr, nullptr, CapsResult::Ok, Depth::Colors16, true, true, true},
      {"tmux-256color", nullptr, nullptr, CapsResult::Ok, Depth::Colors256, true, true, true},
      {"screen", nullptr, nullptr, CapsResult::Ok, Depth::Colors8, true, true, true},
      {"linux", nullptr, nullptr, CapsResult::Ok, Depth::Colors8, true, false, true},
      {"vt100", nullptr, nullptr, CapsResult::Ok, Depth::Mono, true, false, true},
      // A cup that is not the ANSI one: moves by it alone, and no SGR colours.
      // (Its line-drawing set has no vertical line.)
      {"vt52", nullptr, nullptr, CapsResult::Ok, Depth::Mono, false, false, false},
      // NO_COLOR, any non-empty value; empty is as unset.
      {"xterm-256color", nullptr, "1", CapsResult::Ok, Depth::Mono, true, true, true},
      {"xterm-direct", "truecolor", "yes", CapsResult::Ok, Depth::Mono, true, true, true},
      {"xterm-256color", nullptr, "", CapsResult::Ok, Depth::Colors256, true, true, true},
      // Not in terminfo: the ANSI defaults, the depth from the name as before.
      {"no-such-terminal-256color", nullptr, nullptr, CapsResult::NoEntry, Depth::Colors256, true, true, false},
      {"no-such-terminal", "truecolor", nullptr, CapsResult::NoEntry, Depth::True, true, true, false},
      {"no-such-terminal", nullptr, "1", CapsResult::NoEntry, Depth::Mono, true, true, false},
      // Refused.
      {"dumb", nullptr, nullptr, CapsResult::Dumb, Depth::Colors256, true, true, false},
      {nullptr, nullptr, nullptr, CapsResult::Unset, Depth::Colors256, true, true, false},
      {"", nullptr, nullptr, CapsResult::Unset, Depth::Colors256, true, true, false},
      {"tty33", nullptr, nullptr, CapsResult::NoCursor, Depth::Colors256, true, true, false}, // hard copy
      {"glasstty", nullptr, nullptr, CapsResult::NoCursor, Depth::Colors256, true, true, false},
  };
  for (const Case& c : table) {
    // Null pointers are replaced first, since a std::string can't be built from one. An unset
    // NO_COLOR is spelled out because an empty one is a row of its own.
    SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " COLORTERM=" + (c.colorterm ? c.colorterm : "") +
                 " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)"));
    TermEnv env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    env.no_color = c.no_color;
    env.utf8 = false;
    Caps caps;
    // A wrong result ends the whole test here, as the fields below would mean nothing.
    ASSERT_EQ(read_caps(env, caps), c.result);
    // Checked before the refused rows drop out, so the caller's utf8 setting must show in caps for
    // them too.
    EXPECT_FALSE(caps.utf8);
    if (c.result != CapsResult::Ok && c.result != CapsResult::NoEntry) continue;
    EXPECT_EQ(caps.depth, c.depth);
    EXPECT_EQ(caps.ansi, c.ansi);
    // One string without the other counts as no alternate screen: it could be entered but not
    // left, or the reverse.
    EXPECT_EQ(!caps.smcup.empty() && !caps.rmcup.empty(), c.alternate);
    // acs is indexed by the VT100 line-drawing letters: 'q' is the horizontal line, 'x' the
    // vertical. One missing is enough to make this false.
    EXPECT_EQ(!caps.smacs.empty() && caps.acs['q'] != 0 && caps.acs['x'] != 0, c.line_drawing);
    // Holds for NoEntry as well, where the string has to come from the ANSI defaults.
    EXPECT_FALSE(caps.cup.empty());
    // Delays are never sent.
    for (const std::string* s : {&caps.cup, &caps.clear, &caps.sgr0, &caps.smacs, &caps.rmacs})
      EXPECT_EQ(s->find("$<"), std::string::npos) << *s;
  }
}

TEST(ConsoleCaps, TheEntrysOwnStrings) {
  TermEnv env;
  env.term = "xterm-256color";
  Caps x;
  ASSERT_EQ(read_caps(env, x), CapsResult::Ok);
  EXPECT_EQ(x.civis, "\x1b[?25l");
  // Searched for rather than compared whole, since an entry may put other sequences beside the one
  // that shows the cursor.
  EXPECT_NE(x.cnorm.find("\x1b[?25h"), std::string::npos);
  // rfind with position 0 can match only at the start, so this tests a prefix and lets the entry
  // add more after it.
  EXPECT_EQ(x.smcup.rfind("\x1b[?1049h", 0), 0u);
  EXPECT_EQ(x.rmcup.rfind("\x1b[?1049l", 0), 0u);
  EXPECT_EQ(cursor_to(x, 0, 0), "\x1b[1;1H");
  // Row comes first, then column, both counted from 0, while the ANSI sequence counts from 1: 29,
  // 79 becomes 30;80.
  EXPECT_EQ(cursor_to(x, 29, 79), "\x1b[30;80H");

  env.term = "vt52";
  // A fresh Caps, so the empty strings expected below can't be hidden by what xterm left.
  Caps v;
  ASSERT_EQ(read_caps(env, v), CapsResult::Ok);
  EXPECT_EQ(cursor_to(v, 0, 0), "\x1bY  ");
  // VT52 sends each coordinate as one character, offset by 32: row 2 gives 34, a double quote, and
  // column 10 gives 42, an asterisk.
  EXPECT_EQ(cursor_to(v, 2, 10), "\x1bY\"*");
  EXPECT_TRUE(v.smcup.empty());
  EXPECT_TRUE(v.civis.empty());

  // vt100's padded strings, without their delays.
  env.term = "vt100";
  Caps t;
  ASSERT_EQ(read_caps(env, t), CapsResult::Ok);
  // Kept as the unexpanded template; its %i is what adds one to both coordinates.
  EXPECT_EQ(t.cup, "\x1b[%i%p1%d;%p2%dH");
  EXPECT_EQ(t.clear, "\x1b[H\x1b[J");
  EXPECT_EQ(t.acs['l'], 'l');
}

TEST(ConsoleCaps, MessagesNameTheProgramAndTheTerminal) {
  struct M {
    CapsResult r;
    const char* term;
    const char* want;
  } const table[] = {
      {CapsResult::Unset, nullptr, "qxmenu: TERM is not set; a terminal that can place the cursor"},
      {CapsResult::Dumb, "dumb", "qxmenu: the terminal (TERM=dumb) cannot place the cursor"},
      {CapsResult::NoCursor, "tty33", "qxmenu: the terminal (TERM=tty33) cannot place the cursor"},
      {CapsResult::NoEntry, "odd", "qxmenu: no terminfo entry for TERM=odd; going on as for an ANSI terminal"},
  };
  // Only the start is compared, so the wording after it is free to change.
  for (const M& m : table) EXPECT_EQ(caps_message(m.r, m.term, "qxmenu").rfind(m.want, 0), 0u) << m.want;
  EXPECT_EQ(caps_message(CapsResult::Ok, "xterm", "qxmenu"), "");
}

// The locale's character set, not its name, where the locale is installed.
TEST(ConsoleCaps, LocaleCharacterSet) {
  // A null means unset, which differs from empty. The rows fix the precedence: LC_ALL=POSIX wins
  // over a UTF-8 LANG, but an empty LC_ALL gives way to it.
  struct L {
    const char* lc_all;
    const char* lang;
    bool utf8;
  } const table[] = {
      {"C", nullptr, false},          {nullptr, "C", false},           {"POSIX", "C.UTF-8", false},
      {"C.UTF-8", nullptr, true},     {nullptr, "C.UTF-8", true},      {nullptr, nullptr, false},
      {"", "C.UTF-8", true},
      // Whether or not this host has them installed, the answer is the same.
      {nullptr, "en_US.UTF-8", true}, {nullptr, "de_DE.utf8", true}, {nullptr, "fr_FR.ISO-8859-1", false},
  };
  const char* saved[3];
  const char* names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Copies of the values, because setenv and unsetenv may invalidate the pointers getenv returned.
  // After this, saved only tells whether a variable was set.
  std::string keep[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i]) keep[i] = saved[i];
  }
  for (const L& l : table) {
    SCOPED_TRACE(std::string("LC_ALL=") + (l.lc_all ? l.lc_all : "(unset)") + " LANG=" + (l.lang ? l.lang : "(unset)"));
    ::unsetenv("LC_CTYPE");
    if (l.lc_all) ::setenv("LC_ALL", l.lc_all, 1);
    else ::unsetenv("LC_ALL");
    if (l.lang) ::setenv("LANG", l.lang, 1);
    else ::unsetenv("LANG");
    // EXPECT, not ASSERT: a failing row must still reach the loop that restores the environment.
    EXPECT_EQ(locale_is_utf8(), l.utf8);
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) ::setenv(names[i], keep[i].c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

} // namespace
