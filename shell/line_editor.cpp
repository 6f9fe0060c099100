// The command line editor: the keys' effect on the line, the line redrawn
// where it changed, and the two screens it is shown on (a host terminal
// outside a session, the session's text screen inside one).
#include "shell/line_editor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keys.h"
#include "platform/console/screen.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kEsc = 27;

enum Scan : int {
  kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63,
  kHome = 71, kUp = 72, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kIns = 82, kDel = 83,
};

constexpr int ext(int scan) { return con::kExtended + scan; }

bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

} // namespace

void LineEditor::begin(LineView* view) {
  view_ = view;
  clear_line();
  insert_ = false;
  shown_.clear();
  shown_cursor_ = 0;
}

void LineEditor::clear_line() {
  line_.clear();
  cursor_ = 0;
  tpos_ = 0;
  pending_ = 0;
  recalled_ = history_.size();
}

void LineEditor::type(char c) {
  if (cursor_ == line_.size()) {
    line_ += c;
    if (!insert_) ++tpos_; // the character stands for the template's one under it
  } else if (insert_) {
    line_.insert(cursor_, 1, c);
  } else {
    line_[cursor_] = c;
  }
  ++cursor_;
}

void LineEditor::copy_template(std::size_t count) {
  cursor_ = line_.size();
  if (tpos_ >= template_.size()) return;
  count = std::min(count, template_.size() - tpos_);
  line_.append(template_, tpos_, count);
  tpos_ += count;
  cursor_ = line_.size();
}

std::size_t LineEditor::template_find(char c) const {
  if (tpos_ + 1 >= template_.size()) return std::string::npos;
  return template_.find(c, tpos_ + 1);
}

void LineEditor::recall(std::ptrdiff_t step) {
  if (history_.empty()) return;
  if (step < 0) {
    if (recalled_ > 0) --recalled_;
  } else if (recalled_ < history_.size()) {
    ++recalled_;
  }
  line_ = recalled_ < history_.size() ? history_[recalled_] : std::string{};
  cursor_ = line_.size();
  tpos_ = line_.size();
  pending_ = 0;
}

EditStep LineEditor::key(int code) {
  if (pending_) {
    // F2 or F4 takes the next character typed as what to look for.
    const int which = pending_;
    pending_ = 0;
    if (code > 0 && code < con::kExtended && code != kEnter && code != kEsc && code != kCtrlC) {
      if (std::size_t at = template_find(static_cast<char>(code)); at != std::string::npos) {
        if (which == kF2) copy_template(at - tpos_);
        else tpos_ = at;
      }
      show();
      return EditStep::Editing;
    }
  }
  const bool at_end = cursor_ == line_.size();
  switch (code) {
    case kEnter:
      cursor_ = line_.size();
      show();
      return EditStep::Entered;
    case kCtrlC:
      cursor_ = line_.size();
      show();
      if (view_) view_->put("^C");
      return EditStep::Broken;
    case kEsc:
      finish_row('\\');
      clear_line();
      return EditStep::Editing;
    case ext(kF5):
      finish_row('@');
      template_ = line_;
      clear_line();
      return EditStep::Editing;
    case kBackspace:
    case ext(kLeft):
      if (cursor_ == 0) break;
      if (at_end) {
        line_.pop_back();
        if (tpos_ > 0) --tpos_;
        --cursor_;
      } else if (code == kBackspace) {
        line_.erase(--cursor_, 1);
      } else {
        --cursor_;
      }
      break;
    case ext(kRight):
      if (at_end) copy_template(1);
      else ++cursor_;
      break;
    case ext(kF1): copy_template(1); break;
    case ext(kF3): copy_template(std::string::npos); break;
    case ext(kF2):
    case ext(kF4): pending_ = code - con::kExtended; break;
    case ext(kDel):
      if (at_end) {
        if (tpos_ < template_.size()) ++tpos_;
      } else {
        line_.erase(cursor_, 1);
      }
      break;
    case ext(kIns): insert_ = !insert_; break;
    case ext(kHome): cursor_ = 0; break;
    case ext(kEnd): cursor_ = line_.size(); break;
    case ext(kUp): recall(-1); break;
    case ext(kDown): recall(1); break;
    default:
      // Printable characters only: a control code would act on the screen.
      if (code >= 32 && code < 256 && code != 127) type(static_cast<char>(code));
      break;
  }
  show();
  return EditStep::Editing;
}

void LineEditor::enter() {
  if (!blank(line_)) {
    template_ = line_;
    if (history_.empty() || history_.back() != line_) history_.push_back(line_);
    if (history_.size() > kHistoryLines) history_.erase(history_.begin());
  }
  recalled_ = history_.size();
}

void LineEditor::redraw(LineView* view) {
  view_ = view;
  shown_.clear();
  shown_cursor_ = 0;
  show();
}

void LineEditor::show() {
  if (!view_) {
    shown_ = line_;
    shown_cursor_ = cursor_;
    return;
  }
  auto diff = std::mismatch(shown_.begin(), shown_.end(), line_.begin(), line_.end());
  const auto from = static_cast<std::size_t>(diff.second - line_.begin());
  std::size_t at = shown_cursor_;
  if (from < line_.size() || from < shown_.size()) {
    view_->move(at, from);
    view_->put(std::string_view(line_).substr(from));
    at = line_.size();
    if (shown_.size() > line_.size()) {
      view_->put(std::string(shown_.size() - line_.size(), ' ')); // what the old line had past the new one's end
      at = shown_.size();
    }
  }
  if (at != cursor_) view_->move(at, cursor_);
  shown_ = line_;
  shown_cursor_ = cursor_;
}

