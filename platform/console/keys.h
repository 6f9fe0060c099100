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
// Ctrl-F4 changes the diskette: the consoles take it, no program reads it.
inline constexpr int kChangeKey = kExtended + 97;

struct MouseReport {
  int col = 1, row = 1; // 1-based cell
  int button = 0;       // 0 left, 1 middle, 2 right, 3 none
  bool release = false; // the button went up
  bool motion = false;  // the pointer moved (with or without a button held)
  bool wheel = false;
  bool operator==(const MouseReport&) const = default;
};

struct InputEvent {
  enum class Kind { Key, Mouse } kind = Kind::Key;
  int key = 0;
  MouseReport mouse;
  bool operator==(const InputEvent&) const = default;
};

class KeyDecoder {
 public:
  // Takes bytes from the terminal; whatever they complete comes out in order.
  void feed(std::string_view bytes, std::vector<InputEvent>& out);
  // Bytes of an unfinished sequence (or a lone ESC) are waiting for more.
  bool partial() const { return state_ != State::Ground; }
  // The wait for more ran out: a lone ESC is the ESC key, anything else
  // unfinished is dropped whole.
  void expire(std::vector<InputEvent>& out);
  void reset() { begin(State::Ground); }

 private:
  // Where the decoder stands between two bytes. Everything it knows is here,
  // and it looks at one byte at a time, so how the input was cut into reads
  // cannot change what comes out.
  enum class State {
    Ground,   // between items
    Utf8,     // inside a UTF-8 character
    Esc,      // after ESC
    EscEsc,   // after ESC ESC (Alt with a sequence, or ESC and then something)
    Csi,      // after ESC [
    Ss3,      // after ESC O
    LinuxFn,  // after ESC [ [ (the Linux console's F1..F5)
    OldMouse, // after ESC [ M: raw bytes follow
  };
  void begin(State s);
  void step(unsigned char c, std::vector<InputEvent>& out);
  void ground(unsigned char c, std::vector<InputEvent>& out);
  void escape(unsigned char c, std::vector<InputEvent>& out);
  void sequence(unsigned char c, std::vector<InputEvent>& out);

  State state_ = State::Ground;
  std::string params_, inter_; // of the sequence being read; or the UTF-8 bytes so far
  std::size_t left_ = 0;       // bytes a UTF-8 character or an old mouse report still needs
  bool malformed_ = false;     // the sequence can mean nothing: read to its end, then dropped
};

// DOS scan code of a letter for Alt with it (Alt+D is 32), 0 for anything else.
int alt_scan_code(char letter);

} // namespace qx::con
