// The executor's messages and key waits. A message keeps to columns 4 to 77,
// inside the form's upper frame, so clearing that width takes it away whole.
#include <cstring>

#include "exec/exec.h"
#include "func/func.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"

namespace {

constexpr std::size_t kMessageChars = 74;

// The text cut to what the row holds.
void Framed(std::int16_t row, const char* text) {
  char line[kMessageChars + 1];
  std::size_t n = std::strlen(text);
  if (n > kMessageChars) n = kMessageChars;
  std::memcpy(line, text, n);
  line[n] = '\0';
  InpMes(row, 0, line);
}

} // namespace

std::int16_t ExecKey() {
  int key = qx::input::read_key();
  if (key == 0) key = qx::input::read_key();
  return static_cast<std::int16_t>(key);
}

void ExecClearMessages() {
  ClrArea(12, 4, bclr, 75);
  ClrArea(13, 4, bclr, 75);
}

void ExecMessage(const char* first, const char* second) {
  ExecClearMessages();
  Framed(12, first);
  if (second != nullptr && second[0] != '\0') Framed(13, second);
  ExecKey();
  ExecClearMessages();
}

void ExecStatus(const char* text) {
  ClrArea(29, 4, bclr, 73);
  char line[73];
  std::size_t n = std::strlen(text);
  if (n > 72) n = 72;
  std::memcpy(line, text, n);
  line[n] = '\0';
  qx::video::set_text_position(29, 4);
  WrtStrVarLen(line, htclr, page, static_cast<std::int16_t>(n));
}
