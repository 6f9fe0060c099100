// FORMAT: a new, empty diskette in a diskette drive, with DOS's prompts and
// report. Hard disks are refused: their files are the user's own host files.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/prompt.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

namespace dos = qx::dos;

// Errorlevels as FORMAT sets them.
constexpr int kExitOk = 0;
constexpr int kExitBroken = 3;
constexpr int kExitError = 4;

constexpr int kEnter = 13;
constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

// The sizes /F: takes, in the spellings DOS accepted.
const dos::DisketteFormat* size_switch(std::string_view value) {
  struct Spelling {
    std::string_view text;
    std::string_view format;
  };
  static constexpr Spelling kSizes[] = {
      {"360", "360K"},    {"360K", "360K"},    {"360KB", "360K"},
      {"720", "720K"},    {"720K", "720K"},    {"720KB", "720K"},
      {"1200", "1.2M"},   {"1200K", "1.2M"},   {"1200KB", "1.2M"}, {"1.2", "1.2M"},   {"1.2M", "1.2M"},   {"1.2MB", "1.2M"},
      {"1440", "1.44M"},  {"1440K", "1.44M"},  {"1440KB", "1.44M"}, {"1.44", "1.44M"}, {"1.44M", "1.44M"}, {"1.44MB", "1.44M"},
      {"2880", "2.88M"},  {"2880K", "2.88M"},  {"2880KB", "2.88M"}, {"2.88", "2.88M"}, {"2.88M", "2.88M"}, {"2.88MB", "2.88M"},
  };
  for (const Spelling& s : kSizes)
    if (s.text == value) return dos::find_diskette_format(s.format);
  return nullptr;
}

// A typed line, shown as it is typed (or, with shown, kept there to be shown later).
Answer read_typed(std::string& typed, std::size_t limit, std::string* shown = nullptr) {
  auto echo = [&](std::string_view text) {
    if (shown) *shown += text;
    else out(text);
  };
  typed.clear();
  con::flush();
  for (;;) {
    int key = input::read_key();
    if (key == 0) {
      input::read_key();
      continue;
    }
    if (key == kCtrlC) request_break();
    if (break_requested()) {
      echo(kLineEnd);
      return Answer::Broken;
    }
    if (key < 0 || input::input_ended()) {
      echo(kLineEnd);
      return typed.empty() ? Answer::Ended : Answer::Ready;
    }
    if (key == kEnter || key == '\n') break;
    if (key == kBackspace || key == kDelete) {
      if (!typed.empty()) {
        typed.pop_back();
        echo("\b \b");
      }
      continue;
    }
    if (key < 0x20 || typed.size() >= limit) continue; // as DOS's line input: no room, no echo
    typed += static_cast<char>(key);
    echo(std::string(1, static_cast<char>(key)));
  }
  echo(kLineEnd);
  return Answer::Ready;
}

// Asks for the label until a valid one (or none) is typed. With shown, the
// questions and the answers are kept there instead of being written.
Answer ask_label(std::string& label, std::string* shown = nullptr) {
  for (;;) {
    const std::string_view question = "Volume label (11 characters, ENTER for none)? ";
    if (shown) *shown += question;
    else out(question);
    std::string typed;
    Answer r = read_typed(typed, 11, shown);
    if (r != Answer::Ready) return r;
    std::size_t a = typed.find_first_not_of(' ');
    label = a == std::string::npos ? std::string{} : upper(typed.substr(a));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (label.empty() || dos::valid_volume_label(label)) return Answer::Ready;
    const std::string_view invalid = "Invalid characters in volume label";
    if (shown) *shown += std::string(invalid) + std::string(kLineEnd);
    else out_line(invalid);
  }
}

