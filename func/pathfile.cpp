// PathFile: splits a path at its last backslash into directory and name.
// Without a backslash both come back empty. A part too long for its buffer
// is cut to it, so nothing is written past either buffer.
#include <cstring>

#include "func/func.h"

namespace {
void CopyCut(char* out, std::size_t size, const char* from, std::size_t n) {
  if (size == 0) return;
  if (n > size - 1) n = size - 1;
  std::memcpy(out, from, n);
  out[n] = '\0';
}
} // namespace

void PathFileSized(const char* path, char* dir_out, std::size_t dir_size, char* name_out, std::size_t name_size) {
  const char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) {
    CopyCut(dir_out, dir_size, path, 0);
    CopyCut(name_out, name_size, path, 0);
    return;
  }
  const std::size_t at = static_cast<std::size_t>(slash - path);
  CopyCut(dir_out, dir_size, path, at);
  CopyCut(name_out, name_size, slash + 1, std::strlen(slash + 1));
}
