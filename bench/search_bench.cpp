// The size check of a copy with sub-directories (FuncFile over the tree, then
// CopySizeRebuild for the source and for the target) against `du -s` of the
// same tree, measured side by side in one run, and the bytes the terminal
// console writes while the check runs (goals: at most 1.0 times du's time,
// at most 1 MB written). Two trees: many files in few directories, and a tree
// shaped like a program's sources (source_tree.h), where the cost per
// directory shows.
//
// The check runs in this process on a real terminal console: the program's
// standard input and output are the slave side of a pseudo-terminal whose
// master side a thread reads and counts, so every byte the console sends is
// seen, the form drawn before the check excepted. du runs as a process of its
// own, its output thrown away; both see the same warm cache, in alternating
// order. The totals are checked against the host's count of the same tree,
// outside the timing.
//
// Sizes (environment, defaults in brackets): QX_BENCH_FILES [100000],
// QX_BENCH_DIRS [1000], QX_BENCH_SOURCE_DIRS [1600, 0 for none],
// QX_BENCH_SOURCE_FILES [12000], QX_BENCH_ROUNDS [5], QX_BENCH_TMP [the
// temporary directory].
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#define QX_DEFINE_GLOBALS
#include "func/func.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"
#include "bench/process.h"
#include "bench/source_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using qx::bench::env_number;
using qx::bench::median;

// files spread over dirs directories in two levels, sizes 0 to 8,191 bytes
// (the same tree on every run).
void make_tree(const fs::path& root, long files, long dirs) {
  const long top = std::max(1L, static_cast<long>(std::sqrt(static_cast<double>(dirs))));
  std::vector<fs::path> leaves;
  for (long d = 0; d < dirs; ++d) {
    char name[48];
    std::snprintf(name, sizeof name, "T%03ld/S%04ld", d % top, d);
    leaves.push_back(root / name);
    fs::create_directories(leaves.back());
  }
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::vector<char> buf(8192, 'q');
  for (long f = 0; f < files; ++f) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    char name[32];
    std::snprintf(name, sizeof name, "F%06ld.DAT", f);
    std::ofstream out(leaves[static_cast<std::size_t>(f % dirs)] / name, std::ios::binary);
    out.write(buf.data(), static_cast<std::streamsize>(s % 8192));
  }
}

std::uint64_t host_rounded(const fs::path& root, std::uint64_t unit, std::uint64_t& files) {
  std::uint64_t sum = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    sum += (e.file_size() + unit - 1) / unit * unit;
    ++files;
  }
  return sum;
}

double run_du(const fs::path& root) {
  std::vector<std::string> argv{"du", "-s", root.string()};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  int rc = posix_spawnp(&pid, "du", &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

// The master side of the pseudo-terminal, read and counted by a thread.
struct Pty {
  int master = -1;
  int saved_in = -1, saved_out = -1;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::thread reader;

  bool open_as_stdio() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) return false;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 30;
    ioctl(slave, TIOCSWINSZ, &ws);
    std::fflush(stdout);
    saved_in = dup(0);
    saved_out = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    ::close(slave);
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) bytes += static_cast<std::uint64_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      }
    });
    return true;
  }

  // The count once the terminal has been quiet for a while: everything the
  // console wrote before has been read.
  std::uint64_t settled() {
    std::uint64_t last = bytes;
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::uint64_t now = bytes;
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

  void give_back() {
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    stop = true;
    if (reader.joinable()) reader.join();
    ::close(master);
  }
};

void label(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour) {
  qx::video::set_text_position(row, col);
  WrtStrVarLen(text, colour, page, static_cast<std::int16_t>(std::strlen(text)));
}

