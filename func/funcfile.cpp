// FuncFile: searches dir_path for the files that match a pattern (with the
// directories below it when type_switch is 0) and rebuilds the file list: the
// paths in path order, each size beside its path, the sizes of the files past
// the list's capacity together in the overflow entry.
#include <cstring>

#include "func/func.h"

namespace {

constexpr std::int16_t kWork = 128;

// The pattern completed as DOS takes it: no "." at all gets "*.*", a "." at
// the end gets "*". Nothing is appended that the field has no room for.
void Complete(char* text, std::int16_t last) {
  const std::size_t n = static_cast<std::size_t>(last + 1);
  const char* dot = static_cast<const char*>(std::memchr(text, '.', n));
  const char* tail = dot == nullptr ? "*.*" : (dot == text + n - 1 ? "*" : "");
  const std::size_t add = std::strlen(tail);
  if (n + add <= static_cast<std::size_t>(kWork)) std::memcpy(text + n, tail, add + 1);
}

} // namespace

void FuncFile(const char* pattern) {
  StrBlank(work_str, 1, kWork);
  const std::size_t n = strnlen(pattern, kWork);
  std::memcpy(work_str, pattern, n);
  std::int16_t last = 0;
  StrTerm(work_str, kWork, &last);
  Complete(work_str, last);

  for (int i = 0; i < kListRows; ++i) {
    StrBlank(showarr[i], 1, 50);
    StrBlank(showsize[i], 1, 8);
    showsize_bytes[i] = 0;
  }
  over_files = 0;
  for (std::uint64_t& r : over_round) r = 0;
  show_num = 0;
  file_count = 0;
  search_syncs = 0;

  char keep[51];
  std::memcpy(keep, dir_path, 50);
  keep[50] = '\0';
  FileFind(work_str, dir_path, type_switch, 29, 4, 125, &show_num);
  std::memcpy(dir_path, keep, 51);

  // The index of the last entry, as the pages take it.
  show_num = static_cast<std::int16_t>(show_num - 1);
  env_page_num = kListRows;
  env_down = 0;
}
