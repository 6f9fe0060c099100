// The interpreter's command line editor: DOS's template keys over the last
// line entered, and a history of lines that Up and Down recall.
//
// At the end of the line the keys are DOS's: F1 (or Right) copies one
// character of the template, F2 x copies up to the next x, F3 the rest, F4 x
// skips up to the next x, Del skips one, Backspace (or Left) takes back one,
// Ins toggles insert, F5 makes the line the template ("@"), ESC cancels it
// ("\"). Home, and Left or Right inside the line, move the cursor within it;
// there a typed character overtypes (or is inserted), Backspace erases the
// character before the cursor and Del the one under it, and F1, F2 and F3
// first take the cursor to the end and copy there. Up and Down put an
// earlier or later line of the history in the line's place; End goes to the
// end. Ctrl-C gives the line up ("^C").
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {

// Where the line is shown. Offsets count characters from the line's start,
// the cell after the prompt; a line wider than the screen wraps.
class LineView {
 public:
  virtual ~LineView() = default;
  // Code page 437 text written at the cursor, which moves on past it.
  virtual void put(std::string_view text) = 0;
  // The cursor from one offset of the line to another.
  virtual void move(std::size_t from, std::size_t to) = 0;
  // The cursor to a fresh row; under: the line starts on it again, under
  // where it started on the last.
  virtual void new_row(bool under) = 0;
};

// The session's screen (the video model's teletype and cursor), the line
// starting where the active page's cursor stands.
std::unique_ptr<LineView> screen_view();

enum class EditStep {
  Editing, // the key was taken, the line goes on
  Entered, // Enter: the line is done
  Broken,  // Ctrl-C: the line is given up
};

class LineEditor {
 public:
  // History lines kept; the oldest goes first.
  static constexpr std::size_t kHistoryLines = 50;

  // A fresh, empty line shown through view (none: nothing is shown).
  void begin(LineView* view);
  // One key: 1..255 an ordinary code, an extended key con::kExtended plus its
  // scan code.
  EditStep key(int code);
  // Enter done: the line becomes the template and joins the history.
  void enter();
  // The line shown afresh through another view (the screen was written over).
  void redraw(LineView* view);

  const std::string& line() const { return line_; }
  std::size_t cursor() const { return cursor_; }
  bool inserting() const { return insert_; }
  const std::string& template_line() const { return template_; }
  const std::vector<std::string>& history() const { return history_; }
  void set_template(std::string t) { template_ = std::move(t); }
  void set_history(std::vector<std::string> h) { history_ = std::move(h); }

 private:
  void clear_line();
  void type(char c);
  void copy_template(std::size_t count);
  std::size_t template_find(char c) const; // the next c after the template position, npos for none
  void recall(std::ptrdiff_t step);
  void show();
  void finish_row(char mark);

  LineView* view_ = nullptr;
  std::string line_;
  std::size_t cursor_ = 0;
  std::size_t tpos_ = 0; // where the template is read from
  bool insert_ = false;
  int pending_ = 0; // F2 or F4 waiting for its character
  std::string template_;
  std::vector<std::string> history_;
  std::size_t recalled_ = 0; // the history line shown, history_.size() for none
  std::string shown_;
  std::size_t shown_cursor_ = 0;
};

// Reads a command line from the keyboard with the editor, which keeps the
// template and history from one line to the next. prompt: what was written
// before it on the screen. 1 with a line (code page 437), 0 when the input
// has ended (a line half typed is dropped), -1 when Ctrl-C gave it up.
int edit_line(std::string& line, std::string_view prompt);

} // namespace qx::shell
