// The interpreter: a command line split into its command word and tail, the
// built-ins, external programs found by DOS's rules, and the prompt.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/line_editor.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

volatile std::sig_atomic_t g_break = 0;
// The signal that ends the program once its command has stopped (TERM, HUP).
volatile std::sig_atomic_t g_end = 0;
// The signal that broke the current command off, or SIGINT for a Ctrl-C key.
volatile std::sig_atomic_t g_broke = 0;

struct sigaction& saved_action(int sig) {
  static struct sigaction saved[3] = {};
  return saved[sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2];
}

extern "C" void on_interrupt(int sig) {
  g_break = 1;
  g_broke = sig;
  if (sig != SIGINT) {
    g_end = sig;
    // The command running ends too, or we would wait for it for ever: a
    // request to end reaches only this process (a parent gone, a kill),
    // where Ctrl-C reaches the whole terminal's group.
    if (int child = dos::running_child(); child > 0) kill(child, sig);
  }
}

// Characters that end the command word, as DOS parses it ("DIR/W", "PATH;").
bool ends_word(char c) { return is_line_blank(c) || c == '/' || c == ';' || c == ',' || c == '='; }

std::vector<std::string> split_blanks(std::string_view tail) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && is_line_blank(tail[i])) ++i;
    std::size_t j = i;
    while (j < tail.size() && !is_line_blank(tail[j])) ++j;
    if (j > i) words.emplace_back(tail.substr(i, j - i));
    i = j;
  }
  return words;
}

// The DOS path of an external program: NAME.COM, NAME.EXE, NAME.BAT (or a host
// program of that name) in the directory the name gives, else in the current
// directory and then each directory of the DOS PATH. "" when there is none.
std::string locate_program(std::string_view word) {
  if (dos::has_wildcards(word)) return {};
  std::size_t cut = word.find_last_of("\\:");
  std::string dir = cut == std::string_view::npos ? std::string{} : std::string(word.substr(0, cut + 1));
  std::string name = upper(cut == std::string_view::npos ? word : word.substr(cut + 1));
  if (name.empty()) return {};

  std::vector<std::string> candidates;
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    if (ext != "COM" && ext != "EXE" && ext != "BAT") return {};
    candidates.push_back(name);
  } else {
    candidates = {name + ".COM", name + ".EXE", name + ".BAT", name};
  }

  std::vector<std::string> dirs;
  if (!dir.empty()) {
    dirs.push_back(dir);
  } else {
    dirs.emplace_back();
    if (auto path = dos::get_env("PATH")) {
      std::string_view rest = *path;
      while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view entry = trim_line(rest.substr(0, semi));
        if (!entry.empty()) {
          std::string d(entry);
          if (d.back() != '\\' && d.back() != ':') d += '\\';
          dirs.push_back(std::move(d));
        }
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      }
    }
  }
  for (const std::string& d : dirs) {
    for (const std::string& c : candidates) {
      std::string path = d + c;
      dos::DirEntry e;
      if (dos::stat_path(path, e) == dos::kOk && !(e.attr & dos::kAttrDirectory)) return path;
    }
  }
  return {};
}

int run_external(std::string_view word, std::string_view tail) {
  std::string path = locate_program(word);
  if (path.empty()) {
    out_line("Bad command or file name");
    return 1;
  }
  if (is_batch_file(path)) return run_batch(path, word, tail);
  std::vector<std::string> args = split_blanks(tail);
  con::flush(); // the child writes to the same screen
  int status = 0;
  int e = spawn_redirected(path, args, status);
  clear_break(); // a Ctrl-C meant for the child has been seen by it
  // A child that did not finish leaves this command unfinished too.
  if (int sig = dos::last_child_end().signal; !e && sig) {
    g_break = 1;
    g_broke = sig == SIGTERM || sig == SIGHUP ? sig : SIGINT;
  }
  if (e) {
    out_line("Bad command or file name");
    return 1;
  }
  return status;
}

const Builtin* find_builtin(std::string_view word) {
  std::string w = upper(word);
  const std::span<const Builtin> tables[] = {builtins(), batch_builtins()};
  for (auto table : tables)
    for (const Builtin& b : table)
      if (w == b.name) return &b;
  // "CD\", "CD..", "ECHO.": a built-in name followed by a path character.
  const Builtin* best = nullptr;
  for (const Builtin& b : builtins()) {
    if (w.size() > b.name.size() && w.compare(0, b.name.size(), b.name) == 0 &&
        (w[b.name.size()] == '\\' || w[b.name.size()] == '.') && (!best || b.name.size() > best->name.size()))
      best = &b;
  }
  return best;
}

