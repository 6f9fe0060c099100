// DriveDirSub: splits a full path into drive, first level and the rest, and
// the rest into the level list sep_dir. Levels past slot 4 stay together in
// slot 4, so joining slots 0 to 4 gives the rest back.
#include <cstring>

#include "func/func.h"

namespace {
// Copies n characters (cut to width) to out and terminates them.
void CopyCut(char* out, std::int16_t width, const char* from, std::size_t n) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (n > w) n = w;
  std::memcpy(out, from, n);
  out[n] = '\0';
}
} // namespace

void DriveDirSub(const char* path, char* drive, char* dir_out, char* rest, std::int16_t dir_width,
                 std::int16_t rest_width) {
  StrBlank(drive, 1, 2);
  StrBlank(dir_out, 1, dir_width);
  StrBlank(rest, 1, rest_width);
  for (int slot = 0; slot < 5; ++slot) StrBlank(sep_dir[slot], 1, 50);

  if (path[0] == '\0' || path[1] != ':') return;
  StrCopy(drive, path, 1, 2, 1);

  // Past drive and colon, and the backslash that should follow them.
  const char* rem = path + 2;
  if (*rem == '\\') ++rem;
  const char* slash = std::strchr(rem, '\\');
  if (slash == nullptr) {
    CopyCut(dir_out, dir_width, rem, std::strlen(rem));
    return;
  }
  CopyCut(dir_out, dir_width, rem, static_cast<std::size_t>(slash - rem));
  const char* tail = slash + 1;
  CopyCut(rest, rest_width, tail, std::strlen(tail));
  if (*tail == '\0') return;

  for (int slot = 0; slot < 5; ++slot) {
    const char* next = std::strchr(tail, '\\');
    // The last slot takes whatever is left, backslashes and all.
    const std::size_t n = (next == nullptr || slot == 4) ? std::strlen(tail) : static_cast<std::size_t>(next - tail);
    std::memcpy(sep_dir[slot], tail, n > 50 ? 50 : n);
    std::int16_t last = 0;
    StrTerm(sep_dir[slot], 50, &last);
    if (next == nullptr || slot == 4) return;
    tail = next + 1;
  }
}
