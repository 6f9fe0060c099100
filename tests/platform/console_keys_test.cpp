// Terminal bytes to DOS key codes and mouse reports.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console/keys.h"

namespace {

using qx::con::InputEvent;
using qx::con::KeyDecoder;
using qx::con::kExtended;

// The keys as the buffer gives them to a program: an extended key as 0 and
// its scan code; a mouse report as -1.
std::vector<int> codes(const std::vector<InputEvent>& events) {
  std::vector<int> v;
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Mouse) {
      v.push_back(-1);
    } else if (e.key >= kExtended) {
      v.push_back(0);
      v.push_back(e.key - kExtended);
    } else {
      v.push_back(e.key);
    }
  }
  return v;
}

// Everything fed at once, then the wait for more runs out.
std::vector<int> decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<InputEvent> ev;
  d.feed(bytes, ev);
  d.expire(ev);
  EXPECT_FALSE(d.partial());
  return codes(ev);
}

// A sequence of n bytes in all: ESC [, then the fill repeated, then the final byte.
std::string long_csi(std::size_t n, const std::string& fill, char fin) {
  std::string s = "\x1b[";
  while (s.size() + 1 < n) s += fill[(s.size() - 2) % fill.size()];
  return s + fin;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> want;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      // Characters as themselves; the keys DOS gives as control codes.
      {"letter", "a", {'a'}},
      {"digits and signs", "7 ;", {'7', ' ', ';'}},
      {"enter", "\r", {13}},
      {"line feed as enter", "\n", {13}},
      {"tab", "\t", {9}},
      {"backspace as DEL", "\x7f", {8}},
      {"backspace as BS", "\b", {8}},
      {"ctrl-c", "\x03", {3}},
      {"ctrl-@ is extended 3", std::string(1, '\0'), {0, 3}},
      {"lone escape", "\x1b", {27}},
      {"two escapes", "\x1b\x1b", {27, 27}},
      {"code page 437 letter", "\xc3\xa9", {130}},
      {"code page 437 line", "\xe2\x94\x80", {0xc4}},
      {"not in code page 437", "\xe2\x82\xac", {}},
      {"broken UTF-8", "\xc3", {}},
      {"stray continuation", "\x80x", {'x'}},
      // Cursor keys, CSI and SS3.
      {"up", "\x1b[A", {0, 72}},
      {"down", "\x1b[B", {0, 80}},
      {"right", "\x1b[C", {0, 77}},
      {"left", "\x1b[D", {0, 75}},
      {"up SS3", "\x1bOA", {0, 72}},
      {"down SS3", "\x1bOB", {0, 80}},
      {"right SS3", "\x1bOC", {0, 77}},
      {"left SS3", "\x1bOD", {0, 75}},
      {"home CSI H", "\x1b[H", {0, 71}},
      {"end CSI F", "\x1b[F", {0, 79}},
      {"home SS3", "\x1bOH", {0, 71}},
      {"end SS3", "\x1bOF", {0, 79}},
      {"home 1~ (tmux)", "\x1b[1~", {0, 71}},
      {"end 4~ (tmux)", "\x1b[4~", {0, 79}},
      {"home 7~ (rxvt)", "\x1b[7~", {0, 71}},
      {"end 8~ (rxvt)", "\x1b[8~", {0, 79}},
      {"insert", "\x1b[2~", {0, 82}},
      {"delete", "\x1b[3~", {0, 83}},
      {"page up", "\x1b[5~", {0, 73}},
      {"page down", "\x1b[6~", {0, 81}},
      {"shift-tab", "\x1b[Z", {0, 15}},
      {"keypad enter", "\x1bOM", {13}},
      // Function keys in their several forms.
      {"F1 SS3", "\x1bOP", {0, 59}},
      {"F2 SS3", "\x1bOQ", {0, 60}},
      {"F3 SS3", "\x1bOR", {0, 61}},
      {"F4 SS3", "\x1bOS", {0, 62}},
      {"F1 11~", "\x1b[11~", {0, 59}},
      {"F4 14~", "\x1b[14~", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F7", "\x1b[18~", {0, 65}},
      {"F8", "\x1b[19~", {0, 66}},
      {"F9", "\x1b[20~", {0, 67}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {0, 133}},
      {"F12", "\x1b[24~", {0, 134}},
      {"F1 Linux console", "\x1b[[A", {0, 59}},
      {"F5 Linux console", "\x1b[[E", {0, 63}},
      // Modifiers: xterm's parameter, tmux's too.
      {"shift-up is up", "\x1b[1;2A", {0, 72}},
      {"ctrl-up", "\x1b[1;5A", {0, 141}},
      {"ctrl-left", "\x1b[1;5D", {0, 115}},
      {"ctrl-right", "\x1b[1;5C", {0, 116}},
      {"alt-right", "\x1b[1;3C", {0, 157}},
      {"ctrl-home", "\x1b[1;5H", {0, 119}},
      {"ctrl-end", "\x1b[1;5F", {0, 117}},
      {"ctrl-delete", "\x1b[3;5~", {0, 147}},
      {"ctrl-page-up", "\x1b[5;5~", {0, 132}},
      {"shift-F1", "\x1b[1;2P", {0, 84}},
      {"ctrl-F1 SS3 form", "\x1bO5P", {0, 94}},
      {"alt-F4", "\x1b[1;3S", {0, 107}},
      {"ctrl-F5", "\x1b[15;5~", {0, 98}},
      {"shift-F10", "\x1b[21;2~", {0, 93}},
      {"alt-up as ESC ESC", "\x1b\x1b[A", {0, 72}},
      // Alt with a letter or digit: the letter's scan code.
      {"alt-d", "\x1b" "d", {0, 32}},
      {"alt-D", "\x1b" "D", {0, 32}},
      {"alt-a", "\x1b" "a", {0, 30}},
      {"alt-q", "\x1b" "q", {0, 16}},
      {"alt-m", "\x1b" "m", {0, 50}},
      {"alt-o alone", "\x1bO", {0, 24}},
      // ESC with a digit or a sign in one read (GNU screen sends an ESC typed
      // just before the key so): ESC, then the key.
      {"escape then 5", "\x1b" "5", {27, '5'}},
      {"escape then 0", "\x1b" "0", {27, '0'}},
      {"escape then a sign", "\x1b;", {27, ';'}},
      {"escape then a space", "\x1b ", {27, ' '}},
      {"alt-backspace", "\x1b\x7f", {0, 14}},
      {"escape then ctrl-c", "\x1b\x03", {27, 3}},
      // Unknown, unfinished and foreign sequences: nothing at all.
      {"unknown tilde", "\x1b[99~", {}},
      {"unknown final", "\x1b[5y", {}},
      {"device attributes reply", "\x1b[?1;2c", {}},
      {"focus in", "\x1b[I", {}},
      {"focus out", "\x1b[O", {}},
      {"paste brackets", "\x1b[200~x\x1b[201~", {'x'}},
      {"intermediate byte", "\x1b[1 q", {}},
      {"unfinished CSI", "\x1b[1;5", {}},
      {"bare CSI", "\x1b[", {}},
      {"broken by a control code", "\x1b[1\x03", {3}},
      {"old mouse report", "\x1b[M #!", {}},
      {"old mouse report cut short", "\x1b[M #", {}},
      {"kitty key report", "\x1b[97;5u", {}},
      {"runaway parameters", "\x1b[" + std::string(200, '1') + "A", {}},
      // SGR mouse reports are no keys.
      {"mouse press", "\x1b[<0;10;5M", {-1}},
      {"mouse release", "\x1b[<0;10;5m", {-1}},
      {"mouse motion", "\x1b[<35;3;4M", {-1}},
      {"mouse cut short", "\x1b[<0;10", {}},
      {"mouse with too few fields", "\x1b[<0;10M", {}},
      // Malformed sequences: read to their end and dropped whole, after which
      // the next character is itself.
      {"parameter after intermediate", "\x1b[1+2Mx", {'x'}},
      {"parameter after intermediate, tilde", "\x1b[1 5~x", {'x'}},
      {"private marker inside", "\x1b[1?5Ax", {'x'}},
      {"intermediate in SS3", "\x1bO Ax", {'x'}},
      {"Linux console unknown", "\x1b[[Zx", {'x'}},
      // Bytes no sequence has cut it short and are read afresh; ESC begins
      // the next sequence.
      {"cut by escape", "\x1b[1;5\x1b[Ax", {0, 72, 'x'}},
      {"malformed cut by escape", "\x1b[1+2\x1b[Bx", {0, 80, 'x'}},
      {"cut by a UTF-8 character", "\x1b[1\xc3\xa9x", {130, 'x'}},
      {"cut by DEL", "\x1b[1\x7fx", {8, 'x'}},
      {"cut by enter", "\x1b[<0;1\rx", {13, 'x'}},
      {"SS3 cut by escape is alt-o", "\x1bO\x1b[A", {0, 24, 0, 72}},
      {"SS3 cut by a control", "\x1bO\x03", {0, 24, 3}},
      {"SS3 with a modifier cut", "\x1bO5\x03", {3}},
      {"Linux console cut", "\x1b[[\x03", {3}},
      {"UTF-8 cut by escape", "\xc3\x1b[A", {0, 72}},
      {"escape escape letter", "\x1b\x1bx", {27, 0, 45}},
      {"escape then UTF-8", "\x1b\xc3\xa9", {27, 130}},
      // Past the length kept, a sequence is dropped up to its own final byte.
      {"longest kept", "\x1b[" + std::string(125, '0') + "1;5A", {0, 141}},
      {"one past the longest kept", "\x1b[" + std::string(126, '0') + "1;5A", {}},
      {"129 bytes", long_csi(129, "1", 'A') + "x", {'x'}},
      {"200 bytes", long_csi(200, "1;", '~') + "x", {'x'}},
      {"1000 bytes", long_csi(1000, "12;", 'A') + "x", {'x'}},
      {"1000 bytes of intermediates", "\x1b[1" + std::string(997, ' ') + "Ax", {'x'}},
      {"long then out of order", "\x1b[" + std::string(200, '1') + "+2Mx", {'x'}},
      {"long, out of order early", "\x1b[1+" + std::string(200, '2') + "Mx", {'x'}},
      {"long cut by escape", "\x1b[" + std::string(300, '1') + "\x1b[Ax", {0, 72, 'x'}},
      {"long cut by a control", "\x1b[" + std::string(300, '1') + "\x03x", {3, 'x'}},
      {"long SS3", "\x1bO" + std::string(300, '5') + "Px", {'x'}},
      {"long mouse report", "\x1b[<0;10;" + std::string(200, '5') + "Mx", {'x'}},
      {"out of order at the length kept, unfinished (found by fuzzing)",
       "\x1b[<" + std::string(33, '9') + ";91;5" + std::string(57, '9') + ":;91;5" + std::string(23, '9') + "&9",
       {}},
      // Malformed mouse reports.
      {"mouse with four fields", "\x1b[<0;10;5;7Mx", {'x'}},
      {"mouse without a button", "\x1b[<;10;5Mx", {'x'}},
      {"mouse at column 0", "\x1b[<0;0;5Mx", {'x'}},
      {"mouse with an intermediate", "\x1b[<0;10;5$Mx", {'x'}},
      {"mouse with a sub-parameter", "\x1b[<0;10:1;5Mx", {'x'}},
      {"mouse with a marker inside", "\x1b[<0;1<0;5Mx", {'x'}},
      {"mouse with another final", "\x1b[<0;10;5Ax", {'x'}},
      {"mouse out of order", "\x1b[<0;10 ;5Mx", {'x'}},
      // Keys around sequences keep their order.
      {"mixed", "a\x1b[Ab\x1bOP\r", {'a', 0, 72, 'b', 0, 59, 13}},
      {"mouse between keys", "1\x1b[<0;1;1M2", {'1', -1, '2'}},
  };
  return c;
}

TEST(ConsoleKeys, DecodesEverySequence) {
  for (const Case& c : cases()) EXPECT_EQ(decode(c.bytes), c.want) << c.name;
}

// However the terminal's bytes are cut up between reads, the keys are the
// same, and nothing comes out early while a sequence is incomplete.
TEST(ConsoleKeys, SequencesSplitAcrossReads) {
  for (const Case& c : cases()) {
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder d;
      std::vector<InputEvent> ev;
      d.feed(c.bytes.substr(0, cut), ev);
      d.feed(c.bytes.substr(cut), ev);
      d.expire(ev);
      EXPECT_EQ(codes(ev), c.want) << c.name << " cut at " << cut;
    }
  }
}

