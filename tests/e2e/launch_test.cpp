// The launch of the executor end to end in the headless console: the four
// arguments for each code as the executor receives them (a stand-in records
// them), the settings string, the start from the start-up directory, the
// error line when it cannot be started, and paths too long for the arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {


struct ScreenCheck {
  const char* snap;
  int row, col;
  const char* text;
};

struct LaunchCase {
  const char* name;
  std::string script;
  std::vector<Args> runs;
  std::vector<ScreenCheck> screens = {};
  const char* exec = "QXEXEC.EXE"; // where the stand-in goes below C:\, "" for nowhere
  const char* start = "";           // the start directory below C:\, "" for the root
  bool mouse = true;
  std::vector<std::string> made = {}; // host directories made, "a/BACK"
  // The machine's Z: is a directory of its own (not the build's commands):
  // where the stand-in goes on it, "" for nowhere.
  const char* z_exec = "";
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }


// C:\ holds DATA, DOS, UTIL\BIN\OLD and a path of 50 characters:
const char* const kLong = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FF";
// ... which the letter a and five steps down choose in the picker.
const std::string kPickLong = "text a\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey ENTER\n";
const std::string kPickOld = "text u\nkey DOWN\nkey DOWN\nkey ENTER\n";
const std::string kPickBin = "text u\nkey DOWN\nkey ENTER\n";
const std::string kTakeOld = "key ENTER\nkey ENTER\nkey ENTER\n";
const std::string kEnd = "snap after\nkey ESC\n";
const char* const kSettings = "00150Y0Y1411";
const char* const kTooLong = "Path Too Long For The Command - Press A Key";

std::vector<LaunchCase> cases() {
  std::vector<LaunchCase> v;

  // ---------------------------------------------------------------- the arguments of each code
  v.push_back({"BackupOfTheRoot", "text 0\nkey ESC\nkey ENTER\nkey ENTER\nkey ENTER\ntext n\nkey ENTER\n" + kEnd,
               {{"0", "C:\\*.*", "A:\\", kSettings}}});
  v.push_back({"BackupWithSubDirectories",
               "text 0\n" + kPickBin + "key ENTER\nkey ENTER\nkey ESC\ntext Y\nkey ENTER\n" + kEnd,
               {{"0", "C:\\UTIL\\BIN\\*.*", "A:\\", "00150Y1Y1411"}}});
  v.push_back({"CopyOfAFirstLevelWithoutLevels",
               "text 2\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"2", "C:\\UTIL\\*.*", "A:\\", kSettings}}});
  v.push_back({"XcopyToTheMirroredPath", "text 3\n" + kPickOld + kTakeOld + "text n\ntext d\nkey PGDN\n" + kEnd,
               {{"3", "C:\\UTIL\\BIN\\OLD\\*.*", "D:\\UTIL\\BIN\\OLD", kSettings}}});
  v.push_back({"DirectoryOfAFirstLevel", "text 5\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\ntext n\n" + kEnd,
               {{"5", "C:\\UTIL", "A:\\", kSettings}}});
  v.push_back({"TreeOfTheRootWithoutMouse", "text 6\nkey ESC\nkey ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\", "A:\\", "00150N0Y1411"}},
               {},
               "QXEXEC.EXE",
               "",
               false});
  v.push_back({"ChkDskOfTheDriveInMemory", "text 7\nkey ENTER\n" + kEnd, {{"7", "C:", "  \\", kSettings}}});
  v.push_back({"DiskCopyOfA", "text 4\nkey ENTER\nkey ENTER\n" + kEnd, {{"4", "A:\\*.*", "A:\\", kSettings}}});

  // ---------------------------------------------------------------- the start
  // The dialogue moved into C:\UTIL\BIN\OLD; the executor is found where the menu began.
  v.push_back({"StartedFromTheStartDirectory", "text 6\n" + kPickOld + kTakeOld + kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}},
               {{"after", 15, 22, "C:\\QX "}},
               "QX/QXEXEC.EXE",
               "QX"});
  v.push_back({"StartedByItsHostName", "text 6\n" + kPickOld + kTakeOld + kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}},
               {},
               "qxexec"});
  // No executor: the error line, a key, and the form again.
  v.push_back({"StartFailureShowsTheErrorLine",
               "text 6\nkey ESC\nkey ENTER\nkey ENTER\nkey ENTER\nsnap failed\nkey F1\nsnap after\nkey ESC\n",
               {},
               {{"failed", 12, 30, "ilen -1 File not found"},
                {"failed", 13, 18, "QXEXEC.EXE Could Not Be Started - Press A Key"},
                {"after", 12, 21, kPrompt},
                {"after", 13, 18, "          "},
                {"after", 3, 77, " "}},
               ""});
  // None in the start directory: the one on Z: is started.
  v.push_back({"FromZWhenTheStartDirectoryHasNone", "text 6\n" + kPickOld + kTakeOld + kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}},
               {},
               "",
               "",
               true,
               {},
               "QXEXEC.EXE"});
  // Only the start directory is searched, not the one the dialogue made current.
  v.push_back({"ExecutorElsewhereIsNotFound",
               "text 6\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\nsnap failed\nkey ENTER\n" + kEnd,
               {},
               {{"failed", 12, 30, "ilen -1 File not found"}, {"after", 12, 21, kPrompt}},
               "UTIL/QXEXEC.EXE"});

  // ---------------------------------------------------------------- the path composed on the form
  // Several levels typed in the from-directory: all of them reach the executor.
  v.push_back({"FromDirectoryOfSeveralLevels",
               "text 6\nkey ESC\nkey ENTER\ntext UTIL\\BIN\nkey ENTER\ntext OLD\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}}});
  // A blank from-directory with levels below it: the levels, once.
  v.push_back({"BlankFromDirectoryWithLevels",
               "text 6\nkey ESC\nkey ENTER\nkey ENTER\ntext UTIL\nkey ENTER\ntext BIN\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\UTIL\\BIN", "A:\\", kSettings}}});
  // A blank to-directory with levels below it: the levels.
  v.push_back({"BlankToDirectoryWithLevels",
               "text 2\nkey ESC\nkey ENTER\ntext DATA\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\ntext BACK\nkey ENTER\n"
               "text y\nkey ENTER\n" +
                   kEnd,
               {{"2", "C:\\DATA\\*.*", "A:\\BACK", kSettings}},
               {},
               "QXEXEC.EXE",
               "",
               true,
               {"a/BACK"}});
  // A Restore asks no from path: the chain of the Tree before it is not used.
  v.push_back({"NoChainOfAnEarlierOperation",
               "text 6\n" + kPickOld + kTakeOld +
                   "text 1\ntext d\nkey ENTER\ntext d\nkey ENTER\ntext n\nkey ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}, {"1", "D:\\", "C:\\DATA\\*.*", kSettings}}});

  // ---------------------------------------------------------------- paths too long for the arguments
  // The 50-character path with "\*.*" would pass the 51 characters of the
  // source: its last level is refused and asked again; one level less fits exactly.
  v.push_back({"CopySourceTooLongIsRefused",
               "text 2\n" + kPickLong +
                   "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nsnap refused\nkey ENTER\n"
                   "snap again\nkey ALT-D\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n" +
                   kEnd,
               {{"2", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\*.*", "A:\\", kSettings}},
               {{"refused", 12, 16, "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FF"},
                {"refused", 13, 19, kTooLong},
                {"again", 12, 28, "Enter Sub Directory or ESC"},
                {"again", 13, 19, "                                           "},
                {"again", 7, 30, "FF  "}}});
  // Taken with PGDN, unasked: refused all the same, then asked with the level in its field.
  v.push_back({"CopySourceTooLongTakenWithPgDn",
               "text 2\n" + kPickLong + "key PGDN\nsnap refused\nkey ENTER\nsnap again\nkey ALT-D\nkey ENTER\n"
               "key ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"2", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\*.*", "A:\\", kSettings}},
               {{"refused", 12, 16, "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FF"},
                {"refused", 13, 19, kTooLong},
                {"again", 12, 28, "Enter Sub Directory or ESC"},
                {"again", 7, 30, "FF  "}}});
  // Without a file pattern the same path fits.
  v.push_back({"TreeOfTheLongPathFits", "text 6\n" + kPickLong + "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FF", "A:\\", kSettings}}});
  // A Restore target carries the pattern: the last to level is refused.
  v.push_back({"RestoreTargetTooLongIsRefused",
               "text 1\n" + kPickLong +
                   "key ENTER\ntext n\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n"
                   "snap refused\nkey ENTER\nkey ALT-D\nkey ENTER\n" +
                   kEnd,
               {{"1", "A:\\", "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\*.*", kSettings}},
               {{"refused", 12, 16, "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FF"},
                {"refused", 13, 19, kTooLong}}});

  return v;
}

class LaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchTest, ExecutorArguments) {
  const LaunchCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M"}, {'Z', ""}});
  install_interpreter(m);
  m.dir('C', "UTIL/BIN/OLD");
  m.dir('C', "DATA");
  m.dir('C', "QX");
  m.dir('C', kLong);
  m.dir('D', "DATA");
  for (auto [letter, at] : {std::pair{'C', c.exec}, std::pair{'Z', c.z_exec}}) {
    if (*at == '\0') continue;
    const fs::path exe = m.host(letter, at);
    fs::copy_file(QX_FAKE_EXEC, exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  }
  const fs::path log = m.root('C').parent_path() / "exec.log";

  HeadlessOptions o;
  o.mouse = c.mouse;
  o.cwd = m.host('C', c.start);
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  o.env["QX_FAKE_EXEC_LOG"] = log.string();
  HeadlessResult r = run_headless({QX_QXMENU}, c.script, o);

  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<Args> got = read_runs(log);
  EXPECT_EQ(got, c.runs) << show(got);
  for (const Args& a : got) {
    ASSERT_EQ(a.size(), 4u) << show(got);
    EXPECT_EQ(a[3].size(), 12u) << a[3];
    EXPECT_LE(a[1].size(), 51u) << a[1];
    EXPECT_LE(a[2].size(), 51u) << a[2];
  }
  for (const ScreenCheck& sc : c.screens) {
    ASSERT_FALSE(r.screen(sc.snap).empty()) << "no screen " << sc.snap << "\n" << r.output;
    const std::string want = sc.text;
    EXPECT_EQ(r.text(sc.snap, sc.row, sc.col, static_cast<int>(want.size())), want)
        << sc.snap << " row " << sc.row << " col " << sc.col << "\n"
        << r.screen(sc.snap);
  }
  for (const std::string& d : c.made) EXPECT_TRUE(fs::is_directory(m.root('C').parent_path() / d)) << d;
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LaunchCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace qx::test::menu
