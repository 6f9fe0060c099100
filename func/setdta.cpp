// SetDTA: refreshes the disk transfer area address and prepares the pattern
// of the next find first: "*.*" for 99, else row n of dir, a backslash, "*.*".
#include <cstring>

#include "func/func.h"
#include "platform/dos/dos.h"

void SetDTA(std::int16_t n) {
  ptr = qx::dos::get_dta();
  search_ptr = search_buf;
  if (n < 0 || n > 74) {
    std::strcpy(search_buf, "*.*");
    return;
  }
  // A table path has at most 50 characters, so the pattern always fits.
  std::size_t len = strnlen(dir[n], 50);
  while (len > 0 && dir[n][len - 1] == ' ') --len;
  std::memcpy(search_buf, dir[n], len);
  std::strcpy(search_buf + len, "\\*.*");
}
