// The headless console, for tests: no terminal; keys, text and clicks come
// from a script (QX_SCRIPT) that the programs of one run read in turn (the
// read position lives in the shared area); screens are written on request
// into QX_SCREEN_DIR. QX_HEADLESS_SIZE=COLSxROWS (default 80x30) is the
// screen it pretends to have: graphics modes need 80x30.
//
// The script, one item a line (names are not case-sensitive):
//
//   # a comment; blank lines are skipped
//   key NAME...          keys in order: ENTER ESC TAB BS SPACE UP DOWN LEFT RIGHT
//                        PGUP PGDN HOME END INS DEL F1..F12 SHIFT-TAB
//                        ALT-<letter or digit> CTRL-<letter> (CTRL-C is 3),
//                        CTRL-F1..CTRL-F10 (CTRL-F4 is the change key, below),
//                        a single character other than a digit as itself,
//                        or a number 0..255 taken as it is ("key 0 59" is F1)
//   text CHARACTERS      the characters after "text " as typed (UTF-8, read
//                        as code page 437), one key each
//   click ROW COL [left|right|both|middle] [hold N]
//                        a press at the centre of that cell (1-based), taken
//                        by the next mouse status poll and held for N polls
//                        (1 unless given), then released; nothing else of
//                        the script comes meanwhile. A key poll leaves it for
//                        the status poll; a program reading only keys passes
//                        over it (and lets a held button go)
//   move ROW COL         the pointer to that cell, no button
//   wheel up|down        a notch of the mouse wheel where the pointer is: in
//                        a list that pages (the picker) PgUp or PgDn, else
//                        nothing
//   snap NAME            writes NAME.txt (the text grid, UTF-8) and NAME.png
//   change L [N]         puts the next diskette given for drive L in it (after
//                        the last the first), or diskette N (counted from 1,
//                        as the notice counts them), as the change key would;
//                        the notice goes to QX_SCREEN_DIR/notices.txt. Taken
//                        in the order of the script like a key, when input is
//                        next asked for; a drive given no diskettes ends the
//                        program with status 3
//   wait MS              nothing comes for MS milliseconds (a user who types
//                        nothing; a signal cuts it short), then the script
//                        goes on: a test can act on a program while it
//                        waits for input
//
// Input is taken from the script only when a program asks for it and nothing
// is waiting, one key at a time, so nothing typed is thrown away by a flush;
// a snap is therefore taken when input is next asked for, with the screen
// complete. When the script is exhausted every key read gives ESC, and after
// a couple of hundred of those the program is ended with status 3. An
// unreadable line ends the program with status 3 and says which line.
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/console/script.h"
#include "platform/video/vga.h"

namespace qx::con::detail {

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool parse_int(std::string_view s, int& v) {
  if (s.empty() || s.size() > 6) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

// A character of a text line (UTF-8) as code page 437; its length in used.
int text_char(std::string_view s, std::size_t& used) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    used = 1;
    return c;
  }
  std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 1;
  used = std::min(len, s.size());
  KeyDecoder d;
  std::vector<InputEvent> ev;
  d.feed(s.substr(0, used), ev);
  d.expire(ev);
  return ev.size() == 1 && ev[0].kind == InputEvent::Kind::Key ? ev[0].key : -1;
}

struct Script {
  bool loaded = false;
  std::string text;
};

Script& script() {
  static Script s;
  if (!s.loaded) {
    s.loaded = true;
    if (const char* path = std::getenv("QX_SCRIPT"); path && *path) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      s.text = ss.str();
    }
  }
  return s;
}

ScriptItem make_item(ScriptItem::Kind kind, int key = 0) {
  ScriptItem it;
  it.kind = kind;
  it.key = key;
  return it;
}

[[noreturn]] void bad_line(std::uint64_t line_no, const std::string& why) {
  std::fprintf(stderr, "qx: script line %llu: %s\n", static_cast<unsigned long long>(line_no), why.c_str());
  std::exit(3);
}

} // namespace

