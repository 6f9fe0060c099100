// Text to the screen, the pause for a key, and DOS's disk error messages.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

constexpr int kCtrlC = 3;

// The drive a DOS path names, as its letter; the default drive when it names none.
char drive_letter(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return static_cast<char>('A' + dos::get_default_drive() - 1);
}

} // namespace

void out(std::string_view text) {
  // Redirected: the text goes to its file as it is, in code page 437.
  if (int fd = output_fd(); fd >= 0) {
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return;
  }
  con::write(text);
}

void out_line(std::string_view text) {
  out(text);
  out(kLineEnd);
}

bool pause_for_key() {
  out("Press any key to continue . . .");
  con::flush();
  int key = input::read_key();
  if (key == 0) key = input::read_key(); // an extended key: its scan code follows
  out_line();
  if (key == kCtrlC) request_break();
  return key >= 0 && key != kCtrlC && !break_requested();
}

std::string disk_error_text(int code, std::string_view path, bool writing) {
  const char* verb = writing ? "writing" : "reading";
  char d = drive_letter(path);
  if (std::string dev = dos::device_of(path); !dev.empty() && (code == dos::kReadFault || code == dos::kWriteFault))
    return format("%s fault error %s device %s", writing ? "Write" : "Read", verb, dev.c_str());
  switch (code) {
    case dos::kNotReady: return format("Not ready %s drive %c", verb, d);
    // A diskette never formatted is one DOS cannot read at all; a medium that
    // holds another system's file system is one it does not know.
    case dos::kUnknownMedia:
      if (d >= 'A' && d <= 'Z' && !dos::medium_unformatted(d - 'A' + 1))
        return format("Unknown media type %s drive %c", verb, d);
      return format("General failure %s drive %c", verb, d);
    case dos::kWriteProtected: return format("Write protect error writing drive %c", d);
    case dos::kDataError: return format("Data error %s drive %c", verb, d);
    case dos::kGeneralFailure: return format("General failure %s drive %c", verb, d);
    case dos::kReadFault: return format("Read fault error reading drive %c", d);
    case dos::kWriteFault: return format("Write fault error writing drive %c", d);
    default: return dos::error_text(code);
  }
}

bool medium_error(int code) { return code == dos::kNotReady || code == dos::kUnknownMedia; }

std::string write_error_text(int code, std::string_view path) {
  switch (code) {
    case dos::kDiskFull: return dos::error_text(dos::kDiskFull);
    case dos::kCannotMake: return "File creation error"; // the directory is full
    case dos::kAccessDenied: return "Access denied";
    case dos::kInvalidPath: return "Invalid path";
    case dos::kPathNotFound: return "Path not found";
    default: return disk_error_text(code, path, true);
  }
}

} // namespace qx::shell
