// The filters users pipe into: MORE, SORT and FIND. Each reads its text
// whole from standard input (a redirection's file, a pipe, or else the
// keyboard), up to a Ctrl-Z that ends it.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/input/keyboard.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

// Runs a command word as one of three text tools: find_filter matches the word against a table
// whose entries pair a name with the function that takes the rest of the command line and returns
// the errorlevel. Each command answers a request for help first, then checks its command line, and
// reads text only after that, so a bad switch is refused before anything is typed. read_input
// picks the source and returns one string, which split_lines cuts into lines; FIND given file
// names reads those files instead. A break raises no exception: the readers stop early with what
// they have, and the commands ask break_requested() at their own points.
constexpr char kCtrlZ = '\x1a';
constexpr int kCtrlC = 3;
constexpr int kEnter = 13;
constexpr int kBackspace = 8;

// FIND's errorlevels: some line matched, no line matched, or a bad command line, a break or a file
// that could not be read.
constexpr int kFindFound = 0, kFindNotFound = 1, kFindError = 2;

// Lines typed in a session, echoed, until Ctrl-Z and Enter or the input ends.
std::string read_typed_text() {
  std::string text;
  for (;;) {
    int key = input::read_key();
    // The key that came with the end of the input is dropped; the text typed before it is still
    // returned.
    if (key < 0 || key == kCtrlC || input::input_ended()) {
      if (key == kCtrlC) request_break();
      break;
    }
    if (key == 0) {
      input::read_key(); // an extended key's scan code: no text
      continue;
    }
    if (key == kEnter) {
      out_line();
      // Only a Ctrl-Z right before Enter ends the typing. It stays in the text, and read_input
      // cuts it off.
      if (!text.empty() && text.back() == kCtrlZ) break;
      text += '\n';
    } else if (key == kBackspace) {
      // Backspace stops at a line feed, since lines already entered cannot be edited.
      if (!text.empty() && text.back() != '\n') {
        text.pop_back();
        out("\b \b");
      }
    } else {
      text += static_cast<char>(key);
      out(key == kCtrlZ ? std::string_view("^Z") : std::string_view(&text.back(), 1));
    }
    con::flush();
  }
  return text;
}

// Appends to text until the end of the input and returns true there. A read error, or a break
// found when a signal interrupts the read, returns false, with what was read so far left in text.
bool read_fd(int fd, std::string& text) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      if (break_requested()) return false;
      continue;
    }
    if (n <= 0) return n == 0;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Standard input whole, in code page 437, cut at its Ctrl-Z.
std::string read_input() {
  // After a break the text may be only part of the input, which is why SORT and FIND test
  // break_requested() right after this call.
  std::string text;
  if (int fd = input_fd(); fd >= 0) {
    read_fd(fd, text);
  } else if (con::in_session()) {
    text = read_typed_text();
  } else {
    read_fd(STDIN_FILENO, text);
    text = con::utf8_to_cp437(text); // the host's own input is UTF-8
  }
  if (std::size_t z = text.find(kCtrlZ); z != std::string::npos) text.resize(z);
  return text;
}

// Text split into lines, each without its carriage return and line feed.
std::vector<std::string> split_lines(std::string_view text) {
  // "a\r\n\r\nb" gives "a", "" and "b". A line feed at the very end adds no empty line after it,
  // and an empty text gives no lines at all.
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return lines;
}

// Returns false, with nothing printed, when help was not asked for. On true the caller returns at
// once; it asks before parsing, so that the help switch is not refused as an invalid one.
bool help_asked(std::string_view tail, std::string_view text) {
  if (!asks_help(tail)) return false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    out_line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return true;
}

// ---------------------------------------------------------------- MORE

constexpr int kPageLines = 24; // a 25-line screen less the prompt's
// A multiple of eight, so screen_lines can count columns on past the edge and its tab stops still
// fall in the right place on wrapped rows.
constexpr int kColumns = 80;

// How many screen lines a line takes: long ones wrap, tabs go to the next
// eighth column.
int screen_lines(std::string_view line) {
  // A tab at column 3 moves to 8, and one at 8 moves to 16. 80 columns take one screen line and 81
  // take two; an empty line still takes one.
  int col = 0;
  for (char c : line) col = c == '\t' ? (col / 8 + 1) * 8 : col + 1;
  return col == 0 ? 1 : (col + kColumns - 1) / kColumns;
}

