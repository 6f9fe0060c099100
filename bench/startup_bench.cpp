// The menu's start-up on a drive of 190 directories (the tree table's limit
// below the root) against find listing the same tree, as whole processes.
//
// The menu runs in the headless console with a script of one ESC, so a run is
// the start-up (the tree scan included), the form, the prompt and the
// shutdown. It runs twice over: without COMSPEC (the shutdown clears the
// screen itself, so the run is close to the time to the prompt), and, when the
// interpreter was built, with COMSPEC naming it, so the shutdown starts CLS.
//
// Sizes (environment, defaults in brackets): QX_BENCH_FILES_PER_DIR [5],
// QX_BENCH_ROUNDS [21], QX_BENCH_TMP [the temporary directory].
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
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

constexpr int kTopDirs = 10;
constexpr int kSubDirs = 18; // 10 + 10 * 18 = 190 directories below the root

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

int make_tree(const fs::path& root, long files_per_dir) {
  int dirs = 0;
  char name[32];
  auto files = [&](const fs::path& d) {
    for (long f = 0; f < files_per_dir; ++f) {
      std::snprintf(name, sizeof name, "F%03ld.DAT", f);
      std::ofstream(d / name) << "data\r\n";
    }
  };
  files(root);
  for (int t = 0; t < kTopDirs; ++t) {
    std::snprintf(name, sizeof name, "TOP%02d", t);
    fs::path top = root / name;
    fs::create_directories(top);
    ++dirs;
    files(top);
    for (int s = 0; s < kSubDirs; ++s) {
      std::snprintf(name, sizeof name, "SUB%02d", s);
      fs::create_directories(top / name);
      ++dirs;
      files(top / name);
    }
  }
  return dirs;
}

std::string first_line(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  return line;
}

} // namespace

int main() {
  const long files_per_dir = env_long("QX_BENCH_FILES_PER_DIR", 5, 0);
  const long rounds = env_long("QX_BENCH_ROUNDS", 21, 1);

  const char* tmp = std::getenv("QX_BENCH_TMP");
  fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path();
  std::string tmpl = (parent / "qxstart-XXXXXX").string();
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

  int failures = 0;
  try {
    const fs::path c = base / "c", screens = base / "screens", script = base / "esc.script";
    fs::create_directories(c);
    fs::create_directories(screens);
    const int dirs = make_tree(c, files_per_dir);
    std::ofstream(script) << "key ESC\n";
    std::printf("tree: %d directories below the root, %ld files in each directory\n", dirs, files_per_dir);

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

    const std::vector<std::string> find_argv{"find", c.string()};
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
    std::printf("%-26s median %.4f s, best %.4f s (%zu runs)\n", "find", fm, *std::min_element(ft.begin(), ft.end()),
                ft.size());
    for (std::size_t v = 0; v < variants.size(); ++v) {
      if (mt[v].empty()) continue;
      const double m = median(mt[v]);
      std::printf("%-26s median %.4f s, best %.4f s (%zu runs); ratio to find %.2f (goal <= 2: %s)\n",
                  variants[v].label, m, *std::min_element(mt[v].begin(), mt[v].end()), mt[v].size(), m / fm,
                  m / fm <= 2.0 ? "met" : "missed");
    }
  } catch (const std::exception& e) {
    std::printf("bench_startup: %s\n", e.what());
    return 1;
  }
  return failures ? 1 : 0;
}
