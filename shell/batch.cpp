// Batch files: their lines read one at a time from the file, the replaceable
// parameters, and the statements only batch files need (CALL, FOR, GOTO, IF,
// PAUSE, SHIFT).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr char kCtrlZ = '\x1a';
constexpr int kCtrlC = 3;
constexpr int kEnter = 13;
// DOS reads a batch line into a buffer of 128 bytes: the rest of a longer
// line is passed over.
constexpr std::size_t kMaxLine = 127;
// Each CALL nests the interpreter's stack once more; past this a CALL is
// refused instead of running the machine out of stack.
constexpr std::size_t kMaxLevels = 32;

// One batch file running: where its next line starts, and its parameters.
struct Level {
  std::string path;               // canonical DOS path
  std::vector<std::string> args;  // %0 (the name as typed) and the parameters
  std::size_t shift = 0;
  std::uint64_t pos = 0;          // byte offset of the next line
  bool ended = false;             // a GOTO found no label
  bool echo_before = true;        // the echo state to give back at its end
};

std::vector<Level> g_levels;  // innermost last
bool g_cancel = false;        // every level ends (Ctrl-C answered Y, EXIT, a signal)
bool g_calling = false;       // the command CALL runs is to come back
bool g_line_hidden = false;   // the line running began with '@'

// What separates batch parameters and FOR's items, as DOS splits them.
bool is_separator(char c) { return is_line_blank(c) || c == ',' || c == ';' || c == '='; }

std::vector<std::string> split_separated(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_separator(text[j])) ++j;
    if (j > i) words.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Takes the first blank-separated word off text.
std::string_view take_word(std::string_view& text) {
  text = trim_line(text);
  std::size_t j = 0;
  while (j < text.size() && !is_line_blank(text[j])) ++j;
  std::string_view w = text.substr(0, j);
  text = trim_line(text.substr(j));
  return w;
}

bool equals_upper(std::string_view word, std::string_view keyword) { return upper(word) == keyword; }

// Lines of a batch file read through the DOS layer from a byte offset on.
class LineReader {
 public:
  // kOk, or the error of the open or of a read on the way to from.
  int open(const std::string& path, std::uint64_t from) {
    if (int e = dos::open_file(path, file_)) return e;
    // The DOS layer's files do not seek: the bytes before are read and dropped.
    while (pos_ < from && fill()) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len_ - at_, from - pos_));
      at_ += take;
      pos_ += take;
    }
    return error_;
  }

  // The next line without its line end; false at the end of the file, at
  // its Ctrl-Z, or after a read error.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == len_ && !fill()) return any && !error_;
      char c = buf_[at_];
      if (c == kCtrlZ) {
        // Left unread, so that a line taken up again here ends the file too.
        ended_ = true;
        len_ = at_;
        return any;
      }
      ++at_;
      ++pos_;
      any = true;
      if (c == '\n') break;
      if (line.size() < kMaxLine) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  std::uint64_t pos() const { return pos_; }
  int error() const { return error_; }

 private:
  bool fill() {
    if (ended_) return false;
    at_ = 0;
    len_ = 0;
    if (int e = file_.read(buf_, len_)) {
      error_ = e;
      len_ = 0;
    }
    if (len_ == 0) ended_ = true;
    return len_ > 0;
  }

  dos::File file_;
  std::array<char, 512> buf_{};
  std::size_t at_ = 0, len_ = 0;
  std::uint64_t pos_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

// The label a line names, upper case and cut to DOS's 8 characters, when it is one.
bool label_of_line(std::string_view line, std::string& label) {
  line = trim_line(line);
  if (line.empty() || line.front() != ':') return false;
  line.remove_prefix(1);
  line = trim_line(line);
  std::size_t j = 0;
  while (j < line.size() && !is_separator(line[j])) ++j;
  label = upper(line.substr(0, std::min<std::size_t>(j, 8)));
  return true;
}

