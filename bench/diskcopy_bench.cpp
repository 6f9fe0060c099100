// DISKCOPY of a full 1.44M image onto a new one against dd conv=fsync of the
// same image, and FORMAT of a new 1.44M image against mkfs.fat -C, as whole
// processes (each started through sh, which feeds our commands their
// answers), side by side in one run, alternating order; each copy is checked
// with cmp outside the serial, each new image with fsck.fat.
//
// Rounds: QX_BENCH_ROUNDS [9]; place: QX_BENCH_TMP [the temporary directory].
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/process.h"
#include "platform/dos/fat/fat.h"

namespace fs = std::filesystem;
using namespace qx::bench;

// Runs two independent comparisons in turn, DISKCOPY against dd and then FORMAT against mkfs.fat,
// sharing the scratch directory, the round count and the failure count. Returning 1 early means
// the source image could not be prepared, so nothing was timed.
int main() {
  long rounds = 9;
  // atol gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // leaves the default of 9.
  if (const char* v = std::getenv("QX_BENCH_ROUNDS"); v && std::atol(v) > 0) rounds = std::atol(v);
  TempDir scratch("qxdcbench");
  const fs::path base = scratch.path();
  const fs::path src = base / "src.img", ours = base / "ours.img", theirs = base / "theirs.img";
  const fs::path bin = base / "bin", fill = base / "fill.bin", answers = base / "answers.txt";
  if (qx::dos::fat::format(src, qx::dos::fat::DisketteFormat::k1440) != qx::dos::fat::Error::ok) {
    std::printf("cannot make the source\n");
    return 1;
  }
  {
    // The inner block closes the stream, so all 1,400,000 bytes are in the file before mcopy reads
    // it.
    std::ofstream f(fill, std::ios::binary);
    // A fixed seed gives the same contents in every run of the benchmark.
    std::uint32_t x = 99;
    for (int i = 0; i < 1400000; ++i) {
      x = x * 1103515245u + 12345u;
      f.put(static_cast<char>(x >> 24));
    }
  }
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  if (std::system(("mcopy -i " + src.string() + " " + fill.string() + " ::/ >/dev/null").c_str()) != 0) {
    std::printf("cannot fill the source\n");
    return 1;
  }
  // The temporary stream is closed at the end of this statement. The shell opens the file anew for
  // each run, so every run reads the answers from the start.
  std::ofstream(answers) << "\nN\n";
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "DISKCOPY.COM");
  const std::map<std::string, std::string> env{
      {"QX_DRIVES", "C=" + base.string() + ";A=" + src.string() + ";B=" + ours.string() + ",1.44M"}};
  // exec replaces the shell with the command, so the status that comes back is the command's own.
  const std::vector<std::string> dargv{"sh", "-c", "exec " + (bin / "DISKCOPY.COM").string() + " A: B: < " + answers.string()};
  // conv=fsync makes dd flush its output to the disk before it exits, so that cost is inside its
  // time.
  const std::vector<std::string> cargv{"sh", "-c", "exec dd if=" + src.string() + " of=" + theirs.string() +
                                                       " bs=9216 conv=fsync status=none"};
  // cmp -l prints one line per differing byte, starting with its offset counted from 1. awk drops
  // offsets 40 to 43, the volume serial number in the boot sector, which may differ. A difference
  // at 41 leaves the output empty and passes; one at 513 is printed and fails.
  const std::string same = "test -z \"$(cmp -l " + src.string() + " " + ours.string() + " | awk '$1 < 40 || $1 > 43')\"";

  std::vector<double> dt, ct;
  int failures = 0;
  for (long r = 0; r < rounds; ++r) {
    fs::remove(ours);
    fs::remove(theirs);
    // Flushes writes still pending from earlier work, so they don't weigh on the round's first
    // run.
    sync();
    for (int k = 0; k < 2; ++k) {
      // True when this run is ours: round 0 runs ours then dd, round 1 dd then ours.
      bool ours_first = (k == 0) == (r % 2 == 0);
      int status = 0;
      double secs = ours_first ? run_timed(dargv, env, base / "diskcopy.log", status)
                               : run_timed(cargv, {}, base / "dd.log", status);
      const char* what = ours_first ? "diskcopy" : "dd";
      // A missing copy would also leave the filtered cmp output empty, hence the separate test
      // that it exists.
      bool good = status == 0 && (ours_first ? std::system(same.c_str()) == 0 && fs::exists(ours)
                                             : fs::file_size(theirs) == fs::file_size(src));
      if (!good) {
        std::printf("round %ld: %s failed (status %d): %s\n", r + 1, what, status,
                    last_line(base / (ours_first ? "diskcopy.log" : "dd.log")).c_str());
        ++failures;
        // A failed run gives no time, so the two lists can differ in length.
        continue;
      }
      (ours_first ? dt : ct).push_back(secs);
      std::printf("round %ld: %-8s %.3f s\n", r + 1, what, secs);
    }
  }
  // min_element on an empty list would return end, which must not be dereferenced.
  if (!dt.empty() && !ct.empty()) {
    std::printf("diskcopy: median %.3f s, best %.3f s\n", median(dt), *std::min_element(dt.begin(), dt.end()));
    std::printf("dd:       median %.3f s, best %.3f s\n", median(ct), *std::min_element(ct.begin(), ct.end()));
    std::printf("ratio diskcopy/dd: median %.2f\n", median(dt) / median(ct));
    summary_row({"DISKCOPY of a full 1.44M image", "diskcopy", "dd conv=fsync", "s", median(dt), median(ct), 1.0});
  }

  // FORMAT of a new diskette: the image named in the table, not there yet.
  const fs::path fmt = base / "fmt.img", mkfs = base / "mkfs.img", fanswers = base / "format.txt";
  std::ofstream(fanswers) << "\nN\n";
  fs::create_symlink(QX_QXCOMMAND, bin / "FORMAT.COM");
  const std::map<std::string, std::string> fenv{{"QX_DRIVES", "C=" + base.string() + ";A=" + fmt.string() + ",1.44M"}};
  const std::vector<std::string> fargv{"sh", "-c",
                                       "exec " + (bin / "FORMAT.COM").string() + " A: /V:BENCH < " + fanswers.string()};
  // The size is in blocks of 1024 bytes: 1440 make 1,474,560 bytes.
  const std::vector<std::string> margv{"sh", "-c", "exec mkfs.fat -C " + mkfs.string() + " 1440 >/dev/null"};
  std::vector<double> ft, mt;
  for (long r = 0; r < rounds; ++r) {
    fs::remove(fmt);
    fs::remove(mkfs);
    sync();
    for (int k = 0; k < 2; ++k) {
      const bool ours_first = (k == 0) == (r % 2 == 0);
      int status = 0;
      const double secs = ours_first ? run_timed(fargv, fenv, base / "format.log", status)
                                     : run_timed(margv, {}, base / "mkfs.log", status);
      const fs::path& img = ours_first ? fmt : mkfs;
      const char* what = ours_first ? "format" : "mkfs.fat";
      // Both sides get the same check, after the clock has stopped; -n keeps fsck.fat from
      // changing the image.
      if (status != 0 || !fs::exists(img) || std::system(("fsck.fat -n " + img.string() + " >/dev/null").c_str()) != 0) {
        std::printf("round %ld: %s failed (status %d): %s\n", r + 1, what, status,
                    last_line(base / (ours_first ? "format.log" : "mkfs.log")).c_str());
        ++failures;
        continue;
      }
      (ours_first ? ft : mt).push_back(secs);
      std::printf("round %ld: %-8s %.3f s\n", r + 1, what, secs);
    }
  }
  if (!ft.empty() && !mt.empty()) {
    std::printf("format:   median %.3f s, best %.3f s\n", median(ft), *std::min_element(ft.begin(), ft.end()));
    std::printf("mkfs.fat: median %.3f s, best %.3f s\n", median(mt), *std::min_element(mt.begin(), mt.end()));
    summary_row({"FORMAT of a new 1.44M image", "format", "mkfs.fat -C", "s", median(ft), median(mt), 1.0});
  }
  // One failed run in either comparison is enough for status 1, even when medians were printed.
  return failures ? 1 : 0;
}
