// Redirection and pipes: "<", ">" and ">>" on DOS files of any drive, and
// "|" between commands. What passes between the commands of a pipe and what
// a command writes before it reaches its file lies in private host files
// that no directory lists (gone when closed, whatever ends the program), so
// no drive ever shows a temporary file. The left command of a pipe runs to
// its end before the right one reads, as on DOS.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

// What a parent tells its child: its standard handles are a redirection's
// (code page 437 as it is), not the host's terminal or the session's screen.
constexpr const char* kInMark = "QX_REDIRECTED_IN";
constexpr const char* kOutMark = "QX_REDIRECTED_OUT";

bool marked(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

int g_in = -1;
int g_out = -1;

// A private host file: never linked into a directory.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TempFile& operator=(TempFile&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { reset(); }

  bool open() {
    reset();
    const char* dir = std::getenv("TMPDIR");
    fd_ = ::open(dir && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (!dir || !*dir || (fd_ = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) < 0))
      fd_ = ::memfd_create("qx-pipe", MFD_CLOEXEC);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  bool rewind() const { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One command of a line and where its handles go.
struct Stage {
  std::string command;
  std::string in, out; // DOS paths, "" for none
  bool append = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits a line at its pipes and takes the redirections out of each command,
// wherever they stand; false for a line DOS refuses (a pipe or a
// redirection without its command or name).
bool parse_stages(std::string_view line, std::vector<Stage>& stages) {
  stages.assign(1, Stage{});
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    Stage& st = stages.back();
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '<' && c != '>' && c != '|')) {
      st.command += c;
      continue;
    }
    if (c == '|') {
      stages.emplace_back();
      continue;
    }
    bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    if (append) ++i;
    std::size_t j = i + 1;
    while (j < line.size() && is_blank(line[j])) ++j;
    std::size_t k = j;
    while (k < line.size() && !is_blank(line[k]) && line[k] != '<' && line[k] != '>' && line[k] != '|') ++k;
    if (k == j) return false;
    std::string name(line.substr(j, k - j));
    if (c == '<') {
      st.in = name;
    } else {
      st.out = name;
      st.append = append;
    }
    st.command += ' '; // "DIR>X.TXT/W" keeps its words apart
    i = k - 1;
  }
  for (const Stage& st : stages)
    if (st.command.find_first_not_of(" \t@") == std::string::npos) return false;
  return true;
}

bool is_console(std::string_view path) { return dos::device_of(path) == "CON"; }

// A DOS file read whole into a private file, for a command's standard input.
int load_input(const std::string& path, TempFile& into) {
  dos::File f;
  if (int e = dos::open_file(path, f)) return e;
  if (!into.open()) return dos::kTooManyOpenFiles;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    std::size_t got = 0;
    if (int e = f.read(buf, got)) return e;
    if (got == 0) break;
    if (!write_all(into.fd(), std::string_view(buf.data(), got))) return dos::kWriteFault;
  }
  into.rewind();
  return dos::kOk;
}

// The file a command's output goes to: made aside before the command runs
// (so that a name that cannot be made is refused first), filled from what
// the command wrote and put in place when it has ended.
class Target {
 public:
  int open(const std::string& path, bool append) {
    path_ = path;
    append_ = append;
    dos::DirEntry e;
    // The entry it replaces keeps its long name.
    std::string long_name = dos::stat_path(path, e) == dos::kOk ? e.long_name : std::string();
    if (int err = dos::create_file(path, file_, long_name)) return err;
    if (!written_.open()) return dos::kTooManyOpenFiles;
    return dos::kOk;
  }
  int fd() const { return written_.fd(); }

