// WaitKeyOrButton: the wait of a "Press A Key" message. The pointer is shown
// while the mouse is waited on; without a button the key is read, both bytes
// of an extended key.
#include "func/func.h"
#include "platform/input/keyboard.h"

int WaitKeyOrButton(bool* extended) {
  if (extended != nullptr) *extended = false;
  MouseCursorOn();
  MouseGetStatus();
  MouseCursorOff();
  if (m2 != 0) return 0;
  int key = qx::input::read_key();
  if (key == 0) {
    if (extended != nullptr) *extended = true;
    key = qx::input::read_key();
  }
  return key;
}
