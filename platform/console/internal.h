// Between the console's own source files and the keyboard and mouse.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/area.h"
#include "platform/console/keys.h"
#include "platform/console/render.h"

namespace qx::con::detail {

// How long the rest of a key sequence may take to arrive after its ESC.
inline constexpr int kSequenceWaitMs = 25;
// Keys read after the input is gone before the program is ended.
inline constexpr int kIdleReadLimit = 200;

// ---------------------------------------------------------------- terminal
// Reads the terminal's capabilities. False, with the reason said on standard
// error and nothing written to the terminal, when it cannot show the screen
// (TERM unset or dumb, no cursor addressing); a TERM terminfo does not know
// is said and driven as an ANSI terminal.
bool terminal_check();
void terminal_open();
bool terminal_size(int& cols, int& rows);
void terminal_sync();
void terminal_pump(int timeout_ms);
void terminal_discard_input();
bool terminal_input_ended();
void terminal_restore();
// Whether this program is the one to give the terminal back: the session's
// first program, or any program once that one is gone.
bool terminal_may_restore();
// The bytes a terminal of that size is sent to show the model now, as a sync
// would send them (the shadow is updated); for measuring the writer.
std::string terminal_frame_bytes(int cols, int rows, Depth depth);
std::string terminal_frame_bytes(int cols, int rows, const Caps& caps);
// The model as cells (the graphics grid, or the text screen).
Frame model_frame();

// ---------------------------------------------------------------- headless
bool headless_size(int& cols, int& rows);
// for_mouse: a status poll asks, which alone takes a scripted click.
void headless_pump(int timeout_ms, bool for_mouse);
bool headless_exhausted();

// ---------------------------------------------------------------- both
// poll() (no descriptors: a plain sleep; timeout_ms < 0: no limit) that never
// waits past a request to end: the signals that make one are held off while
// the check is made and let in only for the wait itself, so one that lands
// just before cannot be missed. -1 with errno ECANCELED on such a request.
int wait_for_input(pollfd* fds, int count, int timeout_ms);
// INT, TERM, HUP, QUIT and abort (where the program has not taken them
// itself) run before_death (which must be async-signal-safe) and end the
// program by the signal.
void catch_fatal_signals(void (*before_death)());
void headless_at_exit();

// ---------------------------------------------------------------- mouse
void apply_mouse_report(const MouseReport& m);
// A button goes down at that pixel: held, and one more press counted.
void press_button(int button, int x, int y);
// Function 3: the buttons held now, and the position.
void mouse_status(int& buttons, int& x, int& y);
// Function 5: the buttons held now, and for one button (0 left, 1 right,
// 2 middle) the presses since it was last asked, which are then forgotten,
// and where the last of them was made.
void mouse_presses(int button, int& held, int& count, int& x, int& y);
// Function 0: pointer hidden and centred, no press counted.
void reset_mouse();

// ---------------------------------------------------------------- diskettes
// The change key is taken here (true) instead of reaching the keyboard buffer.
bool take_change_key(int key);
// Runs the changer and shows its notice; false when it changed nothing.
bool change_diskette(int drive, int slot, std::string& why);
// How long a notice stays on the terminal.
inline constexpr int kNoticeMs = 2000;
std::int64_t monotonic_ms();
// The terminal: the notice shown from now for kNoticeMs, over the bottom row.
void terminal_notice(std::string_view text);

// ---------------------------------------------------------------- progress
// The figures of a run as its row shows them at now_ms; in_flight: bytes of
// the file being copied that the counters do not hold yet.
std::string progress_text(const ProgressState& p, std::uint64_t in_flight, std::int64_t now_ms);
// The row (0-based) of a terminal that many rows high the figures go on,
// below the text screen; -1 when it has none to spare (the title then).
int progress_row(int term_rows);
// A run is on and the program that began it is alive (one killed leaves
// its figures behind, to be taken away by whoever holds the terminal next).
bool progress_live(const Area* a);
// What the terminal's title is set to for the figures, and given back with.
std::string progress_title(std::string_view text, bool first);
std::string_view progress_title_back();

// The input is gone (script exhausted, terminal closed): one more idle read;
// ends the program once there have been too many.
void count_idle_read();

// The screen as text lines in UTF-8 (control codes as their glyphs).
std::string screen_text_utf8();

// Writes all of it to the file descriptor, retrying short writes.
void write_all(int fd, std::string_view bytes);

} // namespace qx::con::detail