TEST(ConsoleKeys, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  std::vector<InputEvent> ev;
  d.feed("\x1b", ev);
  EXPECT_TRUE(ev.empty());
  EXPECT_TRUE(d.partial());
  d.expire(ev);
  EXPECT_EQ(codes(ev), std::vector<int>{27});
  // A sequence completed in time is a key, not ESC and characters.
  ev.clear();
  d.feed("\x1b[", ev);
  EXPECT_TRUE(d.partial());
  d.feed("B", ev);
  EXPECT_FALSE(d.partial());
  EXPECT_EQ(codes(ev), (std::vector<int>{0, 80}));
}

// The events, mouse fields and all, written out so a difference reads plainly.
std::vector<std::string> shown(const std::vector<InputEvent>& events) {
  std::vector<std::string> v;
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::Key) {
      v.push_back("key " + std::to_string(e.key));
    } else {
      const qx::con::MouseReport& m = e.mouse;
      v.push_back("mouse " + std::to_string(m.col) + "," + std::to_string(m.row) + " b" + std::to_string(m.button) +
                  (m.release ? " up" : "") + (m.motion ? " move" : "") + (m.wheel ? " wheel" : ""));
    }
  }
  return v;
}

// Fed in pieces of `chunk` bytes (0: all at once), then the wait runs out.
std::vector<InputEvent> fed(const std::string& bytes, std::size_t chunk) {
  KeyDecoder d;
  std::vector<InputEvent> ev;
  if (chunk == 0) chunk = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) d.feed(std::string_view(bytes).substr(at, chunk), ev);
  d.expire(ev);
  EXPECT_FALSE(d.partial());
  return ev;
}

