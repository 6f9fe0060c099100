// RESTORE: sets made by the tests' own writer of the published layouts (both
// of them) restored from several diskettes in one drive and from \BACKUP on
// a hard disk; bytes, dates and attributes compared; diskettes out of order,
// missing or damaged; the switches that choose files; where the files go.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/shell/backup_writer.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::backup::Diskette;
using qx::test::backup::SetOptions;
using qx::test::backup::SourceFile;
using qx::test::backup::seconds_of;
using qx::test::fat::Bytes;
using qx::test::fat::dos_date;
using qx::test::fat::dos_time;
using qx::test::fat::q;
using qx::test::fat::sh;

enum class Layout { Control, Old };

std::vector<Diskette> make_set(Layout l, const std::vector<SourceFile>& files, const SetOptions& o = {}) {
  return l == Layout::Control ? qx::test::backup::write_control_set(files, o) : qx::test::backup::write_old_set(files, o);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines(out))
    if (l == line) return true;
  return false;
}

// A file read through the DOS layer: its bytes, or "<none>".
std::string dos_read(const std::string& path) {
  qx::dos::File f;
  if (qx::dos::open_file(path, f)) return "<none>";
  std::string data(f.size(), '\0');
  std::size_t done = 0, got = 0;
  while (done < data.size() && f.read(std::span<char>(data).subspan(done), got) == 0 && got) done += got;
  return data.substr(0, done);
}

// Every regular file below a host directory, relative path to content.
std::map<std::string, std::string> host_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = str(qx::test::fat::slurp(e.path()));
  return out;
}

// Runs RESTORE with args in a headless child fed by script (the change key
// moves to the next diskette); the rc and the screen as the command left it.
struct Ran {
  std::string rc;
  std::string screen;
};
Ran restore_headless(const TempMachine& m, const std::vector<std::string>& args, const std::string& script) {
  const fs::path screen = m.base() / "screen.txt";
  auto run = qx::test::in_headless_child(
      script,
      [&](std::ostream& out) {
        qx::dos::boot("RESTORE");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        out << "rc=" << qx::shell::restore_main(args) << '\n';
        std::ofstream(screen) << qx::video::screen_text();
      },
      {{"QX_DRIVES", m.drives_value()}});
  return {run.values["rc"], str(qx::test::fat::slurp(screen))};
}

// ---------------------------------------------------------------- whole sets

constexpr std::int64_t kWhen = 1700000000; // the backup's own time

std::vector<SourceFile> full_set() {
  return {
      {"\\DATA\\REPORT.TXT", text("the report\r\n"), dos_date(2011, 3, 4), dos_time(10, 20, 30), 0x20},
      {"\\DATA\\SUB\\REPORT.TXT", text("another report with the same name\r\n"), dos_date(2014, 9, 10),
       dos_time(23, 59, 58), 0x22},
      {"\\DATA\\EMPTY.DAT", {}, dos_date(2012, 5, 6), dos_time(8, 0, 0), 0x21},
      {"\\DATA\\BIG.BIN", qx::test::fat::pattern(800000, 5), dos_date(2013, 7, 8), dos_time(12, 34, 56), 0x00},
      {"\\DATA\\SUB\\DEEP\\LOW.TXT", qx::test::fat::pattern(5000, 8), dos_date(1999, 12, 31), dos_time(0, 0, 0), 0x24},
  };
}

// A path of 76 characters, its directory of 63: as long as DOS lets them be.
const std::string kLongPath = "\\DATA\\DIR00001\\DIR00002\\DIR00003\\DIR00004\\DIR00005\\DIR00006\\ABC\\FILENAME.TXT";

struct FullCase {
  const char* name;
  Layout layout;
  bool image_target;     // D:, an image keeping all four attributes; else C:, a host directory
  std::uint8_t reserved = 0; // what the writer left in the disk headers' reserved bytes
};

class RestoreWholeSet : public ::testing::TestWithParam<FullCase> {};

