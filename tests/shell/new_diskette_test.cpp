// A box of new diskettes: images named in the drive table that do not exist
// yet, in a drive given a format, are diskettes in the drive, not formatted.
// The commands say so in DOS's words, and BACKUP formats each as it comes;
// what it wrote is read back by the tests' own reader of the layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/shell/backup_reader.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;
namespace set = qx::test::backup;

std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }

// What a command says of drive A: as the table gives it.
struct Meeting {
  const char* name;
  const char* format; // what the drive is given
  const char* media;  // QX_DRIVES's items for A:, "" for a directory never made
  const char* dir_says;
};

void PrintTo(const Meeting& c, std::ostream* os) { *os << c.name; }

class DirMeets : public ::testing::TestWithParam<Meeting> {};

TEST_P(DirMeets, TheDisketteAsTheTableGivesIt) {
  const Meeting& c = GetParam();
  TempMachine m({{'C', ""}, {'A', c.format, false, c.media}});
  std::string out;
  EXPECT_EQ(m.run("DIR A:", out), 1) << out;
  EXPECT_EQ(out, std::string(c.dir_says) + "\n");
  EXPECT_FALSE(fs::exists(m.base() / "new.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DirMeets,
    ::testing::Values(Meeting{"NewDiskette", "1.44M", "new.img", "General failure reading drive A"},
                      Meeting{"NewDisketteSecondInTheSet", "720K", "|new.img", "Not ready reading drive A"},
                      Meeting{"NoFormatGiven", "", "new.img", "Not ready reading drive A"},
                      Meeting{"DirectoryNotMade", "1.44M", "", "Not ready reading drive A"},
                      Meeting{"ImageDirectoryNotMade", "1.44M", "gone/new.img", "Not ready reading drive A"}),
    [](const ::testing::TestParamInfo<Meeting>& i) { return std::string(i.param.name); });

// Every command that reads or writes the drive meets the new diskette with
// DOS's general failure; FORMAT makes it, and then each of them works.
TEST(NewDiskette, EveryCommandSaysGeneralFailureUntilFormatted) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "new.img"}});
  m.file('C', "SRC/X.TXT", "x\r\n");
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"DIR A:", "General failure reading drive A"},
      {"A:", "General failure reading drive A"},
      {"CD A:", "General failure reading drive A"},
      {"CD A:\\SUB", "General failure reading drive A"},
      {"MD A:\\SUB", "General failure writing drive A"},
      {"TREE A:", "General failure reading drive A"},
      {"CHKDSK A:", "General failure reading drive A"},
      {"COPY C:\\SRC\\X.TXT A:", "General failure reading drive A"},
      {"XCOPY C:\\SRC A:", "General failure writing drive A"},
      {"XCOPY A: C:\\DST", "General failure reading drive A"},
  };
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_NE(m.run(c.line, out), 0) << out;
    EXPECT_EQ(first_line(out), c.said) << out;
  }
  EXPECT_FALSE(fs::exists(m.base() / "new.img"));
  ASSERT_EQ(m.run("FORMAT A: /V:NEW", out, "\nN\n"), 0) << out;
  EXPECT_EQ(sh("fsck.fat -n " + q(m.base() / "new.img")).status, 0);
  EXPECT_EQ(m.run("COPY C:\\SRC\\X.TXT A:", out), 0) << out;
  EXPECT_EQ(m.run("DIR A:", out), 0) << out;
  EXPECT_NE(out.find("Volume in drive A is NEW"), std::string::npos) << out;
  EXPECT_NE(out.find("X        TXT"), std::string::npos) << out;
}

// ---------------------------------------------------------------- BACKUP