int script_key(std::string_view name) {
  static const std::vector<std::pair<std::string_view, int>> names = {
      {"ENTER", 13}, {"ESC", 27}, {"TAB", 9}, {"BS", 8}, {"SPACE", ' '},
      {"UP", kExtended + 72}, {"DOWN", kExtended + 80}, {"LEFT", kExtended + 75}, {"RIGHT", kExtended + 77},
      {"PGUP", kExtended + 73}, {"PGDN", kExtended + 81}, {"HOME", kExtended + 71}, {"END", kExtended + 79},
      {"INS", kExtended + 82}, {"DEL", kExtended + 83}, {"SHIFT-TAB", kExtended + 15},
      {"F11", kExtended + 133}, {"F12", kExtended + 134},
  };
  std::string u = upper(name);
  for (const auto& [n, code] : names)
    if (u == n) return code;
  int v = 0;
  if (u.size() >= 2 && u[0] == 'F' && parse_int(std::string_view(u).substr(1), v) && v >= 1 && v <= 10)
    return kExtended + 59 + v - 1;
  if (u.size() == 5 && u.compare(0, 4, "ALT-") == 0) {
    char c = u[4];
    if (int scan = alt_scan_code(c)) return kExtended + scan;
    if (c >= '1' && c <= '9') return kExtended + 120 + (c - '1');
    if (c == '0') return kExtended + 129;
    return -1;
  }
  if (u.size() == 6 && u.compare(0, 5, "CTRL-") == 0 && u[5] >= 'A' && u[5] <= 'Z') return u[5] - 'A' + 1;
  if (u.size() >= 7 && u.compare(0, 6, "CTRL-F") == 0 && parse_int(std::string_view(u).substr(6), v) && v >= 1 &&
      v <= 10)
    return kExtended + 94 + v - 1;
  if (parse_int(u, v) && v <= 255) return v;
  if (name.size() == 1 && name[0] > ' ' && name[0] < 127) return static_cast<unsigned char>(name[0]); // "key a"
  return -1;
}

