// Key sequences of xterm-like terminals (and tmux, rxvt, the Linux console)
// to DOS key codes. Anything not understood is dropped whole: a stray byte of
// a sequence must never reach a field as a character.
//
// The grammar is ECMA-48's: CSI is ESC [, parameter bytes 0x30-0x3F, then
// intermediate bytes 0x20-0x2F, then one final byte 0x40-0x7E. SS3 is ESC O
// and a final byte; some terminals put a modifier digit before it, so it takes
// parameters as a CSI does. A sequence whose bytes are in a wrong order (a
// parameter after an intermediate) or too many to keep is read on to its
// final byte and dropped, so none of it comes out as characters.
//
// A byte that is in no sequence (a control, DEL, or one of 0x80-0xFF) means
// the sequence was cut short: it is dropped and that byte is read afresh, as
// typed input (a terminal never puts one inside a report, so it was typed);
// an ESC there begins the next sequence.
#include "platform/console/keys.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "platform/console/screen.h"

namespace qx::con {

namespace {

constexpr char kEsc = '\x1b';

// DOS scan codes.
enum Scan : int {
  kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79,
  kPgUp = 73, kPgDn = 81, kIns = 82, kDel = 83, kF1 = 59,
};

// An extended key as plain, with Shift, with Ctrl, with Alt (the enhanced
// keyboard's codes; Shift on a cursor key changes nothing).
struct Variants {
  int plain, shift, ctrl, alt;
};

Variants variants(int plain) {
  switch (plain) {
    case kUp: return {kUp, kUp, 141, 152};
    case kDown: return {kDown, kDown, 145, 160};
    case kLeft: return {kLeft, kLeft, 115, 155};
    case kRight: return {kRight, kRight, 116, 157};
    case kHome: return {kHome, kHome, 119, 151};
    case kEnd: return {kEnd, kEnd, 117, 159};
    case kPgUp: return {kPgUp, kPgUp, 132, 153};
    case kPgDn: return {kPgDn, kPgDn, 118, 161};
    case kIns: return {kIns, kIns, 146, 162};
    case kDel: return {kDel, kDel, 147, 163};
    default: break;
  }
  if (plain >= kF1 && plain < kF1 + 10) {
    int i = plain - kF1;
    return {plain, 84 + i, 94 + i, 104 + i};
  }
  if (plain == 133 || plain == 134) { // F11, F12
    int i = plain - 133;
    return {plain, 135 + i, 137 + i, 139 + i};
  }
  return {plain, plain, plain, plain};
}

// The xterm modifier parameter is 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
int with_modifier(int plain, int param) {
  int bits = param > 1 ? param - 1 : 0;
  Variants v = variants(plain);
  int scan = v.plain;
  if (bits & 4) scan = v.ctrl;
  else if (bits & (2 | 8)) scan = v.alt;
  else if (bits & 1) scan = v.shift;
  return kExtended + scan;
}

int function_key(int n) { return n <= 10 ? kF1 + n - 1 : 133 + n - 11; }

// "1;5" into numbers; an empty field counts as absent (-1). Nothing when a
// byte is neither a digit nor a separator (a private marker inside, say).
std::vector<int> numbers(std::string_view params) {
  std::vector<int> v;
  int cur = -1;
  bool sub = false; // after ':', a sub-parameter we do not use
  for (char c : params) {
    if (c == ';') {
      v.push_back(cur);
      cur = -1;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9') {
      if (!sub) cur = std::min((cur < 0 ? 0 : cur) * 10 + (c - '0'), 100000);
    } else {
      return {};
    }
  }
  v.push_back(cur);
  return v;
}

void key(std::vector<InputEvent>& out, int code) {
  InputEvent e;
  e.kind = InputEvent::Kind::Key;
  e.key = code;
  out.push_back(e);
}

// A cursor or function key given by its final byte (CSI and SS3 alike).
int final_key(char f) {
  switch (f) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    default: return 0;
  }
}

// VT220-style "CSI n ~".
int tilde_key(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
  }
}

