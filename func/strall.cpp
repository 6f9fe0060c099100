// StrAll: the one-line field editor. Edits field in place, mirrored in the
// work copy, redraws it after every key, and reports how the input ended in
// ilen, l, ch and m2.
#include <cstring>

#include "func/func.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"

namespace {

// Index of the last character other than a blank or zero among the first
// width, or -1 when there is none.
int LastChar(const char* text, int width) {
  for (int j = width - 1; j >= 0; --j)
    if (text[j] != ' ' && text[j] != '\0') return j;
  return -1;
}

// Insert: a blank opens at pos; what is pushed past the field is dropped.
void OpenAt(char* text, int pos, int width) {
  int j = LastChar(text, width);
  if (j > width - 2) j = width - 2;
  for (int i = j; i >= pos; --i) text[i + 1] = text[i];
  text[pos] = ' ';
}

// Delete: the character at pos goes, the rest up to the last one close up.
void CloseAt(char* text, int pos, int width) {
  const int j = LastChar(text, width);
  if (j >= pos) {
    for (int i = pos; i < j; ++i) text[i] = text[i + 1];
    text[j] = ' ';
  } else {
    text[pos] = ' ';
  }
  UnTerm(text, static_cast<std::int16_t>(width));
}

void DrawField(const char* field, std::int16_t row, std::int16_t col, std::int16_t width, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(field, colour, page, static_cast<std::int16_t>(width - 1));
}

} // namespace

void StrAll(char* work, char* field, std::int16_t mode, std::int16_t width, std::int16_t row, std::int16_t col,
            std::int16_t first, std::int16_t last, std::int16_t at, std::int16_t file_switch,
            std::int16_t field_colour, std::int16_t cursor_colour, std::int16_t spare) {
  (void)mode;        // 2, edit, in every call
  (void)file_switch; // no file lookup while typing
  (void)spare;
  if (width < 1) {
    ilen = 0;
    l = 0;
    return;
  }
  // The range copied in and out stays inside the field, whatever is passed.
  if (first < 1) first = 1;
  if (last > width) last = width;
  if (at < 1) at = 1;
  if (at + (last - first) > width) at = static_cast<std::int16_t>(width - (last - first));

  StrBlank(work, first, last);
  StrCopy(work, field, first, last, at);
  int pos = 0;
  int cur = col;
  bool ins = false;
  bool del = false;
  enum { kEditing, kAccept, kEscape } end = kEditing;

  while (end == kEditing) {
    qx::video::set_color(field_colour);
    DrawField(field, row, col, width, field_colour);
    qx::video::set_text_color(cursor_colour);
    qx::video::set_text_position(row, cur);
    qx::video::show_cursor(true);
    ch = 32;

    // The mouse is only offered while the cursor stands on the first position.
    if (pos == 0) {
      MouseCursorOn();
      MouseSetPos(row, static_cast<std::int16_t>(cur));
      MouseGetStatus();
      MouseCursorOff();
      if (m2 != 0) {
        qx::video::show_cursor(false);
        const int mrow = m4 / 16 + 1;
        const int mcol = m3 / 8 + 1;
        if (m2 == 3)
          end = kEscape;
        else if ((m2 == 1 || m2 == 2) && mrow == row && mcol >= col && mcol <= col + width - 1)
          end = kAccept;
        continue;
      }
    }

    m2 = 0;
    int key = qx::input::read_key();
    qx::video::show_cursor(false);
    const bool extended = key == 0;
    if (extended) key = qx::input::read_key();
    if (key < 0) {
      // The input has ended: nobody is left to finish the field.
      ch = 27;
      end = kEscape;
      continue;
    }
    ch = static_cast<std::int16_t>(key);

    if (!extended && (key == 13 || key == 9)) {
      end = kAccept;
    } else if (!extended && key == 27) {
      end = kEscape;
    } else if (!extended && key == 8) {
      if (pos > 0) {
        --pos;
        --cur;
        field[pos] = ' ';
        work[pos] = ' ';
      }
    } else if (extended && (key == 72 || key == 73 || key == 80 || key == 81)) {
      end = kAccept;
    } else if (extended && key == 71) { // Home
      pos = 0;
      cur = col;
    } else if (extended && key == 79) { // End
      const int j = LastChar(work, width);
      if (j >= 0) {
        pos = j + 1 < width - 1 ? j + 1 : width - 1;
        cur = col + pos;
      }
    } else if (extended && key == 77) { // Right
      if (pos < width - 1) {
        ++pos;
        ++cur;
      }
    } else if (extended && key == 75) { // Left
      if (pos > 0) {
        --pos;
        --cur;
      }
    } else if (extended && key == 82) { // Insert
      if (LastChar(field, width) >= 0) {
        OpenAt(field, pos, width);
        OpenAt(work, pos, width);
        ins = true;
      }
    } else if (extended && key == 83) { // Delete
      CloseAt(field, pos, width);
      CloseAt(work, pos, width);
      del = true;
    } else if (extended && key == 32) { // Alt+D: clear to the end of the field
      for (int i = pos; i < width; ++i) {
        field[i] = ' ';
        work[i] = ' ';
      }
      ClrArea(row, static_cast<std::int16_t>(col - 1), bclr, width);
      DrawField(field, row, col, width, field_colour);
      if (pos < width - 1) {
        ++pos;
        ++cur;
      }
    } else {
      // Anything else is typed into the field; an extended key types its scan code.
      if (cur == col && !ins && !del) {
        StrBlank(field, first, last);
        StrBlank(work, first, last);
      } else {
        ins = false;
        del = false;
      }
      field[pos] = static_cast<char>(key);
      work[pos] = static_cast<char>(key);
      ++pos;
      DrawField(field, row, col, width, field_colour);
      ++cur;
      if (pos == width) end = kAccept;
    }
  }

  if (end == kEscape) {
    StrBlank(field, first, last);
    ilen = 0;
    l = 0;
    return;
  }
  if (pos == 0) StrCopy(field, work, first, last, at);
  field[width] = '\0';
  ilen = static_cast<std::int16_t>(strnlen(field, static_cast<std::size_t>(width)));
  StrBlankCheck(field, ilen, &l);
  UnTerm(field, width);
  field[ilen] = '\0';
}
