// The VGA model: modes, palette, pages and cursors, the framebuffer and the
// text buffer, the BIOS video calls and the graphics library's operations.
//
// The model is one device of the machine, shared by the programs of a session:
// the first program creates it (a memory file without a name) and hands it to
// its children as an inherited descriptor, whose number QX_VIDEO gives; they
// map the same one. The consoles show it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::video {

inline constexpr int kWidth = 640;   // framebuffer of the graphics modes
inline constexpr int kHeight = 480;
inline constexpr int kCellW = 8;     // a character cell
inline constexpr int kCellH = 16;
inline constexpr int kGridCols = 80; // the graphics text grid
inline constexpr int kGridRows = 30;
inline constexpr int kTextCols = 80; // the text modes
inline constexpr int kTextRows = 25;
inline constexpr int kPages = 8;

// Mode numbers of the graphics library; kModeDefault asks for the mode that
// was active when the session started (a text mode).
inline constexpr int kMode640x480x16 = 18;
inline constexpr int kMode640x350x16 = 16;
inline constexpr int kMode640x200x16 = 14;
inline constexpr int kMode320x200x256 = 19;
inline constexpr int kMode320x200x16 = 13;
inline constexpr int kMode320x200x4 = 4;
inline constexpr int kModeText80 = 2;   // 80 by 25, black and white
inline constexpr int kModeColorText80 = 3; // 80 by 25, colour: the start-up mode
inline constexpr int kModeDefault = -1;

bool is_graphics(int mode);

// ---------------------------------------------------------------- session
// Maps the session's device, creating it (and naming its descriptor in
// QX_VIDEO for the children) when none is handed down. Returns false when it
// cannot be made.
bool attach();
bool attached();
// Lets go of the mapped device; the creator also closes it and drops
// QX_VIDEO. The process then works on its own device again (a child forked
// after attaching detaches and attaches to map the device afresh).
void detach();
// A path by which another process can open the mapped device while this one
// runs (/proc/PID/fd/N); empty when not attached.
std::string device_path();
// The descriptor a started program inherits the device by, the one QX_VIDEO
// names; -1 when this process has none.
int device_descriptor();

// ---------------------------------------------------------------- graphics library
// Asked before a mode is set: whether the console can show it. Without a hook
// every mode is accepted.
using CanShowHook = bool (*)(int mode);
void set_can_show_hook(CanShowHook hook);

// Sets a mode when the console can show it: true when it was set. A mode set
// restores the standard palette, clears the screen, homes the cursors and
// resets the viewport to the whole screen.
bool set_mode(int mode);
int current_mode();
void set_text_position(int row, int col); // 1-based: moves the active page's cursor
void set_text_color(int index);
int text_color();
void set_color(int index);                // drawing colour
int color();
void rectangle(bool filled, int x1, int y1, int x2, int y2);
void set_viewport(int x1, int y1, int x2, int y2); // clips and puts the origin at (x1, y1)
void clear_viewport();                    // fills the viewport with index 0
void clear_screen();                      // fills everything with index 0, full viewport
                                          // (a text mode: blanks the page, cursor home)
void set_bk_color(std::uint32_t colour_value); // index 0 shows this colour
void remap_palette(int index, std::uint32_t colour_value); // red + 256 green + 65536 blue, 0..63 each
int cursor_shape();
void set_cursor_shape(int shape);
void show_cursor(bool on);
bool cursor_shown();

// ---------------------------------------------------------------- BIOS video service
struct ModeInfo {
  int mode;
  int columns;
  int page;
};
ModeInfo bios_get_mode();                              // 0Fh
void bios_get_cursor(int page, int& row, int& col);    // 03h, 0-based
void bios_set_cursor(int page, int row, int col);      // 02h, 0-based
// 09h: the character's cell gets its glyph in colour and the rest in index 0
// (graphics modes), or the character and attribute (text modes); the cursor
// does not move.
void bios_write_char(unsigned char ch, int colour, int page, int count = 1);
void bios_set_palette_register(int reg, int value);    // 10h, 00h
void bios_set_active_page(int page);                   // 05h: text modes have 8 pages, graphics 1

// Teletype output in code page 437 (standard output of the session's programs):
// line ends, backspace, bell, scrolling and the cursor, in text and graphics modes.
void teletype(std::string_view cp437);

// ---------------------------------------------------------------- for the consoles
struct Rgb {
  std::uint8_t r, g, b; // 0..255
};
// The colour a palette index shows now.
Rgb colour_of(int index);
// The framebuffer of the graphics modes: kHeight rows of kWidth palette indexes.
std::span<const std::uint8_t> framebuffer();
// The character and attribute of a cell of the active page in a text mode.
struct TextCell {
  unsigned char ch;
  std::uint8_t attr;
};
TextCell text_cell(int row, int col);
// Text lines scrolled away in the text mode since the last take: a console that
// can scroll the terminal does so instead of redrawing every row.
int take_scrolled_lines();

// What a cell of the graphics grid shows, read off the framebuffer: text as the
// character written there, frames and boxes as line-drawing characters, fills as
// a background colour. Both consoles show and dump the screen through this.
struct GridCell {
  unsigned char ch;     // code page 437 (0xB3, 0xC4, 0xDA ... for lines)
  int fg;               // palette index
  int bg;               // palette index
};
GridCell grid_cell(int row, int col); // 0-based
// The screen as text, one line per row (trailing blanks kept off), code page 437.
std::string screen_text();
// Writes the framebuffer (graphics mode) or the rendered text screen as a PNG.
bool write_png(const std::string& path);

// The console's own area of the shared device: what the terminal shows, the
// keyboard buffer, the mouse, the position in a headless script.
std::span<std::uint8_t> console_area();

} // namespace qx::video
