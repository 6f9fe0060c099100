// FileShow: the size of the entry in hand into size text i (added to what the
// overflow entry holds already), and the running count on the search line.
//
// The size texts are 8 characters; the exact sizes live beside them in
// showsize_bytes, which is what the totals read. The overflow entry also keeps
// its files rounded one by one to every power-of-two cluster size, so that a
// total rounds them as it rounds the listed files.
#include <array>
#include <charconv>
#include <cstring>

#include "func/func.h"
#include "platform/video/vga.h"

namespace {

constexpr int kOverflow = kListRows - 1;
// The count stands from column 71; columns up to 75 lie inside the search
// line that the search clears when it ends.
constexpr std::int16_t kCountRow = 29;
constexpr std::int16_t kCountCol = 71;

bool over_text_stale = false; // the overflow's size text lags its bytes

// 2^b - 1 for each cluster size 2^b the overflow's files are rounded to.
constexpr std::array<std::uint64_t, 32> kLowBits = [] {
  std::array<std::uint64_t, 32> m{};
  for (std::size_t b = 0; b < 32; ++b) m[b] = (std::uint64_t{1} << b) - 1;
  return m;
}();

// The count right-justified in 3 characters; a larger one in 5, and past
// 99,999 in thousands ("1234K"), never wider.
void CountText(std::uint64_t n, char* out) {
  if (n <= 999) {
    DecStr(static_cast<std::int64_t>(n), out, 3, static_cast<char>(blkchr));
    return;
  }
  if (n <= 99999) {
    DecStr(static_cast<std::int64_t>(n), out, 5, static_cast<char>(blkchr));
    return;
  }
  const char units[] = "KMGTPE";
  int u = 0;
  n /= 1000;
  while (n > 9999 && u < 5) {
    n /= 1000;
    ++u;
  }
  const auto res = std::to_chars(out, out + 5, n);
  *res.ptr = units[u];
  res.ptr[1] = '\0';
  BumpChar(out, 5, static_cast<char>(blkchr));
}

} // namespace

void FileCountShow(std::uint64_t count) {
  CountText(count, inkey);
  qx::video::set_text_position(kCountRow, kCountCol);
  writString(inkey, hwin, page);
}

// show_count false: the caller shows the count when the screen is next
// brought up to date (a search past the list's entries, file after file).
void FileShow(std::int16_t i, bool show_count) {
  if (i < 0 || i > kOverflow) return;
  std::uint64_t size = file_size;
  if (i == kOverflow) {
    size += showsize_bytes[kOverflow];
    if (file_size != 0) {
      ++over_files;
      // Up to the next multiple of 2^b: the size and what -size leaves in its low b bits.
      const std::uint64_t short_of = std::uint64_t{0} - file_size;
      for (std::size_t b = 0; b < 32; ++b) over_round[b] += file_size + (short_of & kLowBits[b]);
    }
  }
  showsize_bytes[i] = size;
  // File after file past the list's entries, the overflow's text is made
  // once, when the search ends (FileShowText), not for each file.
  if (i == kOverflow && !show_count) {
    over_text_stale = true;
    return;
  }
  SizeStr(size, showsize[i], 8, static_cast<char>(blkchr));
  if (i == kOverflow) over_text_stale = false;

  if (show_count) FileCountShow(file_count + 1);
}

void FileShowText() {
  if (!over_text_stale) return;
  SizeStr(showsize_bytes[kOverflow], showsize[kOverflow], 8, static_cast<char>(blkchr));
  over_text_stale = false;
}