int cmd_more(std::string_view tail) {
  if (help_asked(tail, "Displays output one screen at a time.\n\n"
                       "MORE < [drive:][path]filename\n"
                       "command-name | MORE\n\n"
                       "  [drive:][path]filename  Specifies a file to display one screen at a time.\n"
                       "  command-name            Specifies a command whose output will be displayed."))
    return 0;
  if (!tokenize(tail).empty()) {
    out_line("Invalid parameter");
    return 1;
  }
  std::vector<std::string> lines = split_lines(read_input());
  int used = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int need = screen_lines(lines[i]);
    // The pause comes before a line that would not fit: with 23 lines used, one that needs 2 waits
    // for the next page. Without the test for used > 0, a line longer than a whole page would
    // bring up a prompt on a page with nothing on it.
    if (used > 0 && used + need > kPageLines) {
      out("-- More --");
      con::flush();
      int key = input::read_key();
      // An extended key arrives as 0 and then its scan code. Both are taken here, or the second
      // would answer the next prompt.
      if (key == 0) key = input::read_key();
      out_line();
      if (key == kCtrlC) request_break();
      if (key < 0 || key == kCtrlC || input::input_ended() || break_requested()) return 0;
      used = 0;
    }
    out_line(lines[i]);
    used += need;
  }
  return 0;
}

// ---------------------------------------------------------------- SORT

