// How far a long run is. The totals and the counters live in the session's
// area, so that whichever program writes the files advances them and shows
// them: only the program running draws on the terminal, and a parent waits
// while its child runs. The figures are made again on a clock, not per file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/video/vga.h"

namespace qx::con {

namespace detail {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
// Below this much data the rate and the time left would be guesses.
constexpr std::int64_t kSettleMs = 1000;

// How often the figures are made again; QX_PROGRESS_MS (tests: 0, every
// write; headless, its being set is what shows them at all).
std::int64_t interval_ms() {
  static const std::int64_t ms = [] {
    const char* v = std::getenv("QX_PROGRESS_MS");
    if (!v || !*v) return std::int64_t{250};
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return *end == '\0' && n >= 0 && n <= 60000 ? static_cast<std::int64_t>(n) : std::int64_t{250};
  }();
  return ms;
}

std::string grouped(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Tenths of a MB, without the overflow of bytes * 10.
std::string megabytes(std::uint64_t bytes) {
  std::uint64_t tenths = (bytes / kMiB) * 10 + (bytes % kMiB) * 10 / kMiB;
  return grouped(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string kilobytes(std::uint64_t bytes) { return grouped((bytes + kKiB - 1) / kKiB) + " KB"; }

// Bytes in the unit the scale of the run (its total, else what is done) wants.
std::string amount(std::uint64_t bytes, std::uint64_t scale) {
  return scale < kMiB ? kilobytes(bytes) : megabytes(bytes);
}

void headless_log(const std::string& line) {
  const char* dir = std::getenv("QX_SCREEN_DIR");
  if (!dir || !*dir) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream(std::string(dir) + "/progress.txt", std::ios::app | std::ios::binary) << line << '\n';
}

std::string where(const ProgressState& p) {
  return p.shown == 1 ? "row " + std::to_string(p.row + 1) : std::string("title");
}

// Headless: where the figures would go, and the line that says what they are.
void headless_show(Area* a) {
  ProgressState& p = a->progress;
  int cols = 0, rows = 0;
  if (!headless_size(cols, rows)) rows = video::kGridRows;
  const int row = progress_row(rows);
  if (p.shown == 1 && row != p.row) headless_log(where(p) + " erased");
  p.shown = row >= 0 ? 1 : 2;
  p.row = row;
  headless_log(where(p) + ": " + p.text);
}

void headless_take_away(Area* a) {
  ProgressState& p = a->progress;
  if (p.shown == 0) return;
  headless_log(where(p) + (p.shown == 1 ? " erased" : " given back"));
  p.shown = 0;
  p.row = -1;
}

} // namespace

std::string progress_text(const ProgressState& p, std::uint64_t in_flight, std::int64_t now_ms) {
  const std::uint64_t done = p.bytes_done + in_flight;
  // More than was counted (a total that could not be read whole): the
  // total is what was done, never a fraction above one.
  const std::uint64_t files_total = p.total_files == 0 ? 0 : std::max(p.total_files, p.files_done);
  const std::uint64_t bytes_total = p.total_bytes == 0 ? 0 : std::max(p.total_bytes, done);
  std::string t;
  if (files_total > 0) t = grouped(p.files_done) + " of " + grouped(files_total) + " files";
  else t = grouped(p.files_done) + " files";
  const std::uint64_t scale = bytes_total != 0 ? bytes_total : done;
  t += "  " + amount(done, scale);
  if (bytes_total != 0) t += " of " + amount(bytes_total, scale);
  const std::int64_t elapsed = p.start_ms != 0 ? now_ms - p.start_ms : 0;
  std::string rate, left;
  if (elapsed >= kSettleMs && done > 0) {
    const double per_ms = static_cast<double>(done) / static_cast<double>(elapsed);
    const double per_s = per_ms * 1000.0;
    if (per_s >= static_cast<double>(kMiB)) {
      auto tenths = static_cast<std::uint64_t>(per_s * 10.0 / static_cast<double>(kMiB));
      rate = "  " + grouped(tenths / 10) + "." + std::to_string(tenths % 10) + " MB/s";
    } else {
      rate = "  " + grouped(static_cast<std::uint64_t>(per_s / static_cast<double>(kKiB))) + " KB/s";
    }
    if (bytes_total != 0) {
      const double left_ms = static_cast<double>(bytes_total - done) / per_ms;
      auto secs = static_cast<std::uint64_t>((left_ms + 999.0) / 1000.0);
      std::string ss = std::to_string(secs % 60);
      left = "  " + std::to_string(secs / 60) + ":" + (ss.size() < 2 ? "0" : "") + ss + " left";
    }
  }
  // Too long for the row: the rate gives way to the time left.
  const auto fits = [](std::size_t n) { return n <= static_cast<std::size_t>(kProgressChars); };
  if (fits(t.size() + rate.size() + left.size())) t += rate + left;
  else if (fits(t.size() + left.size())) t += left;
  if (!fits(t.size())) t.resize(static_cast<std::size_t>(kProgressChars));
  return t;
}

int progress_row(int term_rows) {
  if (term_rows >= video::kTextRows + 2) return video::kTextRows + 1; // a blank row between
  if (term_rows == video::kTextRows + 1) return video::kTextRows;
  return -1;
}

bool progress_live(const Area* a) {
  if (!a || a->progress.owner <= 0) return false;
  pid_t owner = a->progress.owner;
  return owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH;
}

std::string progress_title(std::string_view text, bool first) {
  // The title the terminal had is pushed on its stack first, to be popped at the end.
  std::string s = first ? "\x1b[22;2t" : "";
  s += "\x1b]2;";
  for (char c : text) s += c >= ' ' && c <= '~' ? c : '?';
  s += '\x07';
  return s;
}

// Emptied first: a terminal without a title stack is left with no title
// rather than the last figures.
std::string_view progress_title_back() { return "\x1b]2;\x07\x1b[23;2t"; }

} // namespace detail

void progress_begin(std::uint64_t files, std::uint64_t bytes, std::uint64_t unit) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || kind() == Kind::Plain) return;
  detail::ProgressState& p = a->progress;
  p.owner = getpid();
  p.total_files = files;
  p.total_bytes = bytes;
  p.unit = unit;
  p.files_done = p.bytes_done = 0;
  p.start_ms = p.next_ms = 0;
  p.text[0] = '\0';
}

void progress_end() {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a) return;
  a->progress.owner = 0;
  a->progress.text[0] = '\0';
  if (a->progress.shown == 0) return;
  switch (kind()) {
    case Kind::Terminal: detail::terminal_sync(); break;
    case Kind::Headless: detail::headless_take_away(a); break;
    case Kind::Plain: break;
  }
}

