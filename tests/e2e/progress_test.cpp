// How far a long run is, from the menu: a Copy shows its figures on a row
// below the text screen while it runs, against the executor's totals, and
// the row is gone before the next screen shows; DOS's own lines are the
// same as without it. Headless (the figures as drawn, in progress.txt) and
// in a real terminal under tmux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

void InstallExecutor(const TempMachine& m) {
  install_interpreter(m);
  const fs::path exec = fs::path(QX_QXMENU).parent_path() / "qxexec";
  fs::copy_file(exec, m.host('C', "QXEXEC.EXE"));
  fs::permissions(m.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
}

std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// Copy: C:\DATA from the picker (the second entry), the rest as offered, to
// D:\DATA, made when asked.
const std::string kCopyDataToD =
    "text 2\nkey DOWN\nkey ENTER\nkey ENTER\nkey ENTER\ntext d\nkey ENTER\nkey ENTER\ntext y\nkey ENTER\n";

TEST(ProgressHeadless, CopyShowsItsFiguresThenTakesThemAway) {
  TempMachine m({{'C', ""}, {'D', ""}});
  InstallExecutor(m);
  // Five files of 150,000 bytes: 147 KB each, 148 KB on 4 KB clusters.
  for (int i = 1; i <= 5; ++i) m.file('C', "DATA/F" + std::to_string(i) + ".DAT", 150000);

  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  o.env["QX_PROGRESS_MS"] = "0"; // every write: a run of milliseconds is seen
  HeadlessResult r = run_headless({QX_QXMENU}, kCopyDataToD + "snap confirm\nkey ENTER\nsnap run\nkey ENTER\nsnap form\nkey ESC\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_NE(r.screen("confirm").find("COPY C:\\DATA\\*.* D:\\DATA"), std::string::npos) << r.screen("confirm");
  ASSERT_NE(r.screen("run").find("5 file(s) copied"), std::string::npos) << r.screen("run");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(fs::file_size(m.host('D', "DATA/F" + std::to_string(i) + ".DAT")), 150000u);

  const std::vector<std::string> lines = Lines(r.screens / "progress.txt");
  ASSERT_GE(lines.size(), 3u) << r.output;
  // Every line drawn on row 27, files and bytes against the totals, which
  // never run backwards; the last one taken away.
  const std::regex shape(R"(row 27: (\d) of 5 files  ([\d,]+) KB of ([\d,]+) KB.*)");
  int files = 0;
  long kb = 0;
  std::string total;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch mm;
    ASSERT_TRUE(std::regex_match(lines[i], mm, shape)) << lines[i];
    EXPECT_GE(std::stoi(mm[1]), files) << lines[i];
    files = std::stoi(mm[1]);
    std::string done = mm[2];
    done.erase(std::remove(done.begin(), done.end(), ','), done.end());
    EXPECT_GE(std::stol(done), kb) << lines[i];
    kb = std::stol(done);
    if (total.empty()) total = mm[3];
    EXPECT_EQ(mm[3], total) << lines[i];
  }
  EXPECT_EQ(files, 5) << lines[lines.size() - 2];
  // The total as the size check made it: each file rounded to D:'s clusters.
  std::string t = total;
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  EXPECT_GE(std::stol(t), 733);
  EXPECT_LE(std::stol(t), 5 * 152);
  EXPECT_EQ(kb, std::stol(t)) << "all copied, all counted";
  EXPECT_EQ(lines.back(), "row 27 erased");
  // Neither the run's screen after it nor the form shows it.
  for (const char* snap : {"run", "form"}) {
    EXPECT_EQ(r.screen(snap).find(" of 5 files"), std::string::npos) << r.screen(snap);
  }
}

// Outside a session the interpreter's copy shows DOS's lines alone.
TEST(ProgressHeadless, NothingOutsideASession) {
  TempMachine m({{'C', ""}, {'D', ""}});
  install_interpreter(m);
  m.file('C', "DATA/ONE.DAT", 200000);
  const fs::path screens = m.base() / "screens";
  Proc p = spawn({QX_QXCOMMAND, "/C", "COPY C:\\DATA\\*.* D:\\"},
                 {{"QX_DRIVES", m.drives_value()}, {"QX_VIDEO", std::nullopt}, {"QX_CONSOLE", std::nullopt},
                  {"QX_PROGRESS_MS", "0"}, {"QX_SCREEN_DIR", screens.string()}},
                 m.root('C'));
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("1 file(s) copied"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("of "), std::string::npos) << p.out;
  EXPECT_EQ(p.err, "");
  EXPECT_FALSE(fs::exists(screens / "progress.txt"));
}

} // namespace
} // namespace qx::test::menu
