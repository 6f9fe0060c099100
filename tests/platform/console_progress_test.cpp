// How far a long run is: the figures as the row shows them, where the row
// goes on terminals of each height, and the row (or title) shown and taken
// away by a program of the session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console/internal.h"
#include "tests/platform/console_child.h"

namespace {

using namespace qx::con::detail;
using qx::test::console::PtyChild;
using qx::test::console::run_role;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024, kTiB = kMiB * kMiB;

TEST(ConsoleProgress, Figures) {
  struct C {
    const char* name;
    std::uint64_t total_files, total_bytes, files_done, bytes_done, in_flight;
    std::int64_t start_ms, now_ms;
    const char* want;
  };
  const C table[] = {
      {"nothing yet, no totals", 0, 0, 0, 0, 0, 0, 5000, "0 files  0 KB"},
      {"no totals (a restore)", 0, 0, 12, 3 * kMiB, 0, 1000, 1500, "12 files  3.0 MB"},
      {"small run in KB, too soon for a rate", 5, 740 * kKiB, 2, 300 * kKiB, 0, 1000, 1500,
       "2 of 5 files  300 KB of 740 KB"},
      // 120 MB in 2 s: 60 MB/s, 200 MB to go in 3.3 s, said as 4.
      {"the file being copied counts", 8, 320 * kMiB, 3, 100 * kMiB, 20 * kMiB, 10000, 12000,
       "3 of 8 files  120.0 MB of 320.0 MB  60.0 MB/s  0:04 left"},
      {"below a MB a second", 1, kMiB, 0, 512 * kKiB, 0, 1000, 3000,
       "0 of 1 files  0.5 MB of 1.0 MB  256 KB/s  0:02 left"},
      // Past 4 GiB in every figure; too long for the row with the rate, so without it.
      {"terabytes", 4567890, 6 * kTiB, 1234567, kTiB, 0, 1, 1000001,
       "1,234,567 of 4,567,890 files  1,048,576.0 MB of 6,291,456.0 MB  83:20 left"},
      {"more than the totals counted", 2, 1000, 3, 5000, 0, 0, 100, "3 of 3 files  5 KB of 5 KB"},
      {"all done", 2, 8 * kKiB, 2, 8 * kKiB, 0, 1000, 3000, "2 of 2 files  8 KB of 8 KB  4 KB/s  0:00 left"},
  };
  for (const C& c : table) {
    SCOPED_TRACE(c.name);
    ProgressState p{};
    p.total_files = c.total_files;
    p.total_bytes = c.total_bytes;
    p.files_done = c.files_done;
    p.bytes_done = c.bytes_done;
    p.start_ms = c.start_ms;
    std::string got = progress_text(p, c.in_flight, c.now_ms);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), static_cast<std::size_t>(kProgressChars));
  }
}

TEST(ConsoleProgress, RowBelowTheTextScreenOrNone) {
  const std::pair<int, int> table[] = {{24, -1}, {25, -1}, {26, 25}, {27, 26}, {30, 26}, {60, 26}};
  for (auto [rows, row] : table) EXPECT_EQ(progress_row(rows), row) << rows;
}

// Headless: the screen's text gains the row while it is shown, and
// progress.txt says what was drawn where and when it went.
TEST(ConsoleProgress, HeadlessScreenHoldsTheRow) {
  for (const char* size : {"80x30", "80x24"}) {
    SCOPED_TRACE(size);
    qx::test::HeadlessOptions o;
    o.size = size;
    auto r = run_role("progress", "key e\nkey q\n", {}, o);
    EXPECT_EQ(r.run.status, 0) << r.run.output;
    const bool row = std::string(size) == "80x30";
    const std::string figures = "1 of 4 files  8 KB of 16 KB";
    EXPECT_EQ(r.run.row("during", 1), "C:\\DATA\\ONE.DAT");
    EXPECT_EQ(r.run.row("during", 27), row ? figures : "") << r.run.screen("during");
    EXPECT_EQ(r.run.screen("after").find(figures), std::string::npos) << r.run.screen("after");
    std::ifstream in(r.run.screens / "progress.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (row) EXPECT_EQ(lines, (std::vector<std::string>{"row 27: " + figures, "row 27 erased"}));
    else EXPECT_EQ(lines, (std::vector<std::string>{"title: " + figures, "title given back"}));
  }
}

// A terminal with no row to spare below the text screen: the title, the old
// one pushed first and given back at the end, whether the run ends or the
// program is ended by a signal; with a row, no title at all.
TEST(ConsoleProgress, TitleWhereTheTerminalHasNoRowToSpare) {
  const std::string title = "\x1b[22;2t\x1b]2;1 of 4 files  8 KB of 16 KB\x07";
  const std::string back = "\x1b]2;\x07\x1b[23;2t";
  struct C {
    int rows;
    bool signal; // ended by SIGTERM rather than the run's end
  };
  for (const C& c : {C{24, false}, C{24, true}, C{30, false}, C{26, false}}) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.signal ? " signal" : ""));
    PtyChild child("progress", {}, 80, c.rows);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_output("READY")) << ::testing::PrintToString(child.output());
    const std::size_t ready = child.output().find("READY");
    const std::string before = child.output().substr(0, ready);
    if (c.signal) {
      kill(child.pid(), SIGTERM);
      child.wait_end();
    } else {
      child.send("e");
      ASSERT_TRUE(child.wait_report(1));
      child.send("q");
      child.wait_end();
    }
    child.wait_output("\x1b[?1049l", ready);
    const std::string after = child.output().substr(ready);
    if (c.rows < 26) {
      EXPECT_NE(before.find(title), std::string::npos) << ::testing::PrintToString(before);
      EXPECT_NE(after.find(back), std::string::npos) << ::testing::PrintToString(after);
      // Given back before the terminal leaves the alternate screen.
      EXPECT_LT(after.find(back), after.find("\x1b[?1049l"));
    } else {
      EXPECT_NE(before.find("1 of 4 files  8 KB of 16 KB"), std::string::npos) << ::testing::PrintToString(before);
      EXPECT_EQ(child.output().find("\x1b]2;"), std::string::npos);
    }
  }
}

} // namespace