// The batch line with its parameters and variables put in.
std::string expand(std::string_view line, const Level& level) {
  std::string s;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '%') {
      s += c;
      continue;
    }
    if (i + 1 == line.size()) break; // a percent sign alone at the end stands for nothing
    char n = line[i + 1];
    if (n == '%') {
      s += '%';
      ++i;
    } else if (n >= '0' && n <= '9') {
      std::size_t k = level.shift + static_cast<std::size_t>(n - '0');
      if (k < level.args.size()) s += level.args[k];
      ++i;
    } else {
      std::size_t close = line.find('%', i + 1);
      if (close == std::string_view::npos) continue; // no closing sign: dropped
      std::string name = upper(line.substr(i + 1, close - i - 1));
      if (auto value = dos::get_env(name)) s += *value;
      i = close;
    }
  }
  return s;
}

// A command as DOS shows it before running it with ECHO ON: a blank line, the prompt, the line.
void show_command(std::string_view line) {
  auto prompt = dos::get_env("PROMPT");
  out(kLineEnd);
  out(expand_prompt(prompt && !prompt->empty() ? *prompt : std::string("$P$G")));
  out_line(line);
}

// A key, or a line's first character when the keys come from a pipe or a
// file; -1 when the input has ended.
int read_answer_key() {
  if (!input::line_input()) {
    for (;;) {
      int key = input::read_key();
      if (key == 0) {
        input::read_key(); // an extended key answers nothing
        continue;
      }
      if (key < 0 || input::input_ended()) return -1;
      return key;
    }
  }
  int first = 0;
  for (;;) {
    int key = input::read_key();
    if (key < 0) return first ? first : -1;
    if (key == kCtrlC) return key; // a break needs no Enter
    if (key == kEnter) return first;
    if (!first && key != ' ' && key != '\t') first = key;
  }
}

// "Terminate batch job (Y/N)?": true for Y, and when the input is gone.
bool ask_terminate() {
  clear_break(); // the question itself is read as any other
  for (;;) {
    out("Terminate batch job (Y/N)? ");
    con::flush();
    int key = read_answer_key();
    if (key < 0) {
      out_line();
      return true;
    }
    int c = std::toupper(key & 0xff);
    if (c == 'Y' || c == 'N') {
      out_line(std::string(1, static_cast<char>(c)));
      return c == 'Y';
    }
    if (key == kCtrlC) {
      out_line("^C");
      clear_break();
      continue;
    }
    if (input::line_input()) out_line();
    else out("\r");
  }
}

// Runs the lines of the level at depth until it ends.
void run_level(std::size_t depth) {
  while (!g_cancel && g_levels.size() > depth && !g_levels[depth].ended) {
    if (ending() || session().exit) {
      g_cancel = true;
      break;
    }
    std::string raw;
    {
      LineReader reader;
      int e = reader.open(g_levels[depth].path, g_levels[depth].pos);
      bool got = e == dos::kOk && reader.next(raw);
      if (!e) e = reader.error();
      if (e) {
        out_line(e == dos::kFileNotFound || e == dos::kPathNotFound ? std::string("Batch file missing")
                                                                   : disk_error_text(e, g_levels[depth].path, false));
        break;
      }
      if (!got) break;
      g_levels[depth].pos = reader.pos();
    }
    std::string label;
    if (label_of_line(raw, label)) continue;
    std::string_view first = trim_line(raw);
    bool hidden = !first.empty() && first.front() == '@';
    std::string line = expand(raw, g_levels[depth]);
    if (session().echo && !hidden) show_command(trim_line(line));
    const bool outer_hidden = std::exchange(g_line_hidden, hidden);
    run_line(line);
    g_line_hidden = outer_hidden;
    if (!g_cancel && break_requested() && !ending()) {
      if (ask_terminate()) {
        request_break(); // the job was broken off: the program ends as broken when it was started for it
        g_cancel = true;
      }
    }
  }
}

