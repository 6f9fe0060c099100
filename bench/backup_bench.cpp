// BACKUP as whole processes, side by side with a tool that moves the same
// bytes, alternating order:
//   - onto a 1.44M image: 1.3 MB in 300 files against mcopy -s of the same
//     files onto a freshly made image (each run gets a fresh image);
//   - onto a hard disk's \BACKUP: 100 MB in 1,000 files against cat of them
//     into one file.
// Each BACKUP is checked, untimed: status 0 and its BACKUP.001 the sum of the sizes.
//
// Rounds: QX_BENCH_ROUNDS [7]; place: QX_BENCH_TMP [the temporary directory].
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/process.h"

namespace fs = std::filesystem;
using namespace qx::bench;

namespace {

std::uint64_t fill_tree(const fs::path& dir, int files, std::size_t size) {
  fs::create_directories(dir);
  std::uint32_t x = 7;
  std::uint64_t total = 0;
  std::string buf(size, '\0');
  for (int i = 0; i < files; ++i) {
    for (char& c : buf) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    char name[24];
    std::snprintf(name, sizeof name, "F%d.DAT", i);
    std::ofstream(dir / name, std::ios::binary) << buf;
    total += size;
  }
  return total;
}

struct Pair {
  const char* name;
  const char* other;
  std::vector<std::string> ours, theirs;
  std::map<std::string, std::string> env;
  std::string before; // a shell line run before each of the two
  std::string check;  // a shell line that must pass after BACKUP, not timed
};

int run_pair(const Pair& p, long rounds, const fs::path& base) {
  std::vector<double> ot, tt;
  int failures = 0;
  for (long r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      bool ours_first = (k == 0) == (r % 2 == 0);
      if (std::system(p.before.c_str()) != 0) return 1;
      sync();
      int status = 0;
      double secs = ours_first ? run_timed(p.ours, p.env, base / "ours.log", status)
                               : run_timed(p.theirs, {}, base / "theirs.log", status);
      bool good = status == 0 && (!ours_first || std::system(p.check.c_str()) == 0);
      if (!good) {
        std::printf("%s round %ld: %s failed (status %d): %s\n", p.name, r + 1, ours_first ? "backup" : p.other,
                    status, last_line(base / (ours_first ? "ours.log" : "theirs.log")).c_str());
        ++failures;
        continue;
      }
      (ours_first ? ot : tt).push_back(secs);
    }
  }
  if (!ot.empty() && !tt.empty())
    std::printf("%-10s backup median %.3f s (best %.3f), %s median %.3f s: ratio %.2f\n", p.name, median(ot),
                *std::min_element(ot.begin(), ot.end()), p.other, median(tt), median(ot) / median(tt));
  return failures;
}

std::string size_is(const fs::path& f, std::uint64_t n) {
  return "test \"$(stat -c %s " + f.string() + ")\" = " + std::to_string(n);
}

} // namespace

int main() {
  long rounds = 7;
  if (const char* v = std::getenv("QX_BENCH_ROUNDS"); v && std::atol(v) > 0) rounds = std::atol(v);
  TempDir scratch("qxbkbench");
  const fs::path base = scratch.path();
  const fs::path bin = base / "bin", img = base / "a.img", theirs_img = base / "m.img", hd = base / "d";
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "BACKUP.COM");
  std::uint64_t small = fill_tree(base / "c" / "SMALL", 300, 4400);
  std::uint64_t big = fill_tree(base / "c" / "BIG", 1000, 100'000);
  std::ofstream(base / "key.txt") << "\n";
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string bk = "exec " + (bin / "BACKUP.COM").string();
  const std::string key = " < " + (base / "key.txt").string() + " > /dev/null";

  Pair image{"1.44M", "mcopy",
             {"sh", "-c", bk + " C:\\\\SMALL A:" + key},
             {"sh", "-c", "exec mcopy -s -i " + theirs_img.string() + " " + (base / "c" / "SMALL").string() + " ::/"},
             {{"QX_DRIVES", "C=" + (base / "c").string() + ";A=" + img.string()}},
             "rm -f " + img.string() + " " + theirs_img.string() + " && mkfs.fat -C " + img.string() +
                 " 1440 >/dev/null && mkfs.fat -C " + theirs_img.string() + " 1440 >/dev/null",
             "mcopy -n -i " + img.string() + " ::/BACKUP.001 " + (base / "a.bkp").string() + " && " +
                 size_is(base / "a.bkp", small)};
  Pair disk{"hard disk", "cat",
            {"sh", "-c", bk + " C:\\\\BIG D:" + key},
            {"sh", "-c", "exec cat " + (base / "c" / "BIG").string() + "/* > " + (base / "cat.out").string()},
            {{"QX_DRIVES", "C=" + (base / "c").string() + ";D=" + hd.string()}},
            "rm -rf " + hd.string() + " " + (base / "cat.out").string() + " && mkdir -p " + hd.string(),
            size_is(hd / "BACKUP" / "BACKUP.001", big)};
  int failures = run_pair(image, rounds, base) + run_pair(disk, rounds, base);
  return failures ? 1 : 0;
}
