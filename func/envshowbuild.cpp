// EnvShowBuild: the directory table into the list table, one path a row,
// trailing blanks cut; show_num the index of the last row filled.
#include "func/func.h"

void EnvShowBuild() {
  for (int i = 0; i < kListRows; ++i) StrBlank(showarr[i], 1, 50);

  int n = 0;
  for (int r = 0; r < 192 && n < kListRows; ++r) {
    const char* path = filepath[r];
    if (path[1] != ':') continue;
    int len = 0;
    while (len < 50 && path[len] != '\0') ++len;
    while (len > 0 && path[len - 1] == ' ') --len;
    for (int i = 0; i < len; ++i) showarr[n][i] = path[i];
    showarr[n][len] = '\0';
    ++n;
  }
  show_num = static_cast<std::int16_t>(n - 1);
}