// Pieces of every size give the same events as the whole; after the wait
// ran out, the next character is read afresh.
TEST(ConsoleKeys, SameEventsInPiecesOfAnySize) {
  for (const Case& c : cases()) {
    std::vector<std::string> whole = shown(fed(c.bytes, 0));
    EXPECT_EQ(codes(fed(c.bytes, 0)), c.want) << c.name;
    for (std::size_t chunk : {1, 2, 3, 4, 7, 64}) EXPECT_EQ(shown(fed(c.bytes, chunk)), whole) << c.name << " in pieces of " << chunk;

    KeyDecoder d;
    std::vector<InputEvent> ev;
    d.feed(c.bytes, ev);
    d.expire(ev);
    ev.clear();
    d.feed("x", ev);
    EXPECT_EQ(codes(ev), std::vector<int>{'x'}) << c.name;
  }
}

TEST(ConsoleKeys, MouseReportsInPieces) {
  const std::string reports = "\x1b[<0;10;5M\x1b[<2;80;30m\x1b[<35;3;4M\x1b[<64;200;300M";
  std::vector<std::string> want = {"mouse 10,5 b0", "mouse 80,30 b2 up", "mouse 3,4 b3 move", "mouse 200,300 b0 wheel"};
  for (std::size_t chunk : {0, 1, 2, 3, 4, 7}) EXPECT_EQ(shown(fed(reports, chunk)), want) << "pieces of " << chunk;
}

