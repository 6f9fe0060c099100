// InpDrive: the drive field. Takes a letter, appends it to work_str, makes
// that drive current and, for a diskette drive whose medium cannot be read,
// asks for a diskette. ilen 0 (and l 0) tells the caller the user gave up.
#include <cstring>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"

namespace {

constexpr int kTries = 6;

void ShowField(const char* field, std::int16_t row, std::int16_t col, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(field, colour, page, 1);
}

void WriteAt(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(std::strlen(text)));
}

void ClearListArea() { SetArea(18, 245, 621, 443, bclr); }

// The verify's status for a diskette never formatted: it has no address
// marks. Such a diskette is in the drive, and no other is to be mounted for
// it: the command formats it (BACKUP) or says that it cannot read it.
constexpr unsigned kNoAddressMark = 0x02;

// Up to six verifies, each followed by a reset. Before the user has been
// asked, status 1 with the sector verified also counts as readable.
bool Readable(std::int16_t drive, bool after_prompt) {
  const int bios = drive - 1;
  for (int i = 0; i < kTries; ++i) {
    const unsigned word = qx::dos::bios_disk_verify(bios);
    qx::dos::bios_disk_reset(bios);
    if (word == 0x0001 || (!after_prompt && word == 0x0101) || (word >> 8) == kNoAddressMark) return true;
  }
  return false;
}

// A refusal on the row below the prompt, which stays; gone after a key or a
// button, so that the field is asked again under its prompt alone.
void Refuse(std::int16_t msg_row, std::int16_t msg_col, std::int16_t msg_width, std::int16_t prompt_col,
            const char* text) {
  const auto below = static_cast<std::int16_t>(msg_row + 1);
  ClrArea(below, msg_col, bclr, msg_width);
  InpMes(below, prompt_col, text);
  WaitKeyOrButton(nullptr);
  ClrArea(below, msg_col, bclr, msg_width);
}

// "Mount Diskette In Drive": false when the user gives up (ESC, both buttons,
// or no input left). The prompt goes from the list area either way, so that
// it does not stand under the next field.
bool MountPrompt(const char* field) {
  // Ctrl-F4 here changes the diskette of the drive asked for, where it has a choice.
  const int drive = field[0] >= 'A' && field[0] <= 'Z' ? field[0] - 'A' + 1 : 0;
  qx::con::ChangeKeyFor change(qx::dos::diskette_count(drive) > 1 ? drive : 0);
  ClearListArea();
  WriteAt(23, 29, "Mount Diskette In Drive", tclr);
  WriteAt(23, 53, field, tclr);
  InpMes(26, 0, "Any Key To Continue");
  bool extended = false;
  const int key = WaitKeyOrButton(&extended);
  ClearListArea();
  if (key == 0 && m2 == 3) {
    ch = 32;
    return false;
  }
  if (key < 0 || (key == 27 && !extended)) {
    ch = 27;
    return false;
  }
  return true;
}

} // namespace

void InpDrive(char* field, std::int16_t msg_row, std::int16_t msg_col, std::int16_t msg_width, std::int16_t prompt_col,
              std::int16_t row, std::int16_t col, const char* prompt) {
  ClrArea(msg_row, msg_col, bclr, msg_width);
  InpMes(msg_row, prompt_col, prompt);
  // What work_str held before this field: a drive that was refused is taken
  // off again before the next one is appended.
  const std::size_t entry_len = strnlen(work_str, sizeof work_str - 1);
  work_str[entry_len] = '\0';
  const std::int16_t entry_drive = drive_no;

  for (;;) {
    ShowField(field, row, col, tclr);
    StrAll(new_, field, 2, 2, row, col, 1, 2, 1, 0, tclr, htclr, 12);
    // An empty field accepted (ilen 0, l 1) is no drive, not a cancel.
    if (ilen == 0 && l == 0) {
      StrBlank(field, 1, 2);
      ShowField(field, row, col, bclr);
      return;
    }

    ToUpCase(field, ' ', 0);
    const void* found = field[0] == '\0' ? nullptr : std::memchr(drive_letters, field[0], 26);
    if (found == nullptr) continue;
    const auto letter = static_cast<const char*>(found) - drive_letters;

    field[1] = ':';
    field[2] = '\0';
    ShowField(field, row, col, tclr);
    work_str[entry_len] = '\0';
    const std::size_t joined = entry_len + (entry_len == 0 ? 2 : 3);
    if (joined + 1 > sizeof work_str) {
      Refuse(msg_row, msg_col, msg_width, prompt_col, "Path Too Long - Press A Key");
      continue;
    }
    const std::int16_t editor_ilen = ilen;
    PathBuild(work_str, field); // which leaves its own index in ilen
    ilen = editor_ilen;
    drive_no = static_cast<std::int16_t>(letter + 1);
    qx::dos::set_default_drive(drive_no);

    // A letter DOS has no drive for is not asked for a diskette: it is
    // refused below with "*:".
    if (qx::dos::get_default_drive() == drive_no && !Readable(drive_no, false)) {
      // The prompt's keys do not go into ch: the key that ended the field
      // stays there for the caller (PGDN).
      int asked = 0;
      for (;;) {
        if (!MountPrompt(field)) {
          ilen = 0;
          l = 0;
          return;
        }
        // Only a diskette drive can have its medium put in meanwhile.
        if (!(drive_no <= 2 || qx::dos::drive_is_diskette(drive_no))) break;
        if (Readable(drive_no, true)) break;
        if (asked == 1) {
          // Asked twice: go on all the same; the directory field will tell.
          qx::dos::bios_disk_reset(drive_no - 1);
          break;
        }
        asked = 1;
      }
    }

    qx::dos::set_default_drive(drive_no);
    if (qx::dos::get_default_drive() == drive_no) {
      ShowField(field, row, col, tclr);
      return;
    }
    // Not a drive: said, and nothing of it stays behind but the star in the field.
    Refuse(msg_row, msg_col, msg_width, prompt_col, "Invalid Drive - Press A Key");
    field[0] = '*';
    field[1] = ':';
    field[2] = '\0';
    work_str[entry_len] = '\0';
    drive_no = entry_drive;
  }
}
