// How far a long run is, from the menu: a Copy shows its figures on a row
// below the text screen while it runs, against the executor's totals, and
// the row is gone before the next screen shows; DOS's own lines are the
// same as without it. Headless (the figures as drawn, in progress.txt) and
// in a real terminal under tmux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
#include "tests/shell/backup_writer.h"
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

struct RunCase {
  const char* name;
  std::string script; // from the function code to the run's end
  const char* line;   // the command line confirmed
  const char* shows;  // on the run's screen at its end
  int files;          // the totals the figures count against (a restore: what it restores)
  bool exact;         // the bytes written are the total (else at least it)
  bool totals = true; // the executor counted them beforehand
  void (*setup)(const TempMachine&) = nullptr;
};

// Two files of C:\DATA backed up on A:, by the tests' writer of the published layout.
void BackupOnA(const TempMachine& m) {
  const qx::test::backup::Bytes data(150000, 'r');
  std::vector<qx::test::backup::Diskette> set = qx::test::backup::write_control_set(
      {{"\\DATA\\R1.DAT", data, qx::test::fat::dos_date(2020, 2, 2), 0, 0x20},
       {"\\DATA\\R2.DAT", data, qx::test::fat::dos_date(2020, 2, 2), 0, 0x20}});
  qx::test::backup::to_directory(set[0], m.root('A'));
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// C:\DATA holds four files and SUB one more, 150,000 bytes each (146.5 KB, 148
// on 4 KB clusters). The picker's second entry is C:\DATA; "text d" goes to it too.
std::vector<RunCase> RunCases() {
  return {
      {"Copy",
       "text 2\nkey DOWN\nkey ENTER\nkey ENTER\nkey ENTER\ntext d\nkey ENTER\nkey ENTER\ntext y\nkey ENTER\n"
       "snap confirm\nkey ENTER\n",
       "COPY C:\\DATA\\*.* D:\\DATA", "4 file(s) copied", 4, true},
      // XCOPY is a program of its own: the figures are its to draw.
      {"XcopyWithSubDirectories",
       "text 3\ntext d\nkey ENTER\nkey ENTER\nkey ENTER\ntext y\ntext d\nkey PGDN\nsnap confirm\nkey ENTER\n",
       "XCOPY C:\\DATA\\*.* D:\\DATA\\ /S", "5 File(s) copied", 5, true},
      // BACKUP stores the files in one of its own: the files are the ones stored.
      {"Backup",
       "text 0\ntext d\nkey ENTER\nkey ENTER\nkey ENTER\ntext n\nkey ENTER\nkey ENTER\nsnap confirm\nkey ENTER\nkey ENTER\n",
       "BACKUP C:\\DATA\\*.* A:", "Diskette Number: 01", 4, false},
      // No size check before a restore: its figures are counts alone.
      {"Restore",
       "text 1\ntext d\nkey ENTER\nkey ENTER\ntext n\nkey ENTER\nkey ENTER\nkey ENTER\nsnap confirm\nkey ENTER\nkey ENTER\n",
       "RESTORE A: C:\\DATA\\*.*", "*** Restoring files from drive A: ***", 2, true, false, BackupOnA},
  };
}

class ProgressHeadless : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgressHeadless, FiguresWhileItRunsThenTakenAway) {
  const RunCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M"}});
  InstallExecutor(m);
  for (int i = 1; i <= 4; ++i) m.file('C', "DATA/F" + std::to_string(i) + ".DAT", 150000);
  m.file('C', "DATA/SUB/F5.DAT", 150000);
  if (c.setup) c.setup(m);

  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  o.env["QX_PROGRESS_MS"] = "0"; // every write: a run of milliseconds is seen
  HeadlessResult r = run_headless({QX_QXMENU}, c.script + "snap run\nkey ENTER\nsnap form\nkey ESC\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_NE(r.screen("confirm").find(c.line), std::string::npos) << r.screen("confirm");
  ASSERT_NE(r.screen("run").find(c.shows), std::string::npos) << r.screen("run");

  const std::vector<std::string> lines = Lines(r.screens / "progress.txt");
  ASSERT_GE(lines.size(), 3u) << r.output;
  // Every line drawn on row 27, files and bytes against the totals, which
  // never run backwards; the last one taken away.
  const std::string of = "row 27: (\\d) of " + std::to_string(c.files) + " files  ([\\d,]+) KB of ([\\d,]+) KB.*";
  const std::regex shape(c.totals ? of : std::string("row 27: (\\d) files  ([\\d,]+) KB()"));
  auto number = [](std::string v) {
    v.erase(std::remove(v.begin(), v.end(), ','), v.end());
    return std::stol(v);
  };
  int files = 0;
  long kb = 0, total = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch mm;
    ASSERT_TRUE(std::regex_match(lines[i], mm, shape)) << lines[i];
    EXPECT_GE(std::stoi(mm[1]), files) << lines[i];
    files = std::stoi(mm[1]);
    EXPECT_GE(number(mm[2]), kb) << lines[i];
    kb = number(mm[2]);
    if (!c.totals) continue;
    EXPECT_GE(number(mm[3]), total) << lines[i];
    total = number(mm[3]);
  }
  if (!c.totals) total = kb;
  EXPECT_EQ(files, c.files) << lines[lines.size() - 2];
  // The total as the size check made it: each file rounded to the target's clusters.
  EXPECT_GE(total, c.files * 150000 / 1024) << lines[lines.size() - 2];
  EXPECT_LE(total, c.files * 150) << lines[lines.size() - 2];
  if (c.exact) EXPECT_EQ(kb, total) << "all copied, all counted";
  else EXPECT_GE(kb, total);
  EXPECT_EQ(lines.back(), "row 27 erased");
  // Neither the run's screen after it nor the form shows it.
  for (const char* snap : {"run", "form"}) {
    EXPECT_EQ(r.screen(snap).find(" files  "), std::string::npos) << r.screen(snap);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressHeadless, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// Outside a session the interpreter's copy shows DOS's lines alone.
TEST(ProgressOutsideASession, NothingButDosLines) {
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

// ---------------------------------------------------------------- in a real terminal

std::vector<std::string> PaneRows(const TmuxSession& t) {
  std::vector<std::string> rows;
  std::stringstream ss(t.pane_text());
  for (std::string line; std::getline(ss, line);) rows.push_back(line);
  rows.resize(30);
  return rows;
}

// A program of this machine running (by its own host file, with needle in
// its command line): the interpreter the executor started for the copy, the
// executor; 0 while there is none.
pid_t Running(const fs::path& program, const std::string& needle) {
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) != program || ec) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Stopped: its writes are all on the terminal, none half way.
bool WaitStopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false; // gone
    if (stat[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

enum class WayOut {
  End,            // the copy left to finish
  CommandKilled,  // the interpreter killed in the middle: the executor takes the row away
  ExecutorKilled, // the executor killed too, before it could: the menu's screen covers it
};

struct TmuxCase {
  const char* name;
  WayOut way;
};

void PrintTo(const TmuxCase& c, std::ostream* os) { *os << c.name; }

class ProgressInTmux : public ::testing::TestWithParam<TmuxCase> {};

// 320 MB in eight files. The copy is held (SIGSTOP) and let go in short
// steps, the pane read while it is held, until the figures are seen: so the
// terminal's speed decides nothing, and the pane is never read half drawn.
TEST_P(ProgressInTmux, RowBelowDosLinesWhileTheCopyRunsThenGone) {
  if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TempMachine m({{'C', ""}, {'D', ""}});
  InstallExecutor(m);
  constexpr int kFiles = 8;
  for (int i = 1; i <= kFiles; ++i) {
    const fs::path p = m.host('C', "DATA/F" + std::to_string(i) + ".DAT");
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    fs::resize_file(p, 40u << 20); // sparse: read back as zeros, copied byte for byte
  }
  TmuxSession t(m, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type("QX_PROGRESS_MS=50 " + std::string(QX_QXMENU) + "; echo QX\"\"STATUS=$?");
  t.key("Enter");
  for (const auto& [wait, key] : std::vector<std::pair<std::string, std::string>>{
           {kPrompt, "2"}, {"Use Up/Down/Right/Left Arrows", "Down"}, {"Use Up/Down/Right/Left Arrows", "Enter"},
           {"Enter From Directory", "Enter"}, {"Enter Sub Directory", "Enter"}, {"Enter To Drive Spec", "d"},
           {"Enter To Drive Spec", "Enter"}, {"Enter To Directory", "Enter"}, {"Create ?", "y"},
           {"Enter Sub Directory", "Enter"}, {"Contunue", "Enter"}}) {
    ASSERT_TRUE(t.wait_for(wait)) << wait << "\n" << t.pane_text();
    if (key.size() == 1) t.type(key);
    else t.key(key);
  }

  const fs::path interpreter = fs::canonical(m.host('C', "DOS/COMMAND.COM"));
  pid_t copying = 0;
  for (int i = 0; i < 3000 && copying == 0; ++i) {
    copying = Running(interpreter, "COPY");
    if (copying == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(copying, 0) << "no COPY seen running\n" << t.pane_text();

  const std::regex figures(R"((\d) of 8 files  ([\d,]+\.\d) MB of 320\.0 MB.*)");
  const std::regex dos_line(R"((C:\\DATA\\F\d\.DAT)?)");
  // Lets the copy go in steps until the figures' row matches; the pane as
  // it then stands, the copy held (empty when it ended first).
  auto step_until = [&](const std::regex& want) {
    for (int step = 0; step < 3000; ++step) {
      ::kill(copying, SIGSTOP);
      if (!WaitStopped(copying)) break;
      std::vector<std::string> rows = PaneRows(t);
      if (std::regex_match(rows[26], want)) return rows;
      ::kill(copying, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::vector<std::string>{};
  };
  std::vector<std::string> held = step_until(figures);
  ASSERT_FALSE(held.empty()) << "the copy ended before its figures were seen\n" << t.pane_text();
  const WayOut way = GetParam().way;
  if (way == WayOut::End) {
    // A second on (the copy held meanwhile, so that it cannot end first):
    // the rate and the time left come, the bytes done have grown.
    std::smatch first;
    std::regex_match(held[26], first, figures);
    const std::string first_mb = first[2];
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ::kill(copying, SIGCONT);
    std::vector<std::string> later =
        step_until(std::regex(R"((\d) of 8 files  ([\d,]+\.\d) MB of 320\.0 MB  [\d,]+\.\d MB/s  \d+:\d\d left)"));
    ASSERT_FALSE(later.empty()) << "the copy ended before a rate was shown\n" << t.pane_text();
    std::smatch m2;
    ASSERT_TRUE(std::regex_match(later[26], m2, figures));
    EXPECT_GT(std::stod(std::string(m2[2])), std::stod(first_mb)) << held[26] << " then " << later[26];
    held = later;
  }
  // DOS's lines on the text screen, the row between blank, the figures below.
  for (std::size_t r = 0; r < 25; ++r) EXPECT_TRUE(std::regex_match(held[r], dos_line)) << r + 1 << ": " << held[r];
  EXPECT_EQ(held[0], "C:\\DATA\\F1.DAT");
  EXPECT_EQ(held[25], "");

  if (way == WayOut::ExecutorKilled) {
    const pid_t executor = Running(fs::canonical(m.host('C', "QXEXEC.EXE")), "");
    ASSERT_NE(executor, 0);
    ::kill(executor, SIGKILL);
    ::kill(copying, SIGKILL);
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
    EXPECT_EQ(t.pane_text().find(" of 8 files"), std::string::npos) << t.pane_text();
    EXPECT_NE(t.pane_text().find("DOS Disk Command Manager"), std::string::npos) << t.pane_text();
    t.key("Escape");
    ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
    return;
  }
  if (way == WayOut::CommandKilled) {
    ::kill(copying, SIGKILL);
    ASSERT_TRUE(t.wait_for("The command did not finish")) << t.pane_text();
  } else {
    ::kill(copying, SIGCONT);
    ASSERT_TRUE(t.wait_for("8 file(s) copied")) << t.pane_text();
  }
  ASSERT_TRUE(t.wait_for("Press A Key")) << t.pane_text();
  std::vector<std::string> after = PaneRows(t);
  EXPECT_EQ(after[26], "") << t.pane_text();
  EXPECT_EQ(after[25], "");
  // What DOS wrote is as it was, the rows the figures held untouched by it.
  for (int r = 0; r < 25 && !held[static_cast<std::size_t>(r)].empty(); ++r)
    EXPECT_EQ(after[static_cast<std::size_t>(r)], held[static_cast<std::size_t>(r)]) << r + 1;
  if (way == WayOut::End) {
    for (int i = 1; i <= kFiles; ++i)
      EXPECT_EQ(after[static_cast<std::size_t>(i - 1)], "C:\\DATA\\F" + std::to_string(i) + ".DAT");
    EXPECT_EQ(after[kFiles], "        8 file(s) copied");
    for (int i = 1; i <= kFiles; ++i)
      EXPECT_EQ(fs::file_size(m.host('D', "DATA/F" + std::to_string(i) + ".DAT")), 40u << 20);
  }

  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
  EXPECT_EQ(t.pane_text().find(" of 8 files"), std::string::npos) << t.pane_text();
  t.key("Escape");
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ProgressInTmux,
                         ::testing::Values(TmuxCase{"ToTheEnd", WayOut::End},
                                           TmuxCase{"CommandKilled", WayOut::CommandKilled},
                                           TmuxCase{"ExecutorKilled", WayOut::ExecutorKilled}),
                         [](const ::testing::TestParamInfo<TmuxCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace qx::test::menu