std::string two(int v) { return format("%02d", v); }

} // namespace

int read_line(std::string& line) {
  line.clear();
  const int fd = input_fd() >= 0 ? input_fd() : STDIN_FILENO;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) {
        if (break_requested()) return -1;
        continue;
      }
      return line.empty() ? 0 : 1; // the input is gone
    }
    if (n == 0) return line.empty() ? 0 : 1;
    if (c == '\n') return 1;
    line += c;
  }
}

void install_break_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no restart: a read waiting for input gives up at once
  // A closed terminal or a request to end stops the command as Ctrl-C does,
  // so that what it was writing is given up, and then ends the program.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == on_interrupt) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue; // ignored by whoever started us
    saved_action(sig) = old;
    sigaction(sig, &sa, nullptr);
  }
  dos::set_break_check(break_requested);
  input::set_break_check(break_requested);
  con::set_end_check(ending);
}

bool break_requested() { return g_break != 0; }
void request_break() {
  g_break = 1;
  if (!g_broke) g_broke = SIGINT;
}
void clear_break() {
  g_break = 0;
  if (!g_end) g_broke = 0;
}
bool ending() { return g_end != 0; }
int broken_by() { return g_broke; }

void end_as_broken() {
  int sig = g_broke;
  if (!sig) return;
  con::flush();
  // Ended by the signal, so that whoever started the program learns that its
  // command did not finish; what was there before us (the console's handler,
  // which gives the terminal back) sees it first.
  struct sigaction sa = saved_action(sig);
  if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

Session& session() {
  static Session s;
  return s;
}

std::string expand_prompt(std::string_view codes) {
  std::string s;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != '$' || i + 1 == codes.size()) {
      s += codes[i];
      continue;
    }
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(codes[++i])));
    switch (c) {
      case 'P': {
        std::string cwd;
        if (dos::current_directory(0, cwd) == dos::kOk) {
          s += cwd;
        } else {
          s += static_cast<char>('A' + dos::get_default_drive() - 1);
          s += ':';
        }
        break;
      }
      case 'N': s += static_cast<char>('A' + dos::get_default_drive() - 1); break;
      case 'G': s += '>'; break;
      case 'L': s += '<'; break;
      case 'B': s += '|'; break;
      case 'Q': s += '='; break;
      case '$': s += '$'; break;
      case '_': s += kLineEnd; break;
      case 'E': s += '\x1b'; break;
      case 'H':
        if (!s.empty()) s.pop_back();
        break;
      case 'V': s += "MS-DOS Version 5.00"; break;
      case 'T': s += two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) + ".00"; break;
      case 'D': {
        static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        s += format("%s %02d-%02d-%04d", kDays[tm.tm_wday % 7], tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        break;
      }
      default: break; // DOS shows nothing for an unknown code
    }
  }
  return s;
}

namespace {

int dispatch(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (is_line_blank(line[i]) || line[i] == '@')) ++i;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && is_line_blank(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return 0;

  std::size_t j = 0;
  while (j < rest.size() && !ends_word(rest[j])) ++j;
  std::string_view word = rest.substr(0, j);
  std::string_view tail = rest.substr(j);
  if (word.empty()) {
    out_line("Bad command or file name");
    return 1;
  }

  const Builtin* b = find_builtin(word);
  bool is_rem = b && b->name == "REM";
  if (!is_rem && has_redirection(rest)) return run_redirected(rest, dispatch);
  if (const Builtin* f = find_filter(word); f && !b) return f->run(tail);
  // A batch statement's tail holds another command or a batch file's own
  // words ("IF \"%1\"==\"/?\" GOTO HELP"): only a "/?" that is the whole of
  // it asks for the statement's help.
  auto statements = batch_builtins();
  bool statement = b && b >= statements.data() && b < statements.data() + statements.size();
  if (b && (statement ? trim_line(tail) == "/?" : asks_help(tail))) {
    show_help(b->name);
    return 0;
  }
  if (b) {
    if (word.size() > b->name.size()) {
      // The path glued to the name ("CD\", "CD..") is the start of the tail.
      std::string glued = std::string(word.substr(b->name.size())) + std::string(tail);
      int level = b->run(glued);
      return b->name == "ECHO" && in_batch() ? session().errorlevel : level;
    }
    int level = b->run(tail);
    // What a batch file shows, or says to itself, is no command's result.
    return (b->name == "ECHO" || b->name == "REM") && in_batch() ? session().errorlevel : level;
  }
  if (word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]))) {
    int drive = std::toupper(static_cast<unsigned char>(word[0])) - 'A' + 1;
    if (!dos::drive_exists(drive)) {
      out_line(dos::error_text(dos::kInvalidDrive));
      return 1;
    }
    // A change of drive reads the drive, and asks after its error as a read does.
    if (int e = dos::ask_on_error(drive, false, [&] { return dos::drive_status(drive); })) {
      out_line(disk_error_text(e, word, false));
      return 1;
    }
    dos::set_default_drive(drive);
    return 0;
  }
  return run_external(word, tail);
}

} // namespace

