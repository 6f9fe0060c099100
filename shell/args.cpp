// Command tails split as DOS commands split them.
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "platform/dos/dos.h"
#include "shell/shell.h"

namespace qx::shell {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

// Switch letters pass through here in tokenize, so callers can compare them with upper-case
// literals.
std::string upper(std::string_view text) { return dos::upper_name(text); }

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && is_line_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_line_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The measuring call uses up ap, so the second vsnprintf needs a copy taken before it.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s;
  // A negative n means a formatting error; that and zero length both yield an empty string.
  if (n > 0) {
    // One extra char gives vsnprintf room for its terminating NUL, which the second resize drops
    // again.
    s.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, again);
    s.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return s;
}

// Cuts a tail in one pass, keeping the order typed: "a.txt+b/s" gives "a.txt", "+", "b" and the
// switch "S". Parameters keep their case; switches are upper-cased and lose the slash.
std::vector<Token> tokenize(std::string_view tail) {
  std::vector<Token> out;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) out.push_back({std::move(word), false});
    // A moved-from string has no guaranteed content, so it is cleared before the next word is
    // gathered.
    word.clear();
  };
  std::size_t i = 0;
  while (i < tail.size()) {
    char c = tail[i];
    if (is_blank(c)) {
      end_word();
      ++i;
    } else if (c == '+') {
      // COPY joins files with "+", written with or without blanks around it.
      end_word();
      out.push_back({"+", false});
      ++i;
    } else if (c == '/') {
      // A switch starts wherever a slash stands, even glued to a parameter.
      end_word();
      std::size_t j = i + 1;
      while (j < tail.size() && !is_blank(tail[j]) && tail[j] != '/' && tail[j] != '+') ++j;
      // A slash with nothing after it still yields a switch, with empty text.
      out.push_back({upper(tail.substr(i + 1, j - i - 1)), true});
      i = j;
    } else {
      word += c;
      ++i;
    }
  }
  // The last word has no separator after it to end it.
  end_word();
  return out;
}

// Order is kept within each list, but where a switch stood among the parameters is lost. A "+"
// lands among the parameters.
Args parse_args(std::string_view tail) {
  Args a;
  for (Token& t : tokenize(tail)) (t.is_switch ? a.switches : a.params).push_back(std::move(t.text));
  return a;
}

std::string join_args(std::span<const std::string> words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

} // namespace qx::shell

namespace qx::shell {

void split_path(std::string_view full, std::string& dir, std::string& name) {
  std::size_t cut = full.find_last_of("\\:");
  // With no backslash or colon the whole text is the name and dir is empty.
  if (cut == std::string_view::npos) {
    dir.clear();
    name = std::string(full);
    return;
  }
  name = std::string(full.substr(cut + 1));
  // The root keeps its backslash: "C:\X" lies in "C:\".
  bool root = cut == 2 && full[1] == ':';
  // "C:\DATA\ONE" has cut 7 and gives "C:\DATA"; "C:X" has cut 1 and keeps its colon, giving "C:".
  dir = std::string(full.substr(0, root || full[cut] == ':' ? cut + 1 : cut));
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string s(dir);
  // No backslash is added after a colon, since "C:X" and "C:\X" are different paths to DOS.
  if (!s.empty() && s.back() != '\\' && s.back() != ':') s += '\\';
  s += name;
  return s;
}

std::string serial_line(int drive) {
  std::uint32_t serial = dos::volume_serial(drive);
  // Zero is taken as no serial, and the caller gets an empty line.
  if (serial == 0) return {};
  return format("Volume Serial Number is %04X-%04X", static_cast<unsigned>(serial >> 16),
                static_cast<unsigned>(serial & 0xFFFF));
}

std::string label_of(int drive) {
  std::string label;
  return dos::volume_label(drive, label) == dos::kOk ? label : std::string{};
}

std::string path_error_text(int code, std::string_view path) {
  switch (code) {
    case dos::kInvalidDrive: return dos::error_text(dos::kInvalidDrive);
    case dos::kInvalidPath: return "Invalid path";
    case dos::kPathNotFound: return "Path not found";
    case dos::kFileNotFound: return "File not found";
    case dos::kAccessDenied: return "Access denied";
    default: return disk_error_text(code, path, false);
  }
}

// mm-dd-yy or mm-dd-yyyy (also with '/' or '.') as yyyymmdd.
std::optional<int> parse_date(std::string_view text) {
  int part[3] = {0, 0, 0}, digits[3] = {0, 0, 0}, n = 0;
  for (char c : text) {
    // At most four digits a part keeps the sums small; a fifth falls through to the rejection.
    if (std::isdigit(static_cast<unsigned char>(c)) && digits[n] < 4) {
      part[n] = part[n] * 10 + (c - '0');
      ++digits[n];
    } else if ((c == '-' || c == '/' || c == '.') && n < 2 && digits[n] > 0) {
      ++n;
    } else {
      return std::nullopt;
    }
  }
  if (n != 2 || digits[0] > 2 || digits[1] > 2 || digits[2] == 0 || digits[2] == 3) return std::nullopt;
  int month = part[0], day = part[1], year = part[2];
  // Two-digit years pivot at 80: 79 becomes 2079 and 80 becomes 1980.
  if (digits[2] <= 2) year += year < 80 ? 2000 : 1900;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. The years are those a packed DOS date can hold.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // Built this way, dates compare as plain integers in calendar order: 12-31-99 gives 19991231.
  return year * 10000 + month * 100 + day;
}

// hh:mm[:ss] with an optional a or p (12-hour clock) as hhmmss.
std::optional<int> parse_time(std::string_view text) {
  int part[3] = {0, 0, 0}, digits[3] = {0, 0, 0}, n = 0;
  char half = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (std::isdigit(static_cast<unsigned char>(c)) && digits[n] < 2 && !half) {
      part[n] = part[n] * 10 + (c - '0');
      ++digits[n];
    } else if ((c == ':' || c == '.') && n < 2 && digits[n] > 0 && !half) {
      ++n;
    } else if ((c == 'A' || c == 'P') && !half && digits[n] > 0) {
      // Once half is set the other branches refuse everything, so the letter, with its optional M,
      // must end the text.
      half = c;
      if (i + 1 < text.size() && std::toupper(static_cast<unsigned char>(text[i + 1])) == 'M') ++i;
    } else {
      return std::nullopt;
    }
  }
  // Hours alone are not enough, and a trailing separator as in "12:" leaves an empty part and
  // fails.
  if (n < 1 || digits[n] == 0) return std::nullopt;
  int h = part[0], m = part[1], s = part[2];
  if (half) {
    if (h < 1 || h > 12) return std::nullopt;
    // The remainder turns 12 into 0 first, so 12a is hour 0, 12p is 12 and 1p is 13.
    h = h % 12 + (half == 'P' ? 12 : 0);
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return h * 10000 + m * 100 + s;
}

} // namespace qx::shell
