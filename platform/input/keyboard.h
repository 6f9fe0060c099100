// The keyboard: DOS key codes, an extended key as 0 followed by its scan code.
#pragma once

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
// Discards keys typed ahead (the buffer and what the terminal has pending;
// the mouse keeps its presses and releases).
void flush_input();

} // namespace qx::input
