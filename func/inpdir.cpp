// InpDir: a directory field. Takes a directory name, appends it to work_str,
// changes to it, and offers to create it when it does not exist. The result
// word is 0 when the directory exists or was made, else the failed change's -1.
#include <cstring>
#include <span>

#include "func/func.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"

namespace {

constexpr std::int16_t kEdited = 30; // positions edited and shown
constexpr std::int16_t kWidth = 50;  // the field's width
// work_str may grow to what a path field holds, so that the dialogue's paths
// built from the same names always fit theirs.
constexpr std::size_t kPathMax = 50;

constexpr std::int16_t kQuestionCol = 19;
constexpr std::int16_t kYesFirst = 52, kYesLast = 56; // "Y=Yes" on the question's row
constexpr std::int16_t kNoFirst = 59, kNoLast = 62;   // "N=No"
const char kQuestion[] = "Directory Not Found - Create ?   Y=Yes  N=No";

struct Layout {
  std::int16_t msg_row, msg_col, msg_width, prompt_col, row, col;
};

void ClearMessages(const Layout& at) {
  ClrArea(static_cast<std::int16_t>(at.msg_row + 1), at.msg_col, bclr, at.msg_width);
  ClrArea(at.msg_row, at.msg_col, bclr, at.msg_width);
}

void ShowPrompt(const Layout& at, const char* prompt) {
  ClearMessages(at);
  InpMes(at.msg_row, at.prompt_col, prompt);
}

void ShowField(const char* field, const Layout& at, std::int16_t last) {
  qx::video::set_text_position(at.row, at.col);
  WrtStrVarLen(field, tclr, page, last);
}

// Blanks the field and takes its old text off the screen.
void BlankField(char* field, const Layout& at) {
  StrBlank(field, 1, kWidth);
  qx::video::set_text_position(at.row, at.col);
  WrtStrVarLen(field, bclr, page, kEdited);
}

// The entry as typed, without its trailing blanks.
std::size_t EntryLength(const char* field) {
  std::size_t n = strnlen(field, kWidth);
  while (n > 0 && field[n - 1] == ' ') --n;
  return n;
}

bool NameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A DOS name (a base, at most one dot and an extension; DOS itself cuts the
// parts to 8 and 3), or several joined by single backslashes. "." and ".."
// name no directory of their own and are refused too.
bool ValidEntry(const char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t base = 0;
    bool dot = false;
    for (; i < n && text[i] != '\\'; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '.') {
        if (dot || base == 0) return false;
        dot = true;
      } else if (!NameChar(c)) {
        return false;
      } else if (!dot) {
        ++base;
      }
    }
    if (base == 0) return false; // an empty level: a leading, doubled or trailing backslash
    if (i < n) {
      ++i;
      if (i == n) return false;
    }
  }
  return true;
}

// A drive's root, as C:\.
bool IsRoot(const char* path) { return std::strlen(path) == 3 && path[1] == ':' && path[2] == '\\'; }

// Appends the entry (n characters) to work_str, or false when the path would
// pass kPathMax. A root's backslash is not doubled: C:\ and BIN give C:\BIN.
bool Join(const char* field, std::size_t n) {
  std::size_t len = std::strlen(work_str);
  if (n > 0 && len > 0 && work_str[len - 1] == '\\') {
    if (len - 1 + 1 + n > kPathMax) return false;
    work_str[--len] = '\0';
  } else if (len + (len == 0 ? 0 : 1) + n > kPathMax) {
    return false;
  }
  PathBuildSized(work_str, kPathMax + 1, field);
  return true;
}

// Two lines on the message rows, then a key or a button.
void Refuse(const Layout& at, const char* line1, const char* line2) {
  ClearMessages(at);
  InpMes(at.msg_row, at.prompt_col, line1);
  InpMes(static_cast<std::int16_t>(at.msg_row + 1), at.prompt_col, line2);
  WaitKeyOrButton(nullptr);
}

// The answer to the create question: 'Y', 'N', ' ' for any other, or -1 when
// the input has ended. ch gets the key read, or the answer a click gave.
int Answer(std::int16_t q_row) {
  for (;;) {
    MouseInit();
    MouseCursorOn();
    MouseSetPos(q_row, kYesFirst);
    MouseGetStatus();
    MouseCursorOff();
    if (m2 != 0) {
      // Both buttons stand for ESC, which is no answer.
      if (m2 == 3) {
        ch = 32;
        return ' ';
      }
      const int mrow = m4 / 16 + 1;
      const int mcol = m3 / 8 + 1;
      if (mrow != q_row) continue;
      const int answer = mcol >= kYesFirst && mcol <= kYesLast ? 'Y' : mcol >= kNoFirst && mcol <= kNoLast ? 'N' : ' ';
      ch = static_cast<std::int16_t>(answer);
      return answer;
    }
    int key = qx::input::read_key();
    const bool extended = key == 0;
    if (extended) key = qx::input::read_key();
    if (key < 0) {
      ch = 27;
      return -1;
    }
    ch = static_cast<std::int16_t>(key);
    // An extended key answers nothing, whatever letter its scan code matches.
    if (extended) return ' ';
    if (key == 'y' || key == 'Y') return 'Y';
    if (key == 'n' || key == 'N') return 'N';
    return ' ';
  }
}

