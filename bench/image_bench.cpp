// XCOPY of 1.4 MB of small files onto a blank 1.44M image against mcopy of
// the same files onto a blank image, as whole processes, side by side in one
// run: each round makes two fresh images (outside the timing), copies with
// each tool in alternating order, and checks both images with fsck.fat.
//
// Then XCOPY of files with long names into one directory, 500 of them and
// 2,000: the time a file takes must not grow with the directory (each
// create finds its place and its alias by the names the image keeps, not by
// a listing), so the row compares the time per file of the two.
//
// Rounds: QX_BENCH_ROUNDS [9]; place: QX_BENCH_TMP [the temporary directory].
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/process.h"
#include "platform/dos/fat/fat.h"

namespace fs = std::filesystem;
using namespace qx::bench;

int main() {
  long rounds = 9;
  if (const char* v = std::getenv("QX_BENCH_ROUNDS"); v && std::atol(v) > 0) rounds = std::atol(v);
  TempDir scratch("qximgbench");
  const fs::path base = scratch.path();

  // 300 files of 2 to 7 KB in ten directories: about 1.4 MB once rounded to clusters.
  const fs::path src = base / "src", bin = base / "bin";
  std::uint64_t bytes = 0;
  std::uint32_t x = 12345;
  for (int d = 0; d < 10; ++d) {
    fs::path dir = src / ("DIR" + std::string(1, static_cast<char>('0' + d)));
    fs::create_directories(dir);
    for (int f = 0; f < 30; ++f) {
      x = x * 1103515245u + 12345u;
      std::size_t size = 2048 + (x >> 8) % 5000;
      std::string data(size, static_cast<char>('a' + f % 26));
      char name[16];
      std::snprintf(name, sizeof name, "F%02d.DAT", f);
      std::ofstream(dir / name, std::ios::binary) << data;
      bytes += size;
    }
  }
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "XCOPY.EXE");
  std::printf("files: 300 in 10 directories, %.2f MB\n", static_cast<double>(bytes) / 1e6);

  const fs::path ours = base / "ours.img", theirs = base / "theirs.img";
  const std::map<std::string, std::string> xenv{{"QX_DRIVES", "C=" + src.string() + ";A=" + ours.string()}};
  const std::vector<std::string> xargv{(bin / "XCOPY.EXE").string(), "C:\\*.*", "A:\\", "/S"};
  std::vector<std::string> margv{"mcopy", "-s", "-Q", "-i", theirs.string()};
  for (int d = 0; d < 10; ++d) margv.push_back((src / ("DIR" + std::string(1, static_cast<char>('0' + d)))).string());
  margv.push_back("::/");
  setenv("MTOOLS_SKIP_CHECK", "1", 1);

  std::vector<double> xt, mt;
  int failures = 0;
  for (long r = 0; r < rounds; ++r) {
    fs::remove(ours);
    fs::remove(theirs);
    if (qx::dos::fat::format(ours, qx::dos::fat::DisketteFormat::k1440) != qx::dos::fat::Error::ok ||
        std::system(("mkfs.fat -C " + theirs.string() + " 1440 >/dev/null").c_str()) != 0) {
      std::printf("cannot make the images\n");
      return 1;
    }
    sync();
    for (int k = 0; k < 2; ++k) {
      bool do_x = (k == 0) == (r % 2 == 0);
      int status = 0;
      double secs = do_x ? run_timed(xargv, xenv, base / "xcopy.log", status)
                         : run_timed(margv, {}, base / "mcopy.log", status);
      const char* what = do_x ? "xcopy" : "mcopy";
      std::string check = "fsck.fat -n " + (do_x ? ours : theirs).string() + " >/dev/null";
      if (status != 0 || std::system(check.c_str()) != 0) {
        std::printf("round %ld: %s failed (status %d): %s\n", r + 1, what, status,
                    last_line(base / (do_x ? "xcopy.log" : "mcopy.log")).c_str());
        ++failures;
        continue;
      }
      (do_x ? xt : mt).push_back(secs);
      std::printf("round %ld: %-6s %.3f s\n", r + 1, what, secs);
    }
  }
  if (!xt.empty() && !mt.empty()) {
    double xm = median(xt), mm = median(mt);
    double xb = *std::min_element(xt.begin(), xt.end()), mb = *std::min_element(mt.begin(), mt.end());
    std::printf("xcopy onto the image: median %.3f s, best %.3f s\n", xm, xb);
    std::printf("mcopy onto the image: median %.3f s, best %.3f s\n", mm, mb);
    std::printf("ratio xcopy/mcopy: median %.2f (goal <= 1.0: %s)\n", xm / mm, xm / mm <= 1.0 ? "met" : "missed");
    summary_row({"XCOPY /S of 300 small files onto a 1.44M image", "xcopy", "mcopy -s", "s", xm, mm, 1.0});
  }

  // Long names into one directory: "long file name number 00042.txt", whose
  // aliases all share LONGFI~ and are told apart by their numbers.
  const std::size_t sizes[2] = {500, 2000};
  double per_file[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const fs::path tree = base / ("long" + std::to_string(sizes[k])), dir = tree / "D";
    fs::create_directories(dir);
    for (std::size_t i = 0; i < sizes[k]; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "long file name number %05zu.txt", i);
      std::ofstream(dir / name) << 'x';
    }
    const std::map<std::string, std::string> lenv{{"QX_DRIVES", "C=" + tree.string() + ";A=" + ours.string()}};
    std::vector<double> lt;
    for (long r = 0; r < std::max(3L, rounds / 3); ++r) {
      fs::remove(ours);
      if (qx::dos::fat::format(ours, qx::dos::fat::DisketteFormat::k1440) != qx::dos::fat::Error::ok) return 1;
      int status = 0;
      double secs = run_timed(xargv, lenv, base / "long.log", status);
      if (status != 0 || std::system(("fsck.fat -n " + ours.string() + " >/dev/null").c_str()) != 0) {
        std::printf("%zu long names: xcopy failed (status %d): %s\n", sizes[k], status, last_line(base / "long.log").c_str());
        ++failures;
        continue;
      }
      lt.push_back(secs);
    }
    if (lt.empty()) continue;
    per_file[k] = median(lt) / static_cast<double>(sizes[k]);
    std::printf("xcopy of %zu long names into one directory: median %.3f s, %.1f us a file\n", sizes[k], median(lt),
                per_file[k] * 1e6);
  }
  if (per_file[0] > 0 && per_file[1] > 0)
    summary_row({"XCOPY of long-named files into one directory, time a file", "2,000 files", "500 files", "us",
                 per_file[1] * 1e6, per_file[0] * 1e6, 1.5});
  return failures ? 1 : 0;
}
