// The executor started directly, as the menu starts it, under the headless
// console: its four arguments, the command line on the confirmation screen,
// the totals and the room test, the diskette panel, the ways to cancel and to
// confirm, the run on the text screen, and what it says about bad arguments.
// A "snap" is taken when the executor next waits for input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exec/diskcalc.h"
#include "func/func.h"
#include "platform/dos/dos.h"
#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::exec {
namespace {

namespace fs = std::filesystem;
using menu::install_interpreter;

// Beside the menu in the build tree.
std::string ExecProgram() { return (fs::path(QX_QXMENU).parent_path() / "qxexec").string(); }

const char kConfirm[] = "ESC To Terminate - Any Key To Contunue";
const char kNothingRun[] = "Nothing Was Run - Press a key";
const char kNoRoom[] = "Not enough room on disk to copy files - Press a key";

// Settings: colours 00 15, page 0, mouse letter, sub-directories, support, 14 11.
std::string Settings(bool sub, bool mouse = true) {
  return std::string("00150") + (mouse ? 'Y' : 'N') + (sub ? '1' : '0') + "Y1411";
}

// The interpreter at C:\DOS\COMMAND.COM and its external commands beside it.
void InstallDos(const TempMachine& m) {
  install_interpreter(m);
  const fs::path dos = m.host('C', "DOS");
  for (const char* name : {"XCOPY.EXE", "TREE.COM", "CHKDSK.EXE"}) {
    std::error_code ec;
    fs::remove(dos / name, ec);
    fs::create_hard_link(dos / "COMMAND.COM", dos / name);
  }
}

// Where InpMes puts a centred text of n characters.
int CentreCol(std::size_t n) { return (80 - static_cast<int>(n)) / 2 + 1; }

std::string Centred(const HeadlessResult& r, const std::string& snap, int row, std::size_t n) {
  return r.text(snap, row, CentreCol(n), static_cast<int>(n));
}

bool Empty(const fs::path& dir) {
  return fs::is_directory(dir) && fs::directory_iterator(dir) == fs::directory_iterator();
}

std::uintmax_t SizeOf(const fs::path& p) {
  std::error_code ec;
  std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// A right-justified number as the status row shows a total.
std::string Right9(std::uint64_t v) {
  std::string s = v == 0 ? "" : std::to_string(v);
  return std::string(9 - s.size(), ' ') + s;
}

class ExecTest : public ::testing::Test {
 protected:
  void Machine(std::vector<DriveSpec> drives = {{'C', ""}, {'D', ""}, {'A', "1.44M"}, {'B', "720K"}}) {
    machine_ = std::make_unique<TempMachine>(std::move(drives));
    InstallDos(*machine_);
  }
  void SetUp() override { Machine(); }

  HeadlessResult Run(std::vector<std::string> args, const std::string& script, HeadlessOptions o = {}) const {
    o.env["QX_DRIVES"] = machine_->drives_value();
    if (!o.env.count("COMSPEC")) o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
    // The commands are this machine's C:\DOS, not the build's Z:.
    if (!o.env.count("QX_PATH")) o.env["QX_PATH"] = "C:\\DOS";
    if (o.cwd.empty()) o.cwd = machine_->root('C');
    args.insert(args.begin(), ExecProgram());
    return run_headless(args, script, o);
  }

  // The confirmation question under a one-row command line.
  static void ExpectConfirmation(const HeadlessResult& r, const std::string& snap, int row = 13) {
    ASSERT_FALSE(r.screen(snap).empty()) << "no screen " << snap << "\n" << r.output;
    EXPECT_EQ(Centred(r, snap, row, std::strlen(kConfirm)), kConfirm) << r.screen(snap);
  }

  std::unique_ptr<TempMachine> machine_;
};

// ---------------------------------------------------------------- the settings field decoder

TEST(StrIntTest, FieldsByPosition) {
  struct Case {
    const char* text;
    std::int16_t first, width, value;
  } cases[] = {
      {"00150Y0Y1411", 1, 2, 0},
      {"00150Y0Y1411", 3, 2, 15},
      {"00150Y0Y1411", 5, 1, 0},
      {"00150Y1Y1411", 7, 1, 1},
      {"00150Y0Y1411", 9, 2, 14},
      {"00150Y0Y1411", 11, 2, 11},
      {" 7", 1, 2, 7},
      {"-3", 1, 2, -3},
      {"+4x", 1, 3, 4},
      {"X5", 1, 2, 0},
      {"12", 2, 5, 2},
      {"12", 3, 2, 0},
      {"99999999", 1, 8, 32767},
      {"-99999999", 1, 9, -32768},
      {"12", 0, 2, 0},
  };
  for (const Case& c : cases) {
    std::int16_t out = -99;
    StrInt(c.text, c.first, c.width, &out);
    EXPECT_EQ(out, c.value) << c.text << " " << c.first << "," << c.width;
  }
  // The field stands in inkey, cut where the text ends.
  std::int16_t out = 0;
  StrInt("00150Y0Y1411", 9, 2, &out);
  EXPECT_STREQ(inkey, "14");
  StrInt("12", 2, 40, &out);
  EXPECT_STREQ(inkey, "2");
}

// ---------------------------------------------------------------- the estimate's figures

TEST(DisketteFigures, KindsByTotalSize) {
  struct Case {
    std::uint64_t total;
    int kind;
  } cases[] = {
      {1457664, 0},
      {1213952, 1},
      {730112, 2},
      {362496, 3},
      {2931712, 0},
      // Strict: a total of exactly a kind's capacity is the next kind down.
      {1440000, 1},
      {1440001, 0},
      {1200000, 2},
      {720000, 3},
      {360001, 3},
      {360000, -1},
      {163840, -1},
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(DisketteKind(c.total), c.kind) << c.total;
  EXPECT_STREQ(dr_desc[DisketteKind(1440000)], "1.2MB 5 1/4 Diskette");
  EXPECT_EQ(kDisketteLimit, 2949120u);
}

TEST(DisketteFigures, CountIsRoundedUp) {
  struct Case {
    std::uint64_t bytes, capacity, count;
  } cases[] = {
      {0, 1457664, 0},
      {1, 1457664, 1},
      {1457664, 1457664, 1},
      {3 * 1457664ull, 1457664, 3},
      {3 * 1457664ull + 512, 1457664, 4},
      {10ull << 32, 1457664, ((10ull << 32) + 1457663) / 1457664},
      // No capacity read: no count, and nothing divided by it.
      {5000, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DiskettesNeeded(c.bytes, c.capacity), c.count) << c.bytes;
}

TEST(DisketteFigures, DiskBytesDoNotWrap) {
  EXPECT_EQ(DiskBytes(2847, 1, 512), 1457664u);
  // Past 4 GiB: kept whole, not taken modulo 2^32.
  EXPECT_EQ(DiskBytes(3u << 20, 8, 512), 12884901888u);
  EXPECT_EQ(DiskBytes(0, 8, 512), 0u);
  EXPECT_EQ(DiskBytes(1000, 0, 512), 0u);
  EXPECT_EQ(DiskBytes(UINT64_MAX / 2, 8, 512), UINT64_MAX);
}

// ---------------------------------------------------------------- the command lines

struct LineCase {
  const char* name;
  char code;
  const char* source;
  const char* target;
  bool sub;
  const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ExecTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLineTest, ShownForConfirmationAndCancelled) {
  const LineCase& c = GetParam();
  machine_->file('C', "UTIL/BIN/TOOLS.DAT", 3000);
  machine_->dir('C', "DATA");
  HeadlessResult r = Run({std::string(1, c.code), c.source, c.target, Settings(c.sub)}, "snap confirm\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(Centred(r, "confirm", 12, std::strlen(c.line)), c.line) << r.screen("confirm");
  // The frame's sides stand right beside the line.
  EXPECT_EQ(r.text("confirm", 12, CentreCol(std::strlen(c.line)) - 1, 1), "│") << r.screen("confirm");
  // ESC: nothing ran.
  EXPECT_TRUE(Empty(machine_->root('D'))) << r.screen("final");
  EXPECT_TRUE(Empty(machine_->root('A')));
}

INSTANTIATE_TEST_SUITE_P(
    EightCodes, CommandLineTest,
    ::testing::Values(
        LineCase{"Backup", '0', "C:\\UTIL\\*.*", "D:\\", false, "BACKUP C:\\UTIL\\*.* D:"},
        LineCase{"BackupSub", '0', "C:\\UTIL\\*.*", "D:\\", true, "BACKUP C:\\UTIL\\*.* D: /S"},
        LineCase{"BackupRoot", '0', "C:\\*.*", "D:\\BACK\\", false, "BACKUP C:\\*.* D:"},
        LineCase{"Restore", '1', "A:\\", "C:\\DATA\\*.*", false, "RESTORE A: C:\\DATA\\*.*"},
        LineCase{"RestoreSub", '1', "A:\\", "C:\\DATA\\*.*", true, "RESTORE A: C:\\DATA\\*.* /S"},
        LineCase{"Copy", '2', "C:\\UTIL\\BIN\\*.*", "D:\\", false, "COPY C:\\UTIL\\BIN\\*.* D:\\"},
        // Copy takes no /S.
        LineCase{"CopySub", '2', "C:\\UTIL\\BIN\\*.*", "D:\\TOOLS", true, "COPY C:\\UTIL\\BIN\\*.* D:\\TOOLS"},
        LineCase{"Xcopy", '3', "C:\\UTIL\\*.*", "D:\\", false, "XCOPY C:\\UTIL\\*.* D:\\"},
        LineCase{"XcopySubBackslash", '3', "C:\\UTIL\\*.*", "D:\\BACK", true, "XCOPY C:\\UTIL\\*.* D:\\BACK\\ /S"},
        LineCase{"XcopyNoSecondBackslash", '3', "C:\\UTIL\\*.*", "D:\\BACK\\", false, "XCOPY C:\\UTIL\\*.* D:\\BACK\\"},
        LineCase{"DiskCopy", '4', "A:\\*.*", "B:\\WHATEVER", false, "DISKCOPY A: B:"},
        LineCase{"DiskCopySub", '4', "A:\\*.*", "B:\\", true, "DISKCOPY A: B:"},
        LineCase{"Directory", '5', "C:\\UTIL\\BIN", "A:\\", false, "DIR C:\\UTIL\\BIN /P"},
        LineCase{"DirectorySub", '5', "C:\\UTIL\\BIN", "A:\\", true, "DIR C:\\UTIL\\BIN /P /S"},
        LineCase{"Tree", '6', "C:\\UTIL\\BIN", "A:\\", false, "TREE C:\\UTIL\\BIN"},
        LineCase{"TreeSub", '6', "C:\\", "A:\\", true, "TREE C:\\"},
        LineCase{"ChkDsk", '7', "C:\\DOS", "  \\", false, "CHKDSK C:"},
        LineCase{"ChkDskSub", '7', "D:", "  \\", true, "CHKDSK D:"},
        // A drive letter typed in lower case by hand is taken as its capital.
        LineCase{"LowerCaseDrive", '2', "c:\\UTIL\\BIN\\*.*", "d:\\", false, "COPY C:\\UTIL\\BIN\\*.* D:\\"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The executor's tree table serves nothing the user sees or relies on (the
// totals walk every directory themselves): however big the source drive's
// tree, no code says that only the first 190 are listed.
TEST_F(ExecTest, ABigTreeIsNotSaidToBeCutShort) {
  for (int i = 0; i < 200; ++i) machine_->dir('C', "BIG/D" + std::to_string(100 + i));
  machine_->file('C', "BIG/D299/F.TXT", 10);
  struct Case {
    char code;
    const char *source, *target;
    bool sub;
  } cases[] = {{'0', "C:\\BIG\\*.*", "D:\\", true}, {'1', "C:\\", "D:\\BIG\\*.*", true},
               {'2', "C:\\BIG\\*.*", "D:\\", false}, {'3', "C:\\BIG\\*.*", "D:\\", true},
               {'4', "C:\\*.*", "D:\\", false},       {'5', "C:\\BIG", "A:\\", true},
               {'6', "C:\\BIG", "A:\\", false},       {'7', "C:", "  \\", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.code));
    HeadlessResult r = Run({std::string(1, c.code), c.source, c.target, Settings(c.sub)}, "snap confirm\nkey ESC\n");
    EXPECT_EQ(r.status, 0) << r.output;
    ExpectConfirmation(r, "confirm");
    EXPECT_EQ(r.row("confirm", 29).find("Too Many Directories"), std::string::npos) << r.screen("confirm");
  }
}

// A line too long for one row goes on to the next, split at a blank; the
// question moves down a row, and nothing of the line is lost.
TEST_F(ExecTest, LongCommandLineTakesTwoRows) {
  const std::string src_dir = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE";
  const std::string tgt = "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFF";
  machine_->file('C', "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/X.TXT", 10);
  const std::string src = src_dir + "\\*.*";
  ASSERT_EQ(src.size(), 51u);
  ASSERT_EQ(tgt.size(), 51u);
  HeadlessResult r = Run({"3", src, tgt, Settings(true)}, "snap confirm\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string first = "XCOPY " + src;
  const std::string second = tgt + "\\ /S";
  EXPECT_EQ(Centred(r, "confirm", 12, first.size()), first) << r.screen("confirm");
  EXPECT_EQ(Centred(r, "confirm", 13, second.size()), second) << r.screen("confirm");
  ExpectConfirmation(r, "confirm", 14);
  EXPECT_TRUE(Empty(machine_->root('D')));
}

// ---------------------------------------------------------------- totals and the room test

// One byte takes one whole cluster of the target; a hard disk's total stands
// on the status row through the confirmation, a diskette's in the panel.
TEST_F(ExecTest, OneByteCountsOneClusterOfTheTarget) {
  machine_->file('C', "ONE/ONE.DAT", 1);
  qx::dos::DiskFree df;
  ASSERT_EQ(qx::dos::get_disk_free(4, df), 0);
  const std::uint64_t d_cluster = df.sectors_per_cluster * df.bytes_per_sector;

  HeadlessResult r = Run({"2", "C:\\ONE\\*.*", "D:\\", Settings(false)}, "snap confirm\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(r.text("confirm", 29, 66, 9), Right9(d_cluster)) << r.screen("confirm");
  // The current-directory field names the source directory.
  EXPECT_EQ(r.text("confirm", 15, 22, 6), "C:\\ONE") << r.screen("confirm");

  struct Diskette {
    const char* target;
    const char* cluster;
  } diskettes[] = {{"A:\\", "512"}, {"B:\\", "1024"}};
  for (const Diskette& d : diskettes) {
    HeadlessResult p =
        Run({"2", "C:\\ONE\\*.*", d.target, Settings(false)}, "snap panel\nkey ENTER\nsnap confirm\nkey ESC\n");
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_EQ(p.text("panel", 25, 26, 15), "To Drive Bytes:") << p.screen("panel");
    EXPECT_EQ(p.row("panel", 25).substr(47), d.cluster) << p.screen("panel");
    ExpectConfirmation(p, "confirm");
  }
}

TEST_F(ExecTest, EveryFileOfTheSourceDirectoryCounts) {
  struct Case {
    const char* name;
    char code;
    const char* source;
    bool sub;
    const char* to_bytes; // on A:, 512-byte clusters
  } cases[] = {
      // The pattern does not narrow the count: both files of DATA.
      {"PatternIgnored", '2', "C:\\DATA\\*.TXT", false, "1024"},
      // A root source searches the root, without its sub-directories.
      {"Root", '0', "C:\\*.*", false, "512"},
      // With sub-directories, every file below the source.
      {"SubDirectories", '3', "C:\\DATA\\*.*", true, "1536"},
      {"NoSubDirectories", '3', "C:\\DATA\\*.*", false, "1024"},
  };
  machine_->file('C', "ROOT.TXT", 1);
  machine_->file('C', "DATA/A.TXT", 1);
  machine_->file('C', "DATA/B.DAT", 513 - 512);
  machine_->file('C', "DATA/OLD/C.TXT", 100);
  for (const Case& c : cases) {
    HeadlessResult r =
        Run({std::string(1, c.code), c.source, "A:\\", Settings(c.sub)}, "snap panel\nkey ENTER\nkey ESC\n");
    EXPECT_EQ(r.status, 0) << c.name << r.output;
    EXPECT_EQ(r.row("panel", 25).substr(47), c.to_bytes) << c.name << "\n" << r.screen("panel");
  }
}

// A tree deeper than DOS names: the user is told that the deepest directory
// is not counted, the total is what XCOPY then copies, and XCOPY says that
// its copy is not whole.
TEST_F(ExecTest, DirectoriesTooDeepForDosAreSaidAndNotCounted) {
  std::string rel;
  for (int k = 1; k <= 9; ++k) {
    rel += "D1234567/";
    machine_->file('C', rel + "F.TXT", static_cast<std::size_t>(100 * k));
  }
  qx::dos::DiskFree df;
  ASSERT_EQ(qx::dos::get_disk_free(4, df), 0);
  const std::uint64_t unit = df.sectors_per_cluster * df.bytes_per_sector;
  HeadlessResult r = Run({"3", "C:\\D1234567\\*.*", "D:\\", Settings(true)},
                         "snap said\nkey ENTER\nsnap confirm\nkey ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string said = "1 Directory Lies Too Deep For DOS - Not Counted";
  EXPECT_EQ(Centred(r, "said", 12, said.size()), said) << r.screen("said");
  ExpectConfirmation(r, "confirm");
  // Seven files of 100 to 700 bytes, each within one cluster of D:.
  ASSERT_GE(unit, 700u);
  EXPECT_EQ(r.text("confirm", 29, 66, 9), Right9(7 * unit)) << r.screen("confirm");
  EXPECT_NE(r.screen("run").find("Path too long"), std::string::npos) << r.screen("run");
  std::uint64_t copied = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator(machine_->root('D')))
    if (e.is_regular_file()) {
      copied += e.file_size();
      ++files;
    }
  EXPECT_EQ(files, 7u);
  EXPECT_EQ(copied, 2800u);
}

// The room test passes equal amounts and refuses one byte more.
TEST_F(ExecTest, ExactFitPassesOneByteMoreIsRefused) {
  const std::uint64_t free_bytes = 1457664; // an empty 1.44M diskette
  {
    machine_->file('C', "FIT/BIG.DAT", free_bytes);
    HeadlessResult r = Run({"2", "C:\\FIT\\*.*", "A:\\", Settings(false)},
                           "snap panel\nkey ENTER\nsnap confirm\nkey ENTER\nkey ENTER\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.row("panel", 24).substr(47), "1457664") << r.screen("panel");
    EXPECT_EQ(r.row("panel", 25).substr(47), "1457664") << r.screen("panel");
    ExpectConfirmation(r, "confirm");
    EXPECT_EQ(SizeOf(machine_->host('A', "BIG.DAT")), free_bytes);
  }
  fs::remove(machine_->host('A', "BIG.DAT"));
  {
    machine_->file('C', "OVER/BIG.DAT", free_bytes + 1);
    HeadlessResult r = Run({"2", "C:\\OVER\\*.*", "A:\\", Settings(false)}, "snap refused\nkey ENTER\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.text("refused", 13, 16, static_cast<int>(std::strlen(kNoRoom))), kNoRoom) << r.screen("refused");
    EXPECT_EQ(r.screen("refused").find(kConfirm), std::string::npos);
    EXPECT_TRUE(Empty(machine_->root('A')));
  }
  // Xcopy is refused the same way; a backup is not (its diskettes are counted).
  {
    HeadlessResult r = Run({"3", "C:\\OVER\\*.*", "A:\\", Settings(false)}, "snap refused\nkey ENTER\n");
    EXPECT_EQ(r.text("refused", 13, 16, static_cast<int>(std::strlen(kNoRoom))), kNoRoom) << r.screen("refused");
    HeadlessResult b =
        Run({"0", "C:\\OVER\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nsnap confirm\nkey ESC\n");
    EXPECT_EQ(b.text("panel", 26, 26, 23), "Diskettes Required Is :") << b.screen("panel");
    EXPECT_EQ(b.row("panel", 26).substr(50), "2") << b.screen("panel");
    ExpectConfirmation(b, "confirm");
  }
}

// Totals and disk figures past 4 GiB are kept whole: a file just over a
// multiple of 2^32 bytes, larger than the target's free space, would wrap to
// one cluster in 32 bits and pass. A sparse file takes no room on the host.
TEST_F(ExecTest, TotalsPast4GiBAreNotWrapped) {
  qx::dos::DiskFree df;
  ASSERT_EQ(qx::dos::get_disk_free(4, df), 0);
  const std::uint64_t free_bytes = df.avail_clusters * df.sectors_per_cluster * df.bytes_per_sector;
  const std::uint64_t size = (free_bytes / (1ull << 32) + 2) * (1ull << 32) + 1;
  machine_->dir('C', "HUGE");
  {
    std::ofstream(machine_->host('C', "HUGE/HUGE.DAT"));
    std::error_code ec;
    fs::resize_file(machine_->host('C', "HUGE/HUGE.DAT"), size, ec);
    if (ec) GTEST_SKIP() << "the host cannot make a sparse file of " << size << " bytes: " << ec.message();
  }

  HeadlessResult r = Run({"2", "C:\\HUGE\\*.*", "D:\\", Settings(false)}, "snap refused\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.text("refused", 13, 16, static_cast<int>(std::strlen(kNoRoom))), kNoRoom) << r.screen("refused");
  // The total keeps to its nine columns.
  EXPECT_NE(r.text("refused", 29, 66, 9), std::string(9, ' ')) << r.screen("refused");
  EXPECT_EQ(r.text("refused", 29, 75, 6), std::string(6, ' ')) << r.screen("refused");
  EXPECT_TRUE(Empty(machine_->root('D')));

  // Backed up to diskettes: the whole figures in the panel, and their count.
  HeadlessResult b = Run({"0", "C:\\HUGE\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nkey ESC\n");
  const std::uint64_t on_a = (size + 511) / 512 * 512;
  EXPECT_EQ(b.row("panel", 25).substr(47), std::to_string(on_a)) << b.screen("panel");
  EXPECT_EQ(b.row("panel", 26).substr(50), std::to_string((on_a + 1457663) / 1457664)) << b.screen("panel");
  EXPECT_GE(std::stoull(b.row("panel", 20).substr(47)), size) << b.screen("panel");
}

// An empty source: totals of 0 (nine blanks on the status row), the room
// test passes, and no diskette is needed.
TEST_F(ExecTest, NoFilesGiveZero) {
  machine_->dir('C', "EMPTY");
  HeadlessResult r = Run({"2", "C:\\EMPTY\\*.*", "D:\\", Settings(false)}, "snap confirm\nkey ESC\n");
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(r.text("confirm", 29, 60, 15), std::string(15, ' ')) << r.screen("confirm");
  HeadlessResult p =
      Run({"0", "C:\\EMPTY\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nsnap confirm\nkey ESC\n");
  EXPECT_EQ(p.text("panel", 26, 26, 26), "Diskettes Required Is :  0") << p.screen("panel");
  EXPECT_EQ(p.row("panel", 25), std::string(25, ' ') + "To Drive Bytes:       0") << p.screen("panel");
  ExpectConfirmation(p, "confirm");
}

// ---------------------------------------------------------------- the diskette panel

struct PanelCase {
  const char* format;
  const char* description;
  const char* total;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.format; }

class DisketteKindTest : public ExecTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(DisketteKindTest, NamedByTotalSize) {
  const PanelCase& c = GetParam();
  Machine({{'C', ""}, {'A', c.format}});
  machine_->file('C', "DATA/ONE.DAT", 1);
  HeadlessResult r =
      Run({"2", "C:\\DATA\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nsnap confirm\nkey ESC\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string desc = c.description;
  EXPECT_EQ(r.text("panel", 18, 26, static_cast<int>(desc.size()) + 1), desc + " ") << r.screen("panel");
  EXPECT_EQ(r.text("panel", 20, 26, 17), "From Drive Bytes:");
  EXPECT_EQ(r.text("panel", 23, 26, 21), "Total Bytes On Disk :");
  EXPECT_EQ(r.row("panel", 23).substr(47), c.total);
  EXPECT_EQ(r.row("panel", 24).substr(47), c.total) << "an empty diskette is all free";
  EXPECT_EQ(r.text("panel", 26, 26, 26), "Diskettes Required Is :  1");
  const std::string go = "Any Key To Continue . . .";
  EXPECT_EQ(r.text("panel", 27, 26, static_cast<int>(go.size())), go);
  for (int row : {19, 21, 22}) EXPECT_EQ(r.row("panel", row).find_first_not_of(" │"), std::string::npos) << row;
  // After the key the panel is gone and the confirmation follows.
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(r.screen("confirm").find(desc), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, DisketteKindTest,
                         ::testing::Values(PanelCase{"1.44M", "1.44MB 3 1/2 Diskette", "1457664"},
                                           PanelCase{"1.2M", "1.2MB 5 1/4 Diskette", "1213952"},
                                           PanelCase{"720K", "720KB 3 1/2 Diskette", "730112"},
                                           PanelCase{"360K", "360KB 5 1/4 Diskette", "362496"},
                                           PanelCase{"2.88M", "1.44MB 3 1/2 Diskette", "2931712"}));

// Files of exactly three diskettes' total need three; one cluster more, four.
TEST_F(ExecTest, DiskettesRequired) {
  struct Case {
    std::uint64_t last;
    const char* count;
  } cases[] = {{1457664, "3"}, {1457665, "4"}};
  for (const Case& c : cases) {
    const std::string dir = "SET" + std::string(c.count);
    machine_->file('C', dir + "/A.DAT", 1457664);
    machine_->file('C', dir + "/B.DAT", 1457664);
    machine_->file('C', dir + "/C.DAT", c.last);
    HeadlessResult r = Run({"0", "C:\\" + dir + "\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nkey ESC\n");
    EXPECT_EQ(r.text("panel", 18, 26, 21), "1.44MB 3 1/2 Diskette") << r.screen("panel");
    EXPECT_EQ(r.row("panel", 26).substr(50), c.count) << r.screen("panel");
    EXPECT_TRUE(Empty(machine_->root('A')));
  }
}

// ---------------------------------------------------------------- confirmation and run

struct AnswerCase {
  const char* name;
  const char* answer; // script lines at the confirmation
  bool mouse;
  bool runs;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ConfirmationTest : public ExecTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConfirmationTest, CancelOrRun) {
  const AnswerCase& c = GetParam();
  machine_->file('C', "DATA/ONE.DAT", "one\r\n");
  HeadlessOptions o;
  o.mouse = c.mouse;
  HeadlessResult r = Run({"2", "C:\\DATA\\*.*", "D:\\", Settings(false, c.mouse)},
                         std::string("snap confirm\n") + c.answer + "\nsnap run\nkey ENTER\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(fs::exists(machine_->host('D', "ONE.DAT")), c.runs) << r.screen("run");
  if (c.runs) {
    EXPECT_EQ(machine_->read('D', "ONE.DAT"), "one\r\n");
    // The run's text screen: COPY's report, then the key to go back.
    EXPECT_NE(r.screen("run").find("1 file(s) copied"), std::string::npos) << r.screen("run");
    EXPECT_EQ(r.text("run", 13, 60, 17), "Press A Key . . .") << r.screen("run");
  } else {
    EXPECT_TRUE(r.screen("run").empty()) << "a cancel waits for nothing more\n" << r.screen("run");
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmationTest,
                         ::testing::Values(AnswerCase{"Esc", "key ESC", true, false},
                                           AnswerCase{"EscNoMouse", "key ESC", false, false},
                                           AnswerCase{"BothButtons", "click 13 40 both", true, false},
                                           AnswerCase{"Enter", "key ENTER", true, true},
                                           AnswerCase{"AnyLetter", "key x", false, true},
                                           // An extended key: 0 and its scan code.
                                           AnswerCase{"FunctionKey", "key F1", true, true},
                                           AnswerCase{"LeftButton", "click 13 40 left", true, true},
                                           AnswerCase{"RightButton", "click 20 70 right", true, true}),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// With the mouse letter N the executor makes no mouse call: a click is not
// seen, and the key after it answers.
TEST_F(ExecTest, MouseLetterNWaitsForAKey) {
  machine_->file('C', "DATA/ONE.DAT", 1);
  HeadlessResult r = Run({"2", "C:\\DATA\\*.*", "D:\\", Settings(false, false)},
                         "snap confirm\nclick 13 40 both\nkey ENTER\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(machine_->host('D', "ONE.DAT")));
}

struct RunCase {
  const char* name;
  char code;
  const char* source;
  const char* target;
  bool sub;
  bool panel;        // a diskette target: the estimate's key comes first
  const char* shows; // on the run's screen
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ExecTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTest, OutputOnTheTextScreenThenBack) {
  const RunCase& c = GetParam();
  machine_->file('C', "UTIL/README.TXT", "utilities\r\n");
  machine_->file('C', "UTIL/BIN/TOOLS.DAT", 3000);
  machine_->file('C', "UTIL/BIN/OLD/TOOLS.CFG", "old\r\n");
  const std::string script = std::string(c.panel ? "key ENTER\n" : "") + "key ENTER\nsnap run\nkey ENTER\n";
  HeadlessResult r = Run({std::string(1, c.code), c.source, c.target, Settings(c.sub)}, script);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.screen("run").find(c.shows), std::string::npos) << r.screen("run");
  EXPECT_EQ(r.text("run", 13, 60, 17), "Press A Key . . .") << r.screen("run");
  EXPECT_EQ(r.screen("run").find("did not finish"), std::string::npos) << r.screen("run");
  // The mode the executor found is back at the end (here the start-up text screen).
  EXPECT_EQ(r.screen("final").find("Press A Key"), std::string::npos) << r.screen("final");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RunTest,
    ::testing::Values(RunCase{"Copy", '2', "C:\\UTIL\\BIN\\*.*", "A:\\", false, true, "1 file(s) copied"},
                      RunCase{"XcopySub", '3', "C:\\UTIL\\*.*", "D:\\KEEP", true, false, "3 File(s) copied"},
                      RunCase{"Directory", '5', "C:\\UTIL\\BIN", "A:\\", false, false, "Directory of C:\\UTIL\\BIN"},
                      RunCase{"Tree", '6', "C:\\UTIL", "A:\\", false, false, "OLD"},
                      RunCase{"ChkDsk", '7', "D:", "  \\", false, false, "bytes total disk space"},
                      // Not in this machine's C:\DOS: DOS's answer to an unknown command.
                      RunCase{"Backup", '0', "C:\\UTIL\\*.*", "D:\\", false, false, "Bad command or file name"},
                      RunCase{"Restore", '1', "A:\\", "C:\\UTIL\\*.*", false, false, "Bad command or file name"},
                      RunCase{"DiskCopy", '4', "A:\\*.*", "B:\\", false, false, "Bad command or file name"}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// Two links back to the source: the executor's tree scan, its total and the
// commands it runs each take every directory once, and come back.
TEST_F(ExecTest, TwoLinksBackToTheSourceEndAndCountOnce) {
  machine_->file('C', "T/TOP.TXT", 1);
  machine_->file('C', "T/X/F.TXT", 1);
  fs::create_directory_symlink("..", machine_->host('C', "T/X/A"));
  fs::create_directory_symlink("..", machine_->host('C', "T/X/B"));
  HeadlessResult t = Run({"6", "C:\\T", "A:\\", Settings(false)}, "key ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_NE(t.screen("run").find("\u2514\u2500\u2500\u2500X"), std::string::npos) << t.screen("run");
  EXPECT_EQ(t.screen("run").find("\u2500A"), std::string::npos) << t.screen("run");

  HeadlessResult x = Run({"3", "C:\\T\\*.*", "A:\\", Settings(true)},
                         "snap panel\nkey ENTER\nkey ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(x.status, 0) << x.output;
  ASSERT_GE(x.row("panel", 25).size(), 47u) << x.screen("panel");
  EXPECT_EQ(x.row("panel", 25).substr(47), "1024") << x.screen("panel"); // two files of one 512-byte cluster
  EXPECT_NE(x.screen("run").find("2 File(s) copied"), std::string::npos) << x.screen("run");
  EXPECT_EQ(SizeOf(machine_->host('A', "X/F.TXT")), 1u);
  EXPECT_FALSE(fs::exists(machine_->host('A', "X/A")));
}

TEST_F(ExecTest, CopiedFilesAreOnTheDisks) {
  machine_->file('C', "UTIL/README.TXT", "utilities\r\n");
  machine_->file('C', "UTIL/BIN/TOOLS.DAT", 3000);
  machine_->file('C', "UTIL/BIN/OLD/TOOLS.CFG", "old\r\n");
  HeadlessResult x = Run({"3", "C:\\UTIL\\*.*", "D:\\KEEP", Settings(true)}, "key ENTER\nkey ENTER\n");
  EXPECT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(machine_->read('D', "KEEP/README.TXT"), "utilities\r\n");
  EXPECT_EQ(SizeOf(machine_->host('D', "KEEP/BIN/TOOLS.DAT")), 3000u);
  EXPECT_EQ(machine_->read('D', "KEEP/BIN/OLD/TOOLS.CFG"), "old\r\n");

  HeadlessResult c = Run({"2", "C:\\UTIL\\BIN\\*.*", "B:\\", Settings(false)}, "key ENTER\nkey ENTER\nkey ENTER\n");
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_EQ(SizeOf(machine_->host('B', "TOOLS.DAT")), 3000u);
  EXPECT_FALSE(fs::exists(machine_->host('B', "OLD"))) << "COPY takes no sub-directories";
}

// DIR /P pages on the text screen and waits for a key there (two pauses for
// the 42 entries, "." and ".." with the 40 files).
TEST_F(ExecTest, DirectoryPagesWaitForAKey) {
  for (int i = 0; i < 40; ++i) machine_->file('C', "MANY/F" + std::to_string(i) + ".TXT", 1);
  HeadlessResult r = Run({"5", "C:\\MANY", "A:\\", Settings(false)},
                         "key ENTER\nsnap page\nkey SPACE\nkey SPACE\nsnap end\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.screen("page").find("Press any key to continue . . ."), std::string::npos) << r.screen("page");
  EXPECT_EQ(r.screen("page").find("Press A Key"), std::string::npos) << r.screen("page");
  EXPECT_NE(r.screen("end").find("42 file(s)"), std::string::npos) << r.screen("end");
  EXPECT_NE(r.screen("end").find("Press A Key . . ."), std::string::npos) << r.screen("end");
}

// A command that did not finish is not taken for one that did: killed, or
// broken off by Ctrl-C, the run says so before its key prompt.
TEST_F(ExecTest, ACommandThatDidNotFinishIsSaidSo) {
  const fs::path killer = machine_->host('C', "DOS/KILLED.COM");
  std::ofstream(killer) << "#!/bin/sh\ncase \"$2\" in CLS) exit 0 ;; esac\nkill -KILL $$\n";
  fs::permissions(killer, fs::perms::owner_all);
  HeadlessOptions o;
  o.env["COMSPEC"] = "C:\\DOS\\KILLED.COM";
  HeadlessResult k = Run({"5", "C:\\DOS", "A:\\", Settings(false)}, "key ENTER\nsnap run\nkey ENTER\n", o);
  EXPECT_EQ(k.status, 0) << k.output;
  EXPECT_NE(k.screen("run").find("The command did not finish\n"), std::string::npos) << k.screen("run");
  EXPECT_NE(k.screen("run").find("Press A Key . . ."), std::string::npos) << k.screen("run");

  for (int i = 0; i < 40; ++i) machine_->file('C', "MANY/F" + std::to_string(i) + ".TXT", 1);
  HeadlessResult b = Run({"5", "C:\\MANY", "A:\\", Settings(false)}, "key ENTER\nkey CTRL-C\nsnap run\nkey ENTER\n");
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_NE(b.screen("run").find("The command did not finish\n"), std::string::npos) << b.screen("run");
  EXPECT_NE(b.screen("run").find("Press A Key . . ."), std::string::npos) << b.screen("run");
}

// Output that reaches column 60 of row 13 is not written over: the key
// prompt follows it instead.
TEST_F(ExecTest, PressAKeyDoesNotHideOutput) {
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE";
  const std::string dos_deep = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE";
  for (int i = 0; i < 15; ++i) machine_->file('C', deep + "/LONGNAME." + std::to_string(100 + i), 1);
  HeadlessResult r = Run({"3", dos_deep + "\\*.*", "D:\\COPY", Settings(false)}, "key ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string run = r.screen("run");
  for (int i = 0; i < 15; ++i) {
    std::string name = dos_deep + "\\LONGNAME." + std::to_string(100 + i);
    ASSERT_EQ(name.size(), 60u);
    EXPECT_NE(run.find(name + "\n"), std::string::npos) << name << "\n" << run;
  }
  EXPECT_NE(r.text("run", 13, 60, 17), "Press A Key . . .") << run;
  EXPECT_NE(run.find("Press A Key . . ."), std::string::npos) << run;
}

// ---------------------------------------------------------------- bad input

struct BadArgsCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const BadArgsCase& c, std::ostream* os) { *os << c.name; }

class BadArgumentsTest : public ExecTest, public ::testing::WithParamInterface<BadArgsCase> {};

TEST_P(BadArgumentsTest, SaidOnTheScreenAndNothingRuns) {
  const BadArgsCase& c = GetParam();
  machine_->file('C', "DATA/ONE.DAT", 1);
  HeadlessResult r = Run(c.args, "snap said\nkey ENTER\nsnap after\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_FALSE(r.screen("said").empty()) << r.output;
  EXPECT_EQ(Centred(r, "said", 12, std::strlen(c.message)), c.message) << r.screen("said");
  EXPECT_EQ(Centred(r, "said", 13, std::strlen(kNothingRun)), kNothingRun) << r.screen("said");
  // One key, and the executor has ended, its start-up text screen back.
  EXPECT_TRUE(r.screen("after").empty()) << r.screen("after");
  ASSERT_FALSE(r.screen("final").empty());
  EXPECT_EQ(r.screen("final").find(kNothingRun), std::string::npos) << r.screen("final");
  EXPECT_TRUE(Empty(machine_->root('D')));
}

const std::string kLong52 = "C:\\" + std::string(45, 'A') + "\\*.*";

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgumentsTest,
    ::testing::Values(
        BadArgsCase{"None", {}, "QXEXEC Needs 4 Arguments: Code, Source, Target And Settings"},
        BadArgsCase{
            "Three", {"2", "C:\\DATA\\*.*", "D:\\"}, "QXEXEC Needs 4 Arguments: Code, Source, Target And Settings"},
        BadArgsCase{"ShortSettings",
                    {"2", "C:\\DATA\\*.*", "D:\\", "00150Y0Y141"},
                    "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411"},
        BadArgsCase{"LongSettings",
                    {"2", "C:\\DATA\\*.*", "D:\\", "00150Y0Y14110"},
                    "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411"},
        BadArgsCase{"LetterInColour",
                    {"2", "C:\\DATA\\*.*", "D:\\", "0X150Y0Y1411"},
                    "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411"},
        BadArgsCase{"ColourPast15",
                    {"2", "C:\\DATA\\*.*", "D:\\", "00160Y0Y1411"},
                    "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411"},
        BadArgsCase{"BadSwitch",
                    {"2", "C:\\DATA\\*.*", "D:\\", "00150Y2Y1411"},
                    "Settings Must Be 12 Characters Laid Out As 00150Y0Y1411"},
        BadArgsCase{"CodeNine", {"9", "C:\\DATA\\*.*", "D:\\", "00150Y0Y1411"}, "Function Code 9 Is Not One Of 0 To 7"},
        BadArgsCase{
            "CodeTwoChars", {"22", "C:\\DATA\\*.*", "D:\\", "00150Y0Y1411"}, "Function Code 22 Is Not One Of 0 To 7"},
        BadArgsCase{
            "CodeEmpty", {"", "C:\\DATA\\*.*", "D:\\", "00150Y0Y1411"}, "No Function Code Given: 0 To 7 Expected"},
        BadArgsCase{"SourceWithoutDrive",
                    {"2", "DATA\\*.*", "D:\\", "00150Y0Y1411"},
                    "The Source Must Start With A Drive Letter And Colon"},
        BadArgsCase{"SourceDigitDrive",
                    {"6", "1:\\DATA", "A:\\", "00150Y0Y1411"},
                    "The Source Must Start With A Drive Letter And Colon"},
        BadArgsCase{"TargetWithoutDrive",
                    {"2", "C:\\DATA\\*.*", "\\BACK", "00150Y0Y1411"},
                    "The Target Must Start With A Drive Letter And Colon"},
        BadArgsCase{"DiskCopyTargetBlank",
                    {"4", "A:\\*.*", "  \\", "00150Y0Y1411"},
                    "The Target Must Start With A Drive Letter And Colon"},
        BadArgsCase{"SourceTooLong", {"2", kLong52, "D:\\", "00150Y0Y1411"}, "The Source Is Longer Than 51 Characters"},
        BadArgsCase{"TargetTooLong",
                    {"2", "C:\\DATA\\*.*", "D:\\" + std::string(49, 'B'), "00150Y0Y1411"},
                    "The Target Is Longer Than 51 Characters"}),
    [](const ::testing::TestParamInfo<BadArgsCase>& i) { return std::string(i.param.name); });

// Without a screen to show anything on (no terminal, no session) the executor
// says so on its error stream and ends with status 0, having run nothing.
TEST_F(ExecTest, NoScreenNothingRuns) {
  machine_->file('C', "DATA/ONE.DAT", 1);
  std::string out;
  int status = run_process({ExecProgram(), "2", "C:\\DATA\\*.*", "D:\\", "00150N0Y1411"},
                           {{"QX_DRIVES", machine_->drives_value()}, {"COMSPEC", "C:\\DOS\\COMMAND.COM"}}, "", out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("nothing was run"), std::string::npos) << out;
  EXPECT_TRUE(Empty(machine_->root('D')));
}

// The source directory went away after the dialogue: said, and nothing runs.
TEST_F(ExecTest, VanishedSourceDirectory) {
  HeadlessResult r = Run({"2", "C:\\GONE\\*.*", "D:\\", Settings(false)}, "snap said\nkey ENTER\nsnap after\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string said = "Path not found: C:\\GONE";
  EXPECT_EQ(Centred(r, "said", 12, said.size()), said) << r.screen("said");
  EXPECT_EQ(Centred(r, "said", 13, std::strlen(kNothingRun)), kNothingRun);
  EXPECT_TRUE(r.screen("after").empty()) << r.screen("after");
  EXPECT_TRUE(Empty(machine_->root('D')));
}

// No diskette in the target drive at the check: the user is told that the
// room was not checked (neither refused nor passed on figures never read),
// and decides; the copy then meets the empty drive and says so.
TEST_F(ExecTest, TargetDisketteMissing) {
  Machine({{'C', ""}, {'A', "1.44M", false}});
  machine_->file('C', "DATA/ONE.DAT", 1);
  HeadlessResult r = Run({"2", "C:\\DATA\\*.*", "A:\\", Settings(false)},
                         "snap said\nkey ENTER\nsnap confirm\nkey ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string said = "Drive A: Cannot Be Measured - The Drive Is Empty";
  EXPECT_EQ(Centred(r, "said", 12, said.size()), said) << r.screen("said");
  const std::string room = "Room Not Checked - Press a key";
  EXPECT_EQ(Centred(r, "said", 13, room.size()), room) << r.screen("said");
  ExpectConfirmation(r, "confirm");
  EXPECT_EQ(r.text("confirm", 29, 4, 42), "Room On A: Not Checked: The Drive Is Empty") << r.screen("confirm");
  EXPECT_EQ(r.screen("confirm").find("Diskette"), std::string::npos) << "no panel without figures";
  EXPECT_NE(r.screen("run").find("Not ready"), std::string::npos) << r.screen("run");
  EXPECT_FALSE(fs::exists(machine_->root('A')));

  HeadlessResult b =
      Run({"0", "C:\\DATA\\*.*", "A:\\", Settings(false)}, "snap said\nkey ENTER\nsnap confirm\nkey ESC\n");
  const std::string count = "Diskettes Not Counted - Press a key";
  EXPECT_EQ(Centred(b, "said", 13, count.size()), count) << b.screen("said");
  EXPECT_EQ(b.text("confirm", 29, 4, 48), "Diskettes For A: Not Checked: The Drive Is Empty") << b.screen("confirm");
}

// A new diskette in the target drive (its image not made yet, the drive
// given a format): a Backup, which formats each diskette as it comes, counts
// it as the drive's format leaves it, DOS's totals, and says so through the
// confirmation; nothing is made before the run.
TEST_F(ExecTest, BackupOntoANewDisketteCountsItAsFormatted) {
  struct Case {
    const char* format;
    const char* kind;
    const char* total;
    const char* to_bytes; // the files on the format's clusters
    const char* count;
  } cases[] = {
      {"360K", "360KB 5 1/4 Diskette", "362496", "1459200", "5"},
      {"720K", "720KB 3 1/2 Diskette", "730112", "1459200", "2"},
      {"1.2M", "1.2MB 5 1/4 Diskette", "1213952", "1458176", "2"},
      {"1.44M", "1.44MB 3 1/2 Diskette", "1457664", "1458176", "2"},
      {"2.88M", "1.44MB 3 1/2 Diskette", "2931712", "1459200", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Machine({{'C', ""}, {'A', c.format, true, "new.img"}});
    machine_->file('C', "DATA/A.DAT", 1457664);
    machine_->file('C', "DATA/B.DAT", 1);
    HeadlessResult r =
        Run({"0", "C:\\DATA\\*.*", "A:\\", Settings(false)}, "snap panel\nkey ENTER\nsnap confirm\nkey ESC\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.text("panel", 18, 26, static_cast<int>(std::strlen(c.kind))), c.kind) << r.screen("panel");
    EXPECT_EQ(r.row("panel", 23).substr(47), c.total) << r.screen("panel");
    EXPECT_EQ(r.row("panel", 24).substr(47), c.total) << r.screen("panel");
    EXPECT_EQ(r.row("panel", 25).substr(47), c.to_bytes) << r.screen("panel");
    EXPECT_EQ(r.row("panel", 26).substr(50), c.count) << r.screen("panel");
    EXPECT_EQ(r.screen("panel").find("Cannot Be Measured"), std::string::npos) << r.screen("panel");
    ExpectConfirmation(r, "confirm");
    const std::string status = "Diskettes For A: Not Formatted Yet: BACKUP Formats Each";
    EXPECT_EQ(r.text("confirm", 29, 4, static_cast<int>(status.size())), status) << r.screen("confirm");
    EXPECT_FALSE(fs::exists(machine_->base() / "new.img"));
  }
}

// A Copy or an Xcopy cannot write on a diskette not formatted: the room is
// not checked, with that reason, and the command says DOS's general failure.
TEST_F(ExecTest, CopyOntoANewDisketteSaysItIsNotFormatted) {
  struct Case {
    const char* code;
    const char* run_says;
  } cases[] = {{"2", "General failure reading drive A"}, {"3", "General failure writing drive A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Machine({{'C', ""}, {'A', "1.44M", true, "new.img"}});
    machine_->file('C', "DATA/ONE.DAT", "one\r\n");
    HeadlessResult r = Run({c.code, "C:\\DATA\\*.*", "A:\\", Settings(false)},
                           "snap said\nkey ENTER\nsnap confirm\nkey ENTER\nsnap run\nkey ENTER\n");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string said = "Drive A: Cannot Be Measured - The Diskette Is Not Formatted";
    EXPECT_EQ(Centred(r, "said", 12, said.size()), said) << r.screen("said");
    const std::string status = "Room On A: Not Checked: The Diskette Is Not Formatted";
    EXPECT_EQ(r.text("confirm", 29, 4, static_cast<int>(status.size())), status) << r.screen("confirm");
    EXPECT_NE(r.screen("run").find(c.run_says), std::string::npos) << r.screen("run");
    EXPECT_FALSE(fs::exists(machine_->base() / "new.img"));
  }
}

// The target fills up during the run (its sub-directory takes a cluster the
// totals of files do not count): XCOPY says so, every file that is there is
// whole, and the executor comes back as after any run.
TEST_F(ExecTest, TargetFillsUpDuringTheRun) {
  machine_->file('C', "TREE/BIG.DAT", 1457664 - 512);
  machine_->file('C', "TREE/SUB/LAST.TXT", "last\r\n");
  HeadlessResult r =
      Run({"3", "C:\\TREE\\*.*", "A:\\", Settings(true)}, "snap panel\nkey ENTER\nkey ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.row("panel", 25).substr(47), "1457664") << r.screen("panel");
  EXPECT_NE(r.screen("run").find("Insufficient disk space"), std::string::npos) << r.screen("run");
  EXPECT_NE(r.screen("run").find("Press A Key . . ."), std::string::npos) << r.screen("run");
  EXPECT_EQ(SizeOf(machine_->host('A', "BIG.DAT")), 1457664u - 512);
  EXPECT_FALSE(fs::exists(machine_->host('A', "SUB/LAST.TXT")));
}

// The command runs with the DOS directory (COMSPEC up to its second
// backslash) current; without one the directory stays as it was. "TREE C:"
// lists from the current directory of C:, which shows where it ran.
TEST_F(ExecTest, RunsInTheDosDirectory) {
  machine_->dir('C', "DOS/SUB");
  machine_->dir('C', "OTHER");
  fs::copy_file(machine_->host('C', "DOS/COMMAND.COM"), machine_->host('C', "COMMAND.COM"));
  fs::permissions(machine_->host('C', "COMMAND.COM"), fs::perms::owner_all, fs::perm_options::add);
  struct Case {
    const char* comspec;
    const char* listed;
    const char* not_listed; // nullptr: the whole tree of C:\ is listed
  } cases[] = {{"C:\\DOS\\COMMAND.COM", "SUB", "OTHER"}, {"C:\\COMMAND.COM", "OTHER", nullptr}};
  for (const Case& c : cases) {
    HeadlessOptions o;
    o.env["COMSPEC"] = c.comspec;
    o.env["QX_PATH"] = "C:\\DOS";
    HeadlessResult r = Run({"6", "C:", "A:\\", Settings(false)}, "snap confirm\nkey ENTER\nsnap run\nkey ENTER\n", o);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Centred(r, "confirm", 12, 7), "TREE C:") << r.screen("confirm");
    EXPECT_NE(r.screen("run").find(c.listed), std::string::npos) << c.comspec << "\n" << r.screen("run");
    if (c.not_listed) {
      EXPECT_EQ(r.screen("run").find(c.not_listed), std::string::npos) << r.screen("run");
    }
  }
}

// No interpreter where COMSPEC points: the run says so and comes back.
TEST_F(ExecTest, InterpreterMissing) {
  machine_->file('C', "DATA/ONE.DAT", 1);
  HeadlessOptions o;
  o.env["COMSPEC"] = "C:\\NODOS\\COMMAND.COM";
  HeadlessResult r = Run({"6", "C:\\DATA", "A:\\", Settings(false)},
                         "key ENTER\nsnap cls\nkey ENTER\nsnap line\nkey ENTER\nsnap end\nkey ENTER\n", o);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.screen("cls").find("CLS ilen -1 File not found"), std::string::npos) << r.screen("cls");
  EXPECT_NE(r.screen("line").find("work_str ilen -1 File not found"), std::string::npos) << r.screen("line");
  EXPECT_NE(r.screen("end").find("Press A Key . . ."), std::string::npos) << r.screen("end");
}

// A diskette not made yet (its image is not there) is an empty drive too,
// and the copy says so; FORMAT A: makes the image.
TEST_F(ExecTest, TargetImageNotMadeYet) {
  Machine({{'C', ""}, {'A', "", true, "new.img"}});
  machine_->file('C', "DATA/ONE.DAT", "one\r\n");
  HeadlessResult r = Run({"2", "C:\\DATA\\*.*", "A:\\", Settings(false)},
                         "snap said\nkey ENTER\nsnap confirm\nkey ENTER\nsnap run\nkey ENTER\n");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string said = "Drive A: Cannot Be Measured - The Drive Is Empty";
  EXPECT_EQ(Centred(r, "said", 12, said.size()), said) << r.screen("said");
  EXPECT_NE(r.screen("run").find("Not ready reading drive A"), std::string::npos) << r.screen("run");
  EXPECT_FALSE(fs::exists(machine_->base() / "new.img"));
  std::string out;
  EXPECT_EQ(machine_->run("FORMAT A:", out, "\n\nN\n"), 0) << out;
  EXPECT_EQ(fs::file_size(machine_->base() / "new.img"), 1474560u) << out;
}

} // namespace
} // namespace qx::test::exec
