// The keyboard: DOS key codes, an extended key as 0 followed by its scan code.
#pragma once

#include <string>

namespace qx::input {

// Reads one key without echo, showing what changed on the screen first.
// Outside a session -1 when the input has ended. In a session the keys come
// from the session's shared keyboard buffer; input that has ended (a script
// exhausted, a terminal gone) reads as ESC, and after a couple of hundred of
// those the program is ended with status 3 rather than wait for ever.
int read_key();
// Nonzero when a key is waiting; the key is not consumed. Takes in what the
// console has without waiting (in a session, ended input counts as waiting).
int key_waiting();
// In a session, the input has ended (the ESC read_key gives is no key
// pressed); outside one read_key says so itself with -1.
bool input_ended();
// The keys come from a pipe or a file (outside a session, standard input not
// a terminal): a prompt that waits for a key takes a line instead.
bool line_input();
// Discards keys typed ahead (the buffer and what the terminal has pending;
// the mouse keeps its presses and releases).
void flush_input();

// Outside a session a terminal's Ctrl-C is a signal: read_key gives -1 when
// this says a break came, before its wait or during it.
void set_break_check(bool (*check)());

// While one lives, a terminal outside a session stays in the mode read_key
// reads it in between keys too, so that nothing typed while a line is being
// edited is echoed or held back for a line end by the terminal itself. The
// terminal is given back as it was when the last one goes, at exit, and on a
// signal that ends the program. In a session the console keeps the mode.
class KeyMode {
 public:
  KeyMode();
  ~KeyMode();
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

} // namespace qx::input