  int finish() {
    if (append_) {
      if (int e = copy_old()) return e;
    }
    if (!written_.rewind()) return dos::kWriteFault;
    std::vector<char> buf(64 * 1024);
    bool after_cr = last_cr_;
    for (;;) {
      ssize_t n = ::read(written_.fd(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return dos::kReadFault;
      if (n == 0) break;
      // Text on a DOS disk ends its lines with a carriage return and a line feed.
      std::string text;
      text.reserve(static_cast<std::size_t>(n) + 64);
      for (ssize_t i = 0; i < n; ++i) {
        char c = buf[static_cast<std::size_t>(i)];
        if (c == '\n' && !after_cr) text += '\r';
        text += c;
        after_cr = c == '\r';
      }
      if (int e = file_.write(text)) return e;
    }
    return file_.commit();
  }

 private:
  // ">>": what the file held, up to a Ctrl-Z that ends it.
  int copy_old() {
    dos::File old;
    int e = dos::open_file(path_, old);
    if (e == dos::kFileNotFound) return dos::kOk;
    if (e) return e;
    std::string held;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      std::size_t got = 0;
      if (int r = old.read(buf, got)) return r;
      if (got == 0) break;
      held.append(buf.data(), got);
    }
    if (!held.empty() && held.back() == '\x1a') held.pop_back();
    last_cr_ = !held.empty() && held.back() == '\r';
    return file_.write(held);
  }

  std::string path_;
  bool append_ = false;
  bool last_cr_ = false;
  dos::File file_;
  TempFile written_;
};

// Sets the running command's handles, and gives the earlier ones back
// however the command ends.
class Handles {
 public:
  Handles(int in, int out) : in_(g_in), out_(g_out) {
    if (in != -2) g_in = in;
    if (out != -2) g_out = out;
  }
  ~Handles() {
    g_in = in_;
    g_out = out_;
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

 private:
  int in_, out_;
};

// A host descriptor put in place of a standard one for a child, and the old
// one (with its mark) given back after.
class Swap {
 public:
  Swap(int fd, int target, const char* mark) : target_(target), mark_(mark) {
    if (fd < 0 || fd == target) return;
    if (const char* v = std::getenv(mark)) old_mark_ = v;
    saved_ = ::fcntl(target, F_DUPFD_CLOEXEC, 10);
    if (::dup2(fd, target) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
      return;
    }
    ::setenv(mark, "1", 1);
    active_ = true;
  }
  ~Swap() {
    if (!active_) return;
    if (saved_ >= 0) {
      ::dup2(saved_, target_);
      ::close(saved_);
    } else {
      ::close(target_);
    }
    if (old_mark_) ::setenv(mark_, old_mark_->c_str(), 1);
    else ::unsetenv(mark_);
  }
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;

 private:
  int target_;
  const char* mark_;
  int saved_ = -1;
  bool active_ = false;
  std::optional<std::string> old_mark_;
};

// Why a redirection's file cannot be used, as DOS says it.
std::string open_error_text(int code, std::string_view path, bool writing) {
  if (!writing) {
    if (code == dos::kFileNotFound || code == dos::kPathNotFound) return "File not found";
    return disk_error_text(code, path, false);
  }
  if (code == dos::kFileNotFound || code == dos::kCannotMake) return "File creation error";
  return write_error_text(code, path);
}

} // namespace

ChildHandles::ChildHandles() : in_(g_in), out_(g_out) { g_in = g_out = -1; }
ChildHandles::~ChildHandles() {
  g_in = in_;
  g_out = out_;
}

int input_fd() { return g_in >= 0 ? g_in : marked(kInMark) ? STDIN_FILENO : -1; }
int output_fd() { return g_out >= 0 ? g_out : marked(kOutMark) ? STDOUT_FILENO : -1; }

void console_out(std::string_view text) {
  const char* video = std::getenv("QX_VIDEO");
  if (!marked(kOutMark) || (video && *video)) {
    con::write(text);
    return;
  }
  std::string utf8;
  for (unsigned char c : text) utf8 += con::cp437_to_utf8(c);
  write_all(STDERR_FILENO, utf8);
}

bool has_redirection(std::string_view line) {
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == '<' || c == '>' || c == '|')) return true;
  }
  return false;
}

int spawn_redirected(std::string_view program, std::span<const std::string> args, int& status) {
  con::flush(); // what this program wrote goes before the child's
  Swap in(g_in, STDIN_FILENO, kInMark);
  Swap out(g_out, STDOUT_FILENO, kOutMark);
  return dos::spawn_wait(program, args, status);
}

int run_redirected(std::string_view line, int (*run)(std::string_view command)) {
  std::vector<Stage> stages;
  if (!parse_stages(line, stages)) {
    out_line("Syntax error");
    return 1;
  }
  int level = 0;
  TempFile carried; // what the last command wrote for the next
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Stage& st = stages[i];
    const bool last = i + 1 == stages.size();

    TempFile input;
    int in = -2; // -2: as the line has it
    if (!st.in.empty()) {
      if (!is_console(st.in)) {
        if (int e = load_input(st.in, input)) {
          out_line(open_error_text(e, st.in, false));
          return 1;
        }
        in = input.fd();
      } else {
        in = -1;
      }
    } else if (i > 0) {
      carried.rewind();
      in = carried.fd();
    }

    std::optional<Target> target;
    TempFile piped;
    int out = -2;
    if (!st.out.empty()) {
      if (!is_console(st.out)) {
        target.emplace();
        if (int e = target->open(st.out, st.append)) {
          out_line(open_error_text(e, st.out, true));
          return 1;
        }
        out = target->fd();
      } else {
        out = -1;
      }
    }
    if (!last) {
      if (!piped.open()) {
        out_line(dos::error_text(dos::kTooManyOpenFiles));
        return 1;
      }
      // A command whose output goes to a file gives the next one nothing.
      if (out == -2) out = piped.fd();
    }

    {
      con::flush();
      Handles h(in, out);
      level = run(st.command);
      con::flush();
    }
    if (target) {
      if (int e = target->finish()) {
        out_line(write_error_text(e, st.out));
        level = level ? level : 1;
      }
    }
    carried = std::move(piped);
    if (break_requested()) break;
  }
  return level;
}

} // namespace qx::shell