void csi(std::string_view params, std::string_view inter, char fin, std::vector<InputEvent>& out) {
  // Nothing a terminal sends for a key or the mouse has intermediates.
  if (!inter.empty()) return;
  if (!params.empty() && params[0] == '<') {
    if (fin != 'M' && fin != 'm') return;
    std::vector<int> n = numbers(params.substr(1));
    if (params.find(':') != std::string_view::npos || n.size() != 3 || n[0] < 0 || n[1] < 1 || n[2] < 1) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Mouse;
    e.mouse.col = n[1];
    e.mouse.row = n[2];
    e.mouse.button = n[0] & 3;
    e.mouse.motion = (n[0] & 32) != 0;
    e.mouse.wheel = (n[0] & 64) != 0;
    e.mouse.release = fin == 'm';
    out.push_back(e);
    return;
  }
  // Private replies ("CSI ? ... c" and the like) are no keys; numbers()
  // refuses the markers anywhere else.
  std::vector<int> n = numbers(params);
  if (n.empty()) return;
  int first = n[0];
  int mod = n.size() > 1 ? n[1] : 1;
  if (fin == '~') {
    int k = tilde_key(first);
    if (k) key(out, with_modifier(k, mod));
    return;
  }
  if (fin == 'Z') {
    key(out, kExtended + 15); // Shift+Tab
    return;
  }
  int k = final_key(fin);
  if (k && (first < 0 || first == 1)) key(out, with_modifier(k, mod));
}

void ss3(std::string_view params, char fin, std::vector<InputEvent>& out) {
  int mod = 1;
  if (!params.empty()) {
    std::vector<int> n = numbers(params);
    if (n.empty()) return;
    mod = n.back() > 0 ? n.back() : 1;
  }
  if (int k = final_key(fin)) {
    key(out, with_modifier(k, mod));
    return;
  }
  // The keypad in application mode.
  if (fin >= 'p' && fin <= 'y') key(out, '0' + (fin - 'p'));
  else if (fin == 'M') key(out, 13);
  else if (fin == 'j') key(out, '*');
  else if (fin == 'k') key(out, '+');
  else if (fin == 'm') key(out, '-');
  else if (fin == 'n') key(out, '.');
  else if (fin == 'o') key(out, '/');
  else if (fin == 'X') key(out, '=');
}

// UTF-8 back to code page 437.
int from_utf8(std::string_view seq) {
  static const std::map<std::string, int> table = [] {
    std::map<std::string, int> t;
    for (int c = 128; c < 256; ++c) t.emplace(std::string(cp437_to_utf8(static_cast<unsigned char>(c))), c);
    t.erase(" ");
    t["\u00a0"] = 255;
    return t;
  }();
  auto it = table.find(std::string(seq));
  return it == table.end() ? -1 : it->second;
}

bool is_param(unsigned char c) { return c >= 0x30 && c <= 0x3f; }
bool is_inter(unsigned char c) { return c >= 0x20 && c <= 0x2f; }
// A byte that cannot be inside any sequence: it cuts one short.
bool cuts(unsigned char c) { return c < 0x20 || c >= 0x7f; }

// More parameter and intermediate bytes than any key or report has: the
// sequence is not kept, only read on to its end.
constexpr std::size_t kMaxSequence = 128;

} // namespace

int alt_scan_code(char letter) {
  static constexpr std::array<int, 26> scans = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (letter >= 'a' && letter <= 'z') return scans[static_cast<std::size_t>(letter - 'a')];
  if (letter >= 'A' && letter <= 'Z') return scans[static_cast<std::size_t>(letter - 'A')];
  return 0;
}

void KeyDecoder::begin(State s) {
  state_ = s;
  params_.clear();
  inter_.clear();
  left_ = 0;
  malformed_ = false;
}

void KeyDecoder::ground(unsigned char c, std::vector<InputEvent>& out) {
  if (c == kEsc) {
    begin(State::Esc);
  } else if (c < 0x80) {
    if (c == 127) key(out, 8); // Backspace as DEL
    else if (c == '\n') key(out, 13);
    else if (c == 0) key(out, kExtended + 3); // Ctrl+@
    else key(out, c);
  } else if (std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0) {
    begin(State::Utf8);
    params_.push_back(static_cast<char>(c));
    left_ = len - 1;
  } // else not a lead byte: dropped
}