void ShowCurrentDirectory() {
  StrBlank(path_hold, 1, kWidth);
  if (qx::dos::get_current_directory(drive_no, std::span<char>(path_hold, sizeof path_hold)) != 0)
    StrBlank(path_hold, 1, kWidth);
  const std::int16_t saved = lchr;
  lchr = 39;
  CurDirPrint(path_hold, 15, 22);
  lchr = saved;
}

} // namespace

void InpDir(char* field, std::int16_t msg_row, std::int16_t msg_col, std::int16_t msg_width, std::int16_t prompt_col,
            std::int16_t row, std::int16_t col, const char* prompt, std::int16_t* result) {
  const Layout at{msg_row, msg_col, msg_width, prompt_col, row, col};
  const auto q_row = static_cast<std::int16_t>(msg_row + 1);
  enum Step { kStart, kEdit, kChange, kAsk, kAbandon, kEnd } step = kStart;
  int asked = 0;
  std::size_t back = 0;       // work_str's length when this entry began
  std::int16_t shown = kEdited;
  std::int16_t edit_ilen = 0; // what the editor left, handed back at the end
  std::int16_t dummy = 0;
  if (result == nullptr) result = &dummy;

  while (step != kEnd) {
    switch (step) {
      case kStart: {
        work_str[sizeof work_str - 1] = '\0';
        back = std::strlen(work_str);
        std::int16_t last = 0;
        StrTerm(field, kWidth, &last);
        shown = last < 0 || last > 30 ? kEdited : static_cast<std::int16_t>(last + 1);
        *result = 0;
        ShowPrompt(at, prompt);
        step = kEdit;
        break;
      }

      case kEdit: {
        ShowField(field, at, shown);
        StrAll(new_, field, 2, kEdited, row, col, 1, kEdited, 1, 0, tclr, htclr, 12);
        edit_ilen = ilen;
        // Only the 30 positions edited make the entry: what a caller left
        // beyond them is neither seen nor edited.
        for (int i = kEdited; i < kWidth; ++i) field[i] = ' ';
        field[kWidth] = '\0';
        work_str[back] = '\0';
        // ESC or both buttons (an empty field accepted gives l 1).
        if (ilen == 0 && l == 0) {
          step = kAbandon;
          break;
        }
        std::size_t n = EntryLength(field);
        if (n == 0 && back > 2) {
          step = kEnd;
          break;
        }
        ToUpCase(field, ' ', 0);
        ShowField(field, at, kEdited); // also over a 31st cell shown at the start
        char entry[kEdited + 1];
        if (n > kEdited) n = kEdited;
        std::memcpy(entry, field, n);
        entry[n] = '\0';
        // A refused entry is edited again under the field's prompt.
        if (!ValidEntry(entry, n)) {
          Refuse(at, entry, "Invalid Directory Name - Press A Key");
          ShowPrompt(at, prompt);
          break;
        }
        if (!Join(entry, n)) {
          Refuse(at, entry, "Path Too Long - Press A Key");
          ShowPrompt(at, prompt);
          break;
        }
        if (dir_path_fits != nullptr && !dir_path_fits(work_str)) {
          Refuse(at, work_str, "Path Too Long For The Command - Press A Key");
          ShowPrompt(at, prompt);
          work_str[back] = '\0';
          break;
        }
        step = kChange;
        break;
      }

      case kChange:
        *result = static_cast<std::int16_t>(qx::dos::change_directory(work_str) == 0 ? 0 : -1);
        if (*result == 0) {
          ShowCurrentDirectory();
          step = kEnd;
        } else if (qx::dos::last_error() == qx::dos::kNotReady || IsRoot(work_str)) {
          // Nothing on a drive that is not ready can be made, a root least of
          // all: said, and the entry edited again, for another try once the
          // medium is in or for ESC back to the drive.
          Refuse(at, work_str, "Drive Not Ready - Press A Key");
          ShowPrompt(at, prompt);
          work_str[back] = '\0';
          step = kEdit;
        } else {
          step = kAsk;
        }
        break;

      case kAsk: {
        ++asked;
        ClearMessages(at);
        InpMes(msg_row, prompt_col, work_str);
        InpMes(q_row, kQuestionCol, kQuestion);
        const int answer = Answer(q_row);
        if (answer < 0) {
          // Nobody is left to answer: as if the field had been abandoned.
          edit_ilen = 0;
          l = 0;
          step = kAbandon;
        } else if (answer == 'Y') {
          *result = static_cast<std::int16_t>(qx::dos::make_directory(work_str) == 0 ? 0 : -1);
          if (*result == 0) {
            dir_change = 1;
            step = kChange;
          } else {
            Refuse(at, work_str, "Unable To Create Directory - Press A Key");
            BlankField(field, at);
            work_str[back] = '\0';
            step = kEdit; // the message rows keep the failure meanwhile
          }
        } else if (answer == 'N') {
          if (asked == 2) {
            step = kEnd; // the name and the failure stay for the caller
          } else {
            BlankField(field, at);
            work_str[back] = '\0';
            step = kStart;
          }
        }
        break;
      }

      case kAbandon:
        BlankField(field, at);
        if (std::strlen(work_str) > 2) work_str[2] = '\0';
        step = kEnd;
        break;

      case kEnd: break;
    }
  }

  ilen = edit_ilen;
  ClearMessages(at);
}