int run_line(std::string_view line) {
  try {
    return session().errorlevel = dispatch(line);
  } catch (const dos::Aborted&) {
    // Abort after a disk error: the command is given up, what it held
    // (a file half written) dropped on the way out, and the prompt comes back.
    con::flush();
    return session().errorlevel = 1;
  }
}

int interactive() {
  install_break_handler();
  int level = 0;
  // Typed at a terminal, the line is edited on the screen with DOS's keys;
  // anything else is read as lines, as a batch of them would be.
  // The headless console's keys come from its script, as a terminal's would.
  const bool editing = con::kind() == con::Kind::Headless ||
                       (isatty(STDIN_FILENO) && (con::in_session() || isatty(STDOUT_FILENO)));
  while (!session().exit) {
    std::string prompt;
    if (session().echo) {
      auto codes = dos::get_env("PROMPT");
      prompt = expand_prompt(codes && !codes->empty() ? *codes : std::string("$P$G"));
      out(prompt);
    }
    con::flush();
    std::string line;
    int r = editing ? edit_line(line, prompt) : read_line(line);
    if (r == 0 || ending()) {
      out_line(); // end the prompt's line
      break;
    }
    if (r < 0 || break_requested()) {
      clear_break();
      out_line();
      continue;
    }
    if (trim_line(line).empty()) continue; // Enter alone: a new prompt
    // The editor's keys are code page 437 already; lines read are the host's UTF-8.
    level = run_line(editing ? line : con::utf8_to_cp437(line));
    if (ending()) break;
    clear_break();
    if (session().exit) break;
    if (session().echo) out(kLineEnd); // DOS leaves a blank line before the next prompt
  }
  con::flush();
  return level;
}

namespace {

// The errorlevel each command ends with when it fails on a disk.
int aborted_level(std::string_view role) {
  if (role == "XCOPY") return 5;
  if (role == "FORMAT" || role == "BACKUP" || role == "RESTORE") return 4;
  return 1; // TREE, CHKDSK, DISKCOPY and the interpreter
}

} // namespace

int program_main(std::string_view role, std::span<const std::string> args) {
  struct Entry {
    std::string_view role;
    int (*main)(std::span<const std::string>);
  };
  static constexpr Entry kPrograms[] = {
      {"XCOPY", xcopy_main},     {"TREE", tree_main},       {"CHKDSK", chkdsk_main},
      {"FORMAT", format_main},   {"DISKCOPY", diskcopy_main}, {"BACKUP", backup_main},
      {"RESTORE", restore_main}, {"LABEL", label_main},     {"ATTRIB", attrib_main}};
  try {
    if (asks_help(join_args(args))) {
      show_help(role);
      return 0;
    }
    for (const Entry& e : kPrograms)
      if (e.role == role) return e.main(args);
  } catch (const dos::Aborted&) {
    // Abort after a disk error ends the command as a failure of its own does.
    return aborted_level(role);
  }
  return 1;
}

bool run_own_program(std::string_view argv0, std::span<const std::string> args, dos::ChildEnd& end) {
  const std::string role = program_role(argv0);
  if (role == "COMMAND") return false;
  con::flush();
  ChildHandles handles;
  // A child starts with an interpreter state of its own, and no break seen.
  const Session saved = session();
  session() = Session{};
  clear_break();
  const int rc = program_main(role, args);
  con::flush();
  session() = saved;
  // A command broken off ends by its signal, as its process would.
  end.signal = broken_by();
  end.status = end.signal ? 128 + end.signal : rc & 0xFF;
  return true;
}

std::string program_role(std::string_view argv0) {
  std::size_t slash = argv0.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  std::string role = upper(base);
  if (role == "XCOPY" || role == "TREE" || role == "CHKDSK" || role == "FORMAT" || role == "DISKCOPY" ||
      role == "BACKUP" || role == "RESTORE" || role == "LABEL" || role == "ATTRIB")
    return role;
  return "COMMAND";
}

} // namespace qx::shell
