// FORMAT: images it makes judged by dosfstools and mtools, quick formats,
// directory diskettes emptied without leaving the drive, and what it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::fat::q;
using qx::test::fat::sh;

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines(out))
    if (l == line) return true;
  return false;
}

// The serial number FORMAT reported ("1A2B-3C4D"), or "".
std::string reported_serial(const std::string& out) {
  const std::string lead = "Volume Serial Number is ";
  for (const std::string& l : lines(out))
    if (l.rfind(lead, 0) == 0) return l.substr(lead.size());
  return {};
}

// One line of the report, as the figures are aligned.
std::string figure(std::uint64_t n, const std::string& text) {
  std::vector<qx::shell::Figure> f{{n, text}};
  return qx::shell::figure_lines(f)[0];
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FormatCase {
  const char* drive_format;  // what the drive is given
  const char* size;          // the /F: value, in one of DOS's spellings
  std::uint64_t image_bytes;
  std::uint64_t total;       // "bytes total disk space"
  unsigned cluster;
  unsigned units;
};

class FormatEach : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatEach, MakesAnImageTheJudgesAccept) {
  const FormatCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', c.drive_format, true, "new.img"}});
  fs::path img = m.base() / "new.img";
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"A:", std::string("/F:") + c.size, "/V:BLANK1"}, out, "\nN\n"), 0) << out;
  EXPECT_EQ(fs::file_size(img), c.image_bytes);
  EXPECT_TRUE(has_line(out, figure(c.total, "bytes total disk space"))) << out;
  EXPECT_TRUE(has_line(out, figure(c.total, "bytes available on disk"))) << out;
  EXPECT_TRUE(has_line(out, figure(c.cluster, "bytes in each allocation unit."))) << out;
  EXPECT_TRUE(has_line(out, figure(c.units, "allocation units available on disk."))) << out;

  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  auto mdir = sh("mdir -i " + q(img) + " ::/");
  EXPECT_EQ(mdir.status, 0) << mdir.out;
  EXPECT_NE(mdir.out.find("Volume in drive : is BLANK1"), std::string::npos) << mdir.out;
  std::string serial = reported_serial(out);
  ASSERT_EQ(serial.size(), 9u) << out;
  EXPECT_NE(mdir.out.find("Volume Serial Number is " + serial), std::string::npos) << mdir.out;
  auto minfo = sh("minfo -i " + q(img));
  // The boot sector's copy of the label and the serial, as minfo reads them.
  EXPECT_NE(minfo.out.find("disk label=\"BLANK1     \""), std::string::npos) << minfo.out;
  EXPECT_NE(minfo.out.find("serial number: " + serial.substr(0, 4) + serial.substr(5)), std::string::npos) << minfo.out;
  // What DIR says of it afterwards agrees.
  m.run("DIR A:", out); // "File not found" on an empty disk, as DOS says
  EXPECT_TRUE(has_line(out, " Volume in drive A is BLANK1")) << out;
  EXPECT_TRUE(has_line(out, " Volume Serial Number is " + serial)) << out;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatEach,
                         ::testing::Values(FormatCase{"360K", "360", 368640, 362496, 1024, 354},
                                           FormatCase{"720K", "720K", 737280, 730112, 1024, 713},
                                           FormatCase{"1.2M", "1.2", 1228800, 1213952, 512, 2371},
                                           FormatCase{"1.44M", "1.44M", 1474560, 1457664, 512, 2847},
                                           FormatCase{"2.88M", "2880", 2949120, 2931712, 1024, 2863}),
                         [](const auto& p) {
                           std::string n = p.param.drive_format;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// One run, line by line, in DOS's words.
TEST(Format, SaysWhatDosSays) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"A:"}, out, "\nwork disk\nn\n"), 0) << out;
  std::string serial = reported_serial(out);
  std::vector<std::string> want{
      "Insert new diskette for drive A:",
      "and press ENTER when ready...",
      "",
      "Formatting...Format complete.",
      "",
      "Volume label (11 characters, ENTER for none)? work disk",
      "",
      "    1457664 bytes total disk space",
      "    1457664 bytes available on disk",
      "",
      "        512 bytes in each allocation unit.",
      "       2847 allocation units available on disk.",
      "",
      "Volume Serial Number is " + serial,
      "",
      "Format another (Y/N)?n",
  };
  EXPECT_EQ(lines(out), want) << out;
  EXPECT_NE(sh("mdir -i " + q(m.base() / "a.img") + " ::/").out.find("is WORK DISK"), std::string::npos);
}