// When the wait runs out, a lone ESC (or ESC O) is a key; any other
// unfinished item is dropped whole, and what comes next is read afresh.
TEST(ConsoleKeys, WaitRunningOut) {
  const Case table[] = {
      {"escape", "\x1b", {27}},
      {"two escapes", "\x1b\x1b", {27, 27}},
      {"escape O", "\x1bO", {0, 24}},
      {"CSI", "\x1b[1;", {}},
      {"SS3 with a modifier", "\x1bO5", {}},
      {"mouse report", "\x1b[<0;10", {}},
      {"malformed", "\x1b[1+2", {}},
      {"too long to keep", "\x1b[" + std::string(500, '1'), {}},
      {"Linux console", "\x1b[[", {}},
      {"old mouse report", "\x1b[M #", {}},
      {"UTF-8", "\xe2\x94", {}},
  };
  for (const Case& c : table) {
    KeyDecoder d;
    std::vector<InputEvent> ev;
    d.feed(c.bytes, ev);
    EXPECT_TRUE(ev.empty()) << c.name;
    EXPECT_TRUE(d.partial()) << c.name;
    d.expire(ev);
    EXPECT_FALSE(d.partial()) << c.name;
    EXPECT_EQ(codes(ev), c.want) << c.name;
    ev.clear();
    d.feed("x", ev);
    EXPECT_EQ(codes(ev), std::vector<int>{'x'}) << c.name;
  }
}

