// What the terminal console writes: the bytes for the first full main form
// and for one changed cell (goals: the form in at most 12 KB, one cell in at
// most 40 bytes), in each colour depth (and without colours, and with the
// terminal's line-drawing set), and the time to work them out.
//
// The form is drawn through the video API as the menu draws it: the light
// grey border, the two frames, the labels and the prompt.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/internal.h"
#include "platform/video/vga.h"

namespace {

using namespace qx;
using con::detail::Depth;

void text(int row, int col, std::string_view s, int colour) {
  int page = video::bios_get_mode().page;
  for (std::size_t i = 0; i < s.size(); ++i) {
    video::bios_set_cursor(page, row - 1, col - 1 + static_cast<int>(i));
    video::bios_write_char(static_cast<unsigned char>(s[i]), colour, page);
  }
}

bool draw_form() {
  ::setenv("QX_CONSOLE", "headless", 1); // no terminal needed to work out the bytes
  ::unsetenv("QX_VIDEO");
  ::unsetenv("QX_HEADLESS_SIZE");
  if (!con::open() || !video::set_mode(video::kMode640x480x16)) return false;
  constexpr int kLightGrey = 7, kLightCyan = 11, kYellow = 14, kLightGreen = 10, kWhite = 15;
  video::clear_screen();
  video::set_color(kLightGrey);
  video::rectangle(true, 0, 0, 639, 479);
  video::set_color(0);
  video::rectangle(true, 10, 10, 629, 469);
  video::set_color(kLightCyan);
  video::rectangle(false, 15, 15, 624, 222);
  video::rectangle(false, 15, 242, 624, 446);
  text(3, 29, "DOS Disk Command Manager", kWhite);
  text(3, 63, "Function Code", kLightCyan);
  const char* codes[] = {"0 = Backup",   "1 = Restore",   "2 = Copy", "3 = Xcopy",
                         "4 = DiskCopy", "5 = Directory", "6 = Tree", "7 = ChkDsk"};
  for (int i = 0; i < 8; ++i) text(4 + i, 63, codes[i], kYellow);
  text(5, 4, "From Drive Designation:", kYellow);
  text(6, 4, "From Directory Name:", kYellow);
  text(7, 4, "From Sub Directory(s):", kYellow);
  text(9, 4, "To Drive Designation:", kLightGreen);
  text(10, 4, "To Directory Name:", kLightGreen);
  text(11, 4, "To Sub Directory(s):", kLightGreen);
  text(15, 3, "Current Directory:", kWhite);
  text(15, 22, "C:\\", kYellow);
  text(15, 61, "Files Found:", kWhite);
  text(13, 13, "Enter Function Code or ESC To Terminate", kWhite);
  return true;
}

bool ready() {
  static bool ok = draw_form();
  return ok;
}

void force_full() {
  if (con::detail::Area* a = con::detail::area()) a->term.shown_mode = -100;
}

void FullForm(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("no video device or mode 18");
    return;
  }
  auto depth = static_cast<Depth>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    force_full();
    std::string out = con::detail::terminal_frame_bytes(80, 30, depth);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["goal_bytes"] = 12 * 1024;
}

void OneCell(benchmark::State& state) {
  if (!ready()) {
    state.SkipWithError("no video device or mode 18");
    return;
  }
  auto depth = static_cast<Depth>(state.range(0));
  force_full();
  con::detail::terminal_frame_bytes(80, 30, depth);
  std::size_t bytes = 0, most = 0;
  bool flip = false;
  for (auto _ : state) {
    // The function code typed into its field, and typed again.
    text(3, 77, flip ? "5" : "4", 15);
    flip = !flip;
    std::string out = con::detail::terminal_frame_bytes(80, 30, depth);
    bytes = out.size();
    if (bytes > most) most = bytes;
    benchmark::DoNotOptimize(out);
  }
  // The first change costs most (its colour is set); the ones after it
  // find the colour set already.
  state.counters["first_bytes"] = static_cast<double>(most);
  state.counters["later_bytes"] = static_cast<double>(bytes);
  state.counters["goal_bytes"] = 40;
}

// The form for a terminal as its terminfo entry has it, in a locale without
// UTF-8: the frames in its line-drawing set (xterm's ESC ( 0, vt100's SO/SI).
void FullFormLineDrawing(benchmark::State& state, const char* term, const char* no_color) {
  if (!ready()) {
    state.SkipWithError("no video device or mode 18");
    return;
  }
  con::detail::TermEnv env;
  env.term = term;
  env.no_color = no_color;
  env.utf8 = false;
  con::detail::Caps caps;
  if (con::detail::read_caps(env, caps) != con::detail::CapsResult::Ok) {
    state.SkipWithError("no terminfo entry");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    force_full();
    std::string out = con::detail::terminal_frame_bytes(80, 30, caps);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["goal_bytes"] = 12 * 1024;
}

BENCHMARK(FullForm)->Arg(static_cast<int>(Depth::True))->Arg(static_cast<int>(Depth::Colors256))
    ->Arg(static_cast<int>(Depth::Colors16))->Arg(static_cast<int>(Depth::Colors8))->Arg(static_cast<int>(Depth::Mono));
BENCHMARK(OneCell)->Arg(static_cast<int>(Depth::True))->Arg(static_cast<int>(Depth::Colors256))
    ->Arg(static_cast<int>(Depth::Colors16))->Arg(static_cast<int>(Depth::Colors8))->Arg(static_cast<int>(Depth::Mono));
BENCHMARK_CAPTURE(FullFormLineDrawing, xterm_256color, "xterm-256color", nullptr);
BENCHMARK_CAPTURE(FullFormLineDrawing, vt100, "vt100", nullptr);
BENCHMARK_CAPTURE(FullFormLineDrawing, xterm_256color_no_color, "xterm-256color", "1");

} // namespace

BENCHMARK_MAIN();