void report(int drive, const dos::FormatReport& r) {
  out_line();
  std::vector<Figure> lines{{r.total_bytes, "bytes total disk space"}};
  if (r.bad_bytes) lines.push_back({r.bad_bytes, "bytes in bad sectors"});
  lines.push_back({r.avail_bytes, "bytes available on disk"});
  lines.push_back({0, ""});
  lines.push_back({r.cluster_bytes, "bytes in each allocation unit."});
  lines.push_back({r.avail_clusters, "allocation units available on disk."});
  for (const std::string& l : figure_lines(lines)) out_line(l);
  if (std::string serial = serial_line(drive); !serial.empty()) {
    out_line();
    out_line(serial);
  }
}

// What FORMAT says when the diskette cannot be formatted.
std::string refusal(int e, char letter) {
  switch (e) {
    case dos::kNotReady: return format("Drive %c: not ready", letter);
    case dos::kWriteProtected: return "Attempted write-protect violation";
    case dos::kUnknownMedia: return "Invalid existing format.";
    case dos::kInvalidParameter: return "Parameters not supported by drive.";
    case dos::kInvalidPath: return "Invalid characters in volume label";
    default: return disk_error_text(e, std::string(1, letter) + ":", true);
  }
}

enum class Outcome { Done, Failed, Broken };

// One diskette: the prompt, the format, the label and the report.
Outcome format_one(int drive, const dos::DisketteFormat* asked, dos::FormatRequest request, bool label_given) {
  char letter = static_cast<char>('A' + drive - 1);
  Answer r =
      diskette_prompt(format("Insert new diskette for drive %c:", letter) + std::string(kLineEnd), WaitFor::Enter, drive);
  if (r == Answer::Broken) return Outcome::Broken;
  if (r == Answer::Ended) return Outcome::Failed;
  out_line();
  // A quick format keeps the format the diskette has.
  const dos::DisketteFormat* f = asked;
  if (!f && request.quick) f = dos::drive_format(drive);
  if (!f) f = dos::default_format(drive);
  int e = dos::check_format(drive, *f, request);
  if (e == dos::kUnknownMedia && request.quick) {
    out_line("Invalid existing format.");
    out_line("This disk cannot be QuickFormatted.");
    int yes = ask_yes_no("Proceed with Unconditional Format (Y/N)?");
    if (yes == 0) return break_requested() ? Outcome::Broken : Outcome::Failed;
    if (yes == 'N') return Outcome::Failed;
    request.quick = false;
    if (!asked) f = dos::default_format(drive);
    e = dos::check_format(drive, *f, request);
  }
  // Another system's disk given as a diskette is the user's data, not a blank.
  if (std::string other = dos::foreign_format(drive); !other.empty()) {
    out_line(format("Cannot format drive %c: it holds %s, no DOS diskette", letter, other.c_str()));
    out_line("Format terminated.");
    return Outcome::Failed;
  }
  if (e) {
    out_line(refusal(e, letter));
    out_line("Format terminated.");
    return Outcome::Failed;
  }
  out(request.quick ? "QuickFormatting..." : "Formatting...");
  con::flush();
  // The label is asked before a byte is written, so that a break at its
  // prompt leaves the diskette as it was; what could stop the format was
  // checked above. At a terminal DOS's order is kept ("Format complete.",
  // then the question); from a script the answer is read first and the
  // exchange shown once the format is done, so that "Format complete."
  // stands only over a diskette formatted, and input that ends at the
  // question leaves the diskette without a label, not unformatted.
  bool ask = dos::medium_keeps_label(drive) && !label_given;
  bool ahead = ask && input::line_input();
  std::string exchange; // the label's question and answer, from a script
  if (ahead) {
    Answer lr = ask_label(request.label, &exchange);
    if (lr == Answer::Broken) {
      out_line();
      out(exchange);
      return Outcome::Broken;
    }
    if (lr == Answer::Ended) request.label.clear();
  } else if (ask) {
    out_line("Format complete.");
    out_line();
    Answer lr = ask_label(request.label);
    if (lr == Answer::Broken) return Outcome::Broken;
    if (lr == Answer::Ended) return Outcome::Failed;
  }
  bool said = ask && !ahead; // "Format complete." stands already
  dos::FormatReport rep;
  if (int fe = dos::format_drive(drive, *f, request, rep)) {
    if (!said) out_line();
    out_line(refusal(fe, letter));
    out_line("Format terminated.");
    return Outcome::Failed;
  }
  if (!said) out_line("Format complete.");
  if (ahead) {
    out_line();
    out(exchange);
  }
  report(drive, rep);
  return Outcome::Done;
}

} // namespace

