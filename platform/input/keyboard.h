// The keyboard: DOS key codes, an extended key as 0 followed by its scan code.
#pragma once

namespace qx::input {

// Reads one key without echo; -1 when the input has ended.
int read_key();
// Nonzero when a key is waiting; the key is not consumed.
int key_waiting();
// Discards keys typed ahead.
void flush_input();

} // namespace qx::input
