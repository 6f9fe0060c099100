// MosFuncInput: waits for a key or a click on the function-code legend and
// leaves the code in dos_func_code; ilen 0 asks to end the program.
#include "func/func.h"
#include "menu/menu.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"

void MosFuncInput() {
  m1 = 1;
  mouse(&m1, &m2, &m3, &m4);
  qx::video::show_cursor(true);
  ilen = 1;

  for (;;) {
    qx::input::flush_input();
    // A button still held from the last operation is no choice.
    MouseGetStatus();
    if (m2 == 0) {
      int key = qx::input::read_key();
      if (key == 0) key = qx::input::read_key();
      qx::video::show_cursor(false);
      // Input that has ended can bring no code: leave as on ESC.
      if (key == 27 || key < 0) {
        ilen = 0;
      } else {
        dos_func_code[0] = static_cast<char>(key);
        dos_func_code[1] = '\0';
      }
      m1 = 2;
      mouse(&m1, &m2, &m3, &m4);
      return;
    }
    qx::video::show_cursor(false);
    if (m2 == 3) {
      ilen = 0;
      break;
    }
    MosDesFind(m4, m3);
    if (dos_func_code[0] != ' ') break;
  }
  m1 = 2;
  mouse(&m1, &m2, &m3, &m4);
}