// The executor's form as the check finds it.
void draw_form() {
  qx::video::clear_screen();
  qx::video::set_color(border_clr);
  qx::video::rectangle(true, 0, 0, 639, 479);
  qx::video::set_color(0);
  qx::video::rectangle(true, 10, 10, 629, 469);
  qx::video::set_color(hwin);
  qx::video::rectangle(false, 15, 15, 624, 222);
  qx::video::rectangle(false, 15, 242, 624, 446);
  label(3, 29, "DOS Disk Command Manager", htclr);
  label(5, 4, "From Drive Designation:", tclr);
  label(9, 4, "To Drive Designation:", alt_tclr);
  label(15, 3, "Current Directory:", htclr);
  label(15, 22, "C:\\", tclr);
}

struct Check {
  double secs = 0;
  std::uint64_t from = 0, to = 0;
};

// Steps 3 to 9 of the check: the source directory current, the search with
// sub-directories, the source's and the target's totals.
Check size_check(std::int16_t drive) {
  Check c;
  const char root[4] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
  const auto t0 = Clock::now();
  qx::dos::set_default_drive(drive);
  ChangeDrive(drive, root);
  std::strcpy(dir_path, root);
  std::strcpy(searchfile, "*.*");
  type_switch = 0;
  FuncFile(searchfile);
  CopySizeRebuild(drive, &c.from);
  qx::dos::DiskFree df;
  qx::dos::get_disk_free(4, df);
  CopySizeRebuild(4, &c.to);
  c.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return c;
}

// One tree's figures, measured side by side.
struct Figures {
  std::vector<double> ours, theirs;
  std::vector<std::uint64_t> written, syncs;
  Check last;
  std::uint64_t found = 0, counted = 0, expect_from = 0, expect_to = 0;
};

void measure(Pty& pty, std::int16_t drive, const fs::path& src, long rounds, Figures& f) {
  for (long r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        draw_form();
        qx::con::sync();
        const std::uint64_t before = pty.settled();
        f.last = size_check(drive);
        qx::con::sync(); // what the next wait for a key would send
        f.written.push_back(pty.settled() - before);
        f.syncs.push_back(search_syncs);
        f.ours.push_back(f.last.secs);
        f.found = file_count;
      } else {
        f.theirs.push_back(run_du(src));
      }
    }
  }
}

// Prints a tree's rounds and medians; false when its totals are wrong.
bool report(const char* title, const Figures& f, std::vector<std::string>& summary) {
  std::printf("-- %s\n", title);
  for (std::size_t r = 0; r < f.ours.size(); ++r)
    std::printf("round %zu: size check %.3f s (%llu bytes to the terminal, %llu syncs), du -s %.3f s\n", r + 1,
                f.ours[r], static_cast<unsigned long long>(f.written[r]), static_cast<unsigned long long>(f.syncs[r]),
                f.theirs[r]);
  const double mo = median(f.ours), mt = median(f.theirs);
  const std::uint64_t most = *std::max_element(f.written.begin(), f.written.end());
  std::printf("files found: %llu of %llu\n", static_cast<unsigned long long>(f.found),
              static_cast<unsigned long long>(f.counted));
  std::printf("totals: source %llu (host %llu), target %llu (host %llu)\n",
              static_cast<unsigned long long>(f.last.from), static_cast<unsigned long long>(f.expect_from),
              static_cast<unsigned long long>(f.last.to), static_cast<unsigned long long>(f.expect_to));
  char line[160];
  std::snprintf(line, sizeof line, "%s: median size check %.3f s, du -s %.3f s, ratio %.2f (goal <= 1.00: %s)", title,
                mo, mt, mo / mt, mo / mt <= 1.0 ? "met" : "missed");
  std::printf("%s\n", line);
  summary.push_back(line);
  qx::bench::summary_row({std::string("the size check in process, ") + title, "size check", "du -s", "s", mo, mt, 1.0});
  std::printf("terminal bytes during the check: at most %llu (goal <= 1048576)\n",
              static_cast<unsigned long long>(most));
  const bool totals_ok = f.last.from == f.expect_from && f.last.to == f.expect_to && f.found == f.counted;
  if (!totals_ok) std::printf("WRONG TOTALS\n");
  return totals_ok && std::find(f.theirs.begin(), f.theirs.end(), -1.0) == f.theirs.end();
}

} // namespace