// The plain files a DOS pattern matches, by name, as FOR and IF EXIST see them.
std::vector<std::string> matching_names(std::string_view pattern) {
  std::vector<std::string> names;
  std::string full, dir, name;
  if (dos::full_path(pattern, full, true) != dos::kOk) return names;
  split_path(full, dir, name);
  std::vector<dos::DirEntry> entries;
  if (dos::list_directory(dir, entries) != dos::kOk) return names;
  for (const dos::DirEntry& e : entries) {
    if (e.attr & (dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) continue;
    if (dos::name_matches(name, e.name)) names.push_back(e.name);
  }
  return names;
}

bool file_exists(std::string_view path) {
  if (dos::has_wildcards(path)) return !matching_names(path).empty();
  std::string full, dir, name;
  if (dos::full_path(path, full) != dos::kOk) return false;
  dos::DirEntry e;
  // A device is in every directory: "IF EXIST D:\X\NUL" asks whether D:\X is one.
  if (!dos::device_of(full).empty()) {
    split_path(full, dir, name);
    return dir.size() == 3 || (dos::stat_path(dir, e) == dos::kOk && (e.attr & dos::kAttrDirectory));
  }
  return dos::stat_path(full, e) == dos::kOk && !(e.attr & dos::kAttrDirectory);
}

int syntax_error() {
  out_line("Syntax error");
  return 1;
}

int cmd_if(std::string_view tail) {
  std::string_view rest = trim_line(tail);
  bool negate = false;
  std::string_view save = rest;
  if (equals_upper(take_word(rest), "NOT")) {
    negate = true;
  } else {
    rest = save;
  }
  bool truth = false;
  save = rest;
  std::string_view keyword = take_word(rest);
  if (equals_upper(keyword, "ERRORLEVEL")) {
    std::string_view n = take_word(rest);
    if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return syntax_error();
    truth = session().errorlevel >= std::stoi(std::string(n));
  } else if (equals_upper(keyword, "EXIST")) {
    std::string_view name = take_word(rest);
    if (name.empty()) return syntax_error();
    truth = file_exists(name);
  } else {
    // string==string, each one word.
    rest = save;
    std::size_t eq = rest.find("==");
    if (eq == std::string_view::npos) return syntax_error();
    std::string_view left = trim_line(rest.substr(0, eq));
    rest = rest.substr(eq + 2);
    std::string_view right = take_word(rest);
    if (left.empty() || right.empty() || std::any_of(left.begin(), left.end(), is_line_blank)) return syntax_error();
    truth = left == right;
  }
  if (rest.empty()) return syntax_error();
  if (truth == negate) return session().errorlevel;
  return run_line(rest);
}

int cmd_for(std::string_view tail) {
  std::string_view rest = trim_line(tail);
  if (rest.size() < 2 || rest[0] != '%' || is_separator(rest[1]) || rest[1] == '%') return syntax_error();
  const char var = rest[1];
  rest.remove_prefix(2);
  if (rest.empty() || !is_line_blank(rest.front())) return syntax_error();
  rest = trim_line(rest);
  if (rest.size() < 2 || !equals_upper(rest.substr(0, 2), "IN")) return syntax_error();
  rest = trim_line(rest.substr(2)); // "IN(" needs no blank
  if (rest.empty() || rest.front() != '(') return syntax_error();
  std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return syntax_error();
  std::vector<std::string> items = split_separated(rest.substr(1, close - 1));
  rest = rest.substr(close + 1);
  if (!equals_upper(take_word(rest), "DO") || rest.empty()) return syntax_error();
  {
    std::string_view inner = rest;
    if (equals_upper(take_word(inner), "FOR")) {
      out_line("FOR cannot be nested");
      return 1;
    }
  }
  const bool shown = session().echo && !g_line_hidden;
  int level = session().errorlevel;
  for (const std::string& item : items) {
    std::vector<std::string> values;
    if (dos::has_wildcards(item)) values = matching_names(item);
    else values.push_back(item);
    for (const std::string& value : values) {
      if (g_cancel || break_requested() || session().exit) return level;
      std::string command;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 1 < rest.size() && rest[i + 1] == var) {
          command += value;
          ++i;
        } else {
          command += rest[i];
        }
      }
      if (shown) show_command(command);
      level = run_line(command);
    }
  }
  return level;
}

