// The console: what shows the video model and feeds the keyboard and mouse.
//
// Terminal: the default when standard input and output are a terminal (raw
// mode, the model shown cell by cell, only what changed written, the terminal
// given back as found on every way out). Headless: when QX_CONSOLE=headless
// (tests); input from the script QX_SCRIPT that the programs of one run share,
// screens written on request. Plain: outside a session, standard output as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::con {

enum class Kind { Plain, Terminal, Headless };

// Opens the session's console (attaching to the video device, creating both
// when this is the first program of the session). A program that draws a form
// calls it first; the interpreter calls it when QX_VIDEO names a session.
// Returns false, with nothing changed, when no console can be opened.
bool open();
// After open() failed: whether the reason was written to standard error
// already (the terminal's own shortcoming, named), so that the caller's
// general refusal would only stand in front of it.
bool refusal_said();
Kind kind();
bool in_session();

// Whether the console can show a mode (a graphics mode needs 80 by 30 cells).
bool can_show(int mode);
// When the screen is too small for the graphics mode: the line that says
// so ("qxmenu: the terminal is 70x24; 80x30 is needed"), for standard error
// once the terminal is given back; empty when the size is not the reason.
std::string size_needed();
// Shows what changed in the model since the last sync.
void sync();

// Input: reads what the terminal or the script has for us, waiting at most
// timeout_ms, into the keyboard buffer and the mouse state. A request to end
// (below) cuts the wait short.
void pump(int timeout_ms);
// A program that takes its own requests to end (the interpreter, on SIGTERM
// and SIGHUP, set by its handler) says here when one came: no wait for input
// goes on past it, and a key read in a session then gives Ctrl-C (3) rather
// than wait for a key that nobody will type.
void set_end_check(bool (*check)());
bool end_requested();
// The same for a mouse status poll. Headless, a scripted click is taken only
// here: a key poll stops short of it, a key read passes over it.
void pump_mouse(int timeout_ms);
bool mouse_present();
// While on, a notch of the mouse wheel goes into the keyboard buffer as PgUp
// (up) or PgDn (down): a list that pages is shown. Off, the wheel is nothing.
void set_wheel_pages(bool on);

// Headless: writes the screen as NAME.txt and NAME.png into QX_SCREEN_DIR.
void snapshot(std::string_view name);

// ---------------------------------------------------------------- diskettes
// Which diskette (0-based) the session has in a drive (1 = A:), so that
// every program of the session sees a change at once; -1 when no program has
// set it yet, or outside a session.
int session_diskette(int drive);
void set_session_diskette(int drive, int slot);

// What the change key (Ctrl-F4) and the script's "change" item do. drive 0:
// the first drive that was given several diskettes; slot -1: the next one.
// True when a diskette was changed, with the notice to show; false with
// nothing changed, notice saying why (empty when there was nothing to change).
using DisketteChanger = bool (*)(int drive, int slot, std::string& notice);
void set_diskette_changer(DisketteChanger changer);
// While one lives, the change key changes the diskette of the drive a prompt
// asks for (0: the first drive given several, as without one).
class ChangeKeyFor {
 public:
  explicit ChangeKeyFor(int drive);
  ~ChangeKeyFor();
  ChangeKeyFor(const ChangeKeyFor&) = delete;
  ChangeKeyFor& operator=(const ChangeKeyFor&) = delete;

 private:
  int before_;
};

// Says which diskette is now in: on the terminal over its bottom row for a
// couple of seconds, then the screen as the model has it again; headless a
// line in QX_SCREEN_DIR/notices.txt; outside a session a line on standard error.
void notice(std::string_view text);
// How many notices have been shown, so that a line being edited outside a
// session can be written again below one.
unsigned notice_count();

// ---------------------------------------------------------------- progress
// How far a long run (a copy, a backup) is, shown where DOS's lines are not:
// on a row below the text screen when the terminal has one (row 27, or 26),
// else in the terminal's title; headless (when QX_PROGRESS_MS is set, the
// figures' clock in milliseconds), lines in QX_SCREEN_DIR/progress.txt and
// the row in the screen's text. Nothing outside a session.
//
// The executor sets the totals before the run (files, bytes as the files lie
// on the target, each rounded up to unit; 0 when not known) and ends it
// after, which takes the row away (or gives the title back).
void progress_begin(std::uint64_t files, std::uint64_t bytes, std::uint64_t unit);
void progress_end();
// The program writing the files advances the counters: bytes written, and a
// file put in place (its size, so that it is counted as the total counts it).
void progress_wrote(std::uint64_t bytes);
void progress_file_done(std::uint64_t size);
// Whether the figures are due to be made again (cheap: for every write).
bool progress_due();
// Makes them, with the bytes of the file being copied not yet counted, and
// shows them.
void progress_show(std::uint64_t in_flight);

// Gives the terminal back as it was found (also run on exit and on signals).
void restore();

} // namespace qx::con