int main() {
  const long files = env_number("QX_BENCH_FILES", 100000, 1);
  const long dirs = env_number("QX_BENCH_DIRS", 1000, 1);
  const long source_dirs = env_number("QX_BENCH_SOURCE_DIRS", 1600, 0);
  const long source_files = env_number("QX_BENCH_SOURCE_FILES", 12000, 0);
  const long rounds = env_number("QX_BENCH_ROUNDS", 5, 1);
  const char* tmp = std::getenv("QX_BENCH_TMP");
  const fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
  std::string tmpl = (parent / "qxsearch-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = tmpl;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{base};
  const fs::path src = base / "src", dst = base / "dst", source = base / "source";
  fs::create_directories(dst);

  auto t0 = Clock::now();
  make_tree(src, files, dirs);
  std::printf("tree: %ld files in %ld directories; made in %.1f s; place: %s\n", files, dirs,
              std::chrono::duration<double>(Clock::now() - t0).count(), base.c_str());
  if (source_dirs > 0) {
    t0 = Clock::now();
    const qx::bench::SourceTree st = qx::bench::make_source_tree(source, source_dirs, source_files);
    std::printf("source-shaped tree: %llu files in %llu directories; made in %.1f s\n",
                static_cast<unsigned long long>(st.files), static_cast<unsigned long long>(st.dirs),
                std::chrono::duration<double>(Clock::now() - t0).count());
  }

  std::string drives = "C=" + src.string() + ";D=" + dst.string();
  if (source_dirs > 0) drives += ";E=" + source.string();
  ::setenv("QX_DRIVES", drives.c_str(), 1);
  ::unsetenv("QX_DOS_STATE");
  ::unsetenv("QX_CONSOLE");
  ::unsetenv("QX_VIDEO");
  ::unsetenv("QX_SCRIPT");
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("COLORTERM", "truecolor", 1);
  if (!qx::dos::boot("bench")) return 1;

  qx::dos::DiskFree cf, df;
  if (qx::dos::get_disk_free(3, cf) != 0 || qx::dos::get_disk_free(4, df) != 0) {
    std::printf("no disk figures\n");
    return 1;
  }
  const std::uint64_t from_unit = cf.sectors_per_cluster * cf.bytes_per_sector;
  const std::uint64_t to_unit = df.sectors_per_cluster * df.bytes_per_sector;
  Figures many, shaped;
  many.expect_from = host_rounded(src, from_unit, many.counted);
  many.expect_to = host_rounded(src, to_unit, many.counted);
  if (source_dirs > 0) {
    shaped.expect_from = host_rounded(source, from_unit, shaped.counted);
    shaped.expect_to = host_rounded(source, to_unit, shaped.counted);
  }

  Pty pty;
  if (!pty.open_as_stdio()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  bool ok = qx::con::open() && qx::con::kind() == qx::con::Kind::Terminal && qx::video::set_mode(18);
  if (ok) {
    SetFactors();
    page = getPage();
    lchr = lchr_sv = 46;
    dos_attr_type[0] = ' ';
    DosAttrCheck(&dos_pos, &dos_start, &dos_end);
    SetDosPath("C:\\*.*"); // the executor scans the source drive when it starts
    measure(pty, 3, src, rounds, many);
    if (source_dirs > 0) measure(pty, 5, source, rounds, shaped);
  }
  qx::con::restore();
  pty.give_back();
  if (!ok) {
    std::printf("no terminal console on the pseudo-terminal\n");
    return 1;
  }

  std::vector<std::string> summary;
  bool good = report("many files", many, summary);
  if (source_dirs > 0) good = report("source-shaped", shaped, summary) && good;
  std::printf("--\n");
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  return good ? 0 : 1;
}
