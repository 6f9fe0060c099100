// Between the console, which takes the change key and keeps the session's
// shared area, and the DOS layer, which knows the drives; neither needs the other.
#include "platform/input/diskettes.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace qx::input {

namespace {

constexpr int kLastDrive = 26;

std::string letter(int drive) { return std::string(1, static_cast<char>('A' + drive - 1)) + ":"; }

bool change(int drive, int slot, std::string& notice) {
  notice.clear();
  if (drive == 0) {
    // The key changes the first drive with a choice of diskettes.
    for (int d = 1; d <= kLastDrive && drive == 0; ++d)
      if (dos::diskette_count(d) > 1) drive = d;
    if (drive == 0) return false;
  }
  int rc = dos::change_diskette(drive, slot);
  switch (rc) {
    case dos::kOk: break;
    case dos::kInvalidDrive:
      notice = "Drive " + letter(drive) + " takes no diskette";
      return false;
    case dos::kInvalidParameter:
      notice = "Drive " + letter(drive) + " was given " + std::to_string(dos::diskette_count(drive)) +
               " diskette(s), not " + std::to_string(slot + 1);
      return false;
    default:
      notice = dos::error_text(rc);
      return false;
  }
  notice = diskette_notice(drive);
  return true;
}

const dos::DisketteStore kStore{con::session_diskette, con::set_session_diskette};

} // namespace

void attach_diskettes() {
  dos::set_diskette_store(&kStore);
  con::set_diskette_changer(change);
}

std::string diskette_notice(int drive) {
  int in = dos::diskette_in(drive);
  std::string name = dos::diskette_name(drive, in);
  std::string of = " (" + std::to_string(in + 1) + " of " + std::to_string(dos::diskette_count(drive)) + ")";
  if (name.empty()) return "Drive " + letter(drive) + " no diskette in" + of;
  return "Drive " + letter(drive) + " " + name + " is in" + of;
}

} // namespace qx::input