ScriptItem next_script_item(std::string_view text, ScriptState& st) {
  for (;;) {
    if (st.line_start >= text.size()) return make_item(ScriptItem::Kind::End);
    std::size_t eol = text.find('\n', st.line_start);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(st.line_start, eol - st.line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto next_line = [&] {
      st.line_start = eol + 1;
      st.pos = st.line_start;
      ++st.line_no;
    };
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    std::string_view body = line.substr(lead);
    if (body.empty() || body[0] == '#') {
      next_line();
      continue;
    }
    std::size_t sp = body.find_first_of(" \t");
    std::string cmd = upper(body.substr(0, sp));
    // Offsets within the line where its arguments begin.
    std::size_t args_at = lead + (sp == std::string_view::npos ? body.size() : sp + 1);
    std::size_t at = st.pos - st.line_start; // progress within the line
    if (cmd == "TEXT") {
      if (at < args_at) at = args_at;
      if (at >= line.size()) {
        next_line();
        continue;
      }
      std::size_t used = 1;
      int k = text_char(line.substr(at), used);
      if (k < 0) bad_line(st.line_no, "a character that code page 437 does not have");
      st.pos = st.line_start + at + used;
      return make_item(ScriptItem::Kind::Key, k);
    }
    if (cmd == "KEY") {
      if (at < args_at) at = args_at;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (at >= line.size()) {
        next_line();
        continue;
      }
      std::size_t end = line.find_first_of(" \t", at);
      if (end == std::string_view::npos) end = line.size();
      std::string_view name = line.substr(at, end - at);
      int k = script_key(name);
      if (k < 0) bad_line(st.line_no, "unknown key " + std::string(name));
      st.pos = st.line_start + end;
      return make_item(ScriptItem::Kind::Key, k);
    }
    std::vector<std::string_view> w = words(body);
    std::uint64_t line_no = st.line_no;
    next_line();
    if (cmd == "CLICK" || cmd == "MOVE") {
      const bool click = cmd == "CLICK";
      ScriptItem it = make_item(click ? ScriptItem::Kind::Click : ScriptItem::Kind::Move);
      if (w.size() < 3 || !parse_int(w[1], it.row) || !parse_int(w[2], it.col) || it.row < 1 ||
          it.row > video::kGridRows || it.col < 1 || it.col > video::kGridCols)
        bad_line(line_no, "expected " + std::string(click ? "click" : "move") + " ROW COL (1..30, 1..80)");
      it.buttons = 1;
      it.hold = 1;
      std::size_t i = 3;
      if (click && i < w.size() && upper(w[i]) != "HOLD") {
        std::string b = upper(w[i++]);
        if (b == "LEFT") it.buttons = 1;
        else if (b == "RIGHT") it.buttons = 2;
        else if (b == "BOTH") it.buttons = 3;
        else if (b == "MIDDLE") it.buttons = 4;
        else bad_line(line_no, "expected left, right, both or middle");
      }
      if (click && i < w.size()) {
        if (i + 1 >= w.size() || !parse_int(w[i + 1], it.hold) || it.hold < 1)
          bad_line(line_no, "expected hold N (polls, 1 or more)");
        i += 2;
      }
      if (w.size() > i) bad_line(line_no, "too many words");
      return it;
    }
    if (cmd == "SNAP") {
      if (w.size() != 2) bad_line(line_no, "expected snap NAME");
      ScriptItem it = make_item(ScriptItem::Kind::Snap);
      it.name = std::string(w[1]);
      return it;
    }
    if (cmd == "CHANGE") {
      ScriptItem it = make_item(ScriptItem::Kind::Change);
      std::string letter = w.size() >= 2 ? upper(w[1]) : "";
      if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
      if (w.size() < 2 || w.size() > 3 || letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        bad_line(line_no, "expected change LETTER [N]");
      it.drive = letter[0] - 'A' + 1;
      if (w.size() == 3) {
        int n = 0;
        if (!parse_int(w[2], n) || n < 1) bad_line(line_no, "expected change LETTER [N] (N from 1)");
        it.slot = n - 1;
      }
      it.line_no = line_no;
      return it;
    }
    if (cmd == "WHEEL") {
      // A notch of the wheel, up or down, where the pointer is.
      ScriptItem it = make_item(ScriptItem::Kind::Wheel);
      std::string dir = w.size() == 2 ? upper(w[1]) : "";
      if (dir != "UP" && dir != "DOWN") bad_line(line_no, "expected wheel up or wheel down");
      it.buttons = dir == "UP" ? 0 : 1;
      return it;
    }
    if (cmd == "WAIT") {
      ScriptItem it = make_item(ScriptItem::Kind::Wait);
      if (w.size() != 2 || !parse_int(w[1], it.ms)) bad_line(line_no, "expected wait MS (0..999999)");
      return it;
    }
    bad_line(line_no, "unknown item " + std::string(w[0]));
  }
}

bool headless_size(int& cols, int& rows) {
  cols = video::kGridCols;
  rows = video::kGridRows;
  const char* v = std::getenv("QX_HEADLESS_SIZE");
  if (!v || !*v) return true;
  std::string_view s = v;
  std::size_t x = s.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  return parse_int(s.substr(0, x), cols) && parse_int(s.substr(x + 1), rows);
}

void headless_pump(int timeout_ms, bool for_mouse) {
  Area* a = area();
  if (!a || has_key()) return;
  MouseState& m = a->mouse;
  if (m.buttons != 0) {
    // A scripted press is held while polls are still to see it, and nothing
    // else happens meanwhile; a key read means time passes unwatched.
    if (m.hold > 0 && timeout_ms >= 0) return;
    m.buttons = 0;
    m.hold = 0;
    // The release is a moment of its own: a status poll sees the buttons up
    // before anything else of the script comes.
    if (for_mouse) return;
  }
  for (;;) {
    if (a->script.done) return;
    ScriptState after = a->script;
    ScriptItem it = next_script_item(script().text, after);
    if (it.kind == ScriptItem::Kind::Click && !for_mouse && timeout_ms >= 0) return; // for the status poll
    a->script = after;
    switch (it.kind) {
      case ScriptItem::Kind::End: a->script.done = 1; return;
      case ScriptItem::Kind::Key:
        if (take_change_key(it.key)) break; // as from the terminal: no key, on to the next item
        push_key(it.key);
        return;
      case ScriptItem::Kind::Change: {
        std::string why;
        if (!change_diskette(it.drive, it.slot, why)) bad_line(it.line_no, why.empty() ? "no diskette to change" : why);
        break; // no key: on to the next item
      }
      case ScriptItem::Kind::Click: {
        const int x = video::kCellW * (it.col - 1) + video::kCellW / 2;
        const int y = video::kCellH * (it.row - 1) + video::kCellH / 2;
        m.x = x;
        m.y = y;
        if (!for_mouse) break; // passed over by a key read: on to the next item
        for (int b = 0; b < kMouseButtons; ++b)
          if (it.buttons & (1 << b)) press_button(b, x, y);
        m.hold = it.hold;
        return;
      }
      case ScriptItem::Kind::Move:
        m.x = video::kCellW * (it.col - 1) + video::kCellW / 2;
        m.y = video::kCellH * (it.row - 1) + video::kCellH / 2;
        return;
      case ScriptItem::Kind::Wheel: {
        MouseReport r;
        r.col = m.x / video::kCellW + 1;
        r.row = m.y / video::kCellH + 1;
        r.button = it.buttons;
        r.wheel = true;
        apply_mouse_report(r);
        if (has_key()) return; // the page it turned, as a key
        break;
      }
      case ScriptItem::Kind::Snap: snapshot(it.name); break; // and on to the next item
      case ScriptItem::Kind::Wait: {
        // A signal cuts it short, as it does a wait for a typed key.
        if (wait_for_input(nullptr, 0, it.ms) != 0) return;
        break; // then on to the next item
      }
    }
  }
}

bool headless_exhausted() {
  Area* a = area();
  return a && a->script.done && !has_key();
}

void headless_at_exit() {
  const char* dir = std::getenv("QX_SCREEN_DIR");
  if (!dir || !*dir) return;
  if (!video::attached()) return;
  std::ofstream(std::string(dir) + "/final.txt", std::ios::binary) << screen_text_utf8();
}

} // namespace qx::con::detail
