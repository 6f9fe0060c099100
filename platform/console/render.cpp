// The terminal writer. It keeps the terminal's cursor and colours in the
// shadow, so each sync (and each program of the session) sends only moves,
// colour changes and characters for the cells that differ; gaps between
// changed cells are rewritten when that is shorter than a move, and runs of
// blanks are erased (ECH) when that is shorter than writing them.
#include "platform/console/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/console/screen.h"

namespace qx::con::detail {

namespace {

constexpr std::uint32_t kUnknown = 0xffffffffu;

constexpr std::array<std::string_view, 32> kControlGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

// The sixteen colours as the Linux console (a VGA) shows them, in ANSI order.
constexpr std::array<Colour, 16> kAnsi16 = {{
    {0, 0, 0}, {170, 0, 0}, {0, 170, 0}, {170, 85, 0}, {0, 0, 170}, {170, 0, 170}, {0, 170, 170}, {170, 170, 170},
    {85, 85, 85}, {255, 85, 85}, {85, 255, 85}, {255, 255, 85}, {85, 85, 255}, {255, 85, 255}, {85, 255, 255},
    {255, 255, 255},
}};

// Code page 437 for a terminal that takes no UTF-8: the line-drawing name
// (acsc) where the VT100 set has the shape, double lines as single ones,
// and an ASCII stand-in for everything else.
constexpr std::array<AsciiGlyph, 256> kAsciiGlyphs = [] {
  std::array<AsciiGlyph, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = {0, i >= 32 && i < 127 ? static_cast<char>(i) : '?'};
  auto set = [&](int c, char acs, char ascii) { t[static_cast<std::size_t>(c)] = {acs, ascii}; };
  // 0 to 31 and 127: the glyphs a VGA shows for them.
  const char low[] = " oo****ooooo*d*o><|!PS_|^v><L-^v";
  static_assert(sizeof low == 33);
  for (int i = 0; i < 32; ++i) set(i, 0, low[i]);
  set(4, '`', '*');  // diamond
  set(7, '~', '*');  // bullet
  set(16, '+', '>');
  set(17, ',', '<');
  set(24, '-', '^');
  set(25, '.', 'v');
  set(26, '+', '>');
  set(27, ',', '<');
  set(127, 0, '^');
  // 128 to 175: letters with accents as the plain letter, signs as the nearest.
  const char high[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>";
  static_assert(sizeof high == 49);
  for (int i = 0; i < 48; ++i) set(128 + i, 0, high[i]);
  set(156, '}', 'L'); // pound
  // 176 to 223: shades, blocks and the box-drawing set.
  set(176, 'h', '#');
  set(177, 'a', '#');
  set(178, 'a', '#');
  for (int c : {179, 186}) set(c, 'x', '|');
  for (int c : {196, 205}) set(c, 'q', '-');
  for (int c : {180, 181, 182, 185}) set(c, 'u', '+');
  for (int c : {183, 184, 187, 191}) set(c, 'k', '+');
  for (int c : {188, 189, 190, 217}) set(c, 'j', '+');
  for (int c : {192, 200, 211, 212}) set(c, 'm', '+');
  for (int c : {193, 202, 207, 208}) set(c, 'v', '+');
  for (int c : {194, 203, 209, 210}) set(c, 'w', '+');
  for (int c : {195, 198, 199, 204}) set(c, 't', '+');
  for (int c : {197, 206, 215, 216}) set(c, 'n', '+');
  for (int c : {201, 213, 214, 218}) set(c, 'l', '+');
  set(219, '0', '#');
  for (int c : {220, 221, 222, 223}) set(c, 0, '#');
  // 224 to 255: Greek letters and mathematical signs.
  const char maths[] = "aBGpSsutFOOd8fen=+><||/~o..vn2# ";
  static_assert(sizeof maths == 33);
  for (int i = 0; i < 32; ++i) set(224 + i, 0, maths[i]);
  set(227, '{', 'p'); // pi
  set(241, 'g', '+'); // plus-minus
  set(242, 'z', '>');
  set(243, 'y', '<');
  set(248, 'f', 'o'); // degree
  set(249, '~', '.');
  set(254, '0', '#');
  return t;
}();

int luminance(Colour c) { return (c.r * 30 + c.g * 59 + c.b * 11) / 100; }

int dist2(Colour a, Colour b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

int nearest256(Colour c) {
  static constexpr std::array<int, 6> levels = {0, 95, 135, 175, 215, 255};
  auto nearest_level = [&](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(levels[static_cast<std::size_t>(i)] - v) < std::abs(levels[static_cast<std::size_t>(best)] - v))
        best = i;
    return best;
  };
  int ri = nearest_level(c.r), gi = nearest_level(c.g), bi = nearest_level(c.b);
  Colour cube{static_cast<std::uint8_t>(levels[static_cast<std::size_t>(ri)]),
              static_cast<std::uint8_t>(levels[static_cast<std::size_t>(gi)]),
              static_cast<std::uint8_t>(levels[static_cast<std::size_t>(bi)])};
  int grey_i = std::clamp(((c.r + c.g + c.b) / 3 - 8 + 5) / 10, 0, 23);
  auto gv = static_cast<std::uint8_t>(8 + 10 * grey_i);
  Colour grey{gv, gv, gv};
  if (dist2(c, grey) < dist2(c, cube)) return 232 + grey_i;
  return 16 + 36 * ri + 6 * gi + bi;
}

int nearest16(Colour c, int count = 16) {
  int best = 0;
  for (int i = 1; i < count; ++i)
    if (dist2(c, kAnsi16[static_cast<std::size_t>(i)]) < dist2(c, kAnsi16[static_cast<std::size_t>(best)])) best = i;
  return best;
}

bool blank(unsigned char ch) { return ch == ' ' || ch == 0 || ch == 255; }

void append_int(std::string& s, int v) { s += std::to_string(v); }

// The SGR parameters for one colour ("38;2;r;g;b", "48;5;n", "34").
void colour_params(std::string& s, std::uint32_t key, Depth d, bool background) {
  switch (d) {
    case Depth::True:
      s += background ? "48;2;" : "38;2;";
      append_int(s, static_cast<int>((key >> 16) & 0xff));
      s += ';';
      append_int(s, static_cast<int>((key >> 8) & 0xff));
      s += ';';
      append_int(s, static_cast<int>(key & 0xff));
      break;
    case Depth::Colors256:
      s += background ? "48;5;" : "38;5;";
      append_int(s, static_cast<int>(key));
      break;
    case Depth::Colors16: {
      int n = static_cast<int>(key);
      append_int(s, (n < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + (n & 7));
      break;
    }
    case Depth::Colors8: {
      // Eight colours; a bright text colour is the dark one in bold, as
      // such terminals have shown it since the VT and the PC console.
      int n = static_cast<int>(key);
      if (!background) s += n < 8 ? "22;" : "1;";
      append_int(s, (background ? 40 : 30) + (n & 7));
      break;
    }
    case Depth::Mono: // reverse video or not, no colour
      s += background ? (key ? "7" : "27") : "0";
      break;
  }
}

// A cell as the writer handles it: colours already keyed.
struct Want {
  unsigned char ch;
  std::uint32_t fg, bg;
};

// How a cell's character is written: its bytes, and whether they are in
// the terminal's line-drawing set.
struct GlyphOut {
  std::string_view bytes;
  bool acs;
};

class Writer {
 public:
  Writer(TerminalState& ts, int cols, int rows, const Caps& caps)
      : ts_(ts), cols_(cols), rows_(rows), depth_(caps.depth), caps_(caps) {}

  std::string& out() { return out_; }

  bool known_cursor() const { return ts_.cur_row >= 0 && ts_.cur_col >= 0; }

  GlyphOut glyph(unsigned char ch) const {
    if (caps_.utf8) return {glyph_utf8(ch), false};
    const AsciiGlyph& g = kAsciiGlyphs[ch];
    if (g.acs != 0) {
      const char& mapped = caps_.acs[static_cast<unsigned char>(g.acs)];
      if (mapped != 0) return {std::string_view(&mapped, 1), true};
    }
    return {std::string_view(&g.ascii, 1), false};
  }

  // The line-drawing set is left before anything but its own characters.
  void acs(bool on) {
    if (on == acs_on_) return;
    out_ += on ? caps_.smacs : caps_.rmacs;
    acs_on_ = on;
  }

  // The shortest way from the cursor to (r, c).
  std::string move_seq(int r, int c) const {
    if (!caps_.ansi) return cursor_to(caps_, r, c);
    std::string cup = "\x1b[";
    if (r > 0 || c > 0) append_int(cup, r + 1);
    if (c > 0) {
      cup += ';';
      append_int(cup, c + 1);
    }
    cup += 'H';
    if (!known_cursor()) return cup;
    std::string best = cup;
    auto consider = [&](std::string s) {
      if (s.size() < best.size()) best = std::move(s);
    };
    int dr = r - ts_.cur_row;
    // Vertical part first, then along the row.
    std::string vertical;
    if (dr > 0 && dr <= 3) vertical.assign(static_cast<std::size_t>(dr), '\n');
    else if (dr > 0) vertical = "\x1b[" + std::to_string(dr) + "B";
    else if (dr == -1) vertical = "\x1b[A";
    else if (dr < 0) vertical = "\x1b[" + std::to_string(-dr) + "A";
    consider(vertical + horizontal(ts_.cur_col, c));
    if (c == 0) consider("\r" + vertical);
    return best;
  }

  static std::string horizontal(int from, int to) {
    if (to == from) return {};
    std::string cha = "\x1b[" + std::to_string(to + 1) + "G";
    std::string rel;
    if (to == 0) return "\r";
    if (to > from) rel = to - from == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(to - from) + "C";
    else if (from - to <= 2) rel.assign(static_cast<std::size_t>(from - to), '\b');
    else rel = "\x1b[" + std::to_string(from - to) + "D";
    return rel.size() <= cha.size() ? rel : cha;
  }

  void move_to(int r, int c) {
    if (known_cursor() && ts_.cur_row == r && ts_.cur_col == c) return;
    out_ += move_seq(r, c);
    ts_.cur_row = r;
    ts_.cur_col = c;
  }

  // The SGR that sets what a cell needs (nothing when it is set already).
  std::string colour_seq(const Want& w) const {
    bool need_bg = !ts_.sgr_known || ts_.sgr_bg != w.bg;
    bool need_fg = !blank(w.ch) && (!ts_.sgr_known || ts_.sgr_fg != w.fg);
    if (!need_bg && !need_fg) return {};
    // Without the ANSI codes only the attributes the terminal names are sent.
    if (!caps_.ansi) return w.bg ? caps_.sgr0 + caps_.rev : caps_.sgr0;
    std::string s = "\x1b[";
    if (need_fg) colour_params(s, w.fg, depth_, false);
    if (need_fg && need_bg) s += ';';
    if (need_bg) colour_params(s, w.bg, depth_, true);
    s += 'm';
    return s;
  }

  void set_colours(const Want& w) {
    std::string s = colour_seq(w);
    if (s.empty()) return;
    acs(false);
    out_ += s;
    if (!blank(w.ch)) ts_.sgr_fg = w.fg;
    else if (!ts_.sgr_known) ts_.sgr_fg = kUnknown;
    ts_.sgr_bg = w.bg;
    ts_.sgr_known = 1;
  }

  // The bytes writing cells [from, to) of a row would take from the present
  // colours, without writing them.
  std::size_t cost(const Want* row, int from, int to) const {
    std::size_t n = 0;
    std::uint32_t fg = ts_.sgr_known ? ts_.sgr_fg : kUnknown, bg = ts_.sgr_known ? ts_.sgr_bg : kUnknown;
    for (int c = from; c < to; ++c) {
      const Want& w = row[c];
      bool need_bg = bg != w.bg, need_fg = !blank(w.ch) && fg != w.fg;
      if (need_fg || need_bg) n += 3 + (need_fg ? 12 : 0) + (need_bg ? 12 : 0);
      if (need_fg) fg = w.fg;
      bg = w.bg;
      n += glyph(w.ch).bytes.size();
    }
    return n;
  }

  void put(int r, int c, const Want& w) {
    set_colours(w);
    GlyphOut g = glyph(w.ch);
    acs(g.acs);
    out_ += g.bytes;
    ShadowCell& s = ts_.shadow[r][c];
    s.ch = blank(w.ch) ? ' ' : w.ch;
    s.fg = blank(w.ch) ? ts_.sgr_fg : w.fg;
    s.bg = w.bg;
    s.known = 1;
    // The last column leaves the cursor waiting to wrap: where it is then
    // differs between terminals, so it is taken as not known.
    if (c + 1 >= cols_) ts_.cur_row = ts_.cur_col = -1;
    else ts_.cur_col = c + 1;
  }

  // ECH: n cells from (r, c) become blanks in the present background.
  void erase(int r, int c, int n, std::uint32_t bg) {
    Want w{' ', 0, bg};
    set_colours(w);
    out_ += "\x1b[" + std::to_string(n) + "X";
    for (int i = c; i < c + n; ++i) ts_.shadow[r][i] = ShadowCell{' ', 1, {0, 0}, ts_.sgr_fg, bg};
  }

  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  TerminalState& ts_;
  int cols_, rows_;
  Depth depth_;
  const Caps& caps_;
  std::string out_;
  bool acs_on_ = false;
};

bool same(const ShadowCell& s, const Want& w) {
  if (!s.known || s.bg != w.bg) return false;
  if (blank(w.ch)) return blank(s.ch);
  return s.ch == w.ch && s.fg == w.fg;
}

} // namespace

AsciiGlyph glyph_ascii(unsigned char c) { return kAsciiGlyphs[c]; }

bool mono_reverse(const FrameCell& cell) {
  if (blank(cell.ch)) return luminance(cell.bg) >= 128;
  return luminance(cell.bg) > luminance(cell.fg);
}

std::string_view glyph_utf8(unsigned char c) {
  if (c < 32) return kControlGlyphs[c];
  if (c == 127) return "⌂";
  return cp437_to_utf8(c);
}

Depth depth_from_env(const char* colorterm, const char* term) {
  std::string_view ct = colorterm ? colorterm : "";
  if (ct == "truecolor" || ct == "24bit") return Depth::True;
  std::string_view t = term ? term : "";
  if (t.find("256") != std::string_view::npos) return Depth::Colors256;
  for (std::string_view p : {"linux", "vt", "ansi", "cons", "xterm-color", "xterm-16color"})
    if (t.substr(0, p.size()) == p) return Depth::Colors16;
  if (t.size() >= 8 && t.substr(t.size() - 8) == "-16color") return Depth::Colors16;
  return Depth::Colors256;
}

std::uint32_t colour_key(Colour c, Depth d) {
  switch (d) {
    case Depth::True: return 0x1000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    case Depth::Colors256: return static_cast<std::uint32_t>(nearest256(c));
    case Depth::Colors16: return static_cast<std::uint32_t>(nearest16(c));
    case Depth::Colors8: return static_cast<std::uint32_t>(nearest16(c, 8));
    case Depth::Mono: return 0;
  }
  return 0;
}

std::string render(TerminalState& ts, const Frame& frame, int term_cols, int term_rows, Depth depth, bool full,
                   int scrolled) {
  Caps caps;
  caps.depth = depth;
  return render(ts, frame, term_cols, term_rows, caps, full, scrolled);
}

std::string render(TerminalState& ts, const Frame& frame, int term_cols, int term_rows, const Caps& caps, bool full,
                   int scrolled) {
  const int vc = std::min({frame.cols, term_cols, kShadowCols});
  const int vr = std::min({frame.rows, term_rows, kShadowRows});
  const Depth depth = caps.depth;
  Writer w(ts, term_cols, term_rows, caps);
  std::string& out = w.out();
  if (vc <= 0 || vr <= 0) return out;

  auto keyed = [&](const FrameCell& f) {
    Want x;
    x.ch = blank(f.ch) ? ' ' : f.ch;
    if (depth == Depth::Mono) {
      x.bg = mono_reverse(f) ? 1 : 0;
      x.fg = 0;
    } else if (depth == Depth::Colors8) {
      x.bg = colour_key(f.bg, depth);
      x.fg = blank(f.ch) ? 0 : colour_key(f.fg, Depth::Colors16); // bright as bold
    } else {
      x.bg = colour_key(f.bg, depth);
      x.fg = blank(f.ch) ? 0 : colour_key(f.fg, depth);
    }
    return x;
  };
  // The extra row, where the terminal has it below the frame's rows.
  const int xr = frame.extra_row;
  const bool extra = xr >= vr && xr < std::min(term_rows, kShadowRows) &&
                     frame.extra.size() >= static_cast<std::size_t>(vc);
  const int rows_out = extra ? xr + 1 : vr;
  std::vector<Want> want(static_cast<std::size_t>(rows_out * vc));
  std::map<std::uint32_t, int> bg_count;
  for (int r = 0; r < vr; ++r)
    for (int c = 0; c < vc; ++c) {
      Want& x = want[static_cast<std::size_t>(r * vc + c)];
      x = keyed(frame.at(r, c));
      if (full) ++bg_count[x.bg];
    }
  if (extra)
    for (int c = 0; c < vc; ++c)
      want[static_cast<std::size_t>(xr * vc + c)] = keyed(frame.extra[static_cast<std::size_t>(c)]);

  if (full || ts.depth != static_cast<std::int32_t>(depth)) {
    // Clear in the commonest background, so only what stands on it is written;
    // in reverse video a clear is not the same on every terminal, so never so.
    std::uint32_t bg = 0;
    int most = -1;
    for (auto [k, n] : bg_count)
      if (n > most) {
        most = n;
        bg = k;
      }
    if (!full) bg = want[0].bg;
    if (depth == Depth::Mono) bg = 0;
    out += caps.ansi ? std::string("\x1b[0m\x1b[r") : caps.sgr0;
    ts.sgr_known = 0;
    ts.cur_row = ts.cur_col = -1;
    w.set_colours(Want{' ', 0, bg});
    out += caps.clear;
    ts.cur_row = ts.cur_col = 0;
    // Without a clear, nothing on the terminal is known until written.
    for (auto& row : ts.shadow)
      for (auto& s : row) s = ShadowCell{' ', caps.clear.empty() ? std::uint8_t{0} : std::uint8_t{1}, {0, 0}, ts.sgr_fg, bg};
    if (caps.clear.empty()) ts.cur_row = ts.cur_col = -1;
    ts.depth = static_cast<std::int32_t>(depth);
    ts.cursor_on = 2; // said again below, whatever it was
  } else if (caps.ansi && scrolled > 0 && scrolled < vr) {
    // The terminal scrolls the rows itself; only the new lines are written.
    std::uint32_t bg = want[static_cast<std::size_t>((vr - 1) * vc)].bg;
    out += "\x1b[1;" + std::to_string(vr) + "r";
    ts.cur_row = ts.cur_col = -1;
    w.move_to(vr - 1, 0);
    w.set_colours(Want{' ', 0, bg});
    out.append(static_cast<std::size_t>(scrolled), '\n');
    out += "\x1b[r"; // which homes the cursor
    ts.cur_row = ts.cur_col = 0;
    for (int r = 0; r < vr; ++r)
      for (int c = 0; c < kShadowCols; ++c)
        ts.shadow[r][c] = r + scrolled < vr ? ts.shadow[r + scrolled][c] : ShadowCell{' ', 1, {0, 0}, ts.sgr_fg, bg};
  }

  for (int r = 0; r < rows_out; ++r) {
    if (r >= vr && r != xr) continue;
    const Want* row = &want[static_cast<std::size_t>(r * vc)];
    auto differs = [&](int c) { return !same(ts.shadow[r][c], row[c]); };
    auto next_diff = [&](int c) {
      while (c < vc && !differs(c)) ++c;
      return c;
    };
    int c = next_diff(0);
    while (c < vc) {
      w.move_to(r, c);
      for (;;) {
        // A run of blanks in one background: erased when that is shorter.
        if (blank(row[c].ch)) {
          int m = 1;
          while (c + m < vc && blank(row[c + m].ch) && row[c + m].bg == row[c].bg) ++m;
          int after = next_diff(c + m);
          std::size_t ech = 3 + std::to_string(m).size();
          std::size_t resume = after < vc ? 3 + std::to_string(after - c).size() : 0;
          // (Reverse video is not what every terminal erases with.)
          bool erasable = caps.ansi && (depth != Depth::Mono || row[c].bg == 0);
          if (erasable && m >= 4 && ech + resume < static_cast<std::size_t>(m)) {
            w.erase(r, c, m, row[c].bg);
            c = after;
            break;
          }
        }
        w.put(r, c, row[c]);
        ++c;
        int k = next_diff(c);
        if (k >= vc) {
          c = k;
          break;
        }
        if (k > c && (!w.known_cursor() || w.cost(row, c, k) > w.move_seq(r, k).size())) {
          c = k;
          break;
        }
      }
    }
  }

  w.acs(false);
  bool show = frame.cursor_visible && frame.cursor_row >= 0 && frame.cursor_row < vr && frame.cursor_col >= 0 &&
              frame.cursor_col < vc;
  if (show) {
    w.move_to(frame.cursor_row, frame.cursor_col);
    if (ts.cursor_on != 1) out += caps.cnorm;
  } else if (ts.cursor_on != 0) {
    out += caps.civis;
  }
  ts.cursor_on = show ? 1 : 0;
  return out;
}

} // namespace qx::con::detail