int cmd_goto(std::string_view tail) {
  if (g_levels.empty()) return session().errorlevel;
  std::string_view rest = trim_line(tail);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  std::string target;
  if (!label_of_line(":" + std::string(take_word(rest)), target) || target.empty()) {
    out_line("Label not found");
    g_levels.back().ended = true;
    return session().errorlevel;
  }
  Level& level = g_levels.back();
  LineReader reader;
  if (reader.open(level.path, 0) == dos::kOk) {
    std::string line, label;
    while (reader.next(line)) {
      if (label_of_line(line, label) && label == target) {
        level.pos = reader.pos();
        return session().errorlevel;
      }
    }
  }
  // Not found: the batch file ends here.
  out_line("Label not found");
  level.ended = true;
  return session().errorlevel;
}

int cmd_shift(std::string_view) {
  if (!g_levels.empty() && g_levels.back().shift < g_levels.back().args.size()) ++g_levels.back().shift;
  return session().errorlevel;
}

int cmd_call(std::string_view tail) {
  std::string_view line = trim_line(tail);
  if (line.empty()) return session().errorlevel;
  struct Calling {
    Calling() { g_calling = true; }
    ~Calling() { g_calling = false; }
  } calling;
  return run_line(line);
}

int cmd_pause(std::string_view) {
  out("Strike a key when ready . . . ");
  con::flush();
  int key = read_answer_key();
  if (key == kCtrlC) {
    request_break();
    out("^C");
  }
  out_line();
  return session().errorlevel;
}

constexpr Builtin kBatchBuiltins[] = {
    {"CALL", cmd_call}, {"FOR", cmd_for}, {"GOTO", cmd_goto}, {"IF", cmd_if}, {"PAUSE", cmd_pause}, {"SHIFT", cmd_shift},
};

} // namespace

std::span<const Builtin> batch_builtins() { return kBatchBuiltins; }

bool in_batch() { return !g_levels.empty(); }

bool is_batch_file(std::string_view path) {
  return path.size() >= 4 && upper(path.substr(path.size() - 4)) == ".BAT";
}

int run_batch(std::string_view path, std::string_view typed, std::string_view tail) {
  const bool call = std::exchange(g_calling, false);
  Level level;
  if (int e = dos::full_path(path, level.path)) {
    out_line(path_error_text(e, path));
    return 1;
  }
  level.args.emplace_back(typed);
  for (std::string& a : split_separated(tail)) level.args.push_back(std::move(a));
  if (!g_levels.empty() && !call) {
    // Named in a batch file without CALL, it takes that file's place.
    level.echo_before = g_levels.back().echo_before;
    g_levels.back() = std::move(level);
    return session().errorlevel;
  }
  if (g_levels.size() >= kMaxLevels) {
    out_line("Insufficient memory");
    return 1;
  }
  level.echo_before = session().echo;
  // The level goes however its lines end, an Abort after a disk error too.
  struct Pushed {
    std::size_t depth = g_levels.size();
    explicit Pushed(Level&& level) { g_levels.push_back(std::move(level)); }
    ~Pushed() {
      if (g_levels.size() > depth) {
        session().echo = g_levels[depth].echo_before;
        g_levels.resize(depth);
      }
      if (depth == 0) g_cancel = false;
    }
  } pushed(std::move(level));
  run_level(pushed.depth);
  return session().errorlevel;
}

} // namespace qx::shell
