// The directory picker on a drive of 190 directories (the tree table's limit
// below the root): the processor time from a key to the next page, and the
// bytes the terminal console writes to show that page (goals: under a
// millisecond, and only the list area, rows 17 to 27, rewritten).
//
// The picker runs for real (ShowItemSelect), fed through the session's
// keyboard buffer, on the headless console; the terminal's bytes are worked
// out by the terminal writer as a sync would send them, against the shadow of
// what the terminal showed before the key.
//
//   PickerKeys        a burst of PgDn keys in one call: picker time per key
//   KeyToPageShown    one PgDn, then the terminal's bytes for the page, per
//                     colour depth (24-bit, 256, 16)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define QX_DEFINE_GLOBALS
#include "func/func.h"
#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/video/vga.h"

namespace {

using namespace qx;
using con::detail::Depth;

constexpr int kTopDirs = 10;
constexpr int kSubDirs = 18; // 10 + 10 * 18 = 190 directories below the root
constexpr int kPgDn = con::kExtended + 81;
constexpr int kEsc = 27;

void Pick(int pgdn_keys);

void Label(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(std::strlen(text)));
}

// The lower half of the main form as the dialogue leaves it when the picker
// starts: the frames, the labels, the count, the first page.
bool Setup() {
  ::setenv("QX_CONSOLE", "headless", 1); // no terminal needed to work out the bytes
  ::unsetenv("QX_VIDEO");
  ::unsetenv("QX_SCRIPT");
  ::unsetenv("QX_HEADLESS_SIZE");
  ::unsetenv("QX_MOUSE");
  if (!con::open() || !video::set_mode(video::kMode640x480x16)) return false;
  SetFactors();
  page = getPage();
  lchr = lchr_sv = 28;
  mosyn[0] = 'Y';
  mos_sup = 89;
  MouseInit();

  video::set_color(border_clr);
  video::rectangle(true, 0, 0, 639, 479);
  video::set_color(0);
  video::rectangle(true, 10, 10, 629, 469);
  video::set_color(hwin);
  video::rectangle(false, 15, 15, 624, 222);
  video::rectangle(false, 15, 242, 624, 446);
  Label(5, 4, "From Drive Designation:", tclr);
  Label(6, 4, "From Directory Name:", tclr);
  Label(7, 4, "From Sub Directory(s):", tclr);
  Label(15, 3, "Current Directory:", htclr);
  Label(15, 22, "C:\\", tclr);
  Label(15, 61, "Files Found:", htclr);

  for (auto& row : filepath) {
    std::memset(row, '{', 50);
    row[50] = '\0';
  }
  int n = 0;
  auto add = [&](const char* path) {
    std::memset(filepath[n], ' ', 50);
    std::memcpy(filepath[n], path, std::strlen(path));
    ++n;
  };
  add("C:\\");
  char path[32];
  for (int t = 0; t < kTopDirs; ++t) {
    std::snprintf(path, sizeof path, "C:\\TOP%02d", t);
    add(path);
    for (int s = 0; s < kSubDirs; ++s) {
      std::snprintf(path, sizeof path, "C:\\TOP%02d\\SUB%02d", t, s);
      add(path);
    }
  }
  EnvShowBuild();
  env_page_num = 0;
  ShowDir();
  rw = 17;
  cl = 4;
  // The picker's first call puts up its hint on row 29 (over the size line);
  // from then on a key changes only the list.
  Pick(0);
  return show_num == 190;
}

bool Ready() {
  static bool ok = Setup();
  return ok;
}

void Pick(int pgdn_keys) {
  for (int i = 0; i < pgdn_keys; ++i) con::detail::push_key(kPgDn);
  con::detail::push_key(kEsc);
  ShowItemSelect(17, 27, 4, 0, 50, &env_page_num, &rw, &cl);
}

// The terminal brought up to date with the screen as it stands.
void SyncShadow(Depth depth) {
  if (con::detail::Area* a = con::detail::area()) a->term.shown_mode = -100;
  con::detail::terminal_frame_bytes(80, 30, depth);
  con::detail::terminal_frame_bytes(80, 30, depth);
}

bool SameCell(const con::detail::FrameCell& a, const con::detail::FrameCell& b) {
  return a.ch == b.ch && a.fg.r == b.fg.r && a.fg.g == b.fg.g && a.fg.b == b.fg.b && a.bg.r == b.bg.r &&
         a.bg.g == b.bg.g && a.bg.b == b.bg.b;
}

void PickerKeys(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no video device, mode 18 or directory list");
    return;
  }
  const int burst = static_cast<int>(state.range(0));
  std::int64_t keys = 0;
  for (auto _ : state) {
    Pick(burst);
    keys += burst;
    benchmark::DoNotOptimize(env_page_num);
  }
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["goal_per_key"] = 0.001;
}

void KeyToPageShown(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no video device, mode 18 or directory list");
    return;
  }
  const auto depth = static_cast<Depth>(state.range(0));

  // Once, outside the timing: which cells one page changes.
  SyncShadow(depth);
  const con::detail::Frame before = con::detail::model_frame();
  Pick(1);
  const con::detail::Frame after = con::detail::model_frame();
  int outside = 0, first_row = -1, last_row = -1;
  for (int r = 0; r < before.rows; ++r)
    for (int c = 0; c < before.cols; ++c) {
      if (SameCell(before.at(r, c), after.at(r, c))) continue;
      if (first_row < 0) first_row = r + 1;
      last_row = r + 1;
      if (r + 1 < 17 || r + 1 > 27) ++outside;
    }
  SyncShadow(depth);

  std::size_t bytes = 0, most = 0, total = 0;
  std::int64_t pages = 0;
  for (auto _ : state) {
    Pick(1);
    std::string out = con::detail::terminal_frame_bytes(80, 30, depth);
    bytes = out.size();
    if (bytes > most) most = bytes;
    total += bytes;
    ++pages;
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["most_bytes"] = static_cast<double>(most);
  state.counters["mean_bytes"] = pages > 0 ? static_cast<double>(total) / static_cast<double>(pages) : 0.0;
  state.counters["first_row"] = first_row;
  state.counters["last_row"] = last_row;
  state.counters["cells_outside_list"] = outside;
}

BENCHMARK(PickerKeys)->Arg(100);
BENCHMARK(KeyToPageShown)
    ->Arg(static_cast<int>(Depth::True))
    ->Arg(static_cast<int>(Depth::Colors256))
    ->Arg(static_cast<int>(Depth::Colors16));

} // namespace

BENCHMARK_MAIN();
