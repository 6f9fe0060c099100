// The terminal's capabilities from its terminfo entry (libtinfo). Only the
// entry is read: nothing is written to the terminal here, so a terminal that
// is refused is left exactly as it was.
#include "platform/console/caps.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/console/render.h"
#include "platform/libs/on_demand.h"

// term.h defines macros by capability names; nothing below uses such a name.
#include <term.h>

namespace qx::con::detail {

namespace {

// libtinfo's calls, from the library opened when a terminal is first read.
struct Tinfo {
  decltype(&::setupterm) setup = nullptr;
  decltype(&::tigetstr) str = nullptr;
  decltype(&::tigetflag) flag = nullptr;
  decltype(&::tigetnum) num = nullptr;
  decltype(&::del_curterm) del = nullptr;
  decltype(&::set_curterm) set = nullptr;
  decltype(&::tiparm) parm = nullptr;
  TERMINAL** current = nullptr;
  bool ok = false;
};

const Tinfo& tinfo() {
  static const Tinfo t = [] {
    using libs::Lib;
    Tinfo f;
    f.setup = libs::function<decltype(::setupterm)>(Lib::Tinfo, "setupterm");
    f.str = libs::function<decltype(::tigetstr)>(Lib::Tinfo, "tigetstr");
    f.flag = libs::function<decltype(::tigetflag)>(Lib::Tinfo, "tigetflag");
    f.num = libs::function<decltype(::tigetnum)>(Lib::Tinfo, "tigetnum");
    f.del = libs::function<decltype(::del_curterm)>(Lib::Tinfo, "del_curterm");
    f.set = libs::function<decltype(::set_curterm)>(Lib::Tinfo, "set_curterm");
    f.parm = libs::function<decltype(::tiparm)>(Lib::Tinfo, "tiparm");
    f.current = static_cast<TERMINAL**>(libs::symbol(Lib::Tinfo, "cur_term"));
    f.ok = f.setup && f.str && f.flag && f.num && f.del && f.set && f.parm && f.current;
    return f;
  }();
  return t;
}

// Delays ("$<5>", "$<2*/>") are for real serial terminals; an emulator
// ignores them, and written out they would show.
std::string without_padding(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string string_cap(const char* name) {
  char* v = tinfo().str(name);
  if (v == nullptr || v == reinterpret_cast<char*>(-1)) return {};
  return without_padding(v);
}

bool flag_cap(const char* name) { return tinfo().flag(name) > 0; }

bool set_nonempty(const char* v) { return v != nullptr && *v != '\0'; }

Depth depth_of(const TermEnv& env, bool rgb, int colours) {
  if (set_nonempty(env.no_color)) return Depth::Mono;
  std::string_view ct = env.colorterm ? env.colorterm : "";
  if (ct == "truecolor" || ct == "24bit" || rgb) return Depth::True;
  if (colours >= 256) return Depth::Colors256;
  if (colours >= 16) return Depth::Colors16;
  if (colours >= 8) return Depth::Colors8;
  return Depth::Mono;
}

bool name_says_utf8(const char* v) {
  if (!v) return false;
  std::string lower;
  for (const char* p = v; *p; ++p) lower += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

} // namespace

bool locale_is_utf8() {
  // A locale of its own, so the program's own (the C locale its character
  // handling relies on) is not changed.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc != static_cast<locale_t>(nullptr)) {
    bool utf8 = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
    freelocale(loc);
    return utf8;
  }
  // The locale is not installed on this host: its name is all there is to go by.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(var); set_nonempty(v)) return name_says_utf8(v);
  return false;
}

CapsResult read_caps(const TermEnv& env, Caps& caps) {
  caps = Caps{};
  caps.utf8 = env.utf8;
  if (!set_nonempty(env.term)) return CapsResult::Unset;
  if (std::string_view(env.term) == "dumb") return CapsResult::Dumb;
  const Tinfo& ti = tinfo();
  int err = 0;
  TERMINAL* before = ti.ok ? *ti.current : nullptr;
  if (!ti.ok || ti.setup(env.term, -1, &err) != 0) {
    // Found (err 1), but a hard-copy entry: nothing to place a cursor with.
    if (ti.ok && err == 1) return CapsResult::NoCursor;
    // The entry is missing: drive it as before, an ANSI terminal.
    caps.depth = set_nonempty(env.no_color) ? Depth::Mono : depth_from_env(env.colorterm, env.term);
    return CapsResult::NoEntry;
  }
  TERMINAL* mine = *ti.current;
  CapsResult result = CapsResult::Ok;
  std::string cup = string_cap("cup");
  if (cup.empty() || flag_cap("hc")) {
    result = CapsResult::NoCursor;
  } else {
    caps.cup = cup;
    caps.ansi = cup == "\x1b[%i%p1%d;%p2%dH";
    caps.clear = string_cap("clear");
    caps.sgr0 = string_cap("sgr0");
    caps.rev = string_cap("rev");
    caps.smcup = string_cap("smcup");
    caps.rmcup = string_cap("rmcup");
    caps.civis = string_cap("civis");
    caps.cnorm = string_cap("cnorm");
    caps.enacs = string_cap("enacs");
    caps.smacs = string_cap("smacs");
    caps.rmacs = string_cap("rmacs");
    std::string acsc = string_cap("acsc");
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
      auto name = static_cast<unsigned char>(acsc[i]);
      if (name < 128) caps.acs[name] = acsc[i + 1];
    }
    if (caps.smacs.empty()) caps.acs.fill(0);
    // Colours are sent in the ANSI way (SGR), which only an ANSI terminal takes.
    caps.depth = caps.ansi ? depth_of(env, flag_cap("RGB") || flag_cap("Tc"), ti.num("colors")) : Depth::Mono;
  }
  ti.del(mine);
  ti.set(before);
  return result;
}

std::string caps_message(CapsResult r, const char* term, const char* program) {
  std::string p = program && *program ? program : "qx";
  std::string t = term ? term : "";
  switch (r) {
    case CapsResult::Ok: return {};
    case CapsResult::NoEntry:
      return p + ": no terminfo entry for TERM=" + t + "; going on as for an ANSI terminal";
    case CapsResult::Unset:
      return p + ": TERM is not set; a terminal that can place the cursor (TERM=xterm-256color, say) is needed";
    case CapsResult::Dumb:
    case CapsResult::NoCursor:
      return p + ": the terminal (TERM=" + t + ") cannot place the cursor; a full-screen terminal is needed";
  }
  return {};
}

std::string cursor_to(const Caps& caps, int row, int col) {
  if (caps.ansi) {
    std::string s = "\x1b[";
    s += std::to_string(row + 1);
    s += ';';
    s += std::to_string(col + 1);
    s += 'H';
    return s;
  }
  // tiparm keeps the capability as it is: a copy for it to read.
  std::string cup = caps.cup;
  const Tinfo& ti = tinfo();
  const char* s = ti.ok ? ti.parm(cup.c_str(), row, col) : nullptr;
  return s ? std::string(s) : std::string();
}

} // namespace qx::con::detail