void KeyDecoder::escape(unsigned char c, std::vector<InputEvent>& out) {
  begin(State::Ground);
  if (c == '[') return begin(State::Csi);
  if (c == 'O') return begin(State::Ss3);
  if (c == kEsc) return begin(State::EscEsc);
  // Alt with a letter is a key the field editor takes (Alt+D). Anything else
  // after ESC in the same read is ESC and then that key: a terminal
  // multiplexer (GNU screen) hands on an ESC typed just before a digit or a
  // sign together with it, and no prompt takes Alt with one.
  if (int scan = alt_scan_code(static_cast<char>(c))) return key(out, kExtended + scan);
  switch (c) {
    case 127: case 8: return key(out, kExtended + 14); // Alt+Backspace
    case '\r': return key(out, kExtended + 28);        // Alt+Enter
    case '\t': return key(out, kExtended + 165);       // Alt+Tab
    default: break;
  }
  key(out, 27);
  ground(c, out);
}

// A byte of a CSI or SS3.
void KeyDecoder::sequence(unsigned char c, std::vector<InputEvent>& out) {
  bool fresh = params_.empty() && inter_.empty() && !malformed_;
  if (cuts(c)) {
    // ESC O with nothing after it is Alt+O, as when the wait runs out.
    if (state_ == State::Ss3 && fresh) key(out, kExtended + alt_scan_code('O'));
    begin(State::Ground);
    return c == kEsc ? begin(State::Esc) : ground(c, out);
  }
  if (state_ == State::Csi && fresh && c == '[') return begin(State::LinuxFn);
  if (state_ == State::Csi && fresh && c == 'M') { // an old-style mouse report
    begin(State::OldMouse);
    left_ = 3;
    return;
  }
  if (is_param(c) || is_inter(c)) {
    if (is_param(c) && !inter_.empty()) malformed_ = true; // parameters come first
    if (params_.size() + inter_.size() >= kMaxSequence) malformed_ = true;
    if (!malformed_) (is_param(c) ? params_ : inter_).push_back(static_cast<char>(c));
    return;
  }
  // The final byte.
  if (!malformed_) {
    if (state_ == State::Csi) csi(params_, inter_, static_cast<char>(c), out);
    else if (inter_.empty()) ss3(params_, static_cast<char>(c), out);
  }
  begin(State::Ground);
}

void KeyDecoder::step(unsigned char c, std::vector<InputEvent>& out) {
  switch (state_) {
    case State::Ground: return ground(c, out);
    case State::Esc: return escape(c, out);
    case State::EscEsc:
      // ESC ESC [ ...: some terminals send Alt with a cursor key so.
      if (c == '[') return begin(State::Csi);
      if (c == 'O') return begin(State::Ss3);
      key(out, 27);
      return escape(c, out);
    case State::Csi:
    case State::Ss3: return sequence(c, out);
    case State::LinuxFn:
      // ESC [ [ is whole by the grammar ('[' is a final byte); the Linux
      // console adds one more byte, the key's letter.
      begin(State::Ground);
      if (cuts(c)) return c == kEsc ? begin(State::Esc) : ground(c, out);
      if (c >= 'A' && c <= 'E') key(out, kExtended + kF1 + (c - 'A'));
      return;
    case State::OldMouse:
      // Three raw bytes, whatever they are; the report gives no key.
      if (--left_ == 0) begin(State::Ground);
      return;
    case State::Utf8:
      if ((c & 0xc0) != 0x80) { // cut short: dropped, the byte is read afresh
        begin(State::Ground);
        return ground(c, out);
      }
      params_.push_back(static_cast<char>(c));
      if (--left_ == 0) {
        if (int k = from_utf8(params_); k >= 0) key(out, k);
        begin(State::Ground);
      }
      return;
  }
}

void KeyDecoder::feed(std::string_view bytes, std::vector<InputEvent>& out) {
  for (char c : bytes) step(static_cast<unsigned char>(c), out);
}

void KeyDecoder::expire(std::vector<InputEvent>& out) {
  switch (state_) {
    case State::Esc: key(out, 27); break;
    case State::EscEsc:
      key(out, 27);
      key(out, 27);
      break;
    case State::Ss3:
      if (params_.empty() && inter_.empty() && !malformed_) key(out, kExtended + alt_scan_code('O'));
      break;
    default: break; // anything else unfinished is dropped whole
  }
  begin(State::Ground);
}

} // namespace qx::con