const dos::DisketteFormat* diskette_size(std::string_view value) { return size_switch(value); }

int ask_yes_no(std::string_view question) {
  for (;;) {
    out(question);
    std::string typed;
    if (read_typed(typed, 1) != Answer::Ready) return 0;
    char c = typed.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
    if (c == 'Y' || c == 'N') return c;
  }
}

int format_main(std::span<const std::string> args) {
  Args a = parse_args(join_args(args));
  dos::FormatRequest request;
  const dos::DisketteFormat* asked = nullptr;
  bool label_given = false;
  for (const std::string& sw : a.switches) {
    if (sw == "Q") {
      request.quick = true;
    } else if (sw == "U") {
      // Nothing is kept for an unformat here, so /U changes nothing.
    } else if (sw.rfind("F:", 0) == 0) {
      asked = size_switch(sw.substr(2));
      if (!asked) {
        out_line("Invalid parameter - /" + sw);
        return kExitError;
      }
    } else if (sw.rfind("V:", 0) == 0) {
      request.label = sw.substr(2);
      label_given = true;
      if (!dos::valid_volume_label(request.label)) {
        out_line("Invalid characters in volume label");
        return kExitError;
      }
    } else if (sw == "V") {
      // DOS 4's form: the label is asked after the format, as without it.
    } else {
      out_line("Invalid switch - /" + sw);
      return kExitError;
    }
  }
  if (a.params.empty()) {
    out_line("Required parameter missing");
    return kExitError;
  }
  if (a.params.size() > 1) {
    out_line("Too many parameters - " + a.params[1]);
    return kExitError;
  }
  const std::string& p = a.params[0];
  if (p.size() != 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  int drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A' + 1;
  char letter = static_cast<char>('A' + drive - 1);
  if (!dos::drive_exists(drive)) {
    out_line(dos::error_text(dos::kInvalidDrive));
    return kExitError;
  }
  if (dos::drive_read_only(drive)) {
    out_line(refusal(dos::kWriteProtected, letter));
    return kExitError;
  }
  if (dos::MediumCaps c = dos::drive_caps(drive); c.read_only && c.removable) {
    out_line("Cannot format a CD-ROM drive");
    return kExitError;
  }
  if (!dos::drive_is_diskette(drive)) {
    // Say what the drive holds: another system's disk is no hard disk of DOS's.
    std::string other = dos::drive_status(drive) == dos::kUnknownMedia ? dos::foreign_format(drive) : std::string();
    if (dos::drive_status(drive) == dos::kUnknownMedia) {
      out_line(format("Cannot format drive %c: Unknown media type (%s)", letter,
                      other.empty() ? "no file system DOS knows" : other.c_str()));
      out_line("FORMAT makes diskettes only");
    } else if (dos::drive_caps(drive).has_sectors) {
      out_line(format("Cannot format drive %c: it is a hard disk", letter));
    } else {
      out_line(format("Cannot format drive %c: it is a hard disk, whose files are the host's own", letter));
    }
    return kExitError;
  }
  // What the drive cannot take is refused before a diskette is asked for.
  if (asked) {
    int e = dos::check_format(drive, *asked, request);
    if (e == dos::kInvalidParameter) {
      out_line(refusal(e, letter));
      return kExitError;
    }
  }
  for (;;) {
    Outcome o = format_one(drive, asked, request, label_given);
    if (o == Outcome::Broken) return kExitBroken;
    out_line();
    int again = ask_yes_no("Format another (Y/N)?");
    if (again == 0 && break_requested()) return kExitBroken;
    if (again != 'Y') return o == Outcome::Done ? kExitOk : kExitError;
    out_line();
  }
}

} // namespace qx::shell