int cmd_sort(std::string_view tail) {
  if (help_asked(tail, "Sorts input and writes the results to the screen, a file or another device.\n\n"
                       "SORT [/R] [/+n] < [drive1:][path1]filename1 [> [drive2:][path2]filename2]\n"
                       "[command |] SORT [/R] [/+n] [> [drive2:][path2]filename2]\n\n"
                       "  /R   Reverses the sort order; that is, sorts Z to A, then 9 to 0.\n"
                       "  /+n  Sorts the file according to characters in column n."))
    return 0;
  bool reverse = false;
  std::size_t column = 1;
  // Its switches only: "/R", "/+n", glued or apart.
  for (std::size_t i = 0; i < tail.size();) {
    if (tail[i] == ' ' || tail[i] == '\t') {
      ++i;
      continue;
    }
    // Starting one past i steps over the switch's own slash, so "/R/+5" is split into "/R" and
    // "/+5".
    std::size_t j = i + 1;
    while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t' && tail[j] != '/') ++j;
    std::string sw = upper(tail.substr(i, j - i));
    bool ok = sw.size() > 1 && sw[0] == '/';
    if (ok && sw == "/R") {
      reverse = true;
    } else if (ok && sw.size() > 2 && sw.size() <= 7 && sw[1] == '+' &&
               std::all_of(sw.begin() + 2, sw.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // The size limit above allows five digits at most, so stoul cannot overflow. Column 0 is
      // refused because column - 1 below would wrap round.
      column = std::stoul(sw.substr(2));
      ok = column >= 1;
    } else {
      ok = false;
    }
    if (!ok) {
      out_line("Invalid parameter");
      return 1;
    }
    i = j;
  }
  std::vector<std::string> lines = split_lines(read_input());
  if (break_requested()) return 1;
  // Compared as DOS compares them: in code page 437's upper case, from the column asked.
  struct Keyed {
    // Must stay declared before line: the initializers run in this order, and the key has to be
    // built from the text before the text is moved away.
    std::string key;
    std::string line;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(lines.size());
  // A line shorter than the column gets an empty key and sorts before the others, or after them
  // with /R. With /+3, "ab" has an empty key and "abc" has "C".
  for (std::string& l : lines)
    keyed.push_back({l.size() >= column ? dos::upper_name(std::string_view(l).substr(column - 1)) : std::string(),
                     std::move(l)});
  auto less = [](const Keyed& a, const Keyed& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                        [](char x, char y) {
                                          // As signed values, the codes from 128 up would sort
                                          // before the letters.
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  };
  // Swapping the arguments, rather than reversing the sorted list, keeps lines with equal keys in
  // their input order under /R too.
  if (reverse) std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
  else std::stable_sort(keyed.begin(), keyed.end(), less);
  for (const Keyed& k : keyed) out_line(k.line);
  return 0;
}

// ---------------------------------------------------------------- FIND

struct FindRequest {
  bool invert = false, count = false, numbers = false;
  // Tells an empty quoted string, which is accepted, from no string at all.
  bool have_string = false;
  std::string string;
  std::vector<std::string> files;
};

// Switches anywhere; the string in quotes ("" within it is a quote), then
// the files. An empty text when all is well, else what FIND says.
std::string parse_find(std::string_view tail, FindRequest& r) {
  std::size_t i = 0;
  while (i < tail.size()) {
    char c = tail[i];
    if (c == ' ' || c == '\t' || c == ',' || c == ';') {
      ++i;
    } else if (c == '/') {
      char s = i + 1 < tail.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(tail[i + 1]))) : 0;
      // Each switch is a single letter with its own slash: "/V/C" passes and "/VC" is refused. A
      // slash at the very end leaves s at 0 and is refused as well.
      bool glued_end = i + 2 >= tail.size() || tail[i + 2] == ' ' || tail[i + 2] == '\t' || tail[i + 2] == '/';
      if (!glued_end || (s != 'V' && s != 'C' && s != 'N')) return "FIND: Invalid switch";
      (s == 'V' ? r.invert : s == 'C' ? r.count : r.numbers) = true;
      i += 2;
    } else if (c == '"' && !r.have_string) {
      std::string s;
      std::size_t j = i + 1;
      bool closed = false;
      // "say ""hi""" in its outer quotes is read as say "hi": each doubled quote adds one, and the
      // first single quote closes the string.
      while (j < tail.size()) {
        if (tail[j] == '"') {
          if (j + 1 < tail.size() && tail[j + 1] == '"') {
            s += '"';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        s += tail[j++];
      }
      if (!closed) return "FIND: Parameter format not correct";
      r.string = std::move(s);
      r.have_string = true;
      i = j;
    } else if (!r.have_string) {
      return "FIND: Parameter format not correct";
    } else {
      // The branches above have taken every separator and slash, so the name has at least one
      // character and the loop moves on. A slash ends it: "A.TXT/N" is a file and a switch.
      std::size_t j = i;
      while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t' && tail[j] != '/' && tail[j] != ',' &&
             tail[j] != ';')
        ++j;
      r.files.emplace_back(tail.substr(i, j - i));
      i = j;
    }
  }
  if (!r.have_string) return "FIND: Parameter format not correct";
  return {};
}

// The lines of one text that FIND shows; their count.
std::size_t find_in(const FindRequest& r, std::string_view text, bool show) {
  std::size_t shown = 0, n = 0;
  for (const std::string& line : split_lines(text)) {
    // Counted before the match is tested, so /N shows a line's place in the whole text, not among
    // the lines shown.
    ++n;
    bool has = line.find(r.string) != std::string::npos;
    // Without /V this skips lines that lack the string, with /V those that have it. The match is
    // exact, upper and lower case being different.
    if (has == r.invert) continue;
    ++shown;
    if (!show) continue;
    if (r.numbers) out("[" + std::to_string(n) + "]");
    out_line(line);
  }
  return shown;
}

int cmd_find(std::string_view tail) {
  if (help_asked(tail, "Searches for a text string in a file or files.\n\n"
                       "FIND [/V] [/C] [/N] \"string\" [[drive:][path]filename[ ...]]\n\n"
                       "  /V        Displays all lines NOT containing the specified string.\n"
                       "  /C        Displays only the count of lines containing the string.\n"
                       "  /N        Displays line numbers with the displayed lines.\n"
                       "  \"string\"  Specifies the text string to find.\n"
                       "  [drive:][path]filename\n"
                       "            Specifies a file or files to search.\n\n"
                       "If a pathname is not specified, FIND searches the text typed at the prompt\n"
                       "or piped from another command."))
    return 0;
  FindRequest r;
  if (std::string bad = parse_find(tail, r); !bad.empty()) {
    out_line(bad);
    return kFindError;
  }
  std::size_t total = 0;
  bool failed = false;
  if (r.files.empty()) {
    std::string text = read_input();
    if (break_requested()) return kFindError;
    total = find_in(r, text, !r.count);
    if (r.count) out_line(std::to_string(total));
  }
  for (const std::string& name : r.files) {
    if (break_requested()) return kFindError;
    std::string text;
    dos::DirEntry e;
    // A name with wildcards is not expanded but reported as not found.
    int rc = dos::has_wildcards(name) ? dos::kFileNotFound : dos::stat_path(name, e);
    if (rc == dos::kOk && (e.attr & dos::kAttrDirectory)) rc = dos::kAccessDenied;
    dos::File f;
    if (rc == dos::kOk) rc = dos::open_file(name, f);
    std::vector<char> buf(64 * 1024);
    while (rc == dos::kOk) {
      std::size_t got = 0;
      rc = f.read(buf, got);
      if (rc || got == 0) break;
      text.append(buf.data(), got);
    }
    // Checked before the heading is printed, so a file that fails partway shows none of its lines.
    // The remaining files are still searched.
    if (rc) {
      failed = true;
      if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) out_line("File not found - " + upper(name));
      else out_line(disk_error_text(rc, name, false) + " - " + upper(name));
      continue;
    }
    if (std::size_t z = text.find(kCtrlZ); z != std::string::npos) text.resize(z);
    out_line();
    out("---------- " + upper(name));
    if (r.count) {
      std::size_t n = find_in(r, text, false);
      out_line(": " + std::to_string(n));
      total += n;
    } else {
      out_line();
      total += find_in(r, text, true);
    }
  }
  // One unreadable file decides the errorlevel, even when others had matching lines.
  if (failed) return kFindError;
  return total > 0 ? kFindFound : kFindNotFound;
}

// find_filter returns pointers into this table, which lasts as long as the program.
constexpr Builtin kFilters[] = {{"MORE", cmd_more}, {"SORT", cmd_sort}, {"FIND", cmd_find}};

} // namespace

const Builtin* find_filter(std::string_view word) {
  // The word is compared whole and without regard to case; one with a drive or path in front finds
  // nothing and gives null.
  std::string w = upper(word);
  // Found by DOS's names for them too: MORE.COM, SORT.EXE, FIND.EXE.
  for (const Builtin& b : kFilters)
    if (w == b.name || w == std::string(b.name) + ".COM" || w == std::string(b.name) + ".EXE") return &b;
  return nullptr;
}

} // namespace qx::shell