// Three 360K diskettes in one drive, BIG.BIN spanning all three, an empty
// file, two files of one name in different directories.
TEST_P(RestoreWholeSet, BytesDatesAndAttributesComeBack) {
  const FullCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img|d2.img|d3.img"}, {'D', "1.44M", true, "target.img"}});
  SetOptions o;
  o.when = kWhen;
  o.reserved = c.reserved;
  std::vector<SourceFile> files = full_set();
  ASSERT_EQ(kLongPath.size(), 76u);
  files.push_back({kLongPath, text("far down"), dos_date(2010, 1, 2), dos_time(3, 4, 6), 0x20});
  std::vector<Diskette> set = make_set(c.layout, files, o);
  ASSERT_EQ(set.size(), 3u);
  // In the old layout the second REPORT.TXT on a diskette goes by another name.
  if (c.layout == Layout::Old) {
    ASSERT_EQ(set[0].size(), 5u);
    EXPECT_EQ(set[0][2].name, "REPORT.@01");
  }
  for (std::size_t i = 0; i < set.size(); ++i)
    qx::test::backup::to_image(set[i], m.base() / ("d" + std::to_string(i + 1) + ".img"));
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "target.img") + " 1440").status, 0);
  m.reboot();
  char drive = c.image_target ? 'D' : 'C';
  Ran r = restore_headless(m, {"A:", std::string(1, drive) + ":\\DATA\\*.*", "/S"},
                           "key ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\n");
  EXPECT_EQ(r.rc, "0") << r.screen;
  std::string date = "*** Files were backed up " + [] {
    std::time_t t = kWhen;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%m-%d-%Y", &tm);
    return std::string(buf);
  }() + " ***";
  EXPECT_NE(r.screen.find(date), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("*** Restoring files from drive A: ***"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Insert backup diskette 03 in drive A:"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Diskette: 03"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("\\DATA\\SUB\\DEEP\\LOW.TXT"), std::string::npos) << r.screen;

  m.reboot();
  for (const SourceFile& f : files) {
    std::string path = std::string(1, drive) + ":" + f.path;
    EXPECT_EQ(dos_read(path), str(f.data)) << path;
    qx::dos::DirEntry e;
    ASSERT_EQ(qx::dos::stat_path(path, e), 0) << path;
    EXPECT_EQ(e.mtime, seconds_of(f.date, f.time)) << path;
    unsigned want = c.image_target ? f.attr : (f.attr & 0x01) | 0x20;
    EXPECT_EQ(e.attr & 0x27u, want) << path;
  }
  if (c.image_target) {
    auto fsck = qx::test::fat::fsck(m.base() / "target.img");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  } else {
    EXPECT_EQ(host_files(m.root('C')).size(), files.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RestoreWholeSet,
                         ::testing::Values(FullCase{"ControlToHost", Layout::Control, false},
                                           FullCase{"ControlToImage", Layout::Control, true},
                                           FullCase{"OldToHost", Layout::Old, false},
                                           FullCase{"OldToImage", Layout::Old, true},
                                           // A writer's own bytes in the reserved area are never read.
                                           FullCase{"ControlWithReservedBytes", Layout::Control, false, 0xA5},
                                           FullCase{"ControlWithReservedOnes", Layout::Control, true, 0x01}),
                         [](const auto& p) { return std::string(p.param.name); });

// The diskettes put in out of order: a later one is warned of and may be
// replaced at the next key; an earlier one, read already, is asked for again.
TEST(Restore, ADisketteOutOfSequenceIsReplaced) {
  SetOptions o;
  o.capacity = 100 * 1024;
  std::vector<SourceFile> files = {
      {"\\DATA\\A.BIN", qx::test::fat::pattern(150000, 1), dos_date(2001, 1, 1), dos_time(1, 1, 2), 0x20}};
  std::vector<Diskette> set = make_set(Layout::Control, files, o);
  ASSERT_EQ(set.size(), 2u);
  struct C {
    const char* media;
    const char* says; // after the warning
  } const cases[] = {
      // 01 asked, 02 in: the change puts 01 in before the key; for 02 it wraps round.
      {"d2.img|d1.img", "Replace diskette or continue if OK\nPress any key to continue . . ."},
      // 02 asked, 01 in again: asked for again, never read twice.
      {"d1.img|d1.img|d2.img", "Insert backup diskette 02 in drive A:"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.media);
    TempMachine m({{'C', ""}, {'A', "360K", true, c.media}});
    qx::test::backup::to_image(set[0], m.base() / "d1.img");
    qx::test::backup::to_image(set[1], m.base() / "d2.img");
    m.reboot();
    Ran r = restore_headless(m, {"A:", "C:\\DATA\\*.*"}, "key ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\n");
    EXPECT_EQ(r.rc, "0") << r.screen;
    EXPECT_NE(r.screen.find(std::string("WARNING! Diskette is out of sequence\n") + c.says), std::string::npos)
        << r.screen;
    EXPECT_EQ(m.read('C', "DATA/A.BIN"), str(files[0].data));
  }
}

// A diskette that holds no set, from a pipe.
TEST(Restore, NotABackupDiskette) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "blank.img"}});
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "blank.img") + " 360").status, 0);
  m.file('C', "DATA/KEEP.TXT", "keep");
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", {"A:", "C:\\DATA\\*.*"}, out, "\n"), 4) << out;
  EXPECT_TRUE(has_line(out, "Insert backup diskette 01 in drive A:")) << out;
  EXPECT_TRUE(has_line(out, "Source does not contain backup files")) << out;
  EXPECT_EQ(host_files(m.root('C')), (std::map<std::string, std::string>{{"DATA/KEEP.TXT", "keep"}}));
}

// ---------------------------------------------------------------- never half restored