TEST(Format, YesToAnotherAsksForTheNextDiskette) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "d1.img"}});
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"A:", "/V:ONE"}, out, "\nY\n\nN\n"), 0) << out;
  int asked = 0, formatted = 0;
  for (const std::string& l : lines(out)) {
    asked += l == "Insert new diskette for drive A:";
    formatted += l == "Formatting...Format complete.";
  }
  EXPECT_EQ(asked, 2) << out;
  EXPECT_EQ(formatted, 2) << out;
  EXPECT_EQ(sh("fsck.fat -n " + q(m.base() / "d1.img")).status, 0);
}

TEST(Format, QuickKeepsTheGeometryAndEmptiesTheRoot) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "q.img"}});
  fs::path img = m.base() / "q.img";
  // A 720K diskette in a 1.44M drive, made and filled by the other tools.
  fs::path file = m.base() / "f.txt";
  std::ofstream(file) << "some text";
  ASSERT_EQ(sh("mkfs.fat -C -i 12345678 " + q(img) + " 720 && mcopy -i " + q(img) + " " + q(file) + " ::/F.TXT").status, 0);
  m.reboot();
  std::string boot_before = slurp(img).substr(11, 19); // the BPB's geometry
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"A:", "/Q", "/V:QUICK"}, out, "\nN\n"), 0) << out;
  EXPECT_TRUE(has_line(out, "QuickFormatting...Format complete.")) << out;
  EXPECT_TRUE(has_line(out, figure(730112, "bytes total disk space"))) << out;
  EXPECT_EQ(fs::file_size(img), 737280u);
  EXPECT_EQ(slurp(img).substr(11, 19), boot_before);
  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  auto mdir = sh("mdir -i " + q(img) + " ::/");
  EXPECT_EQ(mdir.out.find("F        TXT"), std::string::npos) << mdir.out;
  EXPECT_NE(mdir.out.find("is QUICK"), std::string::npos) << mdir.out;
}

TEST(Format, QuickWithoutAFormatThereAsksForAFullOne) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "none.img"}});
  fs::path img = m.base() / "none.img";
  std::string out;
  EXPECT_EQ(m.run_program("FORMAT", {"A:", "/Q"}, out, "\nN\nN\n"), 4) << out;
  EXPECT_TRUE(has_line(out, "This disk cannot be QuickFormatted.")) << out;
  EXPECT_FALSE(fs::exists(img));
  ASSERT_EQ(m.run_program("FORMAT", {"A:", "/Q", "/V:FULL"}, out, "\nY\nN\n"), 0) << out;
  EXPECT_TRUE(has_line(out, "Formatting...Format complete.")) << out;
  EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
}

TEST(Format, AHardDiskIsRefused) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  m.file('C', "KEEP.TXT", "mine");
  std::string out;
  EXPECT_EQ(m.run_program("FORMAT", {"C:"}, out, "\nN\n"), 4) << out;
  EXPECT_EQ(lines(out).front(), "Cannot format drive C: it is a hard disk, whose files are the host's own") << out;
  EXPECT_EQ(out.find("Insert"), std::string::npos) << out;
  EXPECT_EQ(m.read('C', "KEEP.TXT"), "mine");
}

struct Refusal {
  std::vector<std::string> args;
  std::string line;   // the first line FORMAT says
};

class FormatRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(FormatRefuses, BeforeAnyDisketteIsAskedFor) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "a.img"}, {'B', "1.2M"}});
  std::string out;
  EXPECT_EQ(m.run_program("FORMAT", GetParam().args, out, "\nN\n"), 4) << out;
  EXPECT_EQ(lines(out).front(), GetParam().line) << out;
  EXPECT_EQ(out.find("Insert"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m.base() / "a.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRefuses,
    ::testing::Values(Refusal{{"A:", "/F:2.88"}, "Parameters not supported by drive."},
                      Refusal{{"A:", "/F:1.44M"}, "Parameters not supported by drive."},
                      Refusal{{"B:", "/F:360"}, "Parameters not supported by drive."}, // a directory keeps its size
                      Refusal{{"A:", "/F:999"}, "Invalid parameter - /F:999"},
                      Refusal{{"A:", "/V:A*B"}, "Invalid characters in volume label"},
                      Refusal{{"A:", "/X"}, "Invalid switch - /X"},
                      Refusal{{}, "Required parameter missing"},
                      Refusal{{"Q:"}, "Invalid drive specification"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// In a session the change key works at the prompt: the diskette formatted is
// the one in the drive when ENTER is pressed.
TEST(Format, InASessionTheChangeKeyPicksTheDiskette) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "d1.img|d2.img"}});
  auto run = qx::test::in_headless_child(
      "key CTRL-F4\nsnap waiting\nkey ENTER\ntext N\nkey ENTER\nsnap after\n",
      [&](std::ostream& out) {
        qx::dos::boot("FORMAT");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        std::vector<std::string> args{"A:", "/V:SECOND"};
        out << "rc=" << qx::shell::format_main(args) << '\n';
        qx::input::key_waiting(); // takes the last snap
      },
      {{"QX_DRIVES", m.drives_value()}});
  EXPECT_EQ(run.values["rc"], "0");
  const std::string& waiting = run.screens["waiting"];
  EXPECT_EQ(waiting.rfind("Insert new diskette for drive A:\nand press ENTER when ready...", 0), 0u) << waiting;
  EXPECT_NE(run.screens["after"].find("Format another (Y/N)?N"), std::string::npos) << run.screens["after"];
  EXPECT_FALSE(fs::exists(m.base() / "d1.img"));
  ASSERT_TRUE(fs::exists(m.base() / "d2.img"));
  EXPECT_NE(sh("mdir -i " + q(m.base() / "d2.img") + " ::/").out.find("is SECOND"), std::string::npos);
}