struct BoxCase {
  const char* name;
  const char* format;
  const char* media;                 // the set; none of its images exists
  std::vector<std::string> args;     // after the source and target
  std::string script;                // the answers at the prompts
  std::vector<const char*> written;  // the images of the set, in order
  std::uint64_t image_bytes;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BackupOntoNewDiskettes : public ::testing::TestWithParam<BoxCase> {};

// BACKUP C:\DATA\*.* A: /S onto diskettes none of which is made yet: each is
// formatted as it comes (in the drive's format, or /F's), written, labelled;
// the set reads back whole and every image is clean and whole.
TEST_P(BackupOntoNewDiskettes, FormatsEachAsItComesAndWritesTheSet) {
  const BoxCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', c.format, true, c.media}});
  std::map<std::string, std::string> tree{
      {"\\DATA\\A.TXT", "hello\r\n"},
      {"\\DATA\\BIG1.BIN", std::string(1'200'000, '1')},
      {"\\DATA\\SUB\\BIG2.BIN", std::string(1'100'000, '2')},
      {"\\DATA\\SUB\\DEEP\\BIG3.BIN", std::string(900'000, '3')},
  };
  for (const auto& [path, bytes] : tree) {
    std::string rel = path.substr(1);
    for (char& ch : rel)
      if (ch == '\\') ch = '/';
    m.file('C', rel, bytes);
  }
  std::vector<std::string> args{"C:\\DATA\\*.*", "A:", "/S"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = qx::test::in_headless_child(
      c.script + "snap end\n",
      [&](std::ostream& out) {
        qx::dos::boot("BACKUP");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        out << "rc=" << qx::shell::backup_main(args) << '\n';
        qx::input::key_waiting(); // takes the last snap
      },
      {{"QX_DRIVES", m.drives_value()}});
  EXPECT_EQ(r.values["rc"], "0") << r.screens["end"];
  std::vector<fs::path> images;
  for (const char* name : c.written) images.push_back(m.base() / name);
  set::Set s = set::read_images(images, m.base());
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.diskettes.size(), images.size());
  for (const auto& [path, bytes] : tree) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(s.files.count(path));
    EXPECT_TRUE(s.files[path].whole);
    EXPECT_TRUE(s.files[path].bytes == bytes);
  }
  EXPECT_EQ(s.files.size(), tree.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(images[i].filename().string());
    EXPECT_EQ(s.diskettes[i].last, i + 1 == images.size());
    EXPECT_EQ(fs::file_size(images[i]), c.image_bytes);
    auto fsck = sh("fsck.fat -n " + q(images[i]));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto dir = sh("mdir -i " + q(images[i]) + " ::/");
    EXPECT_EQ(dir.status, 0) << dir.out;
    char label[64], control[64];
    std::snprintf(label, sizeof label, "Volume in drive : is BACKUP  %03zu", i + 1);
    std::snprintf(control, sizeof control, "CONTROL  %03zu", i + 1);
    EXPECT_NE(dir.out.find(label), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find(control), std::string::npos) << dir.out;
  }
  // Nothing but the set's images was made beside them.
  std::size_t made = 0;
  for (const auto& e : fs::directory_iterator(m.base()))
    if (e.path().extension() == ".img" || e.path().filename().string().starts_with(".qx~")) ++made;
  EXPECT_EQ(made, images.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, BackupOntoNewDiskettes,
    ::testing::Values(
        BoxCase{"ThreeInADrive144",
                "1.44M",
                "d1.img|d2.img|d3.img",
                {},
                "key ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\n",
                {"d1.img", "d2.img", "d3.img"},
                1474560},
        // The empty slot met on the way is no diskette: asked for again
        // until the next one is in, which is formatted then.
        BoxCase{"AnEmptySlotOnTheWay",
                "1.44M",
                "d1.img||d2.img|d3.img",
                {},
                "key ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\n",
                {"d1.img", "d2.img", "d3.img"},
                1474560},
        // /F:size formats at a lower density the drive takes: more diskettes.
        BoxCase{"FormattedAt720K",
                "1.44M",
                "d1.img|d2.img|d3.img|d4.img|d5.img",
                {"/F:720"},
                "key ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\nchange A\nkey ENTER\n",
                {"d1.img", "d2.img", "d3.img", "d4.img", "d5.img"},
                737280}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

} // namespace
