// The size check of a copy with sub-directories (FuncFile over the tree, then
// CopySizeRebuild for the source and for the target) against `du -s` of the
// same tree, measured side by side in one run, and the bytes the terminal
// console writes while the check runs (goals: at most 2 times du's time, at
// most 1 MB written).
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
// QX_BENCH_DIRS [500], QX_BENCH_ROUNDS [5], QX_BENCH_TMP [the temporary
// directory].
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long env_long(const char* name, long fallback, long min) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (!end || *end != 0 || n < min) {
    std::fprintf(stderr, "%s=%s is not a number >= %ld; using %ld\n", name, v, min, fallback);
    return fallback;
  }
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
Check size_check() {
  Check c;
  const auto t0 = Clock::now();
  qx::dos::set_default_drive(3);
  ChangeDrive(3, "C:\\");
  std::strcpy(dir_path, "C:\\");
  std::strcpy(searchfile, "*.*");
  type_switch = 0;
  FuncFile(searchfile);
  CopySizeRebuild(3, &c.from);
  qx::dos::DiskFree df;
  qx::dos::get_disk_free(4, df);
  CopySizeRebuild(4, &c.to);
  c.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return c;
}

} // namespace

int main() {
  const long files = env_long("QX_BENCH_FILES", 100000, 1);
  const long dirs = env_long("QX_BENCH_DIRS", 500, 1);
  const long rounds = env_long("QX_BENCH_ROUNDS", 5, 1);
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
  const fs::path src = base / "src", dst = base / "dst";
  fs::create_directories(dst);

  const auto t0 = Clock::now();
  make_tree(src, files, dirs);
  std::printf("tree: %ld files in %ld directories; made in %.1f s; place: %s\n", files, dirs,
              std::chrono::duration<double>(Clock::now() - t0).count(), base.c_str());

  ::setenv("QX_DRIVES", ("C=" + src.string() + ";D=" + dst.string()).c_str(), 1);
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
  std::uint64_t counted = 0;
  const std::uint64_t expect_from = host_rounded(src, cf.sectors_per_cluster * cf.bytes_per_sector, counted);
  const std::uint64_t expect_to = host_rounded(src, df.sectors_per_cluster * df.bytes_per_sector, counted);

  Pty pty;
  if (!pty.open_as_stdio()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  bool ok = qx::con::open() && qx::con::kind() == qx::con::Kind::Terminal && qx::video::set_mode(18);
  std::vector<double> ours, theirs;
  std::vector<std::uint64_t> written, syncs;
  Check last;
  if (ok) {
    SetFactors();
    page = getPage();
    lchr = lchr_sv = 46;
    dos_attr_type[0] = ' ';
    DosAttrCheck(&dos_pos, &dos_start, &dos_end);
    SetDosPath("C:\\*.*"); // the executor scans the source drive when it starts
    for (long r = 0; r < rounds; ++r) {
      const bool ours_first = r % 2 == 0;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == ours_first) {
          draw_form();
          qx::con::sync();
          const std::uint64_t before = pty.settled();
          last = size_check();
          qx::con::sync(); // what the next wait for a key would send
          written.push_back(pty.settled() - before);
          syncs.push_back(search_syncs);
          ours.push_back(last.secs);
        } else {
          theirs.push_back(run_du(src));
        }
      }
    }
  }
  qx::con::restore();
  pty.give_back();
  if (!ok) {
    std::printf("no terminal console on the pseudo-terminal\n");
    return 1;
  }

  for (std::size_t r = 0; r < ours.size(); ++r)
    std::printf("round %zu: size check %.3f s (%llu bytes to the terminal, %llu syncs), du -s %.3f s\n", r + 1,
                ours[r], static_cast<unsigned long long>(written[r]), static_cast<unsigned long long>(syncs[r]),
                theirs[r]);
  const double mo = median(ours), mt = median(theirs);
  const std::uint64_t most = *std::max_element(written.begin(), written.end());
  std::printf("files found: %llu of %llu\n", static_cast<unsigned long long>(file_count),
              static_cast<unsigned long long>(counted));
  std::printf("totals: source %llu (host %llu), target %llu (host %llu)\n", static_cast<unsigned long long>(last.from),
              static_cast<unsigned long long>(expect_from), static_cast<unsigned long long>(last.to),
              static_cast<unsigned long long>(expect_to));
  std::printf("median: size check %.3f s, du -s %.3f s, ratio %.2f (goal <= 2.00)\n", mo, mt, mo / mt);
  std::printf("terminal bytes during the check: at most %llu (goal <= 1048576)\n",
              static_cast<unsigned long long>(most));
  const bool totals_ok = last.from == expect_from && last.to == expect_to && file_count == counted;
  if (!totals_ok) std::printf("WRONG TOTALS\n");
  return totals_ok && std::find(theirs.begin(), theirs.end(), -1.0) == theirs.end() ? 0 : 1;
}
