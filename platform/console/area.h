// The console's part of the session's shared video device: what the terminal
// shows, the keyboard buffer, the mouse, the headless script position, the
// terminal settings the session found, the diskette in each drive and how
// far a long run is. One program runs at a time, so plain fields do; the
// layout is versioned so a stale device is never misread.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <type_traits>

namespace qx::con::detail {

inline constexpr std::uint32_t kAreaMagic = 0x51584334; // "QXC4"
inline constexpr int kShadowCols = 80;
inline constexpr int kShadowRows = 30;
inline constexpr int kKeySlots = 256;

// A cell as the terminal shows it; colours as the terminal was told them
// (24-bit value, or a 256- or 16-colour index).
struct ShadowCell {
  std::uint8_t ch;
  std::uint8_t known; // 0: what the terminal shows here is not known
  std::uint8_t pad[2];
  std::uint32_t fg;
  std::uint32_t bg;
};

struct TerminalState {
  std::uint8_t saved;      // termios holds the session's first program's settings
  std::uint8_t active;     // raw mode, alternate screen and mouse reporting are on
  std::uint8_t mouse_on;   // mouse reporting was switched on
  std::uint8_t cursor_on;  // the terminal's cursor: 0 hidden, 1 shown, 2 not known
  std::uint8_t sgr_known;  // sgr_fg and sgr_bg are what the terminal has set
  std::uint8_t pad[3];
  termios saved_termios;
  std::int32_t cols, rows;  // the terminal size the shadow was drawn for
  std::int32_t shown_mode;  // the mode the shadow shows, -100 when none
  std::int32_t cur_row, cur_col; // the terminal's cursor, -1 when not known
  std::uint32_t sgr_fg, sgr_bg;
  std::int32_t depth;       // colour depth the shadow's colours are in
  ShadowCell shadow[kShadowRows][kShadowCols];
};

struct KeyRing {
  std::uint32_t head, tail; // head == tail: empty
  std::int16_t codes[kKeySlots];
};

inline constexpr int kMouseButtons = 3; // left, right, middle: bits 0, 1, 2

// A press is an event: counted when it happens, so that a wait can take the
// presses made during it and never a button still held from before.
struct MouseState {
  std::int32_t x, y;        // pixels
  std::int32_t buttons;     // held now: bit 0 left, 1 right, 2 middle
  std::int32_t shown;       // the driver's pointer counter (0 shown, below hidden)
  std::int32_t presses[kMouseButtons];  // presses since the driver was last asked
  std::int32_t press_x[kMouseButtons];  // where the last press of each was made
  std::int32_t press_y[kMouseButtons];
  std::int32_t hold;        // headless: status polls a scripted press is still held for
  std::int32_t wheel_pages; // a notch of the wheel is PgUp or PgDn (a list that pages is shown)
};

struct ScriptState {
  std::uint64_t line_start;  // offset of the line being worked through
  std::uint64_t pos;         // offset of the next unconsumed byte of it
  std::uint64_t line_no;     // 1-based, for messages
  std::int32_t done;         // the script is exhausted
  std::int32_t idle_reads;   // keys read since it was exhausted (or the input ended)
};

inline constexpr int kDrives = 26;
inline constexpr int kNoticeChars = 80;

// Which diskette each drive holds, for every program of the session at once,
// and the notice that says so while it is shown.
struct DisketteState {
  std::int16_t slot[kDrives];  // slot + 1 of drive A: to Z:; 0 while no program has set it
  std::int32_t pad;
  std::int64_t notice_until;   // CLOCK_MONOTONIC milliseconds; 0: no notice
  char notice[kNoticeChars + 1];
};

inline constexpr int kProgressChars = 80;

// How far a long run is: the totals the executor found before it started the
// command, and the counters that whichever program writes the files
// advances. The row (or title) showing it is drawn by the program writing,
// and taken away by whichever program holds the terminal once the run is over.
struct ProgressState {
  pid_t owner;               // the program that set the totals; 0: no run
  std::int32_t shown;        // 0 nothing, 1 a row below the text screen, 2 the title
  std::int32_t row;          // 0-based row it is shown on while shown is 1
  std::int32_t pad;
  std::uint64_t total_files, total_bytes; // 0: not known
  std::uint64_t unit;        // each file's bytes are rounded up to it, as the total is
  std::uint64_t files_done;  // files put in place
  std::uint64_t bytes_done;  // bytes written, finished files rounded to the unit
  std::int64_t start_ms;     // CLOCK_MONOTONIC of the first byte written; 0: none yet
  std::int64_t next_ms;      // when the figures are due to be made again
  char text[kProgressChars + 1]; // the figures as last made
};

struct Area {
  std::uint32_t magic;
  std::uint32_t size;        // sizeof(Area) of the writer
  pid_t owner;               // the session's first program
  std::int32_t pad;
  TerminalState term;
  KeyRing keys;
  MouseState mouse;
  ScriptState script;
  DisketteState diskettes;
  ProgressState progress;
};

static_assert(std::is_trivially_copyable_v<Area>);
static_assert(sizeof(Area) <= 256 * 1024);

// The session's area, set up on first use; nullptr outside a session.
Area* area();

// The keyboard buffer. An extended key takes two slots (0, then the scan
// code) and goes in whole or not at all.
bool push_key(int code);
bool has_key();
int pop_key();
void clear_keys();

} // namespace qx::con::detail
