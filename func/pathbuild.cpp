// PathBuild: appends a level (or a drive, to an empty path) and trims the
// result; gives the index of its last character, also in ilen. A join that
// would not fit in room bytes leaves the path as it was and gives -1.
#include <cstdint>
#include <cstring>

#include "func/func.h"

std::int16_t PathBuildSized(char* path, std::size_t room, const char* text) {
  const std::size_t plen = std::strlen(path);
  std::size_t tlen = std::strlen(text);
  // Trailing blanks of the text go in the trim anyway, so only what stays
  // has to fit.
  while (tlen > 0 && text[tlen - 1] == ' ') --tlen;
  const std::size_t at = plen == 0 ? 0 : plen + 1;
  const std::size_t len = at + tlen;
  if (len + 1 > room || len > INT16_MAX) {
    ilen = -1;
    return ilen;
  }
  if (plen != 0) path[plen] = '\\';
  std::memcpy(path + at, text, tlen);
  path[len] = '\0';
  StrTerm(path, static_cast<std::int16_t>(len), &ilen);
  return ilen;
}