// Where the host cannot write a file unnamed, a new image is written under a
// private name beside it and renamed: nothing else is left there.
TEST(Format, ANewImageWrittenAsideUnderAPrivateName) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "a.img"}});
  fs::path bin = m.base() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QX_QXCOMMAND, bin / "FORMAT.COM");
  std::string out;
  ASSERT_EQ(qx::test::run_process({(bin / "FORMAT.COM").string(), "A:", "/V:ASIDE"},
                                  {{"QX_DRIVES", m.drives_value()}, {"QX_NO_TMPFILE", "1"}}, "\nN\n", out),
            0)
      << out;
  EXPECT_EQ(sh("fsck.fat -n " + q(m.base() / "a.img")).status, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m.base()))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>({"a.img"}));
}

TEST(Format, AnEmptySlotIsNotReady) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "|a.img"}});
  std::string out;
  EXPECT_EQ(m.run_program("FORMAT", {"A:"}, out, "\nN\n"), 4) << out;
  EXPECT_TRUE(has_line(out, "Drive A: not ready")) << out;
  EXPECT_TRUE(has_line(out, "Format terminated.")) << out;
  EXPECT_FALSE(fs::exists(m.base() / "a.img"));
}

TEST(Format, CtrlCAtAPromptWritesNothing) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  std::string out;
  EXPECT_NE(m.run_program("FORMAT", {"A:"}, out, "\x03"), 0) << out;
  EXPECT_FALSE(fs::exists(img));
  ASSERT_EQ(m.run_program("FORMAT", {"A:", "/V:FIRST"}, out, "\nN\n"), 0) << out;
  std::string before = slurp(img);
  // At the label prompt the diskette is still as it was, and is not said to be formatted.
  EXPECT_NE(m.run_program("FORMAT", {"A:"}, out, "\nNEW\x03"), 0) << out;
  EXPECT_TRUE(has_line(out, "Formatting...")) << out;
  EXPECT_EQ(out.find("Format complete."), std::string::npos) << out;
  EXPECT_EQ(slurp(img), before);
}

