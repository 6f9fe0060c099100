// The drive and directory entry fields, driven by scripted keys and clicks on
// the headless console over drives of a temporary machine. Every case runs
// in a child process of its own (the script is read once per process); what
// a case did to the disks is looked at from the host afterwards.
//
// A diskette is put in while the mount prompt waits with the script's "snap":
// it is taken when the prompt asks for input, and writing a screen creates
// its directory, which is the diskette drive's host directory in those cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using qx::test::DriveSpec;
using qx::test::TempMachine;
using Values = std::map<std::string, std::string>;

constexpr char kGuard = '#';
constexpr std::size_t kFieldBytes = 64;
constexpr int kAny = -999; // a result the case does not look at

const char kFromDrivePrompt[] = "Enter From Drive Spec., Such As C:, PGDN or ESC";
const char kFromDirPrompt[] = "Enter From Directory, PGDN or ESC";
const char kNoDrive[] = "Invalid Drive - Press A Key";
const char kQuestion[] = "Directory Not Found - Create ?   Y=Yes  N=No";
const char kInvalid[] = "Invalid Directory Name - Press A Key";
const char kTooLong[] = "Path Too Long - Press A Key";
const char kUnable[] = "Unable To Create Directory - Press A Key";

std::string Hex(const char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The text a field holds: up to its first zero byte, trailing blanks cut.
std::string FieldText(const std::string& bytes, std::size_t width) {
  std::string t = bytes.substr(0, std::min(width, bytes.find('\0')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string RowText(int row) {
  std::string out;
  for (int c = 0; c < 80; ++c) out += static_cast<char>(qx::video::grid_cell(row - 1, c).ch);
  return out;
}

// A line (1-based) of a screen written by "snap", one byte a column (a
// character past ASCII, a frame's line among them, as '\x01'), blank-padded
// to 80.
std::string SnapRow(const std::string& screen, int row) {
  std::istringstream in(screen);
  std::string line;
  for (int r = 1; r <= row && std::getline(in, line); ++r) {
    if (r != row) continue;
    std::string cols;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      if (b < 0x80) {
        cols += static_cast<char>(b);
      } else if ((b & 0xC0) != 0x80) {
        cols += '\x01';
      }
    }
    return cols + std::string(cols.size() < 80 ? 80 - cols.size() : 0, ' ');
  }
  return std::string(80, ' ');
}

std::string At(const std::string& line, int col, std::size_t len) {
  const auto from = static_cast<std::size_t>(col - 1);
  return from >= line.size() ? std::string(len, ' ') : (line.substr(from, len) + std::string(len, ' ')).substr(0, len);
}

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// Runs body in a child process on a headless console fed by script, screens
// of "snap" written into screens (a temporary directory when empty). The
// "name=value" lines the body writes come back, and every screen as
// "snap.NAME".
Values InHeadlessChild(const std::string& script, const std::function<void(std::ostream&)>& body,
                       bool mouse_on = true, fs::path screens = {}) {
  auto run = qx::test::in_headless_child(
      script,
      [&](std::ostream& out) {
        if (!qx::video::set_mode(18)) {
          out << "error=no mode 18\n";
          return;
        }
        SetFactors();
        page = getPage();
        lchr = lchr_sv = 28;
        mosyn[0] = mouse_on ? 'Y' : 'N';
        mosyn[1] = '\0';
        mos_sup = 89;
        MouseInit();
        body(out);
      },
      {}, screens);
  Values values = run.values;
  for (const auto& [name, text] : run.screens) values["snap." + name] = text;
  return values;
}

std::string CurrentDir(int drive) {
  std::string out;
  return qx::dos::current_directory(drive, out) == 0 ? out : "?";
}

// What the routine left behind, written by the child.
void Report(std::ostream& out, const char* field, std::int16_t field_row) {
  out << "field=" << Hex(field, kFieldBytes) << "\n";
  out << "work=" << work_str << "\n";
  out << "drive_no=" << drive_no << "\nilen=" << ilen << "\nl=" << l << "\nch=" << ch << "\nk=" << k << "\n";
  out << "dir_change=" << dir_change << "\n";
  path_hold[sizeof path_hold - 1] = '\0';
  out << "path_hold=" << path_hold << "\n";
  out << "current=" << qx::dos::get_default_drive() << "\n";
  out << "cwd_a=" << CurrentDir(1) << "\ncwd_c=" << CurrentDir(3) << "\n";
  for (int r : {12, 13, 15, 23, 26}) out << "row" << r << "=" << RowText(r) << "\n";
  out << "field_row=" << RowText(field_row) << "\n";
  // The next key the caller would read: which keys the routine took.
  out << "next=" << qx::input::read_key() << "\n";
}

// Every entry below a host directory, for "nothing was created".
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// Whether a host directory holds a directory of that name, in any case.
bool HasDir(const fs::path& parent, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    std::string n = e.path().filename().string();
    std::string u;
    for (char c : n) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == name && e.is_directory()) return true;
  }
  return false;
}

// ================================================================ the drive field

constexpr std::int16_t kDriveRow = 5;
constexpr std::int16_t kFieldCol = 30;

// A, an empty 1.44M diskette drive; B, a 720K drive with its diskette; C and
// D hard disks; no other letter is a drive.
std::vector<DriveSpec> DriveMachine() { return {{'A', "1.44M", false}, {'B', "720K", true}, {'C', ""}, {'D', ""}}; }

Values RunInpDrive(const std::string& initial, const std::string& script, bool mouse_on = true,
                   const fs::path& screens = {}) {
  return InHeadlessChild(
      script,
      [&](std::ostream& out) {
        qx::dos::set_default_drive(3);
        work_str[0] = '\0';
        drive_no = 0;
        char field[kFieldBytes];
        std::memset(field, kGuard, sizeof field);
        std::memcpy(field, initial.data(), initial.size());
        field[initial.size()] = '\0';
        InpDrive(field, 12, 13, 56, 0, kDriveRow, kFieldCol, kFromDrivePrompt);
        Report(out, field, kDriveRow);
      },
      mouse_on, screens);
}

struct DriveCase {
  const char* what;
  std::string script;
  std::string field;  // the two characters afterwards
  std::string work;   // work_str afterwards
  int drive_no, ilen, l, ch, current;
  int next = kAny;    // the key read after the routine
};

void CheckDrive(const DriveCase& c, const Values& v) {
  ASSERT_EQ(v.count("error"), 0u) << v.at("error");
  const std::string field = Unhex(v.at("field"));
  ASSERT_EQ(field.size(), kFieldBytes);
  EXPECT_EQ(field.substr(0, 3), c.field + '\0');
  EXPECT_EQ(field.substr(3), std::string(kFieldBytes - 3, kGuard)) << "nothing written past the field";
  EXPECT_EQ(v.at("work"), c.work);
  EXPECT_EQ(v.at("drive_no"), std::to_string(c.drive_no));
  EXPECT_EQ(v.at("ilen"), std::to_string(c.ilen));
  EXPECT_EQ(v.at("l"), std::to_string(c.l));
  EXPECT_EQ(v.at("ch"), std::to_string(c.ch));
  EXPECT_EQ(v.at("current"), std::to_string(c.current));
  if (c.next != kAny) {
    EXPECT_EQ(v.at("next"), std::to_string(c.next));
  }
  // Shown when taken, erased when given up in the field.
  EXPECT_EQ(At(v.at("field_row"), kFieldCol, 2), c.field);
  // The prompt stays on the message row; nothing else is said there.
  EXPECT_NE(v.at("row12").find(kFromDrivePrompt), std::string::npos);
  EXPECT_EQ(v.at("row13"), Blanks(80));
  // The mount prompt never stays behind in the list area.
  EXPECT_EQ(v.at("row23"), Blanks(80));
  EXPECT_EQ(v.at("row26"), Blanks(80));
}

void RunDriveCases(const DriveCase* cases, std::size_t n, bool mouse_on = true) {
  for (std::size_t i = 0; i < n; ++i) {
    const DriveCase& c = cases[i];
    SCOPED_TRACE(c.what);
    TempMachine m(DriveMachine());
    CheckDrive(c, RunInpDrive("C:", c.script, mouse_on));
    EXPECT_FALSE(fs::exists(m.root('A'))) << "nothing put in drive A";
  }
}

TEST(InpDriveTest, LettersAreTakenAndMadeCurrent) {
  const DriveCase cases[] = {
      {"Enter takes the default", "key ENTER\n", "C:", "C:", 3, 2, 0, 13, 3},
      {"a lower-case c gives C:", "text c\nkey ENTER\n", "C:", "C:", 3, 2, 0, 13, 3},
      {"D: typed is made current", "text D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"d and any second character give D:", "text dX\n", "D:", "D:", 4, 2, 0, 'X', 4},
      {"B: with its diskette asks nothing", "text B:\ntext Z\n", "B:", "B:", 2, 2, 0, ':', 2, 'Z'},
      {"PGDN passes through ch", "key PGDN\n", "C:", "C:", 3, 2, 0, 81, 3},
      {"PGDN after a letter", "text d\nkey PGDN\n", "D:", "D:", 4, 2, 0, 81, 4},
      {"Tab accepts", "key TAB\n", "C:", "C:", 3, 2, 0, 9, 3},
      {"a click on the field accepts it", "click 5 31\n", "C:", "C:", 3, 2, 0, 32, 3},
      {"a click beside it is ignored", "click 5 32\nclick 20 20 right\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"ESC gives up: field blank, nothing changed", "key ESC\n", "  ", "", 0, 0, 0, 27, 3},
      {"both buttons give up", "click 9 60 both\n", "  ", "", 0, 0, 0, 32, 3},
      {"ESC after typing gives up too", "text d\nkey ESC\n", "  ", "", 0, 0, 0, 27, 3},
  };
  RunDriveCases(cases, std::size(cases));
}

TEST(InpDriveTest, AnythingButALetterIsEditedAgain) {
  const DriveCase cases[] = {
      {"a digit stays for a new edit", "text 5:\nkey ESC\n", "  ", "", 0, 0, 0, 27, 3},
      {"a digit, then a letter", "text 5:\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"a blank", "text  :\ntext d\nkey ENTER\n", "D:", "D:", 4, 2, 0, 13, 4},
      {"punctuation", "text \\:\ntext *?\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"a control key", "key CTRL-A\nkey ENTER\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"extended keys type their scan codes", "key F1 F2\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"Alt keys as well", "key ALT-X ALT-X\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"Insert on the full field pushes the letter out", "key INS\nkey ENTER\ntext D:\n", "D:", "D:", 4, 2, 0, ':',
       4},
      {"Delete, Backspace and the arrows", "key DEL BS LEFT RIGHT END HOME\nkey ENTER\ntext D:\n", "D:", "D:", 4, 2, 0,
       ':', 4},
      {"a character past code 127", "text É:\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"a field of blanks accepted is no drive", "key DEL\nkey DEL\nkey ENTER\ntext D:\n", "D:", "D:", 4, 2, 0, ':', 4},
  };
  RunDriveCases(cases, std::size(cases));

  // The refused text stays in the field, and no message is shown.
  TempMachine m(DriveMachine());
  Values v = RunInpDrive("C:", "text 5:\nsnap digit\nkey ESC\n");
  EXPECT_EQ(At(SnapRow(v["snap.digit"], kDriveRow), kFieldCol, 2), "5:");
  EXPECT_EQ(SnapRow(v["snap.digit"], 13), Blanks(80));
  EXPECT_EQ(v["current"], "3");
}

TEST(InpDriveTest, ALetterWithoutADriveIsSaidAndShowsAStar) {
  TempMachine m(DriveMachine());
  // Said under the prompt until a key; then the field shows *: and is edited
  // again under its prompt alone. The letter refused leaves work_str.
  Values v = RunInpDrive("C:", "text E:\nsnap said\nkey SPACE\nsnap star\ntext D:\n");
  CheckDrive({"E: then D:", "", "D:", "D:", 4, 2, 0, ':', 4}, v);
  const std::string said = v["snap.said"];
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(At(SnapRow(said, kDriveRow), kFieldCol, 2), "E:");
  EXPECT_NE(SnapRow(said, 12).find(kFromDrivePrompt), std::string::npos);
  EXPECT_NE(SnapRow(said, 13).find(kNoDrive), std::string::npos);
  EXPECT_EQ(SnapRow(said, 23), Blanks(80)) << "no diskette is asked for a drive that is not there";
  const std::string star = v["snap.star"];
  EXPECT_EQ(At(SnapRow(star, kDriveRow), kFieldCol, 2), "*:");
  EXPECT_NE(SnapRow(star, 12).find(kFromDrivePrompt), std::string::npos);
  EXPECT_EQ(SnapRow(star, 13), Blanks(80));

  // Any key or a click goes on to the field; ESC there gives up.
  const DriveCase cases[] = {
      {"Z: and then ESC", "text z:\nkey SPACE\nkey ESC\n", "  ", "", 0, 0, 0, 27, 3},
      {"ESC on the message goes on to the field", "text z:\nkey ESC\ntext d:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"a click on it too", "text z:\nclick 20 20\ntext d:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"twice a letter without a drive", "text E:\nkey F1\ntext q:\nkey SPACE\ntext c:\n", "C:", "C:", 3, 2, 0,
       ':', 3},
  };
  RunDriveCases(cases, std::size(cases));
}

TEST(InpDriveTest, AnEmptyDisketteDriveAsksForItsDiskette) {
  struct Case {
    const char* what;
    std::string script;
    bool insert; // the screens (and so the "snap") go into A's host directory
    DriveCase want;
  };
  const Case cases[] = {
      {"ESC at the prompt gives up", "text A:\nsnap mount\nkey ESC\ntext Z\n", false,
       {"", "", "A:", "A:", 1, 0, 0, 27, 1, 'Z'}},
      {"both buttons at the prompt give up", "text A:\nsnap mount\nclick 20 40 both\ntext Z\n", false,
       {"", "", "A:", "A:", 1, 0, 0, 32, 1, 'Z'}},
      {"ESC at the second prompt gives up", "text A:\nkey SPACE\nsnap mount\nkey ESC\ntext Z\n", false,
       {"", "", "A:", "A:", 1, 0, 0, 27, 1, 'Z'}},
      {"still empty after two prompts: goes on", "text A:\nsnap mount\nkey SPACE\nkey ENTER\ntext Z\n", false,
       {"", "", "A:", "A:", 1, 2, 0, ':', 1, 'Z'}},
      {"a click and an extended key count as keys", "text A:\nsnap mount\nclick 20 40\nkey F1\ntext Z\n", false,
       {"", "", "A:", "A:", 1, 2, 0, ':', 1, 'Z'}},
      {"the diskette put in at the first prompt", "text A:\nsnap mount\nkey SPACE\ntext Z\n", true,
       {"", "", "A:", "A:", 1, 2, 0, ':', 1, 'Z'}},
      {"put in at the second prompt", "text A:\nkey SPACE\nsnap mount\nkey SPACE\ntext Z\n", true,
       {"", "", "A:", "A:", 1, 2, 0, ':', 1, 'Z'}},
      {"PGDN is kept for the caller across the prompt", "text a\nkey PGDN\nsnap mount\nkey SPACE\ntext Z\n", true,
       {"", "", "A:", "A:", 1, 2, 0, 81, 1, 'Z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(DriveMachine());
    const fs::path screens = c.insert ? m.root('A') : fs::path{};
    Values v = RunInpDrive("C:", c.script, true, screens);
    CheckDrive(c.want, v);
    EXPECT_EQ(fs::exists(m.root('A')), c.insert);
    // The prompt as the user saw it.
    const std::string mount = v["snap.mount"];
    ASSERT_FALSE(mount.empty());
    EXPECT_EQ(At(SnapRow(mount, 23), 29, 23), "Mount Diskette In Drive");
    EXPECT_EQ(At(SnapRow(mount, 23), 53, 2), "A:");
    EXPECT_EQ(At(SnapRow(mount, 26), 31, 19), "Any Key To Continue");
    EXPECT_EQ(At(SnapRow(mount, kDriveRow), kFieldCol, 2), "A:");
  }
}

// A new diskette (its image not made yet, in a drive given a format) is in
// the drive: nothing is asked, whatever the command does with it. A diskette
// that is there but reads as nothing DOS knows is asked for, as a bad one.
TEST(InpDriveTest, ANewDisketteIsInTheDriveAndNotAskedFor) {
  struct Case {
    const char* what;
    bool junk;          // the image is there, holding no file system
    std::string script;
    bool asked;
  };
  const Case cases[] = {
      {"a new diskette", false, "text A:\nsnap field\ntext Z\n", false},
      {"a diskette of junk", true, "text A:\nsnap mount\nkey SPACE\nkey SPACE\ntext Z\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m({{'A', "1.44M", true, "new.img"}, {'C', ""}});
    const fs::path img = m.base() / "new.img";
    if (c.junk) {
      std::ofstream(img) << std::string(4096, 'j');
    }
    Values v = RunInpDrive("C:", c.script);
    CheckDrive({"", "", "A:", "A:", 1, 2, 0, ':', 1, 'Z'}, v);
    const std::string seen = v[c.asked ? "snap.mount" : "snap.field"];
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(SnapRow(seen, 23).find("Mount Diskette In Drive") != std::string::npos, c.asked) << seen;
    EXPECT_EQ(fs::exists(img), c.junk) << "nothing made for the new diskette";
  }
}

// At "Mount Diskette In Drive B:" the change key puts B:'s next diskette
// in, though A: too was given several.
TEST(InpDriveTest, TheChangeKeyAtTheMountPromptChangesThatDrive) {
  TempMachine m({{'A', "1.44M", true, "a1|a2"}, {'B', "1.44M", true, "|b1"}, {'C', ""}});
  fs::create_directories(m.base() / "a1");
  fs::create_directories(m.base() / "b1");
  Values v = InHeadlessChild("text B:\nsnap mount\nkey CTRL-F4\nkey SPACE\ntext Z\n", [&](std::ostream& out) {
    qx::input::attach_diskettes();
    qx::dos::set_default_drive(3);
    work_str[0] = '\0';
    drive_no = 0;
    char field[kFieldBytes] = "A:";
    InpDrive(field, 12, 13, 56, 0, kDriveRow, kFieldCol, kFromDrivePrompt);
    out << "a=" << qx::dos::diskette_in(1) << "\nb=" << qx::dos::diskette_in(2) << "\nfield=" << field << '\n';
  });
  ASSERT_FALSE(v["snap.mount"].empty());
  EXPECT_NE(SnapRow(v["snap.mount"], 23).find("Mount Diskette In Drive"), std::string::npos) << v["snap.mount"];
  EXPECT_EQ(v["b"], "1");
  EXPECT_EQ(v["a"], "0") << "A: keeps its diskette";
  EXPECT_EQ(v["field"], "B:");
}

TEST(InpDriveTest, PromptsAreCountedByTheKeysTheyTake) {
  // The key after the last prompt is left for the caller: one prompt when
  // the diskette is there at the second look, two at most when it is not.
  struct Case {
    const char* what;
    std::string script;
    bool insert;
    int next;
  };
  const Case cases[] = {
      {"inserted: one prompt", "text A:\nsnap in\ntext 123\n", true, '2'},
      {"still empty: two prompts", "text A:\ntext 123\n", false, '3'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(DriveMachine());
    Values v = RunInpDrive("C:", c.script, true, c.insert ? m.root('A') : fs::path{});
    EXPECT_EQ(v["ilen"], "2");
    EXPECT_EQ(v["next"], std::to_string(c.next));
  }
}

TEST(InpDriveTest, WithoutAMouseKeysDoEverything) {
  const DriveCase cases[] = {
      {"a click is passed over", "click 5 31\ntext d:\n", "D:", "D:", 4, 2, 0, ':', 4},
      {"both buttons are passed over", "click 5 31 both\nkey ENTER\n", "C:", "C:", 3, 2, 0, 13, 3},
      {"the mount prompt waits for a key", "text A:\nclick 20 20 both\nkey ESC\n", "A:", "A:", 1, 0, 0, 27, 1},
  };
  RunDriveCases(cases, std::size(cases), false);
}

// ================================================================ the directory field

constexpr std::int16_t kDirRow = 6;

// C: holds UTIL\BIN\OLD and DATA; A: is a 360K diskette.
std::vector<DriveSpec> DirMachine() { return {{'A', "360K", true}, {'C', ""}}; }
void FillTree(const TempMachine& m) {
  m.dir('C', "UTIL/BIN/OLD");
  m.dir('C', "DATA");
}

Values RunInpDir(const std::string& work_before, const std::string& initial, const std::string& script,
                 bool mouse_on = true, bool (*fits)(const char*) = nullptr, const fs::path& screens = {}) {
  return InHeadlessChild(
      script,
      [&](std::ostream& out) {
        const int drive = work_before.empty() ? 3 : work_before[0] - 'A' + 1;
        qx::dos::set_default_drive(drive);
        qx::dos::change_directory(std::string(1, work_before.empty() ? 'C' : work_before[0]) + ":\\");
        std::strcpy(work_str, work_before.c_str());
        drive_no = static_cast<std::int16_t>(drive);
        dir_change = 0;
        path_hold[0] = '\0';
        k = 99;
        dir_path_fits = fits;
        char field[kFieldBytes];
        std::memset(field, kGuard, sizeof field);
        std::memset(field, ' ', 50);
        std::memcpy(field, initial.data(), std::min<std::size_t>(initial.size(), 50));
        field[50] = '\0';
        InpDir(field, 12, 13, 56, 0, kDirRow, kFieldCol, kFromDirPrompt, &k);
        Report(out, field, kDirRow);
      },
      mouse_on, screens);
}

// A refused entry edited again: the message rows hold the field's prompt
// alone, as when the field was first asked.
void ExpectPromptAgain(const std::string& screen) {
  ASSERT_FALSE(screen.empty());
  const int at = static_cast<int>((80 - std::strlen(kFromDirPrompt)) / 2 + 1);
  EXPECT_EQ(At(SnapRow(screen, 12), at, std::strlen(kFromDirPrompt)), kFromDirPrompt);
  EXPECT_EQ(At(SnapRow(screen, 13), 12, 57), Blanks(57));
}

struct DirCase {
  const char* what;
  std::string work_before;
  std::string field_before;
  std::string script;
  std::string field;     // its text afterwards
  std::string work;      // work_str afterwards
  int ilen, l, ch, k, dir_change;
  std::string path_hold; // "" when the field did not change directory
  std::vector<std::string> made = {}; // host directories of C: that the case creates
};

void CheckDir(const DirCase& c, const Values& v) {
  ASSERT_EQ(v.count("error"), 0u) << v.at("error");
  const std::string field = Unhex(v.at("field"));
  ASSERT_EQ(field.size(), kFieldBytes);
  EXPECT_EQ(FieldText(field, 50), c.field);
  EXPECT_EQ(field[50], '\0') << "a 50-wide field again";
  EXPECT_EQ(field.substr(51), std::string(kFieldBytes - 51, kGuard)) << "nothing written past the field";
  EXPECT_EQ(v.at("work"), c.work);
  EXPECT_EQ(v.at("ilen"), std::to_string(c.ilen));
  EXPECT_EQ(v.at("l"), std::to_string(c.l));
  EXPECT_EQ(v.at("ch"), std::to_string(c.ch));
  if (c.k != kAny) {
    EXPECT_EQ(v.at("k"), std::to_string(c.k));
  }
  EXPECT_EQ(v.at("dir_change"), std::to_string(c.dir_change));
  EXPECT_EQ(v.at("path_hold"), c.path_hold);
  if (!c.path_hold.empty()) {
    // The current directory line shows it, and it is the drive's directory.
    const std::string shown = c.path_hold.substr(0, 39); // the line's width
    EXPECT_EQ(At(v.at("row15"), 22, shown.size()), shown);
    EXPECT_EQ(v.at("cwd_" + std::string(1, static_cast<char>(std::tolower(c.path_hold[0])))), c.path_hold);
  } else {
    EXPECT_EQ(v.at("row15"), Blanks(80));
  }
  // The field as shown: its text in capitals, or erased when given up.
  EXPECT_EQ(At(v.at("field_row"), kFieldCol, 31), (c.field + Blanks(31)).substr(0, 31));
  // The message rows are cleared at the end.
  EXPECT_EQ(At(v.at("row12"), 12, 57), Blanks(57));
  EXPECT_EQ(At(v.at("row13"), 12, 57), Blanks(57));
}

void RunDirCases(const DirCase* cases, std::size_t n, bool mouse_on = true) {
  for (std::size_t i = 0; i < n; ++i) {
    const DirCase& c = cases[i];
    SCOPED_TRACE(c.what);
    TempMachine m(DirMachine());
    FillTree(m);
    const std::set<std::string> before = Tree(m.root('C'));
    CheckDir(c, RunInpDir(c.work_before, c.field_before, c.script, mouse_on));
    std::set<std::string> want = before;
    for (const std::string& d : c.made) want.insert(d);
    EXPECT_EQ(Tree(m.root('C')), want) << "the directories of C:";
  }
}

TEST(InpDirTest, ExistingDirectoriesAreEntered) {
  const DirCase cases[] = {
      {"a blank field on a bare drive gives its root", "C:", "", "key ENTER\n", "", "C:\\", 0, 1, 13, 0, 0, "C:\\"},
      {"... also with PGDN", "C:", "", "key PGDN\n", "", "C:\\", 0, 1, 81, 0, 0, "C:\\"},
      {"the default taken with Enter", "C:", "UTIL", "key ENTER\n", "UTIL", "C:\\UTIL", 4, 0, 13, 0, 0, "C:\\UTIL"},
      {"typed in lower case", "C:", "DATA", "text util\nkey ENTER\n", "UTIL", "C:\\UTIL", 30, 0, 13, 0, 0,
       "C:\\UTIL"},
      {"a level below", "C:\\UTIL", "BIN", "key ENTER\n", "BIN", "C:\\UTIL\\BIN", 3, 0, 13, 0, 0, "C:\\UTIL\\BIN"},
      {"below a root no backslash is doubled", "C:\\", "DATA", "key ENTER\n", "DATA", "C:\\DATA", 4, 0, 13, 0, 0,
       "C:\\DATA"},
      {"two levels in one field", "C:", "", "text util\\bin\nkey ENTER\n", "UTIL\\BIN", "C:\\UTIL\\BIN", 30, 0, 13, 0,
       0, "C:\\UTIL\\BIN"},
      {"PGDN passes through ch", "C:", "UTIL", "key PGDN\n", "UTIL", "C:\\UTIL", 4, 0, 81, 0, 0, "C:\\UTIL"},
      {"PgUp too", "C:\\UTIL", "BIN", "key PGUP\n", "BIN", "C:\\UTIL\\BIN", 3, 0, 73, 0, 0,
       "C:\\UTIL\\BIN"},
      {"a click on the field accepts it", "C:", "UTIL", "click 6 31\n", "UTIL", "C:\\UTIL", 4, 0, 32, 0, 0,
       "C:\\UTIL"},
      {"a blank field with a directory in the path appends nothing", "C:\\UTIL", "", "key ENTER\n", "", "C:\\UTIL", 0,
       1, 13, 0, 0, ""},
      {"... nor does a field blanked with Alt+D", "C:\\UTIL", "BIN", "key ALT-D\nkey ENTER\n", "", "C:\\UTIL", 30, 1,
       13, 0, 0, ""},
      {"ESC: field blank, work_str back to the drive", "C:\\UTIL", "BIN", "key ESC\n", "", "C:", 0, 0, 27, 0, 0, ""},
      {"both buttons: the same", "C:\\UTIL", "BIN", "click 20 40 both\n", "", "C:", 0, 0, 32, 0, 0, ""},
      {"ESC after typing", "C:\\UTIL", "BIN", "text xyz\nkey ESC\n", "", "C:", 0, 0, 27, 0, 0, ""},
      {"Insert on a full field: refused for its leading blank", "C:\\UTIL", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234",
       "key INS\nkey ENTER\nkey SPACE\nkey ESC\n", "", "C:", 0, 0, 27, 0, 0, ""},
      {"only the 30 edited positions make the entry", "C:\\UTIL", "BIN" + Blanks(27) + "XYZ", "key ENTER\n", "BIN",
       "C:\\UTIL\\BIN", 30, 0, 13, 0, 0, "C:\\UTIL\\BIN"},
  };
  RunDirCases(cases, std::size(cases));
}

TEST(InpDirTest, TheCreateQuestionAnsweredWithKeysAndClicks) {
  const DirCase cases[] = {
      {"Y creates it", "C:", "", "text newdir\nkey ENTER\nkey Y\n", "NEWDIR", "C:\\NEWDIR", 30, 0, 'Y', 0, 1,
       "C:\\NEWDIR", {"NEWDIR"}},
      {"y too", "C:\\UTIL", "", "text new\nkey ENTER\nkey y\n", "NEW", "C:\\UTIL\\NEW", 30, 0, 'y', 0, 1,
       "C:\\UTIL\\NEW", {"UTIL/NEW"}},
      {"a name with an extension", "C:", "", "text old.bak\nkey ENTER\nkey Y\n", "OLD.BAK", "C:\\OLD.BAK", 30, 0, 'Y',
       0, 1, "C:\\OLD.BAK", {"OLD.BAK"}},
      {"a click on Y=Yes", "C:", "", "text new\nkey ENTER\nclick 13 54\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0, 1,
       "C:\\NEW", {"NEW"}},
      {"on its first cell", "C:", "", "text new\nkey ENTER\nclick 13 52 right\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0, 1,
       "C:\\NEW", {"NEW"}},
      {"on its last cell", "C:", "", "text new\nkey ENTER\nclick 13 56\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0, 1,
       "C:\\NEW", {"NEW"}},
      {"N: blank field, entered anew", "C:", "", "text new\nkey ENTER\nkey N\ntext data\nkey ENTER\n", "DATA",
       "C:\\DATA", 30, 0, 13, 0, 0, "C:\\DATA"},
      {"a click on N=No", "C:", "", "text new\nkey ENTER\nclick 13 62\ntext data\nkey ENTER\n", "DATA", "C:\\DATA", 30,
       0, 13, 0, 0, "C:\\DATA"},
      {"N twice keeps the second name and fails", "C:", "",
       "text new\nkey ENTER\nkey n\ntext other\nkey ENTER\nkey N\n", "OTHER", "C:\\OTHER", 30, 0, 'N', -1, 0, ""},
      {"N, then ESC in the field", "C:\\UTIL", "", "text new\nkey ENTER\nkey N\nkey ESC\n", "", "C:", 0, 0, 27, 0, 0,
       ""},
      {"a click elsewhere on the row asks again", "C:", "", "text new\nkey ENTER\nclick 13 57\nkey N\n", "NEW",
       "C:\\NEW", 30, 0, 'N', -1, 0, ""},
      {"... as does a click between the answers", "C:", "", "text new\nkey ENTER\nclick 13 58\nkey Y\n", "NEW",
       "C:\\NEW", 30, 0, 'Y', 0, 1, "C:\\NEW", {"NEW"}},
      {"a click on another row is ignored", "C:", "", "text new\nkey ENTER\nclick 12 54\nclick 14 54\nkey N\nkey ESC\n",
       "", "C:", 0, 0, 27, 0, 0, ""},
      {"ESC asks again", "C:", "", "text new\nkey ENTER\nkey ESC\nkey Y\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0, 1,
       "C:\\NEW", {"NEW"}},
      {"both buttons ask again", "C:", "", "text new\nkey ENTER\nclick 13 54 both\nkey N\n", "NEW", "C:\\NEW", 30, 0,
       'N', -1, 0, ""},
      {"an extended key is no Y, whatever its scan code", "C:", "", "text new\nkey ENTER\nkey ALT-2\nkey N\n", "NEW",
       "C:\\NEW", 30, 0, 'N', -1, 0, ""},
      {"... nor an N", "C:", "", "text new\nkey ENTER\nkey 0 110\nkey 0 89\nkey Y\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0,
       1, "C:\\NEW", {"NEW"}},
      {"PGDN, then the question: ch holds the answer", "C:", "", "text new\nkey PGDN\nkey Y\n", "NEW", "C:\\NEW", 30,
       0, 'Y', 0, 1, "C:\\NEW", {"NEW"}},
  };
  RunDirCases(cases, std::size(cases));
}

TEST(InpDirTest, TheQuestionAsShown) {
  TempMachine m(DirMachine());
  FillTree(m);
  Values v = RunInpDir("C:\\UTIL", "", "text new\nkey ENTER\nsnap question\nkey Y\n");
  const std::string q = v["snap.question"];
  ASSERT_FALSE(q.empty());
  // The path on the message row, centred; the question below it from column 19.
  const std::string path = "C:\\UTIL\\NEW";
  EXPECT_EQ(At(SnapRow(q, 12), static_cast<int>((80 - path.size()) / 2 + 1), path.size()), path);
  EXPECT_EQ(At(SnapRow(q, 13), 19, std::strlen(kQuestion)), kQuestion);
  EXPECT_EQ(At(SnapRow(q, 13), 52, 5), "Y=Yes");
  EXPECT_EQ(At(SnapRow(q, 13), 59, 4), "N=No");
  EXPECT_TRUE(fs::is_directory(m.host('C', "UTIL/NEW")));
}

TEST(InpDirTest, WithoutAMouseTheQuestionTakesKeys) {
  const DirCase cases[] = {
      {"a click is passed over", "C:", "", "text new\nkey ENTER\nclick 13 54\nkey N\nkey ESC\n", "", "C:", 0, 0, 27,
       0, 0, ""},
      {"Y", "C:", "", "text new\nkey ENTER\nkey Y\n", "NEW", "C:\\NEW", 30, 0, 'Y', 0, 1, "C:\\NEW", {"NEW"}},
  };
  RunDirCases(cases, std::size(cases), false);
}

TEST(InpDirTest, NamesDosDoesNotAllowAreRefused) {
  // Each is refused with the message, edited again, and nothing is made; the
  // entry that follows is joined to the path as it was.
  struct Case {
    const char* what;
    std::string typing; // script lines that type the entry
  };
  const Case cases[] = {
      {"a wildcard", "text bad*\n"},
      {"a question mark", "text a?b\n"},
      {"a blank inside", "text a b\n"},
      {"a leading blank", "text  bin\n"},
      {"a plus", "text a+b\n"},
      {"a comma", "text a,b\n"},
      {"a semicolon", "text a;b\n"},
      {"an equals sign", "text a=b\n"},
      {"brackets", "text a[b]\n"},
      {"a bar", "text a|b\n"},
      {"angle brackets", "text a<b>\n"},
      {"a quote", "text a\"b\n"},
      {"a slash", "text a/b\n"},
      {"a colon", "text a:b\n"},
      {"a drive", "text d:\\\n"},
      {"two dots in a name", "text a.b.c\n"},
      {"a dot first", "text .bak\n"},
      {"the directory itself", "text .\n"},
      {"its parent", "text ..\n"},
      {"a parent inside", "text bin\\..\n"},
      {"a leading backslash", "text \\bin\n"},
      {"a trailing backslash", "text bin\\\n"},
      {"a doubled backslash", "text bin\\\\old\n"},
      {"a character past code 127", "text bÉ\n"},
      {"a control key", "key CTRL-A\ntext b\n"},
      {"an extended key types its scan code", "key F1\n"},
      {"Insert puts a blank in front", "text abcdefghijklmnopqrstuvwxyz123\nkey HOME INS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(DirMachine());
    FillTree(m);
    const std::set<std::string> before = Tree(m.root('C'));
    Values v = RunInpDir("C:\\UTIL", "OLD", c.typing + "key ENTER\nsnap refused\nkey SPACE\nsnap again\n" +
                                                    "text bin\nkey ENTER\n");
    CheckDir({"", "", "", "", "BIN", "C:\\UTIL\\BIN", 30, 0, 13, 0, 0, "C:\\UTIL\\BIN"}, v);
    EXPECT_EQ(Tree(m.root('C')), before) << "nothing made";
    const std::string refused = v["snap.refused"];
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(SnapRow(refused, 13).find(kInvalid), std::string::npos);
    EXPECT_EQ(SnapRow(refused, 12).find(kQuestion), std::string::npos);
    ExpectPromptAgain(v["snap.again"]);
  }
}

TEST(InpDirTest, NamesDosAllowsAreTaken) {
  // DOS cuts a name to 8 and 3 characters itself; the odd characters it
  // allows are taken.
  struct Case {
    const char* what;
    std::string typed, host_name;
  };
  const Case cases[] = {
      {"punctuation DOS allows", "!#$%&'()", "!#$%&'()"},
      {"more of it", "-@^_`{}~", "-@^_`{}~"},
      {"a name and an extension", "a1.b2", "A1.B2"},
      {"a long name, cut by DOS", "longername", "LONGERNA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(DirMachine());
    FillTree(m);
    Values v = RunInpDir("C:", "", "text " + c.typed + "\nkey ENTER\nkey Y\n");
    EXPECT_EQ(v["k"], "0");
    EXPECT_EQ(v["dir_change"], "1");
    EXPECT_TRUE(HasDir(m.root('C'), c.host_name));
    EXPECT_EQ(v["path_hold"], "C:\\" + c.host_name);
  }
}

TEST(InpDirTest, APathPastTheWidthOfAPathFieldIsRefused) {
  TempMachine m(DirMachine());
  FillTree(m);
  // 47 characters; a level of two more makes 50, the most a path field holds.
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE";
  std::string work = "C:\\" + deep;
  std::replace(work.begin(), work.end(), '/', '\\');
  ASSERT_EQ(work.size(), 47u);
  m.dir('C', deep + "/FF");
  const std::set<std::string> before = Tree(m.root('C'));

  Values v = RunInpDir(work, "", "text fff\nkey ENTER\nsnap refused\nkey SPACE\nsnap again\ntext ff\nkey ENTER\n");
  CheckDir({"", "", "", "", "FF", work + "\\FF", 30, 0, 13, 0, 0, work + "\\FF"}, v);
  EXPECT_EQ(Tree(m.root('C')), before);
  EXPECT_NE(SnapRow(v["snap.refused"], 13).find(kTooLong), std::string::npos);
  ExpectPromptAgain(v["snap.again"]);

  // Refused, then given up: work_str goes back to the drive as on any ESC.
  v = RunInpDir(work, "", "text fff\nkey ENTER\nkey SPACE\nkey ESC\n");
  CheckDir({"", "", "", "", "", "C:", 0, 0, 27, 0, 0, ""}, v);
  EXPECT_EQ(Tree(m.root('C')), before);

  // The create question is never reached for a path that long.
  v = RunInpDir(work, "", "text abcdefgh\nkey ENTER\nsnap refused\nkey Y\nkey ESC\n");
  EXPECT_NE(SnapRow(v["snap.refused"], 13).find(kTooLong), std::string::npos);
  EXPECT_EQ(Tree(m.root('C')), before);
}

TEST(InpDirTest, APathTheCallerRefusesIsNeitherEnteredNorCreated) {
  // The caller's command takes paths of at most 12 characters.
  bool (*const fits)(const char*) = [](const char* path) { return std::strlen(path) <= 12; };
  struct Case {
    const char* what;
    std::string typed, refused_path;
  };
  const Case cases[] = {
      {"a directory not there: no create question", "newdir", "C:\\UTIL\\NEWDIR"},
      {"one that is there is not entered either", "bin\\old", "C:\\UTIL\\BIN\\OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(DirMachine());
    FillTree(m);
    const std::set<std::string> before = Tree(m.root('C'));
    Values v = RunInpDir("C:\\UTIL", "",
                         "text " + c.typed + "\nkey ENTER\nsnap refused\nkey Y\nsnap again\nkey ALT-D HOME\ntext bin\nkey ENTER\n",
                         true, fits);
    CheckDir({"", "", "", "", "BIN", "C:\\UTIL\\BIN", 30, 0, 13, 0, 0, "C:\\UTIL\\BIN"}, v);
    EXPECT_EQ(Tree(m.root('C')), before) << "nothing made";
    const std::string refused = v["snap.refused"];
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(SnapRow(refused, 12).find(c.refused_path), std::string::npos);
    EXPECT_NE(SnapRow(refused, 13).find("Path Too Long For The Command - Press A Key"), std::string::npos);
    // Asked again under its prompt, the entry kept for the user to change.
    ExpectPromptAgain(v["snap.again"]);
    std::string upper;
    for (char x : c.typed) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
    EXPECT_EQ(At(SnapRow(v["snap.again"], kDirRow), kFieldCol, upper.size() + 1), upper + " ");
  }
}

TEST(InpDirTest, ADriveThatIsNotReadyIsSaidNotOfferedForCreation) {
  // A: without its diskette. What was typed stays for another try; with the
  // diskette put in meanwhile (the "snap" at the message writes A's host
  // directory) the same entry is taken.
  struct Case {
    const char* what;
    std::string typed, said_path;
    bool insert;
    std::string then, field, work, path_hold;
    int ilen, l, ch;
  };
  const Case cases[] = {
      {"its root", "", "A:\\", false, "key ESC\n", "", "A:", "", 0, 0, 27},
      {"a directory on it", "text data\n", "A:\\DATA", false, "key ESC\n", "", "A:", "", 0, 0, 27},
      {"the root again once the diskette is in", "", "A:\\", true, "key ENTER\n", "", "A:\\", "A:\\", 0, 1, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m({{'A', "360K", false}, {'C', ""}});
    Values v = RunInpDir("A:", "", c.typed + "key ENTER\nsnap said\nkey Y\nsnap again\n" + c.then, true, nullptr,
                         c.insert ? m.root('A') : fs::path{});
    CheckDir({"", "", "", "", c.field, c.work, c.ilen, c.l, c.ch, kAny, 0, c.path_hold}, v);
    const std::string said = v["snap.said"];
    ASSERT_FALSE(said.empty());
    EXPECT_NE(SnapRow(said, 12).find(c.said_path), std::string::npos);
    EXPECT_NE(SnapRow(said, 13).find("Drive Not Ready - Press A Key"), std::string::npos);
    ExpectPromptAgain(v["snap.again"]);
    EXPECT_EQ(fs::exists(m.root('A')), c.insert) << "nothing made on the drive";
  }
}

TEST(InpDirTest, ADirectoryThatCannotBeMadeLosesNothing) {
  struct Case {
    const char* what;
    std::vector<DriveSpec> drives;
    std::string work_before, typed, then, want_work;
    std::function<void(const TempMachine&)> setup;
  };
  const Case cases[] = {
      {"a read-only host directory", DirMachine(), "C:\\UTIL", "new", "bin", "C:\\UTIL\\BIN",
       [](const TempMachine& m) {
         FillTree(m);
         fs::permissions(m.host('C', "UTIL"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       }},
      {"a full diskette", DirMachine(), "A:", "new", "", "A:\\",
       [](const TempMachine& m) {
         FillTree(m);
         m.file('A', "FULL.DAT", std::size_t{362496});
       }},
      {"a parent that is not there", DirMachine(), "C:", "none\\new", "data", "C:\\DATA",
       [](const TempMachine& m) { FillTree(m); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m(c.drives);
    c.setup(m);
    const std::set<std::string> before_a = Tree(m.root('A'));
    const std::set<std::string> before_c = Tree(m.root('C'));
    Values v = RunInpDir(c.work_before, "",
                         "text " + c.typed + "\nkey ENTER\nkey Y\nsnap unable\nkey SPACE\nsnap again\n" +
                             (c.then.empty() ? "" : "text " + c.then + "\n") + "key ENTER\n");
    EXPECT_EQ(Tree(m.root('A')), before_a);
    EXPECT_EQ(Tree(m.root('C')), before_c);
    EXPECT_EQ(v["work"], c.want_work);
    EXPECT_EQ(v["path_hold"], c.want_work);
    EXPECT_EQ(v["k"], "0");
    EXPECT_EQ(v["dir_change"], "0");
    const std::string unable = v["snap.unable"];
    ASSERT_FALSE(unable.empty());
    std::string path = c.work_before;
    if (path.back() != '\\') path += '\\';
    std::string typed_upper;
    for (char ch_ : c.typed) typed_upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch_)));
    EXPECT_NE(SnapRow(unable, 12).find(path + typed_upper), std::string::npos);
    EXPECT_NE(SnapRow(unable, 13).find(kUnable), std::string::npos);
    // Edited again: the field blank, the failure still on the message rows.
    const std::string again = v["snap.again"];
    EXPECT_EQ(At(SnapRow(again, kDirRow), kFieldCol, 30), Blanks(30));
    EXPECT_NE(SnapRow(again, 13).find(kUnable), std::string::npos);
  }
}

TEST(InpDirTest, ThePromptAndTheFieldAsShown) {
  TempMachine m(DirMachine());
  FillTree(m);
  Values v = RunInpDir("C:", "util", "snap editing\nkey ENTER\n");
  const std::string s = v["snap.editing"];
  ASSERT_FALSE(s.empty());
  const int at = static_cast<int>((80 - std::strlen(kFromDirPrompt)) / 2 + 1);
  EXPECT_EQ(At(SnapRow(s, 12), at, std::strlen(kFromDirPrompt)), kFromDirPrompt);
  EXPECT_EQ(At(SnapRow(s, 13), 13, 55), Blanks(55));
  EXPECT_EQ(At(SnapRow(s, kDirRow), kFieldCol, 5), "util ");
  // Shown again in capitals once taken.
  EXPECT_EQ(At(v["field_row"], kFieldCol, 5), "UTIL ");
  EXPECT_EQ(v["path_hold"], "C:\\UTIL");
}

} // namespace
