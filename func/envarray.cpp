// EnvArray: joins a directory and a file name into one entry of the file list
// (the path padded with blanks to width characters, a longer one cut) and
// inserts it; counts it.
#include <cstring>

#include "func/func.h"

void EnvArray(const char* dir_text, const char* name, std::int16_t width, std::int16_t* count) {
  if (width < 1) width = 1;
  if (width > 50) width = 50;
  // Room for the longest DOS directory, a backslash and an 8.3 name.
  char work[128];
  std::memset(work, ' ', sizeof work);
  std::size_t n = strnlen(dir_text, 100);
  while (n > 0 && (dir_text[n - 1] == ' ' || dir_text[n - 1] == '\0')) --n;
  std::memcpy(work, dir_text, n);

  std::size_t name_len = strnlen(name, 13);
  while (name_len > 0 && name[name_len - 1] == ' ') --name_len;
  std::size_t end = n;
  if (name_len > 0) {
    // A root such as C:\ ends in its backslash already.
    if (n > 3) work[end++] = '\\';
    std::memcpy(work + end, name, name_len);
    end += name_len;
  }
  work[width] = '\0';

  ArrInsert(work, width, count);
  ++*count;
}
