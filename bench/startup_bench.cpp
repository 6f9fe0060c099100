// The menu's start-up to its first prompt against find -type d of the same
// tree, as whole processes: on a drive of 190 directories (the tree table's
// limit below the root), and on one of 1,000 directories and 100,000 files.
//
// The menu runs in the headless console with a script of one ESC, so a run is
// the start-up (the tree scan included), the form, the prompt and the
// shutdown. It runs twice over: without COMSPEC (the shutdown clears the
// screen itself, so the run is close to the time to the prompt), and, when the
// interpreter was built, with COMSPEC naming it, so the shutdown starts CLS.
//
// Sizes (environment, defaults in brackets): QX_BENCH_FILES_PER_DIR [5] (the
// small tree), QX_BENCH_MENU_DIRS [1000] and QX_BENCH_MENU_FILES [100000] (the
// large one; 0 directories for none), QX_BENCH_ROUNDS [21], QX_BENCH_TMP [the
// temporary directory].
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

// tops directories below the root, each with subs of its own; per_dir files
// in the root and in each directory, and files more dealt round the
// directories below the root.
int make_tree(const fs::path& root, int tops, int subs, long per_dir, long files) {
  std::vector<fs::path> below;
  char name[32];
  for (int t = 0; t < tops; ++t) {
    std::snprintf(name, sizeof name, "TOP%02d", t);
    const fs::path top = root / name;
    fs::create_directories(top);
    below.push_back(top);
    for (int s = 0; s < subs; ++s) {
      std::snprintf(name, sizeof name, "SUB%02d", s);
      fs::create_directories(top / name);
      below.push_back(top / name);
    }
  }
  auto file = [&](const fs::path& d, long f) {
    std::snprintf(name, sizeof name, "F%06ld.DAT", f);
    std::ofstream(d / name) << "data\r\n";
  };
  for (long f = 0; f < per_dir; ++f) {
    file(root, f);
    for (const fs::path& d : below) file(d, f);
  }
  for (long f = 0; f < files && !below.empty(); ++f) file(below[static_cast<std::size_t>(f) % below.size()], per_dir + f);
  return static_cast<int>(below.size());
}

std::string first_line(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  return line;
}

struct Tree {
  std::string title;
  int tops, subs;
  long per_dir, files;
};