void LineEditor::finish_row(char mark) {
  cursor_ = line_.size();
  show();
  if (view_) {
    view_->put(std::string_view(&mark, 1));
    view_->new_row(true);
  }
  shown_.clear();
  shown_cursor_ = 0;
}

namespace {

// A host terminal outside a session: UTF-8 through standard output, the
// cursor moved with ANSI sequences. A terminal that has just written its
// last column waits to wrap until the next character, so the view takes
// the cursor to the next row itself, as a screen that wraps at once would.
class TerminalView : public LineView {
 public:
  explicit TerminalView(std::size_t column) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width_ = ws.ws_col;
    col0_ = column % width_;
  }
  void put(std::string_view text) override {
    if (text.empty()) return;
    con::write(text);
    pos_ += text.size();
    if ((col0_ + pos_) % width_ == 0) con::write("\r\n");
  }
  void move(std::size_t from, std::size_t to) override {
    const std::size_t r1 = (col0_ + from) / width_, r2 = (col0_ + to) / width_;
    const std::size_t c2 = (col0_ + to) % width_;
    std::string s;
    if (r2 < r1) s += "\x1b[" + std::to_string(r1 - r2) + "A";
    if (r2 > r1) s += "\x1b[" + std::to_string(r2 - r1) + "B";
    s += '\r';
    if (c2 > 0) s += "\x1b[" + std::to_string(c2) + "C";
    con::write(s);
    pos_ = to;
  }
  void new_row(bool under) override {
    if (pos_ == 0 || (col0_ + pos_) % width_ != 0) con::write("\r\n");
    if (under) con::write(std::string(col0_, ' '));
    pos_ = 0;
  }

 private:
  std::size_t width_ = 80;
  std::size_t col0_ = 0;
  std::size_t pos_ = 0;
};

// The session's screen: the video model's teletype, which wraps at once and
// scrolls, and its cursor placed for moves.
class ScreenView : public LineView {
 public:
  ScreenView() {
    video::ModeInfo m = video::bios_get_mode();
    page_ = m.page;
    width_ = std::max(1, std::min(m.columns, video::kTextCols));
    int row = 0, col = 0;
    video::bios_get_cursor(page_, row, col);
    row0_ = row;
    col0_ = col;
  }
  void put(std::string_view text) override {
    if (text.empty()) return;
    video::teletype(text);
    pos_ += static_cast<int>(text.size());
    // Scrolling moves the line's start up.
    int row = 0, col = 0;
    video::bios_get_cursor(page_, row, col);
    row0_ = row - (col0_ + pos_) / width_;
  }
  void move(std::size_t, std::size_t to) override {
    pos_ = static_cast<int>(to);
    const int at = col0_ + pos_;
    video::bios_set_cursor(page_, std::max(0, row0_ + at / width_), at % width_);
  }
  void new_row(bool under) override {
    int row = 0, col = 0;
    video::bios_get_cursor(page_, row, col);
    if (pos_ == 0 || col != 0) video::teletype("\n");
    if (under) video::teletype(std::string(static_cast<std::size_t>(col0_), ' '));
    video::bios_get_cursor(page_, row, col);
    row0_ = row;
    pos_ = 0;
  }

 private:
  int page_ = 0, width_ = video::kTextCols;
  int row0_ = 0, col0_ = 0, pos_ = 0;
};

} // namespace

std::unique_ptr<LineView> screen_view() { return std::make_unique<ScreenView>(); }

namespace {

// Where the prompt left the cursor: the cells of its last row.
std::size_t prompt_column(std::string_view prompt) {
  std::size_t nl = prompt.find_last_of('\n');
  return nl == std::string_view::npos ? prompt.size() : prompt.size() - nl - 1;
}

std::unique_ptr<LineView> make_view(std::string_view prompt) {
  if (con::in_session()) return screen_view();
  return std::make_unique<TerminalView>(prompt_column(prompt));
}

} // namespace

int edit_line(std::string& line, std::string_view prompt) {
  static LineEditor editor; // the template and the history outlive each line
  line.clear();
  input::KeyMode keys; // nothing typed while a line is edited is echoed by the terminal
  std::unique_ptr<LineView> view = make_view(prompt);
  editor.begin(view.get());
  // A notice on the same terminal (the change key's) leaves the cursor on a
  // row of its own: the prompt and the line are written again below it.
  const bool notices_here = !con::in_session() && isatty(STDERR_FILENO);
  unsigned notices = con::notice_count();
  for (;;) {
    con::flush();
    int key = input::read_key();
    if (key == 0 && !break_requested()) {
      int scan = input::read_key();
      key = scan < 0 ? -1 : con::kExtended + scan;
    }
    if (notices_here && con::notice_count() != notices) {
      notices = con::notice_count();
      out(prompt);
      view = make_view(prompt);
      editor.redraw(view.get());
    }
    if (break_requested()) key = kCtrlC;
    // A terminal gone takes the half-typed line with it: it is not run.
    if (key < 0 || input::input_ended()) return 0;
    switch (editor.key(key)) {
      case EditStep::Editing: break;
      case EditStep::Entered:
        editor.enter();
        line = editor.line();
        view->new_row(false);
        con::flush();
        return 1;
      case EditStep::Broken:
        con::flush();
        return -1;
    }
  }
}

} // namespace qx::shell