struct KeepCase {
  const char* name;
  Layout layout;
  std::string media;   // A:'s diskettes
  // "", "control" (CONTROL.002 cut short), "data" (BACKUP.002 cut short),
  // "header" (the second part's header spoilt), "whole" (the flag off)
  const char* damage;
  std::string script;
  const char* rc;
  const char* says;    // on the screen
  std::vector<std::string> switches = {};
  bool reported = true; // BIG.BIN is said not to be restored (not when the user chose so)
};

class RestoreKeepsTheOldFile : public ::testing::TestWithParam<KeepCase> {};

// BIG.BIN spans both diskettes and would replace a file of its name; A.TXT is
// whole on the first. Whatever stops BIG.BIN, the old one stays and nothing
// of the new one is left anywhere.
TEST_P(RestoreKeepsTheOldFile, WhenAPartNeverComesWhole) {
  const KeepCase& c = GetParam();
  TempMachine m({{'C', "1.44M", true, "c.img"}, {'A', "360K", true, c.media}});
  SetOptions o;
  o.capacity = 100 * 1024;
  o.when = kWhen;
  std::vector<SourceFile> files = {
      {"\\DATA\\A.TXT", text("whole on one\r\n"), dos_date(2005, 5, 5), dos_time(5, 5, 6), 0x20},
      {"\\DATA\\BIG.BIN", qx::test::fat::pattern(150000, 2), dos_date(2006, 6, 6), dos_time(6, 6, 6), 0x20}};
  if (std::string(c.damage) == "whole") o.not_whole.insert("\\DATA\\BIG.BIN");
  std::vector<Diskette> set = make_set(c.layout, files, o);
  ASSERT_EQ(set.size(), 2u);
  if (std::string(c.damage) == "control") set[1][0].data.resize(150);
  if (std::string(c.damage) == "data") set[1][1].data.resize(set[1][1].data.size() / 2);
  if (std::string(c.damage) == "header") set[1][1].data[6] = 0x01;
  qx::test::backup::to_image(set[0], m.base() / "d1.img");
  qx::test::backup::to_image(set[1], m.base() / "d2.img");
  fs::path c_img = m.base() / "c.img";
  ASSERT_EQ(sh("mkfs.fat -C " + q(c_img) + " 1440").status, 0);
  ASSERT_EQ(sh("mmd -i " + q(c_img) + " ::/DATA").status, 0);
  qx::test::fat::spill(m.base() / "old.bin", text("the old big file"));
  ASSERT_EQ(sh("mcopy -i " + q(c_img) + " " + q(m.base() / "old.bin") + " ::/DATA/BIG.BIN").status, 0);
  m.reboot();
  std::vector<std::string> args{"A:", "C:\\DATA\\*.*"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  Ran r = restore_headless(m, args, c.script);
  EXPECT_EQ(r.rc, c.rc) << r.screen;
  EXPECT_NE(r.screen.find(c.says), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("\\DATA\\BIG.BIN not restored") != std::string::npos, c.reported) << r.screen;
  m.reboot();
  EXPECT_EQ(dos_read("C:\\DATA\\BIG.BIN"), "the old big file");
  EXPECT_EQ(dos_read("C:\\DATA\\A.TXT"), "whole on one\r\n");
  auto mdir = sh("mdir -b -i " + q(c_img) + " ::/DATA | sort");
  EXPECT_EQ(mdir.out, "::/DATA/A.TXT\n::/DATA/BIG.BIN\n") << mdir.out;
  auto fsck = qx::test::fat::fsck(c_img);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

const std::string kBoth = "key ENTER\nkey CTRL-F4\nkey ENTER\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreKeepsTheOldFile,
    ::testing::Values(
        // The second slot empty: not ready, asked again, and the input ends.
        KeepCase{"LastDisketteMissing", Layout::Control, "d1.img|", "", kBoth, "4", "Not ready reading drive A"},
        KeepCase{"LastDisketteMissingOld", Layout::Old, "d1.img|", "", kBoth, "4", "Not ready reading drive A"},
        KeepCase{"ControlDamaged", Layout::Control, "d1.img|d2.img", "control", kBoth, "4",
                 "Backup diskette 02 is damaged"},
        KeepCase{"DataCutShort", Layout::Control, "d1.img|d2.img", "data", kBoth, "4", "its backup is damaged"},
        // The old layout keeps no sizes: a damaged header loses the part.
        KeepCase{"HeaderDamagedOld", Layout::Old, "d1.img|d2.img", "header", kBoth, "4",
                 "\\DATA\\BIG.BIN\nRestore file sequence error", {}, false},
        KeepCase{"NotBackedUpWhole", Layout::Control, "d1.img|d2.img", "whole", kBoth, "4",
                 "it was not backed up whole"},
        // Not replaced at the user's word: its second part is passed by too.
        KeepCase{"DeclinedOld", Layout::Old, "d1.img|d2.img", "", "key ENTER\ntext N\nkey ENTER\nkey CTRL-F4\nkey ENTER\n",
                 "0", "Warning! File BIG.BIN was changed after it was backed up", {"/P"}, false},
        KeepCase{"DeclinedControl", Layout::Control, "d1.img|d2.img", "",
                 "key ENTER\ntext N\nkey ENTER\nkey CTRL-F4\nkey ENTER\n", "0", "Replace the file (Y/N)?", {"/P"}, false},
        KeepCase{"BrokenAtTheSecondPrompt", Layout::Control, "d1.img|d2.img", "", "key ENTER\nkey CTRL-F4\nkey CTRL-C\n",
                 "3", "broken off"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- gaps and two runs

// Four files over three 360K diskettes: A whole on 1, B on 1 and 2, C on 2
// and 3, D whole on 3. What stands on C: before is "old A" ... "old D".
std::vector<SourceFile> gap_set(std::uint16_t b_time = dos_time(2, 2, 2)) {
  return {{"\\DATA\\A.BIN", qx::test::fat::pattern(50 * 1024, 1), dos_date(2002, 2, 2), dos_time(1, 1, 2), 0x20},
          {"\\DATA\\B.BIN", qx::test::fat::pattern(100 * 1024, 2), dos_date(2002, 2, 2), b_time, 0x20},
          {"\\DATA\\C.BIN", qx::test::fat::pattern(100 * 1024, 3), dos_date(2002, 2, 2), dos_time(3, 3, 4), 0x20},
          {"\\DATA\\D.BIN", qx::test::fat::pattern(30 * 1024, 4), dos_date(2002, 2, 2), dos_time(4, 4, 4), 0x20}};
}

struct GapCase {
  const char* name;
  Layout layout;
  std::string media;   // of x1..x3 (this run) and z1..z3 (another run)
  const char* script;
  std::string restored; // the files that come back, by letter; the rest stay old
  std::vector<std::string> said; // on the screen
  std::int64_t z_when = kWhen;   // the other run's time (the old layout's set date)
  std::uint16_t z_b_time = dos_time(2, 2, 20); // B.BIN's time in the other run
  bool lose_b = false; // B.BIN's first part is gone from x1 (the old layout keeps it as a file)
};

class RestoreAcrossAGap : public ::testing::TestWithParam<GapCase> {};

// A set missing a diskette, or of diskettes from two runs, restores in part:
// every file whose parts came in order from one run, and nothing made of a
// tail or of two runs; each file left out is said and the errorlevel is 4.
TEST_P(RestoreAcrossAGap, OnlyWholeFilesOfOneRunComeBack) {
  const GapCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "360K", true, c.media}});
  SetOptions o;
  o.capacity = 100 * 1024;
  o.when = kWhen;
  std::vector<Diskette> x = make_set(c.layout, gap_set(), o);
  o.when = c.z_when;
  std::vector<Diskette> z = make_set(c.layout, gap_set(c.z_b_time), o);
  ASSERT_EQ(x.size(), 3u);
  ASSERT_EQ(z.size(), 3u);
  if (c.lose_b) {
    auto& d1 = x[0];
    d1.erase(std::remove_if(d1.begin(), d1.end(), [](const auto& f) { return f.name == "B.BIN"; }), d1.end());
  }
  for (std::size_t i = 0; i < 3; ++i) {
    qx::test::backup::to_image(x[i], m.base() / ("x" + std::to_string(i + 1) + ".img"));
    qx::test::backup::to_image(z[i], m.base() / ("z" + std::to_string(i + 1) + ".img"));
  }
  for (char f : std::string("ABCD")) m.file('C', std::string("DATA/") + f + ".BIN", std::string("old ") + f);
  m.reboot();
  Ran r = restore_headless(m, {"A:", "C:\\DATA\\*.*"}, c.script);
  EXPECT_EQ(r.rc, "4") << r.screen;
  for (const std::string& line : c.said) EXPECT_NE(r.screen.find(line), std::string::npos) << line << "\n" << r.screen;
  std::vector<SourceFile> files = gap_set();
  for (std::size_t i = 0; i < files.size(); ++i) {
    char f = static_cast<char>('A' + i);
    std::string rel = std::string("DATA/") + f + ".BIN";
    bool back = c.restored.find(f) != std::string::npos;
    EXPECT_EQ(m.read('C', rel), back ? str(files[i].data) : std::string("old ") + f) << rel << "\n" << r.screen;
  }
  EXPECT_EQ(host_files(m.root('C')).size(), 4u); // nothing left aside
}

const char* const kGapKeys = "key ENTER\nkey CTRL-F4\nkey ENTER\nkey ENTER\nkey CTRL-F4\nkey ENTER\n";
const char* const kThreeKeys = "key ENTER\nkey CTRL-F4\nkey ENTER\nkey CTRL-F4\nkey ENTER\n";
const std::string kSeqB = "\\DATA\\B.BIN\nRestore file sequence error";
const std::string kSeqC = "\\DATA\\C.BIN\nRestore file sequence error";
const std::string kOtherB = "\\DATA\\B.BIN not restored: its next part is of another backup";

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreAcrossAGap,
    ::testing::Values(
        // 02 asked, 03 in: warned, and the next key goes on with 03.
        GapCase{"MiddleMissing", Layout::Control, "x1.img|x3.img", kGapKeys, "AD",
                {"Replace diskette or continue if OK", kSeqB, kSeqC}},
        GapCase{"MiddleMissingOld", Layout::Old, "x1.img|x3.img", kGapKeys, "AD", {kSeqB, kSeqC}},
        // 01 asked, 02 in: B's tail is no file.
        GapCase{"FirstMissing", Layout::Control, "x2.img|x3.img", "key ENTER\nkey ENTER\nkey CTRL-F4\nkey ENTER\n", "CD",
                {kSeqB}},
        GapCase{"FirstMissingOld", Layout::Old, "x2.img|x3.img", "key ENTER\nkey ENTER\nkey CTRL-F4\nkey ENTER\n", "CD",
                {kSeqB}},
        // Diskette 1 there, but the file of B's first part gone from it.
        GapCase{"FirstPartGoneOld", Layout::Old, "x1.img|x2.img|x3.img", kThreeKeys, "ACD", {kSeqB}, kWhen,
                dos_time(2, 2, 20), true},
        // Diskette 2 of another run, where B had another time: B is not
        // spliced; C, the same in both runs, is whole.
        GapCase{"TwoRuns", Layout::Control, "x1.img|z2.img|x3.img", kThreeKeys, "ACD", {kOtherB}},
        GapCase{"TwoRunsOld", Layout::Old, "x1.img|z2.img|x3.img", kThreeKeys, "ACD", {kOtherB}},
        // The old layout's set date tells two runs apart, the files' own times alike.
        GapCase{"TwoRunsBySetDateOld", Layout::Old, "x1.img|z2.img|x3.img", kThreeKeys, "AD",
                {kOtherB, "\\DATA\\C.BIN not restored: its next part is of another backup"}, kWhen + 3 * 86400,
                dos_time(2, 2, 2)}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal while a file is half written (its second part awaited at the
// prompt): the program ends by it, the old file stays, nothing is left aside.
class RestoreSignalled : public ::testing::TestWithParam<int> {};

TEST_P(RestoreSignalled, KeepsTheOldFile) {
  TempMachine m({{'C', "1.44M", true, "c.img"}, {'A', "360K", true, "d1.img"}});
  SetOptions o;
  o.capacity = 100 * 1024;
  std::vector<Diskette> set = make_set(
      Layout::Control, {{"\\DATA\\BIG.BIN", qx::test::fat::pattern(150000, 3), dos_date(2006, 6, 6), 0, 0x20}}, o);
  ASSERT_EQ(set.size(), 2u);
  qx::test::backup::to_image(set[0], m.base() / "d1.img");
  fs::path c_img = m.base() / "c.img";
  ASSERT_EQ(sh("mkfs.fat -C " + q(c_img) + " 1440").status, 0);
  ASSERT_EQ(sh("mmd -i " + q(c_img) + " ::/DATA").status, 0);
  qx::test::fat::spill(m.base() / "old.bin", text("the old big file"));
  ASSERT_EQ(sh("mcopy -i " + q(c_img) + " " + q(m.base() / "old.bin") + " ::/DATA/BIG.BIN").status, 0);
  std::string unused;
  m.run_program("RESTORE", {"/?"}, unused); // makes the program's link
  // Diskette 01 goes in twice: the second time it is out of sequence, and the
  // prompt waits for 02 with BIG.BIN half written.
  fs::path out = m.base() / "out.txt";
  std::string line = "mkfifo " + q(m.base() / "in") + "; QX_DRIVES=" + q(m.drives_value()) + " " +
                     q(m.base() / "bin" / "RESTORE.EXE") + " A: 'C:\\DATA\\*.*' < " + q(m.base() / "in") + " > " +
                     q(out) + " 2>&1 & pid=$!; exec 3>" + q(m.base() / "in") + "; printf '\\n\\n' >&3; " +
                     "for i in $(seq 200); do grep -q 'out of sequence' " + q(out) +
                     " && break; sleep 0.05; done; kill -" + std::to_string(GetParam()) +
                     " $pid; wait $pid; echo rc=$?";
  auto ran = sh(line);
  EXPECT_NE(ran.out.find("rc=" + std::to_string(128 + GetParam())), std::string::npos)
      << ran.out << str(qx::test::fat::slurp(out));
  EXPECT_NE(str(qx::test::fat::slurp(out)).find("\\DATA\\BIG.BIN"), std::string::npos);
  m.reboot();
  EXPECT_EQ(dos_read("C:\\DATA\\BIG.BIN"), "the old big file");
  auto mdir = sh("mdir -b -i " + q(c_img) + " ::/DATA");
  EXPECT_EQ(mdir.out, "::/DATA/BIG.BIN\n") << mdir.out;
  auto fsck = qx::test::fat::fsck(c_img);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, RestoreSignalled, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& p) { return p.param == SIGTERM ? std::string("Term") : std::string("Hup"); });

// ---------------------------------------------------------------- choosing files

// A set in D:\BACKUP (a hard disk: no prompts), restored onto C:\DATA where
// some of its files stand already.
void hard_disk_set(const TempMachine& m, Layout l, const std::vector<SourceFile>& files, const SetOptions& o = {}) {
  std::vector<Diskette> set = make_set(l, files, o);
  ASSERT_EQ(set.size(), 1u);
  qx::test::backup::to_directory(set[0], m.host('D', "BACKUP"));
}

void set_mtime(const fs::path& p, std::int64_t t) {
  struct timespec times[2] = {{static_cast<std::time_t>(t), 0}, {static_cast<std::time_t>(t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::vector<SourceFile> choice_set() {
  return {
      {"\\DATA\\OLD.TXT", text("old backed up"), dos_date(1990, 1, 15), dos_time(9, 0, 0), 0x20},
      {"\\DATA\\NEW.TXT", text("new backed up"), dos_date(1995, 6, 20), dos_time(18, 30, 0), 0x20},
      {"\\DATA\\RO.TXT", text("ro backed up"), dos_date(1992, 2, 2), dos_time(12, 0, 0), 0x20},
      {"\\DATA\\CHG.TXT", text("chg backed up"), dos_date(1993, 3, 3), dos_time(7, 15, 0), 0x20},
      {"\\DATA\\SAME.TXT", text("same backed up"), dos_date(1994, 4, 4), dos_time(22, 0, 0), 0x20},
  };
}

struct ChoiceCase {
  std::vector<std::string> switches;
  std::string answers;            // what the user types
  std::set<std::string> restored; // names whose backed-up bytes are there afterwards
  int rc = 0;
  std::vector<std::string> says = {};
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << "switches";
  for (const std::string& w : c.switches) *os << " " << w;
  *os << " answers \"" << c.answers << "\"";
}

class RestoreChooses : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RestoreChooses, TheFilesTheSwitchesAskFor) {
  const ChoiceCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  std::vector<SourceFile> files = choice_set();
  hard_disk_set(m, Layout::Control, files);
  // On the target: RO.TXT read-only as it was backed up, CHG.TXT changed
  // since, SAME.TXT as it was backed up (same size and time).
  m.file('C', "DATA/RO.TXT", "ro on target");
  set_mtime(m.host('C', "DATA/RO.TXT"), seconds_of(files[2].date, files[2].time));
  fs::permissions(m.host('C', "DATA/RO.TXT"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  m.file('C', "DATA/CHG.TXT", "chg changed on target");
  set_mtime(m.host('C', "DATA/CHG.TXT"), seconds_of(dos_date(2000, 1, 1), 0));
  m.file('C', "DATA/SAME.TXT", "same on target");
  set_mtime(m.host('C', "DATA/SAME.TXT"), seconds_of(files[4].date, files[4].time));
  m.reboot();
  std::map<std::string, std::string> before = host_files(m.root('C'));

  std::vector<std::string> args{"D:", "C:\\DATA\\*.*"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", args, out, c.answers), c.rc) << out;
  for (const std::string& line : c.says) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  std::map<std::string, std::string> after = host_files(m.root('C'));
  for (const SourceFile& f : files) {
    std::string rel = "DATA/" + f.path.substr(6);
    if (c.restored.count(f.path.substr(6))) {
      EXPECT_EQ(after[rel], str(f.data)) << rel << "\n" << out;
    } else {
      EXPECT_EQ(after.count(rel) ? after[rel] : "<none>", before.count(rel) ? before[rel] : "<none>") << rel << "\n" << out;
    }
  }
  // A read-only file replaced takes the attributes it was backed up with;
  // one kept stays read-only.
  bool ro_writable = (fs::status(m.host('C', "DATA/RO.TXT")).permissions() & fs::perms::owner_write) != fs::perms::none;
  EXPECT_EQ(ro_writable, c.restored.count("RO.TXT") == 1);
  fs::permissions(m.host('C', "DATA/RO.TXT"), fs::perms::owner_write, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, RestoreChooses,
    ::testing::Values(
        ChoiceCase{{}, "", {"OLD.TXT", "NEW.TXT", "RO.TXT", "CHG.TXT", "SAME.TXT"}, 0, {"\\DATA\\RO.TXT"}},
        ChoiceCase{{"/N"}, "", {"OLD.TXT", "NEW.TXT"}},
        ChoiceCase{{"/M"}, "", {"OLD.TXT", "NEW.TXT", "CHG.TXT"}},
        ChoiceCase{{"/P"}, "Y\nN\n", {"OLD.TXT", "NEW.TXT", "RO.TXT", "SAME.TXT"}, 0,
                   {"Warning! File RO.TXT is a read-only file", "Warning! File CHG.TXT was changed after it was backed up",
                    "Replace the file (Y/N)?"}},
        ChoiceCase{{"/P"}, "N\nY\n", {"OLD.TXT", "NEW.TXT", "CHG.TXT", "SAME.TXT"}},
        // The input ends at the first question: nothing more is done.
        ChoiceCase{{"/P"}, "", {"OLD.TXT", "NEW.TXT"}, 4},
        ChoiceCase{{"/B:01-01-1991"}, "", {"OLD.TXT"}},
        ChoiceCase{{"/A:1-1-94"}, "", {"NEW.TXT", "SAME.TXT"}},
        ChoiceCase{{"/A:01-01-92", "/B:03-03-93"}, "", {"RO.TXT", "CHG.TXT"}},
        ChoiceCase{{"/E:9:00a"}, "", {"OLD.TXT", "CHG.TXT"}},
        ChoiceCase{{"/L:18:30"}, "", {"NEW.TXT", "SAME.TXT"}},
        ChoiceCase{{"/L:12:00P", "/E:20:00"}, "", {"RO.TXT", "NEW.TXT"}},
        ChoiceCase{{"/N", "/A:1-1-95"}, "", {"NEW.TXT"}},
        ChoiceCase{{"/B:01-01-1985"}, "", {}, 1, {"WARNING! No files were found to restore"}},
        ChoiceCase{{"/B:13-01-91"}, "", {}, 4, {"Invalid date"}},
        ChoiceCase{{"/E:25:00"}, "", {}, 4, {"Invalid time"}}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// ---------------------------------------------------------------- where files go

struct PlaceCase {
  Layout layout;
  std::string target;
  bool subdirs;
  std::set<std::string> files; // on C: afterwards
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << (c.layout == Layout::Old ? "old layout " : "") << c.target << (c.subdirs ? " /S" : "");
}

class RestorePlaces : public ::testing::TestWithParam<PlaceCase> {};

// Files of the set in the target's directory go back to their own paths;
// a set of another directory is restored into the target directory.
TEST_P(RestorePlaces, OwnPathsOrIntoTheTarget) {
  const PlaceCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}});
  SetOptions o;
  o.first_dirs = {"DATA"};
  hard_disk_set(m, c.layout,
                {{"\\DATA\\A.TXT", text("a"), dos_date(2000, 1, 1), 0, 0x20},
                 {"\\DATA\\B.DAT", text("b"), dos_date(2000, 1, 2), 0, 0x20},
                 {"\\DATA\\SUB\\C.TXT", text("c"), dos_date(2000, 1, 3), 0, 0x20}},
                o);
  m.reboot();
  std::vector<std::string> args{"D:", c.target};
  if (c.subdirs) args.push_back("/S");
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", args, out), 0) << out;
  std::set<std::string> got;
  for (const auto& [path, data] : host_files(m.root('C'))) {
    got.insert(path);
    EXPECT_EQ(data, std::string(1, static_cast<char>(std::tolower(path[path.rfind('/') + 1])))) << path;
  }
  EXPECT_EQ(got, c.files) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RestorePlaces,
    ::testing::Values(
        PlaceCase{Layout::Control, "C:\\DATA\\*.*", false, {"DATA/A.TXT", "DATA/B.DAT"}},
        PlaceCase{Layout::Control, "C:\\*.*", true, {"DATA/A.TXT", "DATA/B.DAT", "DATA/SUB/C.TXT"}},
        PlaceCase{Layout::Control, "C:\\DATA\\*.TXT", false, {"DATA/A.TXT"}},
        PlaceCase{Layout::Control, "C:\\DATA\\SUB\\*.*", false, {"DATA/SUB/C.TXT"}},
        PlaceCase{Layout::Control, "C:\\DATA\\B.DAT", true, {"DATA/B.DAT"}},
        PlaceCase{Layout::Control, "C:\\RESTORED\\*.*", true, {"RESTORED/A.TXT", "RESTORED/B.DAT", "RESTORED/SUB/C.TXT"}},
        PlaceCase{Layout::Control, "C:\\RESTORED\\*.*", false, {"RESTORED/A.TXT", "RESTORED/B.DAT"}},
        PlaceCase{Layout::Old, "C:\\DATA\\*.*", true, {"DATA/A.TXT", "DATA/B.DAT", "DATA/SUB/C.TXT"}},
        PlaceCase{Layout::Old, "C:\\RESTORED\\*.TXT", true, {"RESTORED/A.TXT", "RESTORED/SUB/C.TXT"}}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// The set's directory block comes first even with no files of its own: its
// sub-directories keep their place below the target.
TEST(Restore, TheBackedUpDirectoryWithOnlySubDirectories) {
  TempMachine m({{'C', ""}, {'D', ""}});
  SetOptions o;
  o.first_dirs = {"DATA"};
  hard_disk_set(m, Layout::Control, {{"\\DATA\\SUB\\C.TXT", text("c"), dos_date(2000, 1, 3), 0, 0x20}}, o);
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\RESTORED\\*.*", "/S"}, out), 0) << out;
  EXPECT_EQ(host_files(m.root('C')), (std::map<std::string, std::string>{{"RESTORED/SUB/C.TXT", "c"}})) << out;
  EXPECT_TRUE(has_line(out, "\\RESTORED\\SUB\\C.TXT")) << out;
}

// A directory block whose count of file headers is not the headers after it
// (a damaged CONTROL file): the files that read are restored, and the set is
// said to be damaged, with errorlevel 4.
TEST(Restore, ABlockWhoseCountIsWrongIsDamage) {
  for (unsigned count : {0xFFFFu, 0u, 2u}) {
    SCOPED_TRACE(count);
    TempMachine m({{'C', ""}, {'D', ""}});
    std::vector<SourceFile> files = {{"\\DATA\\A.TXT", text("a"), dos_date(2000, 1, 1), 0, 0x20}};
    std::vector<Diskette> set = make_set(Layout::Control, files);
    ASSERT_EQ(set.size(), 1u);
    Bytes& control = set[0][0].data;
    ASSERT_EQ(control[139 + 64], 1); // the block's count
    control[139 + 64] = static_cast<std::uint8_t>(count);
    control[139 + 65] = static_cast<std::uint8_t>(count >> 8);
    qx::test::backup::to_directory(set[0], m.host('D', "BACKUP"));
    m.reboot();
    std::string out;
    EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*"}, out), 4) << out;
    EXPECT_NE(out.find("WARNING! Backup diskette 01 is damaged"), std::string::npos) << out;
    EXPECT_EQ(m.read('C', "DATA/A.TXT"), "a");
  }
}

// A set naming ".." (or what is no DOS name) cannot lead a file outside the
// target directory: such a file is not restored, the rest are.
struct EscapeCase {
  Layout layout;
  std::string path;
};
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << (c.layout == Layout::Old ? "old layout " : "") << c.path;
}

class RestoreStaysInside : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RestoreStaysInside, NoBackedUpNameLeadsOut) {
  TempMachine m({{'C', ""}, {'D', ""}});
  hard_disk_set(m, GetParam().layout,
                {{"\\DATA\\A.TXT", text("a"), dos_date(2000, 1, 1), 0, 0x20},
                 {GetParam().path, text("evil"), dos_date(2000, 1, 1), 0, 0x20}});
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", {"D:", "C:\\DATA\\*.*", "/S"}, out), 4) << out;
  EXPECT_NE(out.find("not restored: no DOS name"), std::string::npos) << out;
  EXPECT_EQ(host_files(m.root('C')), (std::map<std::string, std::string>{{"DATA/A.TXT", "a"}})) << out;
  EXPECT_EQ(host_files(m.root('D')).size(), GetParam().layout == Layout::Old ? 3u : 2u); // the set, untouched
}

INSTANTIATE_TEST_SUITE_P(Names, RestoreStaysInside,
                         ::testing::Values(EscapeCase{Layout::Control, "\\DATA\\..\\..\\EVIL.TXT"},
                                           EscapeCase{Layout::Control, "\\DATA\\SUB\\.."},
                                           EscapeCase{Layout::Control, "\\DATA\\EVIL:TXT"},
                                           EscapeCase{Layout::Old, "\\DATA\\..\\EVIL.TXT"},
                                           EscapeCase{Layout::Old, "\\DATA\\SUB\\TOOLONGNAME.TXT"}),
                         [](const auto& p) { return "Case" + std::to_string(p.index); });

// ---------------------------------------------------------------- refusals

struct Refusal {
  std::vector<std::string> args;
  const char* says;
};

class RestoreRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(RestoreRefuses, BeforeAnythingIsRead) {
  TempMachine m({{'C', ""}, {'D', ""}});
  hard_disk_set(m, Layout::Control, choice_set());
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("RESTORE", GetParam().args, out), 4) << out;
  EXPECT_TRUE(has_line(out, GetParam().says)) << out;
  EXPECT_FALSE(fs::exists(m.host('C', "DATA")));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreRefuses,
                         ::testing::Values(Refusal{{"D:", "D:\\DATA\\*.*"}, "Source and target drives are the same"},
                                           Refusal{{"Q:", "C:\\DATA\\*.*"}, "Invalid drive specification"},
                                           Refusal{{"D:\\BACKUP", "C:\\DATA\\*.*"}, "Invalid drive specification"},
                                           Refusal{{"D:", "C:\\DATA\\*.*", "/X"}, "Invalid switch - /X"},
                                           Refusal{{"D:"}, "No target drive specified"},
                                           Refusal{{}, "Insufficient number of parameters"}),
                         [](const auto& p) { return "Case" + std::to_string(p.index); });

} // namespace