// Random strings of the bytes sequences are made of, cut at random places,
// give what they give whole. The seed is fixed, so a failure repeats.
TEST(ConsoleKeys, RandomInputInRandomPieces) {
  const std::string alphabet = std::string("\x1b\x1b\x1b[[[O<;;:0159+ $?MmAP~x\x03\r\x7f\xc3\xa9\xe2\x94\x80") + '\0';
  std::mt19937 rng(20240611);
  for (int run = 0; run < 3000; ++run) {
    std::string bytes;
    std::size_t n = rng() % (run % 10 == 0 ? 400 : 40);
    for (std::size_t i = 0; i < n; ++i) {
      char c = alphabet[rng() % alphabet.size()];
      // Now and then a run long enough to pass the length a sequence is kept to.
      bytes.append(rng() % 50 == 0 ? 100 + rng() % 100 : 1, c);
    }
    std::vector<std::string> whole = shown(fed(bytes, 0));

    KeyDecoder d;
    std::vector<InputEvent> ev;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t len = 1 + rng() % 9;
      d.feed(std::string_view(bytes).substr(at, len), ev);
      at += len;
    }
    d.expire(ev);
    ASSERT_EQ(shown(ev), whole) << "run " << run;
  }
}

TEST(ConsoleKeys, MouseReportFields) {
  struct M {
    std::string bytes;
    int col, row, button;
    bool release, motion, wheel;
  };
  const M table[] = {
      {"\x1b[<0;10;5M", 10, 5, 0, false, false, false},
      {"\x1b[<2;80;30M", 80, 30, 2, false, false, false},
      {"\x1b[<1;1;1M", 1, 1, 1, false, false, false},
      {"\x1b[<0;10;5m", 10, 5, 0, true, false, false},
      {"\x1b[<35;3;4M", 3, 4, 3, false, true, false},
      {"\x1b[<32;7;8M", 7, 8, 0, false, true, false},
      {"\x1b[<64;2;2M", 2, 2, 0, false, false, true},
      {"\x1b[<16;5;6M", 5, 6, 0, false, false, false}, // ctrl held: still the left button
  };
  for (const M& m : table) {
    KeyDecoder d;
    std::vector<InputEvent> ev;
    d.feed(m.bytes, ev);
    ASSERT_EQ(ev.size(), 1u) << m.bytes.substr(1);
    ASSERT_EQ(ev[0].kind, InputEvent::Kind::Mouse);
    EXPECT_EQ(ev[0].mouse.col, m.col);
    EXPECT_EQ(ev[0].mouse.row, m.row);
    EXPECT_EQ(ev[0].mouse.button, m.button);
    EXPECT_EQ(ev[0].mouse.release, m.release);
    EXPECT_EQ(ev[0].mouse.motion, m.motion);
    EXPECT_EQ(ev[0].mouse.wheel, m.wheel);
  }
}

TEST(ConsoleKeys, AltScanCodes) {
  const std::pair<char, int> table[] = {{'a', 30}, {'d', 32}, {'D', 32}, {'q', 16}, {'p', 25},
                                        {'z', 44}, {'m', 50}, {'l', 38}, {'1', 0},  {'[', 0}};
  for (auto [letter, scan] : table) EXPECT_EQ(qx::con::alt_scan_code(letter), scan) << letter;
}

} // namespace
