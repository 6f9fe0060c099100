// The launch: the dialogue's answers become the executor's four arguments
// (the function code, the source, the target, a 12-character settings string),
// and QXEXEC.EXE is started from the start-up directory and waited for.
#include <cstdio>
#include <cstring>
#include <string>

#include "func/func.h"
#include "menu/dialogue.h"
#include "menu/menu.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"

namespace {

// Appends to a text of room bytes and remembers when something did not fit;
// nothing is ever written past the room.
struct Bounded {
  char* out;
  std::size_t room;
  std::size_t len = 0;
  bool fits = true;

  Bounded(char* text, std::size_t size) : out(text), room(size) { out[0] = '\0'; }
  void put(const char* text, std::size_t n) {
    if (!fits || len + n + 1 > room) {
      fits = false;
      return;
    }
    std::memcpy(out + len, text, n);
    len += n;
    out[len] = '\0';
  }
  void put(char c) { put(&c, 1); }
  // The drive: its two characters, a missing one as a blank.
  void drive(const char* spec) {
    put(spec[0] != '\0' ? spec[0] : ' ');
    put(spec[0] != '\0' && spec[1] != '\0' ? spec[1] : ' ');
  }
  void level(const char* text, std::size_t width) {
    std::size_t n = strnlen(text, width);
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n == 0) return;
    if (len > 0 && out[len - 1] != '\\') put('\\');
    put(text, n);
  }
  void pattern() {
    if (len > 0 && out[len - 1] != '\\') put('\\');
    put("*.*", 3);
  }
};

bool SourcePattern(char code) { return code == '0' || code == '2' || code == '3' || code == '4'; }

void Digits(std::int64_t value, std::int16_t width, char* at) {
  DecStr(value, inkey, width, '0');
  std::memcpy(at, inkey, static_cast<std::size_t>(width));
}

} // namespace

bool ComposeSource(const char* path, char* out, std::size_t room) {
  const char code = Code();
  Bounded b(out, room);
  b.drive(dr_spec);
  if (code == '7') return b.fits;
  b.put('\\');
  // The from path as the dialogue composed it, below its drive's root.
  if (path[0] != '\0' && path[1] == ':' && path[0] == dr_spec[0]) {
    const char* below = path + 2;
    if (*below == '\\') ++below;
    b.level(below, 51);
  }
  if (SourcePattern(code)) b.pattern();
  return b.fits;
}

bool ComposeTarget(const char* to_dir, const char* chain, char* out, std::size_t room) {
  Bounded b(out, room);
  b.drive(to_dr_spec);
  b.put('\\');
  // A blank to-directory with levels below it: the levels alone.
  b.level(to_dir, 50);
  b.level(chain, 51);
  if (Code() == '1') b.pattern();
  return b.fits;
}

void ComposeSettings(char* out) {
  std::memset(out, ' ', 12);
  Digits(bclr, 2, out);
  Digits(htclr, 2, out + 2);
  Digits(page, 1, out + 4);
  out[5] = mosyn[0];
  Digits(sub_switch, 1, out + 6);
  out[7] = mos_sup == 'Y' ? 'Y' : ' ';
  Digits(tclr, 2, out + 8);
  Digits(hwin, 2, out + 10);
  out[12] = '\0';
}

void Launch() {
  const char code = Code();
  StrBlank(searchfile, 1, 50);
  StrBlank(to_searchfile, 1, 50);
  std::memcpy(code == '1' ? to_searchfile : searchfile, "*.*", 4);

  parm_1[0] = code;
  parm_1[1] = '\0';
  // The dialogue refuses a path too long for the arguments as it is entered;
  // should one still arrive here, it is refused rather than cut.
  if (!ComposeSource(dir_path, parm_2, sizeof parm_2)) {
    RefusePath(dir_path);
    return;
  }
  if (!ComposeTarget(to_search_dir, to_sub_sav, parm_3, sizeof parm_3)) {
    RefusePath(to_sub_sav);
    return;
  }
  ComposeSettings(parm_4);

  // QXEXEC.EXE is looked for in the directory the menu was started from,
  // and then with the DOS commands on Z:.
  ChangeDrive(static_cast<std::int16_t>(old_drive), cur_dir);
  qx::con::flush(); // the executor draws on the same screen
  const std::string args[4] = {parm_1, parm_2, parm_3, parm_4};
  int status = 0;
  int started = qx::dos::spawn_wait("QXEXEC.EXE", args, status);
  if (started == qx::dos::kFileNotFound && qx::dos::drive_exists(26)) {
    started = qx::dos::spawn_wait("Z:\\QXEXEC.EXE", args, status);
  }
  ilen = static_cast<std::int16_t>(started == qx::dos::kOk ? status : -1);

  if (ilen == -1) {
    char line[80];
    std::snprintf(line, sizeof line, "ilen %d %s", ilen, qx::dos::error_text(qx::dos::last_error()));
    ClearMessageRows();
    InpMes(12, 0, line);
    InpMes(13, 0, "QXEXEC.EXE Could Not Be Started - Press A Key");
    WaitKeyOrButton(nullptr);
    ClearMessageRows();
  }
}
