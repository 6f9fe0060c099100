// Whole operations through the menu: the dialogue, the executor it starts
// (the real one, as C:\QXEXEC.EXE), the confirmation on the menu's form, the
// command run by the interpreter on the text screen, and the form again; for
// each of the eight codes, in the headless console and, for a Copy to A:, in
// a real terminal under tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/shell/backup_writer.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {

std::string ExecProgram() { return (fs::path(QX_QXMENU).parent_path() / "qxexec").string(); }

const char kConfirm[] = "ESC To Terminate - Any Key To Contunue";
const char kNoRoom[] = "Not enough room on disk to copy files - Press a key";

// The demo-like machine: the interpreter and its commands in C:\DOS, the
// executor in C:\ where the menu starts, a small tree, two drives to copy to.
void Install(const TempMachine& m) {
  install_interpreter(m);
  const fs::path dos = m.host('C', "DOS");
  for (const char* name : {"XCOPY.EXE", "TREE.COM", "CHKDSK.EXE", "DISKCOPY.COM", "BACKUP.COM", "RESTORE.COM"})
    fs::create_hard_link(dos / "COMMAND.COM", dos / name);
  fs::copy_file(ExecProgram(), m.host('C', "QXEXEC.EXE"));
  fs::permissions(m.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
  m.file('C', "UTIL/README.TXT", "utilities\r\n");
  m.file('C', "UTIL/BIN/TOOLS.CFG", "[tools]\r\n");
  m.file('C', "UTIL/BIN/TOOLS.DAT", 3000);
  m.file('C', "UTIL/BIN/OLD/X.TXT", "old\r\n");
  m.file('C', "DATA/ONE.DAT", 1);
  m.file('C', "BIG/BIG.DAT", 1457664 + 1);
}

std::uintmax_t SizeOf(const fs::path& p) {
  std::error_code ec;
  std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

int CentreCol(std::size_t n) { return (80 - static_cast<int>(n)) / 2 + 1; }

// What the picker's list offers on C: (C:\, BIG, DATA, DOS, UTIL, UTIL\BIN, UTIL\BIN\OLD).
const std::string kPickUtil = "text u\nkey ENTER\n";
const std::string kPickBin = "text u\nkey DOWN\nkey ENTER\n";

struct FileCheck {
  char drive;
  const char* path;
  long size; // -1: must not exist
};

struct OperationCase {
  const char* name;
  std::string dialogue; // from the function code to the launch
  bool panel;           // the diskette estimate comes before the confirmation
  const char* line;     // the command line on row 12
  const char* shows;    // on the run's text screen; "" when refused before it
  std::vector<FileCheck> after;
  std::string run_keys = {}; // what the command asks for while it runs
  void (*setup)(const TempMachine&) = nullptr; // more on the machine before the run
};

// A backup of C:\DATA on A:, made by the tests' writer of the published layout.
void BackupOfDataOnA(const TempMachine& m) {
  std::vector<qx::test::backup::Diskette> set = qx::test::backup::write_control_set(
      {{"\\DATA\\ONE.DAT", {'b', 'a', 'c', 'k', 'e', 'd', '\n'}, qx::test::fat::dos_date(2020, 2, 2), 0, 0x20}});
  qx::test::backup::to_directory(set[0], m.root('A'));
}

void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

std::vector<OperationCase> Cases() {
  return {
      {"Backup",
       "text 0\n" + kPickBin + "key ENTER\nkey ENTER\ntext n\nkey ENTER\n",
       true,
       "BACKUP C:\\UTIL\\BIN\\*.* A:",
       "Diskette Number: 01",
       // The two files' headers after the disk header and the directory's block.
       {{'A', "TOOLS.DAT", -1}, {'A', "CONTROL.001", 139 + 70 + 2 * 34}, {'A', "BACKUP.001", 3000 + 9}},
       "key ENTER\n"},
      {"Restore",
       "text 1\ntext d\nkey ENTER\nkey ENTER\ntext n\nkey ENTER\nkey ENTER\nkey ENTER\n",
       false,
       "RESTORE A: C:\\DATA\\*.*",
       "*** Restoring files from drive A: ***",
       {{'C', "DATA/ONE.DAT", 7}},
       "key ENTER\n",
       BackupOfDataOnA},
      // An empty diskette holds no set: nothing is restored.
      {"RestoreFromAnEmptyDiskette",
       "text 1\ntext d\nkey ENTER\nkey ENTER\ntext n\nkey ENTER\nkey ENTER\nkey ENTER\n",
       false,
       "RESTORE A: C:\\DATA\\*.*",
       "Source does not contain backup files",
       {{'C', "DATA/ONE.DAT", 1}},
       "key ENTER\n"},
      {"Copy",
       "text 2\n" + kPickBin + "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n",
       true,
       "COPY C:\\UTIL\\BIN\\*.* A:\\",
       "2 file(s) copied",
       {{'A', "TOOLS.DAT", 3000}, {'A', "TOOLS.CFG", 9}, {'A', "OLD", -1}, {'A', "X.TXT", -1}}},
      {"XcopyWithSubDirectories",
       "text 3\n" + kPickUtil + "key ENTER\nkey ENTER\ntext y\ntext d\nkey PGDN\n",
       false,
       "XCOPY C:\\UTIL\\*.* D:\\UTIL\\ /S",
       "4 File(s) copied",
       {{'D', "UTIL/README.TXT", 11}, {'D', "UTIL/BIN/TOOLS.DAT", 3000}, {'D', "UTIL/BIN/OLD/X.TXT", 5}}},
      // A: here holds one diskette, kept as a host directory: with one
      // drive the target would be the source itself.
      {"DiskCopy",
       "text 4\nkey ENTER\nkey ENTER\n",
       false,
       "DISKCOPY A: A:",
       "TARGET diskette is the SOURCE diskette itself",
       {},
       "key ENTER\nkey ENTER\ntext N\nkey ENTER\n"},
      {"Directory",
       "text 5\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\ntext n\n",
       false,
       "DIR C:\\UTIL /P",
       "Directory of C:\\UTIL",
       {}},
      {"Tree", "text 6\n" + kPickUtil + "key ENTER\nkey ENTER\n", false, "TREE C:\\UTIL", "OLD", {}},
      {"ChkDsk", "text 7\nkey ENTER\n", false, "CHKDSK C:", "bytes total disk space", {}},
      // A copy that does not fit is refused before anything is written.
      {"CopyTooBigIsRefused",
       "text 2\nkey ESC\nkey ENTER\ntext BIG\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n",
       false,
       nullptr,
       "",
       {{'A', "BIG.DAT", -1}}},
  };
}

class OperationTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(OperationTest, DialogueExecutorInterpreterAndBack) {
  const OperationCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M"}});
  Install(m);
  if (c.setup) c.setup(m);

  std::string script = c.dialogue;
  if (c.line == nullptr) {
    script += "snap refused\nkey ENTER\n";
  } else {
    if (c.panel) script += "snap panel\nkey ENTER\n";
    script += "snap confirm\nkey ENTER\n" + c.run_keys + "snap run\nkey ENTER\n";
  }
  script += "snap form\nkey ESC\n";

  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  HeadlessResult r = run_headless({QX_QXMENU}, script, o);
  EXPECT_EQ(r.status, 0) << r.output;

  if (c.line == nullptr) {
    ASSERT_FALSE(r.screen("refused").empty()) << r.output;
    EXPECT_EQ(r.text("refused", 13, 16, static_cast<int>(std::strlen(kNoRoom))), kNoRoom) << r.screen("refused");
    EXPECT_EQ(r.screen("refused").find(kConfirm), std::string::npos);
  } else {
    if (c.panel) {
      ASSERT_FALSE(r.screen("panel").empty()) << r.output;
      EXPECT_EQ(r.text("panel", 18, 26, 21), "1.44MB 3 1/2 Diskette") << r.screen("panel");
      EXPECT_EQ(r.text("panel", 26, 26, 26), "Diskettes Required Is :  1") << r.screen("panel");
    }
    // The confirmation stands on the menu's form, which is still there.
    ASSERT_FALSE(r.screen("confirm").empty()) << r.output;
    const std::string line = c.line;
    EXPECT_EQ(r.text("confirm", 12, CentreCol(line.size()), static_cast<int>(line.size())), line)
        << r.screen("confirm");
    EXPECT_EQ(r.text("confirm", 13, CentreCol(std::strlen(kConfirm)), static_cast<int>(std::strlen(kConfirm))),
              kConfirm);
    for (const FormLabel& lb : kFormLabels)
      EXPECT_EQ(r.text("confirm", lb.row, lb.col, static_cast<int>(std::strlen(lb.text))), lb.text)
          << "row " << lb.row << "\n"
          << r.screen("confirm");
    // The run: the command's output as text, then the key.
    EXPECT_NE(r.screen("run").find(c.shows), std::string::npos) << r.screen("run");
    EXPECT_NE(r.screen("run").find("Press A Key . . ."), std::string::npos) << r.screen("run");
    EXPECT_EQ(r.screen("run").find("DOS Disk Command Manager"), std::string::npos) << r.screen("run");
  }

  // Back at the form, whole, with the prompt and empty fields.
  ASSERT_FALSE(r.screen("form").empty()) << r.output;
  for (const FormLabel& lb : kFormLabels)
    EXPECT_EQ(r.text("form", lb.row, lb.col, static_cast<int>(std::strlen(lb.text))), lb.text)
        << "row " << lb.row << "\n"
        << r.screen("form");
  EXPECT_EQ(r.text("form", 12, 21, static_cast<int>(std::strlen(kPrompt))), kPrompt) << r.screen("form");
  for (int row : {5, 6, 7, 9, 10, 11}) EXPECT_EQ(r.text("form", row, 30, 28), std::string(28, ' ')) << row;
  EXPECT_EQ(r.screen("form").find(kConfirm), std::string::npos);

  for (const FileCheck& f : c.after) {
    const fs::path p = m.host(f.drive, f.path);
    if (f.size < 0) {
      EXPECT_FALSE(fs::exists(p)) << p;
    } else {
      EXPECT_EQ(SizeOf(p), static_cast<std::uintmax_t>(f.size)) << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EightCodes, OperationTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OperationCase>& i) { return std::string(i.param.name); });

// One drive, two image diskettes: the menu's DiskCopy asks for the source,
// the change key puts the target in, and the target becomes a copy of it.
TEST(DiskCopyFromTheMenu, OneDriveTwoDiskettes) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "d1.img|d2.img"}});
  Install(m);
  const fs::path d1 = m.base() / "d1.img", d2 = m.base() / "d2.img";
  ASSERT_EQ(std::system(("mkfs.fat -C -n MENUCOPY '" + d1.string() + "' 1440 >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("mmd -i '" + d1.string() + "' ::/SUB").c_str()), 0);

  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  HeadlessResult r = run_headless({QX_QXMENU},
                                  "text 4\nkey ENTER\nkey ENTER\nsnap confirm\nkey ENTER\nsnap source\nkey ENTER\n"
                                  "key CTRL-F4\nsnap target\nkey ENTER\ntext N\nkey ENTER\nsnap run\nkey ENTER\n"
                                  "snap form\nkey ESC\n",
                                  o);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.text("confirm", 12, CentreCol(14), 14), "DISKCOPY A: A:") << r.screen("confirm");
  EXPECT_NE(r.screen("source").find("Insert SOURCE diskette in drive A:"), std::string::npos) << r.screen("source");
  EXPECT_NE(r.screen("target").find("Insert TARGET diskette in drive A:"), std::string::npos) << r.screen("target");
  const std::string run = r.screen("run");
  int copying = 0;
  for (int row = 1; row <= 30 && !copying; ++row)
    if (r.row("run", row) == "Copying 80 tracks") copying = row;
  EXPECT_NE(copying, 0) << run;
  EXPECT_EQ(r.row("run", copying + 1), "18 Sectors/Track, 2 Side(s)") << run;
  EXPECT_NE(run.find("Copy another diskette (Y/N)?N"), std::string::npos) << run;
  EXPECT_NE(run.find("Press A Key . . ."), std::string::npos) << run;
  EXPECT_EQ(r.text("form", 12, 21, static_cast<int>(std::strlen(kPrompt))), kPrompt) << r.screen("form");

  // Byte for byte outside the serial (cmp counts from 1: bytes 40 to 43).
  ASSERT_TRUE(fs::exists(d2));
  std::ifstream a(d1, std::ios::binary), b(d2, std::ios::binary);
  std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
  ASSERT_EQ(sa.size(), sb.size());
  EXPECT_NE(sa.substr(0x27, 4), sb.substr(0x27, 4));
  sb.replace(0x27, 4, sa.substr(0x27, 4));
  EXPECT_TRUE(sa == sb);
  EXPECT_EQ(std::system(("fsck.fat -n '" + d2.string() + "' >/dev/null").c_str()), 0);
}

// ---------------------------------------------------------------- a click held down

// A click answers the prompt it was made in and no other, however long the
// button is held: each case holds it for many more status polls than the
// dialogue, the executor and the interpreter would need to run through.
struct HeldCase {
  const char* name;
  std::string script; // ends with "snap held" where the dialogue must stand
  int row, col;
  const char* text;   // on that snap
  std::string rest;   // from there to the end
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldClickTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldClickTest, AnswersOnePromptOnly) {
  const HeldCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M"}});
  Install(m);
  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  HeadlessResult r = run_headless({QX_QXMENU}, c.script + "snap held\n" + c.rest, o);
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_FALSE(r.screen("held").empty()) << r.output;
  EXPECT_EQ(r.text("held", c.row, c.col, static_cast<int>(std::strlen(c.text))), c.text) << r.screen("held");
  // Nothing was confirmed, so nothing was copied.
  EXPECT_FALSE(fs::exists(m.host('A', "ONE.DAT")));
  EXPECT_FALSE(fs::exists(m.host('A', "TOOLS.DAT")));
  EXPECT_EQ(r.screen("final").find("file(s) copied"), std::string::npos) << r.screen("final");
}

const std::string kHold = " hold 2000\n";
const std::string kOut = "key ESC\nkey ESC\nkey ESC\nkey ESC\nkey ESC\nkey ESC\n";

INSTANTIATE_TEST_SUITE_P(
    Clicks, HeldClickTest,
    ::testing::Values(
        // On "4 = DiskCopy": the from-drive field waits.
        HeldCase{"OnTheLegend", "click 8 66" + kHold, 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC", kOut},
        // On C:\DATA in the picker of a Copy: the from-directory field waits.
        HeldCase{"InThePicker", "text 2\nclick 19 5" + kHold, 12, 24, "Enter From Directory, PGDN or ESC",
                 "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nsnap panel\nkey ENTER\nkey ESC\nkey ESC\n"},
        // Below the list: one page on, then the picker waits.
        HeldCase{"BelowThePicker", "text 2\nclick 28 5" + kHold, 29, 12, "Use Up/Down/Right/Left Arrows", kOut},
        // On the last field of a Copy: the executor's panel waits, and so
        // does its confirmation, which ESC then cancels.
        HeldCase{"IntoTheExecutor",
                 "text 2\ntext d\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nclick 11 30" + kHold, 27, 26,
                 "Any Key To Continue . . .", "key ENTER\nsnap confirm\nkey ESC\n" + kOut},
        // On Y=Yes of the sub-directories question of an Xcopy: the to-drive waits.
        HeldCase{"OnTheQuestion", "text 3\ntext d\nkey ENTER\nkey ENTER\nkey ENTER\nclick 29 57" + kHold, 12, 18,
                 "Enter To Drive Spec., Such As A:, PGDN or ESC", kOut}),
    [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

TEST(HeldClickPicker, PagesOnceForOnePress) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  install_interpreter(m);
  for (int i = 1; i <= 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "D%02d", i);
    m.dir('C', name);
  }
  HeadlessOptions o;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  // The list: C:\, D01 ... D30, DOS; eleven a page.
  HeadlessResult r = run_headless({QX_QXMENU}, "text 2\nclick 28 5 hold 500\nsnap paged\nkey ESC\nkey ESC\nkey ESC\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_FALSE(r.screen("paged").empty()) << r.output;
  EXPECT_NE(r.row("paged", 17).find("C:\\D11"), std::string::npos) << r.screen("paged");
  EXPECT_NE(r.row("paged", 27).find("C:\\D21"), std::string::npos) << r.screen("paged");
}

// ---------------------------------------------------------------- in a real terminal

class OperationInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    Install(m_);
  }
  fs::path Base() const { return m_.root('C').parent_path(); }
  // The menu between two readings of the terminal's settings.
  std::string Command() const {
    return "stty -g >" + (Base() / "stty-before").string() + "; " + std::string(QX_QXMENU) +
           "; echo QX\"\"STATUS=$?; stty -g >" + (Base() / "stty-after").string();
  }
  std::string Stty(const char* which) const {
    std::string s;
    for (int i = 0; i < 100 && s.empty(); ++i) {
      std::ifstream in(Base() / which);
      std::getline(in, s);
      if (s.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
  }

  // A Copy of C:\UTIL\BIN to A: from the prompt to its confirmation, by the
  // picker and the defaults. Each key waits for the field it answers: the
  // executor throws away keys typed before its question is on the screen.
  void CopyToConfirmation(const TmuxSession& t) const {
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
    t.type("2");
    ASSERT_TRUE(t.wait_for("UTIL")) << t.pane_text();
    t.type("u");
    t.key("Down");
    t.key("Enter");
    for (const char* field : {"Enter From Directory, PGDN or ESC", "Enter Sub Directory or ESC", "Enter To Drive Spec.",
                              "Enter To Directory, PGDN or ESC", "Enter Sub Directory or ESC"}) {
      ASSERT_TRUE(t.wait_for(field)) << t.pane_text();
      t.key("Enter");
    }
    ASSERT_TRUE(t.wait_for("Any Key To Continue . . .")) << t.pane_text();
    EXPECT_EQ(t.at(18, 26, 21), "1.44MB 3 1/2 Diskette") << t.pane_text();
    EXPECT_EQ(t.at(24, 26, 29), "Available Bytes :     1457664") << t.pane_text();
    EXPECT_EQ(t.at(26, 26, 26), "Diskettes Required Is :  1") << t.pane_text();
    EXPECT_EQ(t.at(5, 4, 28), "From Drive Designation:   C:") << t.pane_text();
    t.key("Enter");

    ASSERT_TRUE(t.wait_for(kConfirm)) << t.pane_text();
    const std::string line = "COPY C:\\UTIL\\BIN\\*.* A:\\";
    EXPECT_EQ(t.at(12, CentreCol(line.size()), line.size()), line) << t.pane_text();
    EXPECT_EQ(t.at(15, 3, 30), "Current Directory: C:\\UTIL\\BIN") << t.pane_text();
  }

  // After the run's key: the whole form and the prompt again; after ESC the
  // shell, with the terminal as the shell had it.
  void BackToTheFormAndOut(const TmuxSession& t) const {
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.pane_text();
    for (const FormLabel& lb : kFormLabels) EXPECT_EQ(t.at(lb.row, lb.col, std::strlen(lb.text)), lb.text) << t.pane_text();
    EXPECT_EQ(t.at(12, 21, std::strlen(kPrompt)), kPrompt) << t.pane_text();
    EXPECT_EQ(t.at(15, 3, 22), "Current Directory: C:\\") << t.pane_text();
    EXPECT_EQ(t.pane_text().find("Press A Key"), std::string::npos) << t.pane_text();

    t.key("Escape");
    ASSERT_TRUE(t.wait_for("QXSTATUS=")) << t.pane_text();
    EXPECT_NE(t.pane_text().find("QXSTATUS=0"), std::string::npos) << t.pane_text();
    const std::string after = Stty("stty-after");
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(Stty("stty-before"), after);
    EXPECT_EQ(t.flag("alternate_on"), "0");
    EXPECT_EQ(t.flag("cursor_flag"), "1");
    for (const char* f : {"mouse_any_flag", "mouse_button_flag", "mouse_all_flag", "mouse_sgr_flag"})
      EXPECT_EQ(t.flag(f), "0") << f;
  }

  TempMachine m_{{{'C', ""}, {'A', "1.44M"}}};
};

// From the form through the dialogue to the confirmation, COPY on the
// terminal's text screen, the key, the form again and the way out.
TEST_F(OperationInTmux, CopyToTheDiskette) {
  TmuxSession t(m_);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(Command());
  t.key("Enter");
  ASSERT_NO_FATAL_FAILURE(CopyToConfirmation(t));
  t.key("Enter");

  // The text screen: COPY's lines from the top, the key prompt at row 13.
  ASSERT_TRUE(t.wait_for("Press A Key . . .")) << t.pane_text();
  EXPECT_EQ(t.at(1, 1, 21), "C:\\UTIL\\BIN\\TOOLS.CFG") << t.pane_text();
  EXPECT_EQ(t.at(3, 1, 24), "        2 file(s) copied") << t.pane_text();
  EXPECT_EQ(t.at(13, 60, 17), "Press A Key . . .") << t.pane_text();
  EXPECT_EQ(t.pane_text().find("DOS Disk Command Manager"), std::string::npos) << t.pane_text();
  t.key("Enter");

  ASSERT_NO_FATAL_FAILURE(BackToTheFormAndOut(t));
  EXPECT_EQ(SizeOf(m_.host('A', "TOOLS.DAT")), 3000u);
  EXPECT_EQ(m_.read('A', "TOOLS.CFG"), "[tools]\r\n");
}

// The diskette taken out while the confirmation waits: COPY meets the empty
// drive and asks, Fail makes it say so, nothing is written, and the executor
// comes back as after any run.
TEST_F(OperationInTmux, DisketteTakenOutBeforeTheConfirmation) {
  TmuxSession t(m_);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(Command());
  t.key("Enter");
  ASSERT_NO_FATAL_FAILURE(CopyToConfirmation(t));
  const fs::path out = Base() / "diskette-out";
  fs::rename(m_.root('A'), out);
  t.key("Enter");

  ASSERT_TRUE(t.wait_for("Abort, Retry, Fail?")) << t.pane_text();
  t.type("F");
  ASSERT_TRUE(t.wait_for("Press A Key . . .")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Abort, Retry, Fail?F"), std::string::npos) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Not ready"), std::string::npos) << t.pane_text();
  EXPECT_NE(t.pane_text().find("0 file(s) copied"), std::string::npos) << t.pane_text();
  t.key("Enter");

  ASSERT_NO_FATAL_FAILURE(BackToTheFormAndOut(t));
  EXPECT_FALSE(fs::exists(m_.root('A')));
  EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
} // namespace qx::test::menu
