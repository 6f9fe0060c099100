// Key sequences of xterm-like terminals (and tmux, rxvt, the Linux console)
// to DOS key codes. Anything not understood is dropped whole: a stray byte of
// a sequence must never reach a field as a character.
#include "platform/console/keys.h"

#include <array>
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

// "1;5" into numbers; an empty field counts as absent (-1).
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
    } else if (c >= '0' && c <= '9' && !sub) {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      if (cur > 100000) cur = 100000;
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
  if (!params.empty() && params[0] == '<') {
    if (fin != 'M' && fin != 'm') return;
    std::vector<int> n = numbers(params.substr(1));
    if (n.size() != 3 || n[0] < 0 || n[1] < 1 || n[2] < 1) return;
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
  // Private replies ("CSI ? ... c" and the like) and anything with
  // intermediates are no keys.
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) return;
  if (!inter.empty()) return;
  std::vector<int> n = numbers(params);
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

bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7e; }
bool is_param(unsigned char c) { return c >= 0x30 && c <= 0x3f; }
bool is_inter(unsigned char c) { return c >= 0x20 && c <= 0x2f; }

constexpr std::size_t kMaxSequence = 128;

} // namespace

int alt_scan_code(char letter) {
  static constexpr std::array<int, 26> scans = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (letter >= 'a' && letter <= 'z') return scans[static_cast<std::size_t>(letter - 'a')];
  if (letter >= 'A' && letter <= 'Z') return scans[static_cast<std::size_t>(letter - 'A')];
  return 0;
}

std::size_t KeyDecoder::decode_one(std::vector<InputEvent>& out, bool final) {
  const std::string& b = buf_;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  unsigned char c = at(0);

  if (skipping_) {
    if (is_param(c) || is_inter(c)) return 1;
    skipping_ = false;
    if (is_final(c)) return 1;
  }

  if (c != kEsc) {
    if (c < 0x80) {
      if (c == 127) key(out, 8);          // Backspace as DEL
      else if (c == '\n') key(out, 13);
      else if (c == 0) key(out, kExtended + 3); // Ctrl+@
      else key(out, c);
      return 1;
    }
    std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0) return 1; // not a lead byte
    std::size_t have = 1;
    while (have < len && have < b.size() && (at(have) & 0xc0) == 0x80) ++have;
    if (have < len) {
      if (have == b.size() && !final) return 0; // the rest may follow
      return have;                              // broken: dropped
    }
    int k = from_utf8(std::string_view(b).substr(0, len));
    if (k >= 0) key(out, k);
    return len;
  }

  if (b.size() < 2) {
    if (!final) return 0;
    key(out, 27);
    return 1;
  }
  unsigned char n = at(1);
  if (n == '[' || n == 'O') {
    if (b.size() < 3) {
      if (!final) return 0;
      if (n == 'O') key(out, kExtended + alt_scan_code('O'));
      return 2;
    }
    if (n == '[' && at(2) == '[') { // the Linux console's F1..F5
      if (b.size() < 4) return final ? 3 : 0;
      unsigned char f = at(3);
      if (f >= 'A' && f <= 'E') key(out, kExtended + kF1 + (f - 'A'));
      return is_final(f) ? 4 : 3;
    }
    if (n == '[' && at(2) == 'M') { // an old-style mouse report: three raw bytes follow
      if (b.size() < 6) return final ? b.size() : 0;
      return 6;
    }
    std::size_t j = 2;
    while (j < b.size() && is_param(at(j))) ++j;
    std::size_t p_end = j;
    while (j < b.size() && is_inter(at(j))) ++j;
    if (j >= kMaxSequence) { // runaway: dropped up to its final byte
      if (j < b.size() && is_final(at(j))) return j + 1;
      skipping_ = j == b.size() && !final;
      return j;
    }
    if (j == b.size()) return final ? b.size() : 0;
    if (!is_final(at(j))) return j; // broken by a control byte: dropped, the byte is read next
    std::string_view params = std::string_view(b).substr(2, p_end - 2);
    std::string_view inter = std::string_view(b).substr(p_end, j - p_end);
    if (n == '[') csi(params, inter, static_cast<char>(at(j)), out);
    else if (inter.empty()) ss3(params, static_cast<char>(at(j)), out);
    return j + 1;
  }
  if (n == kEsc) {
    // ESC ESC [ ...: some terminals send Alt with a cursor key so.
    if (b.size() < 3) {
      if (!final) return 0;
      key(out, 27);
      return 1;
    }
    if (at(2) == '[' || at(2) == 'O') return 1;
    key(out, 27);
    return 1;
  }
  if (int scan = alt_scan_code(static_cast<char>(n))) {
    key(out, kExtended + scan);
    return 2;
  }
  if (n >= '1' && n <= '9') {
    key(out, kExtended + 120 + (n - '1'));
    return 2;
  }
  switch (n) {
    case '0': key(out, kExtended + 129); return 2;
    case '-': key(out, kExtended + 130); return 2;
    case '=': key(out, kExtended + 131); return 2;
    case 127: case 8: key(out, kExtended + 14); return 2; // Alt+Backspace
    case '\r': key(out, kExtended + 28); return 2;        // Alt+Enter
    case '\t': key(out, kExtended + 165); return 2;       // Alt+Tab
    default: break;
  }
  if (n >= 0x20 && n < 0x7f) return 2; // Alt with a sign: no DOS key
  key(out, 27);                         // ESC, then whatever came after it
  return 1;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<InputEvent>& out) {
  buf_.append(bytes);
  while (!buf_.empty()) {
    std::size_t used = decode_one(out, false);
    if (used == 0) break;
    buf_.erase(0, used);
  }
}

void KeyDecoder::expire(std::vector<InputEvent>& out) {
  skipping_ = false;
  while (!buf_.empty()) {
    std::size_t used = decode_one(out, true);
    buf_.erase(0, used == 0 ? buf_.size() : used);
  }
}

} // namespace qx::con