void progress_wrote(std::uint64_t bytes) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || a->progress.owner == 0 || bytes == 0) return;
  detail::ProgressState& p = a->progress;
  if (p.start_ms == 0) {
    p.start_ms = detail::monotonic_ms();
    p.next_ms = p.start_ms + detail::interval_ms();
  }
  p.bytes_done += bytes;
}

void progress_file_done(std::uint64_t size) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || a->progress.owner == 0) return;
  detail::ProgressState& p = a->progress;
  ++p.files_done;
  // Its bytes were counted as written; the rest of its last cluster as the total has it.
  if (p.unit > 1 && size % p.unit != 0) p.bytes_done += p.unit - size % p.unit;
}

bool progress_due() {
  if (!video::attached()) return false;
  // Headless, only when a test asks for the figures: other tests' screens
  // must not depend on how fast the machine copies.
  static const bool asked = std::getenv("QX_PROGRESS_MS") != nullptr;
  if (kind() == Kind::Headless && !asked) return false;
  const detail::Area* a = detail::area();
  return a && a->progress.owner != 0 && a->progress.start_ms != 0 && detail::monotonic_ms() >= a->progress.next_ms;
}

void progress_show(std::uint64_t in_flight) {
  detail::Area* a = video::attached() ? detail::area() : nullptr;
  if (!a || !detail::progress_live(a)) return;
  detail::ProgressState& p = a->progress;
  const std::int64_t now = detail::monotonic_ms();
  p.next_ms = now + detail::interval_ms();
  std::string text = detail::progress_text(p, in_flight, now);
  std::memcpy(p.text, text.data(), text.size());
  p.text[text.size()] = '\0';
  switch (kind()) {
    case Kind::Terminal: detail::terminal_sync(); break;
    case Kind::Headless: detail::headless_show(a); break;
    case Kind::Plain: break;
  }
}

} // namespace qx::con
