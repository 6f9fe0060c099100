// Terminal input to DOS key codes and mouse reports.
//
// The decoder keeps no clock: the console feeds it what it read and, when a
// short wait brought nothing more, tells it so (expire), which is how a lone
// ESC is told from the start of a sequence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::con {

// A key as the keyboard buffer takes it: 0..255 an ordinary code; an extended
// key is kExtended + its scan code (it reads as 0 and then the scan code).
inline constexpr int kExtended = 0x100;

struct MouseReport {
  int col = 1, row = 1; // 1-based cell
  int button = 0;       // 0 left, 1 middle, 2 right, 3 none
  bool release = false; // the button went up
  bool motion = false;  // the pointer moved (with or without a button held)
  bool wheel = false;
};

struct InputEvent {
  enum class Kind { Key, Mouse } kind = Kind::Key;
  int key = 0;
  MouseReport mouse;
};

class KeyDecoder {
 public:
  // Takes bytes from the terminal; whatever they complete comes out in order.
  void feed(std::string_view bytes, std::vector<InputEvent>& out);
  // Bytes of an unfinished sequence (or a lone ESC) are waiting for more.
  bool partial() const { return !buf_.empty() || skipping_; }
  // The wait for more ran out: a lone ESC is the ESC key, anything else
  // unfinished is dropped whole.
  void expire(std::vector<InputEvent>& out);
  void reset() {
    buf_.clear();
    skipping_ = false;
  }

 private:
  // Decodes one item at the front of buf_: the bytes it used, 0 when it needs more.
  std::size_t decode_one(std::vector<InputEvent>& out, bool final);
  std::string buf_;
  bool skipping_ = false; // inside a sequence too long to keep: dropped up to its end
};

// DOS scan code of a letter for Alt with it (Alt+D is 32), 0 for anything else.
int alt_scan_code(char letter);

} // namespace qx::con
