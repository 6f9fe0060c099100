// Terminal bytes to DOS key codes and mouse reports.
#include <gtest/gtest.h>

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
      {"alt-1", "\x1b" "1", {0, 120}},
      {"alt-0", "\x1b" "0", {0, 129}},
      {"alt-backspace", "\x1b\x7f", {0, 14}},
      {"alt with a sign: nothing", "\x1b;", {}},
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

TEST(ConsoleKeys, DroppedPartialLeavesNoStrayCharacters) {
  KeyDecoder d;
  std::vector<InputEvent> ev;
  d.feed("\x1b[1;", ev);
  d.expire(ev);
  EXPECT_TRUE(ev.empty());
  d.feed("x", ev); // what comes next is read afresh
  EXPECT_EQ(codes(ev), std::vector<int>{'x'});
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
