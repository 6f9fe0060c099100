// The diskette prompts and their wait for a key.
#include "shell/prompt.h"

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kEnter = 13;
constexpr int kCtrlC = 3;

std::string_view wait_text(WaitFor how) {
  switch (how) {
    case WaitFor::Enter: return "and press ENTER when ready...";
    case WaitFor::AnyKey: return "Press any key to continue . . .";
  }
  return {};
}

// From a pipe or a file: the rest of a line is the answer.
Answer wait_for_line() {
  bool any = false;
  for (;;) {
    int key = input::read_key();
    if (break_requested()) return Answer::Broken;
    if (key < 0) return any ? Answer::Ready : Answer::Ended;
    if (key == kCtrlC) {
      request_break();
      return Answer::Broken;
    }
    if (key == kEnter) return Answer::Ready;
    any = true;
  }
}

Answer wait_for_key(WaitFor how) {
  for (;;) {
    int key = input::read_key();
    bool extended = key == 0;
    if (extended) key = input::read_key(); // its scan code
    if (break_requested()) return Answer::Broken;
    if (key < 0 || input::input_ended()) return Answer::Ended;
    if (key == kCtrlC && !extended) {
      request_break();
      return Answer::Broken;
    }
    if (how != WaitFor::Enter || (key == kEnter && !extended)) return Answer::Ready;
  }
}

} // namespace

Answer diskette_prompt(std::string_view text, WaitFor how, int drive) {
  // What was typed before the question is no answer to it; what is typed once
  // it can be seen is.
  con::ChangeKeyFor change(dos::diskette_count(drive) > 1 ? drive : 0);
  bool lines = input::line_input();
  if (!lines) input::flush_input();
  out(text);
  out(wait_text(how));
  con::flush();
  Answer a = lines ? wait_for_line() : wait_for_key(how);
  out_line();
  return a;
}

} // namespace qx::shell