// From a script (standard input a pipe or a file) the label's answer is read
// before anything is written: "Format complete." only over a diskette
// formatted, and input that ends at the question formats with no label.
struct ScriptCase {
  const char* name;
  const char* input;
  int status;
  bool made;          // the image is there afterwards, formatted
  const char* label;  // as mdir reads it ("" for none)
  bool invalid_said;  // "Invalid characters in volume label" came first
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class FormatFromAScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(FormatFromAScript, SaysFormatCompleteOnlyOverAFormattedDiskette) {
  const ScriptCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "new.img"}});
  fs::path img = m.base() / "new.img";
  std::string out;
  EXPECT_EQ(m.run_program("FORMAT", {"A:"}, out, c.input), c.status) << out;
  EXPECT_EQ(fs::exists(img), c.made) << out;
  EXPECT_EQ(has_line(out, "Formatting...Format complete."), c.made) << out;
  EXPECT_EQ(out.find("Format complete.") != std::string::npos, c.made) << out;
  EXPECT_EQ(has_line(out, "Invalid characters in volume label"), c.invalid_said) << out;
  if (!c.made) return;
  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  auto mdir = sh("mdir -i " + q(img) + " ::/");
  EXPECT_EQ(mdir.status, 0) << mdir.out;
  std::string want = *c.label ? std::string("Volume in drive : is ") + c.label : "Volume in drive : has no label";
  EXPECT_NE(mdir.out.find(want), std::string::npos) << mdir.out;
  // The exchange stands in DOS's order: the question after "Format complete.",
  // the report after the question.
  std::vector<std::string> l = lines(out);
  auto at = [&](const std::string& line) { return std::find(l.begin(), l.end(), line) - l.begin(); };
  std::ptrdiff_t complete = at("Formatting...Format complete.");
  std::ptrdiff_t question = std::find_if(l.begin(), l.end(), [](const std::string& x) {
                              return x.rfind("Volume label (11 characters, ENTER for none)? ", 0) == 0;
                            }) - l.begin();
  std::ptrdiff_t total = at(figure(1457664, "bytes total disk space"));
  EXPECT_LT(complete, question) << out;
  EXPECT_LT(question, total) << out;
  EXPECT_LT(total, static_cast<std::ptrdiff_t>(l.size())) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FormatFromAScript,
    ::testing::Values(ScriptCase{"EndsAtTheLabel", "\n", 0, true, "", false},
                      ScriptCase{"ALastLineWithoutItsEnd", "\nWORK", 0, true, "WORK", false},
                      ScriptCase{"ALabelAndNoMore", "\nWORK\n", 0, true, "WORK", false},
                      ScriptCase{"AnInvalidLabelThenTheEnd", "\nA*B\n", 0, true, "", true},
                      ScriptCase{"AnInvalidLabelThenAGoodOne", "\nA*B\nGOOD\nN\n", 0, true, "GOOD", true},
                      // No ENTER for the diskette: nothing is formatted.
                      ScriptCase{"NoInputAtAll", "", 4, false, "", false},
                      ScriptCase{"BreakAtTheLabel", "\nNEW\x03", 130, false, "", false}),
    [](const ::testing::TestParamInfo<ScriptCase>& i) { return std::string(i.param.name); });

TEST(Format, ADirectoryDisketteIsEmptiedWithoutLeavingIt) {
  TempMachine m({{'C', ""}, {'B', "720K"}});
  m.file('B', "TOP.TXT", "top");
  m.file('B', "SUB/DEEP/LOW.BIN", std::string(3000, 'x'));
  m.dir('B', "EMPTY");
  // Outside the drive: a directory and a file the diskette has links to.
  fs::path outside = m.base() / "outside";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "inner" / "KEEP.TXT") << "keep";
  std::ofstream(outside / "FILE.TXT") << "file";
  fs::create_symlink(outside, m.root('B') / "OUTDIR");
  fs::create_symlink(outside / "FILE.TXT", m.root('B') / "SUB" / "OUTFILE");
  // A link inside the drive goes with the rest; its target too.
  fs::create_symlink("TOP.TXT", m.root('B') / "INLINK");
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"B:"}, out, "\nN\n"), 0) << out;
  EXPECT_EQ(out.find("Volume label"), std::string::npos) << out; // nowhere to keep one
  // One cluster is the directory kept for the user's link (below).
  EXPECT_TRUE(has_line(out, figure(729088, "bytes available on disk"))) << out;
  EXPECT_EQ(out.find("bad sectors"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m.root('B') / "TOP.TXT"));
  EXPECT_FALSE(fs::exists(m.root('B') / "EMPTY"));
  EXPECT_FALSE(fs::is_symlink(m.root('B') / "INLINK"));
  EXPECT_FALSE(fs::exists(m.root('B') / "SUB" / "DEEP"));
  // The links out stay, pointing where they did, and what they lead to is whole.
  EXPECT_EQ(fs::read_symlink(m.root('B') / "OUTDIR"), outside);
  EXPECT_EQ(fs::read_symlink(m.root('B') / "SUB" / "OUTFILE"), outside / "FILE.TXT");
  EXPECT_EQ(slurp(outside / "inner" / "KEEP.TXT"), "keep");
  EXPECT_EQ(slurp(outside / "FILE.TXT"), "file");
  // DOS sees an empty diskette but for the directory that holds a link of the user's.
  ASSERT_EQ(m.run("DIR B:\\ /B", out), 0) << out;
  EXPECT_EQ(lines(out), std::vector<std::string>({"SUB"})) << out;
}

TEST(Format, AMissingDirectoryDisketteIsMade) {
  TempMachine m({{'C', ""}, {'B', "360K", false}});
  std::string out;
  ASSERT_FALSE(fs::exists(m.root('B')));
  ASSERT_EQ(m.run_program("FORMAT", {"B:"}, out, "\nN\n"), 0) << out;
  EXPECT_TRUE(fs::is_directory(m.root('B')));
  EXPECT_TRUE(has_line(out, figure(362496, "bytes total disk space"))) << out;
}

} // namespace