// One tree: the menu without and with COMSPEC against find -type d; the
// number of failed runs.
int measure(const Tree& tree, const fs::path& base, long rounds) {
  int failures = 0;
  const fs::path c = base / "c", screens = base / "screens", script = base / "esc.script";
  fs::remove_all(c);
  fs::create_directories(c);
  fs::create_directories(screens);
  auto t0 = std::chrono::steady_clock::now();
  const int dirs = make_tree(c, tree.tops, tree.subs, tree.per_dir, tree.files);
  std::ofstream(script) << "key ESC\n";
  std::printf("-- %s: %d directories below the root, %ld files; made in %.1f s\n", tree.title.c_str(), dirs,
              tree.per_dir * (dirs + 1) + tree.files,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  struct Variant {
    const char* label;
    std::map<std::string, std::string> env;
  };
  std::map<std::string, std::string> menu_env{{"QX_DRIVES", "C=" + c.string()},
                                              {"QX_CONSOLE", "headless"},
                                              {"QX_SCRIPT", script.string()},
                                              {"QX_SCREEN_DIR", screens.string()},
                                              {"QX_HEADLESS_SIZE", ""},
                                              {"QX_MOUSE", ""},
                                              {"COMSPEC", ""}};
  std::vector<Variant> variants{{"qxmenu, no COMSPEC", menu_env}};
#ifdef QX_QXCOMMAND
  // The interpreter is found by its DOS path on the drive.
  fs::create_directories(c / "DOS");
  fs::copy_file(QX_QXCOMMAND, c / "DOS" / "COMMAND.COM");
  fs::permissions(c / "DOS" / "COMMAND.COM", fs::perms::owner_all, fs::perm_options::add);
  Variant with_cls{"qxmenu, CLS at the end", menu_env};
  with_cls.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  variants.push_back(with_cls);
#endif

  // Once before the timing: the form is up when the first key is read.
  {
    const fs::path snap = base / "snap.script";
    std::ofstream(snap) << "snap prompt\nkey ESC\n";
    std::map<std::string, std::string> env = menu_env;
    env["QX_SCRIPT"] = snap.string();
    int status = 0;
    run_timed({QX_QXMENU}, env, base / "menu.log", status, c);
    std::ifstream in(screens / "prompt.txt");
    const std::string screen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (status != 0 || screen.find("4 = DiskCopy") == std::string::npos)
      throw std::runtime_error("qxmenu showed no form at its first prompt: " + first_line(base / "menu.log"));
  }
  menu_env["QX_SCREEN_DIR"] = "";
  for (Variant& v : variants) v.env["QX_SCREEN_DIR"] = "";

  const std::vector<std::string> find_argv{"find", c.string(), "-type", "d"};
  std::vector<double> ft;
  std::vector<std::vector<double>> mt(variants.size());
  for (long r = 0; r < rounds; ++r) {
    // Alternate the order so that neither side always meets a warmer cache.
    for (int k = 0; k < 2; ++k) {
      bool menu_now = (k == 0) == (r % 2 == 0);
      int status = 0;
      if (!menu_now) {
        double secs = run_timed(find_argv, {}, base / "find.log", status, base);
        if (status != 0) {
          std::printf("round %ld: find failed with status %d\n", r + 1, status);
          ++failures;
        } else {
          ft.push_back(secs);
        }
        continue;
      }
      for (std::size_t v = 0; v < variants.size(); ++v) {
        double secs = run_timed({QX_QXMENU}, variants[v].env, base / "menu.log", status, c);
        if (status != 0) {
          std::printf("round %ld: %s ended with status %d: %s\n", r + 1, variants[v].label, status,
                      first_line(base / "menu.log").c_str());
          ++failures;
          continue;
        }
        mt[v].push_back(secs);
      }
    }
  }
  if (ft.empty()) throw std::runtime_error("find never ran");
  const double fm = median(ft);
  std::printf("%-26s median %.4f s, best %.4f s (%zu runs)\n", "find -type d", fm,
              *std::min_element(ft.begin(), ft.end()), ft.size());
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (mt[v].empty()) continue;
    const double m = median(mt[v]);
    std::printf("%-26s median %.4f s, best %.4f s (%zu runs); ratio to find %.2f\n", variants[v].label, m,
                *std::min_element(mt[v].begin(), mt[v].end()), mt[v].size(), m / fm);
  }
  if (!mt[0].empty())
    summary_row({"qxmenu to its first prompt, " + tree.title, "qxmenu", "find -type d", "s", median(mt[0]), fm, 1.2});
  fs::remove_all(c);
  return failures;
}

} // namespace

int main() {
  const long files_per_dir = env_number("QX_BENCH_FILES_PER_DIR", 5, 0);
  const long menu_dirs = env_number("QX_BENCH_MENU_DIRS", 1000, 0);
  const long menu_files = env_number("QX_BENCH_MENU_FILES", 100000, 0);
  const long rounds = env_number("QX_BENCH_ROUNDS", 21, 1);

  int failures = 0;
  try {
    TempDir scratch("qxstart");
    // 10 + 10 * 18 = 190 directories below the root.
    std::vector<Tree> trees{{"190 directories", 10, 18, files_per_dir, 0}};
    if (menu_dirs >= 10) {
      const int subs = static_cast<int>(menu_dirs / 10 - 1);
      trees.push_back({std::to_string(menu_dirs / 10 * 10) + " directories and " + std::to_string(menu_files) +
                           " files",
                       10, subs, 0, menu_files});
    }
    for (const Tree& t : trees) failures += measure(t, scratch.path(), rounds);
  } catch (const std::exception& e) {
    std::printf("bench_startup: %s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
