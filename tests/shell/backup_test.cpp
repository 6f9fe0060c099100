// BACKUP: sets written onto 360K images (and a hard disk's \BACKUP) read back
// by the tests' own reader of the published layout, every diskette judged by
// fsck.fat; the diskette changes made by the headless script's change item.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/input/diskettes.h"
#include "platform/input/keyboard.h"
#include "platform/video/vga.h"
#include "shell/backup_layout.h"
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

constexpr std::time_t kStamp = 681'000'000; // a fixed time, 1991, on an even second

// Deterministic content of a size.
std::string content(std::size_t size, unsigned seed) {
  auto b = qx::test::fat::pattern(size, seed);
  return std::string(b.begin(), b.end());
}

void stamp(const fs::path& p, std::time_t t) {
  struct utimbuf u {t, t};
  ASSERT_EQ(utime(p.c_str(), &u), 0) << p;
}

// The DOS date and time a host file's time gives, worked out here.
std::pair<std::uint16_t, std::uint16_t> dos_stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {qx::test::fat::dos_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
          qx::test::fat::dos_time(tm.tm_hour, tm.tm_min, tm.tm_sec)};
}

std::vector<fs::path> make_images(const TempMachine& m, int count, const char* kb = "360") {
  std::vector<fs::path> out;
  for (int i = 1; i <= count; ++i) {
    fs::path p = m.base() / ("d" + std::to_string(i) + ".img");
    EXPECT_EQ(sh("mkfs.fat -C " + q(p) + " " + kb).status, 0);
    out.push_back(p);
  }
  return out;
}

std::string media(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += (i > 1 ? "|d" : "d") + std::to_string(i) + ".img";
  return s;
}

// The source files on C: by their DOS path ("\DATA\A.TXT"), with their content.
using Tree = std::map<std::string, std::string>;

void make_tree(const TempMachine& m, const Tree& t) {
  for (const auto& [dos_path, bytes] : t) {
    std::string rel = dos_path.substr(1);
    for (char& c : rel)
      if (c == '\\') c = '/';
    m.file('C', rel, bytes);
    stamp(m.host('C', rel), kStamp);
  }
}

// Every stored file whole, with the source's bytes, date and time, and
// nothing else stored.
void expect_files(const set::Set& s, const Tree& t) {
  EXPECT_EQ(s.error, "");
  for (const auto& [path, bytes] : t) {
    auto it = s.files.find(path);
    ASSERT_NE(it, s.files.end()) << path;
    EXPECT_TRUE(it->second.whole) << path;
    EXPECT_EQ(it->second.size, bytes.size()) << path;
    EXPECT_TRUE(it->second.bytes == bytes) << path;
    auto [date, time] = dos_stamp(kStamp);
    EXPECT_EQ(it->second.date, date) << path;
    EXPECT_EQ(it->second.time, time) << path;
    EXPECT_EQ(it->second.attr & ~0x20, 0) << path;
  }
  EXPECT_EQ(s.files.size(), t.size());
}

// Each diskette numbered in turn, only the last saying so, labelled by its
// number and clean under fsck.fat.
void expect_diskettes(const set::Set& s, const std::vector<fs::path>& images) {
  ASSERT_EQ(s.diskettes.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(s.diskettes[i].number, i + 1);
    EXPECT_EQ(s.diskettes[i].last, i + 1 == images.size()) << i;
    auto fsck = sh("fsck.fat -n " + q(images[i]));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto dir = sh("mdir -i " + q(images[i]) + " ::/");
    char label[64];
    std::snprintf(label, sizeof label, "Volume in drive : is BACKUP  %03zu", i + 1);
    EXPECT_NE(dir.out.find(label), std::string::npos) << dir.out;
  }
}

struct Ran {
  std::string rc;
  std::map<std::string, std::string> screens;
};

void (*g_hook)(std::string_view) = nullptr;

// BACKUP in a headless child, the script answering its prompts.
Ran backup_headless(const TempMachine& m, const std::vector<std::string>& args, const std::string& script) {
  auto r = qx::test::in_headless_child(
      script + "snap end\n",
      [&](std::ostream& out) {
        qx::dos::boot("BACKUP");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        qx::shell::set_backup_read_hook(g_hook);
        out << "rc=" << qx::shell::backup_main(args) << '\n';
        qx::input::key_waiting(); // takes the last snap
      },
      {{"QX_DRIVES", m.drives_value()}});
  return Ran{r.values["rc"], r.screens};
}

// Answers n prompts, the next diskette put in before each one after the first.
std::string diskettes_in_turn(int n) {
  std::string s = "key ENTER\n";
  for (int i = 1; i < n; ++i) s += "change A\nkey ENTER\n";
  return s;
}

// ---------------------------------------------------------------- the disk header

// Our tag in the reserved bytes gives the whole number past 255 and the run;
// it is read only whole, so bytes another writer left there (or a spoilt
// tag) leave DOS's byte 9 alone to say the number.
TEST(BackupLayout, TheTagIsReadOnlyWhole) {
  namespace bl = qx::shell::backup_layout;
  const auto tagged = bl::encode(bl::DiskHeader{300, true, bl::SetTag{0x12345678u, 300, "DATA\\SUB"}});
  EXPECT_EQ(tagged[9], 300 % 256);
  EXPECT_EQ(tagged[138], 0xFF);
  struct C {
    const char* name;
    std::size_t at; // a byte changed, 0 for none
    std::uint8_t to;
    unsigned sequence;
    bool tag;
  } const cases[] = {
      {"whole", 0, 0, 300, true},
      {"base spoilt", 30, 'X', 44, false},
      {"run spoilt", 17, 0x00, 44, false},
      {"byte 9 another number", 9, 45, 45, false},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = tagged;
    if (c.at) b[c.at] = c.to;
    auto h = bl::decode_disk_header(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sequence, c.sequence);
    EXPECT_TRUE(h->last);
    ASSERT_EQ(h->tag.has_value(), c.tag);
    if (c.tag) {
      EXPECT_EQ(h->tag->run, 0x12345678u);
      EXPECT_EQ(h->tag->base, "DATA\\SUB");
    }
  }
  // Another writer's bytes all through the reserved area.
  auto other = tagged;
  std::fill(other.begin() + 10, other.begin() + 138, std::uint8_t{0xA5});
  other[9] = 7;
  auto h = bl::decode_disk_header(other);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->sequence, 7u);
  EXPECT_FALSE(h->tag);
}

// ---------------------------------------------------------------- sets across diskettes

struct SpanCase {
  const char* name;
  Tree tree;
  int diskettes;
  std::map<std::string, std::vector<unsigned>> parts; // files whose parts lie on these diskettes
};

class BackupSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(BackupSpan, EveryFileReadsBackWholeFromTheSet) {
  const SpanCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "360K", true, media(c.diskettes)}});
  auto images = make_images(m, c.diskettes);
  make_tree(m, c.tree);
  m.dir('C', "DATA/ONLY/EMPTYDIR");
  Ran r = backup_headless(m, {"C:\\DATA\\*.*", "A:", "/S"}, diskettes_in_turn(c.diskettes));
  EXPECT_EQ(r.rc, "0") << r.screens["end"];
  char last[32];
  std::snprintf(last, sizeof last, "Diskette Number: %02d", c.diskettes);
  EXPECT_NE(r.screens["end"].find(last), std::string::npos) << r.screens["end"];
  set::Set s = set::read_images(images, m.base());
  expect_files(s, c.tree);
  expect_diskettes(s, images);
  for (const auto& [path, on] : c.parts) EXPECT_EQ(s.files[path].diskettes, on) << path;
  // A block only where files follow it (the reader refuses an empty one):
  // neither a directory with only sub-directories nor an empty one has one.
  EXPECT_EQ(std::find(s.dirs.begin(), s.dirs.end(), "DATA\\ONLY"), s.dirs.end());
  EXPECT_EQ(std::find(s.dirs.begin(), s.dirs.end(), "DATA\\ONLY\\EMPTYDIR"), s.dirs.end());
  // The source is as it was.
  for (const auto& [path, bytes] : c.tree) {
    std::string rel = path.substr(1);
    for (char& ch : rel)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(m.read('C', rel) == bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, BackupSpan,
    ::testing::Values(
        SpanCase{"OneDiskette",
                 {{"\\DATA\\A.TXT", "hello\r\n"}, {"\\DATA\\EMPTY.TXT", ""}, {"\\DATA\\ONLY\\LEAF\\L.TXT", "leaf"}},
                 1,
                 {{"\\DATA\\EMPTY.TXT", {1}}}},
        SpanCase{"TwoDiskettes",
                 {{"\\DATA\\A.TXT", content(200'000, 1)},
                  {"\\DATA\\B.TXT", content(200'000, 2)},
                  {"\\DATA\\ONLY\\LEAF\\E.TXT", ""}},
                 2,
                 {{"\\DATA\\B.TXT", {1, 2}}}},
        SpanCase{"AFileOverThree",
                 {{"\\DATA\\BIG.BIN", content(800'000, 3)}, {"\\DATA\\ONLY\\LEAF\\L.TXT", "x"}},
                 3,
                 {{"\\DATA\\BIG.BIN", {1, 2, 3}}, {"\\DATA\\ONLY\\LEAF\\L.TXT", {3}}}},
        // The base holds no file of its own.
        SpanCase{"BaseWithOnlySubDirectories", {{"\\DATA\\SUB\\X.TXT", "x"}}, 1, {}},
        SpanCase{"FiveDiskettes",
                 {{"\\DATA\\A.BIN", content(300'000, 4)},
                  {"\\DATA\\SUB\\B.BIN", content(600'000, 5)},
                  {"\\DATA\\SUB\\C.BIN", content(500'000, 6)},
                  {"\\DATA\\SUB\\D.TXT", ""},
                  {"\\DATA\\ONLY\\LEAF\\L.TXT", content(100'000, 7)}},
                 5,
                 {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Diskettes kept as host directories: the same room, the set the same; no label.
TEST(Backup, DisketteDirectoriesTakeTheSetToo) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "h1|h2"}});
  fs::create_directories(m.base() / "h1");
  fs::create_directories(m.base() / "h2");
  make_tree(m, {{"\\DATA\\BIG.BIN", content(500'000, 4)}, {"\\DATA\\S.TXT", "s"}});
  Ran r = backup_headless(m, {"C:\\DATA", "A:"}, diskettes_in_turn(2));
  EXPECT_EQ(r.rc, "0") << r.screens["end"];
  set::Set s;
  for (unsigned n = 1; n <= 2; ++n) {
    fs::path d = m.base() / ("h" + std::to_string(n));
    set::read_diskette(s, n, set::slurp_text(d / set::numbered("CONTROL", n)), set::slurp_text(d / set::numbered("BACKUP", n)));
    // Each diskette holds its two files, within the diskette's 362,496 bytes.
    EXPECT_LE(fs::file_size(d / set::numbered("BACKUP", n)) + fs::file_size(d / set::numbered("CONTROL", n)), 362'496u);
  }
  expect_files(s, {{"\\DATA\\BIG.BIN", content(500'000, 4)}, {"\\DATA\\S.TXT", "s"}});
  EXPECT_EQ(s.files["\\DATA\\BIG.BIN"].diskettes, (std::vector<unsigned>{1, 2}));
}

// A set's files are read-only and archive, as DOS leaves them: DEL *.* on the
// diskette leaves them, and a new BACKUP onto it takes them as it must. On an
// image and on a diskette kept as a directory. (Adding to a read-only set is
// in the hard-disk test.)
TEST(Backup, ASetIsReadOnlySoDelLeavesIt) {
  for (bool image : {true, false}) {
    SCOPED_TRACE(image ? "image" : "directory");
    TempMachine m({{'C', ""}, {'A', "360K", true, image ? "d1.img" : "h1"}});
    if (image) make_images(m, 1);
    fs::create_directories(m.base() / "h1");
    make_tree(m, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\B.TXT", "b"}});
    std::string out;
    ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA\\A.TXT", "A:"}, out, "\n"), 0) << out;
    for (const char* name : {"CONTROL.001", "BACKUP.001"}) {
      unsigned attr = 0;
      m.reboot();
      ASSERT_EQ(qx::dos::get_file_attributes(std::string("A:\\") + name, attr), 0) << name;
      EXPECT_EQ(attr & 0x27u, 0x21u) << name;
    }
    m.run("DEL A:*.*", out);
    m.reboot();
    qx::dos::DirEntry e;
    EXPECT_EQ(qx::dos::stat_path("A:\\CONTROL.001", e), 0) << out;
    EXPECT_EQ(qx::dos::stat_path("A:\\BACKUP.001", e), 0) << out;
    // A new set over the old.
    ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:"}, out, "\n"), 0) << out;
    set::Set s;
    if (image) {
      s = set::read_images({m.base() / "d1.img"}, m.base());
    } else {
      fs::path d = m.base() / "h1";
      set::read_diskette(s, 1, set::slurp_text(d / "CONTROL.001"), set::slurp_text(d / "BACKUP.001"));
    }
    expect_files(s, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\B.TXT", "b"}});
  }
}

// ---------------------------------------------------------------- what is taken

struct SourceCase {
  std::vector<std::string> args;
  std::vector<std::string> stored;
};

// Source forms and /S on one diskette; the target's root files go, the
// source's never.
TEST(Backup, TheSourceFormsTakeTheirFiles) {
  const SourceCase cases[] = {
      {{"C:\\DATA\\*.*", "A:"}, {"\\DATA\\A.TXT", "\\DATA\\B.DAT"}},
      {{"C:\\DATA", "A:"}, {"\\DATA\\A.TXT", "\\DATA\\B.DAT"}},
      {{"C:\\DATA\\*.TXT", "A:", "/S"}, {"\\DATA\\A.TXT", "\\DATA\\SUB\\C.TXT"}},
      {{"C:\\DATA", "A:", "/S"}, {"\\DATA\\A.TXT", "\\DATA\\B.DAT", "\\DATA\\SUB\\C.TXT"}},
      {{"C:\\DATA\\B.DAT", "A:"}, {"\\DATA\\B.DAT"}},
  };
  for (const SourceCase& c : cases) {
    TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img"}});
    auto images = make_images(m, 1);
    make_tree(m, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\B.DAT", "bb"}, {"\\DATA\\SUB\\C.TXT", "ccc"}});
    qx::test::fat::spill(m.base() / "old.txt", qx::test::fat::text("old"));
    ASSERT_EQ(sh("mcopy -i " + q(images[0]) + " " + q(m.base() / "old.txt") + " ::/OLD.TXT").status, 0);
    ASSERT_EQ(sh("mmd -i " + q(images[0]) + " ::/KEEP").status, 0);
    std::string out;
    EXPECT_EQ(m.run_program("BACKUP", c.args, out, "\n"), 0) << out;
    EXPECT_NE(out.find("WARNING! Files in the target drive\nA:\\ root directory will be erased\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Press any key to continue . . ."), std::string::npos);
    EXPECT_NE(out.find("*** Backing up files to drive A: ***"), std::string::npos);
    std::map<std::string, std::string> want;
    for (const std::string& p : c.stored) {
      EXPECT_NE(out.find(p + "\n"), std::string::npos) << out;
      want[p] = p.ends_with("A.TXT") ? "a" : p.ends_with("B.DAT") ? "bb" : "ccc";
    }
    set::Set s = set::read_images(images, m.base());
    expect_files(s, want);
    auto dir = sh("mdir -b -i " + q(images[0]) + " ::/");
    EXPECT_EQ(dir.out.find("OLD.TXT"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("KEEP"), std::string::npos) << dir.out;
    EXPECT_EQ(m.read('C', "DATA/A.TXT"), "a");
  }
}

// /M on an image source: only files with the archive bit, which it then
// clears; on a host directory, which keeps no archive bits, every file.
TEST(Backup, ModifiedFilesOnAnImageAndOnAHostDirectory) {
  TempMachine m({{'C', ""}, {'B', "1.44M", true, "src.img"}, {'A', "360K", true, "d1.img"}});
  auto images = make_images(m, 1);
  fs::path src = m.base() / "src.img";
  ASSERT_EQ(sh("mkfs.fat -C " + q(src) + " 1440").status, 0);
  qx::test::fat::spill(m.base() / "new.txt", qx::test::fat::text("changed"));
  qx::test::fat::spill(m.base() / "old.txt", qx::test::fat::text("kept"));
  ASSERT_EQ(sh("mcopy -i " + q(src) + " " + q(m.base() / "new.txt") + " ::/NEW.TXT").status, 0);
  ASSERT_EQ(sh("mcopy -i " + q(src) + " " + q(m.base() / "old.txt") + " ::/OLD.TXT").status, 0);
  ASSERT_EQ(sh("mattrib -i " + q(src) + " -a ::/OLD.TXT").status, 0);
  std::string out;
  EXPECT_EQ(m.run_program("BACKUP", {"B:\\*.*", "A:", "/M"}, out, "\n"), 0) << out;
  EXPECT_EQ(out.find("keeps no archive bits"), std::string::npos) << out;
  set::Set s = set::read_images(images, m.base());
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.files.size(), 1u) << out;
  EXPECT_EQ(s.files["\\NEW.TXT"].bytes, "changed");
  auto attrs = sh("mattrib -i " + q(src) + " ::/NEW.TXT");
  EXPECT_EQ(attrs.out.find("A  "), std::string::npos) << attrs.out;
  // Again: nothing is left to take.
  EXPECT_EQ(m.run_program("BACKUP", {"B:\\*.*", "A:", "/M"}, out, "\n"), 1) << out;
  EXPECT_NE(out.find("WARNING! No files were found to back up"), std::string::npos) << out;

  make_tree(m, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\B.TXT", "b"}});
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:", "/M"}, out, "\n"), 0) << out;
  EXPECT_NE(out.find("Drive C: keeps no archive bits: /M takes every file"), std::string::npos) << out;
  expect_files(set::read_images(images, m.base()), {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\B.TXT", "b"}});
}

// ---------------------------------------------------------------- diskettes refused

// Diskette 1 put in again for diskette 2 is refused and asked for again,
// where DOS wrote over it; so is a copy of it (another serial, the same CONTROL).
TEST(Backup, ADisketteOfThisBackupIsRefusedWhenPutInAgain) {
  TempMachine m({{'C', ""}, {'A', "360K", true, media(4)}});
  auto images = make_images(m, 4);
  make_tree(m, {{"\\DATA\\BIG.BIN", content(900'000, 8)}});
  static fs::path d1, d3;
  d1 = images[0];
  d3 = images[2];
  // When diskette 2 is being written, diskette 1 is whole: its copy becomes
  // the third image, with a serial of its own.
  g_hook = [](std::string_view) {
    static int calls = 0;
    if (++calls == 2) {
      fs::copy_file(d1, d3, fs::copy_options::overwrite_existing);
      sh("mlabel -i " + q(d3) + " -N 12345678 ::BACKUP  001");
    }
  };
  // 1 in; 1 again (refused); 2 in; at 3 the copy (refused); then 4.
  Ran r = backup_headless(m, {"C:\\DATA", "A:"},
                          "key ENTER\nkey ENTER\nsnap again\nchange A\nkey ENTER\nchange A\nkey ENTER\nsnap copy\n"
                          "change A\nkey ENTER\n");
  g_hook = nullptr;
  EXPECT_EQ(r.rc, "0") << r.screens["end"];
  EXPECT_NE(r.screens["again"].find("This diskette is already backup diskette 01 of this backup"), std::string::npos)
      << r.screens["again"];
  EXPECT_NE(r.screens["copy"].find("This diskette is already backup diskette 01 of this backup"), std::string::npos)
      << r.screens["copy"];
  set::Set s = set::read_images({images[0], images[1], images[3]}, m.base());
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_TRUE(s.files["\\DATA\\BIG.BIN"].whole);
  EXPECT_TRUE(s.files["\\DATA\\BIG.BIN"].bytes == content(900'000, 8));
  EXPECT_EQ(s.files["\\DATA\\BIG.BIN"].diskettes, (std::vector<unsigned>{1, 2, 3}));
}

// ---------------------------------------------------------------- files that change

struct ChangeCase {
  const char* name;
  void (*hook)(std::string_view);
  const char* says;
  bool header;   // the changed file still has its headers (not marked whole)
  int diskettes; // the set takes
};

fs::path g_victim;

class BackupChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(BackupChange, IsReportedAndNeverStoredWhole) {
  const ChangeCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "360K", true, media(c.diskettes)}});
  auto images = make_images(m, c.diskettes);
  make_tree(m, {{"\\DATA\\A.BIN", content(250'000, 1)}, {"\\DATA\\B.BIN", content(200'000, 2)}, {"\\DATA\\C.TXT", "c"}});
  g_victim = m.host('C', "DATA/B.BIN");
  g_hook = c.hook;
  Ran r = backup_headless(m, {"C:\\DATA", "A:"}, diskettes_in_turn(c.diskettes));
  g_hook = nullptr;
  EXPECT_EQ(r.rc, "4") << r.screens["end"];
  EXPECT_NE(r.screens["end"].find(c.says), std::string::npos) << r.screens["end"];
  set::Set s = set::read_images(images, m.base());
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.files["\\DATA\\A.BIN"].whole);
  EXPECT_TRUE(s.files["\\DATA\\C.TXT"].whole);
  EXPECT_EQ(s.files.count("\\DATA\\B.BIN"), c.header ? 1u : 0u);
  if (c.header) {
    EXPECT_FALSE(s.files["\\DATA\\B.BIN"].whole);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupChange,
    ::testing::Values(
        // Grows while its second part, on diskette 2, is read: the first
        // part was whole, the second's header says it is not.
        ChangeCase{"Grows",
                   [](std::string_view path) {
                     static int parts = 0;
                     if (path.ends_with("B.BIN") && ++parts == 2) std::ofstream(g_victim, std::ios::app) << "more";
                   },
                   "\\DATA\\B.BIN - file changed during the backup; not stored whole", true, 2},
        // Gone before it is opened: left out.
        ChangeCase{"Vanishes",
                   [](std::string_view path) {
                     if (path.ends_with("A.BIN")) fs::remove(g_victim);
                   },
                   "\\DATA\\B.BIN - file has gone; not backed up", false, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- other targets and switches

// A hard disk takes the set in \BACKUP, its other files untouched.
TEST(Backup, AHardDiskTakesTheSetInItsBackupDirectory) {
  TempMachine m({{'C', ""}, {'D', ""}});
  make_tree(m, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\SUB\\B.TXT", content(70'000, 3)}});
  m.file('D', "KEEP.TXT", "keep");
  m.file('D', "BACKUP/OLD.TXT", "old");
  std::string out;
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "D:", "/S"}, out, "\n"), 0) << out;
  EXPECT_NE(out.find("WARNING! Files in the target drive\nD:\\BACKUP directory will be erased\n"), std::string::npos)
      << out;
  EXPECT_EQ(m.read('D', "KEEP.TXT"), "keep");
  EXPECT_FALSE(fs::exists(m.host('D', "BACKUP/OLD.TXT")));
  set::Set s = set::read_directory(m.root('D') / "BACKUP", 1);
  expect_files(s, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\SUB\\B.TXT", content(70'000, 3)}});
  ASSERT_EQ(s.diskettes.size(), 1u);
  EXPECT_TRUE(s.diskettes[0].last);
  // Added to, without a prompt: number 2 beside number 1, which is no longer the last.
  make_tree(m, {{"\\DATA\\C.TXT", "c"}});
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA\\C.TXT", "D:", "/A"}, out, ""), 0) << out;
  EXPECT_EQ(out.find("Press any key"), std::string::npos) << out;
  s = set::read_directory(m.root('D') / "BACKUP", 2);
  expect_files(s, {{"\\DATA\\A.TXT", "a"}, {"\\DATA\\SUB\\B.TXT", content(70'000, 3)}, {"\\DATA\\C.TXT", "c"}});
  ASSERT_EQ(s.diskettes.size(), 2u);
  EXPECT_FALSE(s.diskettes[0].last);
  EXPECT_TRUE(s.diskettes[1].last);
}

// A directory of more files than a block's word counts goes on in a second
// block of the same path, never with its count cut.
TEST(Backup, ADirectoryPastABlocksCountTakesTwoBlocks) {
  TempMachine m({{'C', ""}, {'D', ""}});
  fs::create_directories(m.host('C', "MANY"));
  for (int i = 0; i < 65'540; ++i) std::ofstream(m.host('C', "MANY/F" + std::to_string(i)));
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\MANY", "D:"}, out, "\n"), 0) << out.substr(0, 2000);
  set::Set s = set::read_directory(m.root('D') / "BACKUP", 1);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.files.size(), 65'540u);
  ASSERT_EQ(s.diskettes.size(), 1u);
  EXPECT_EQ(s.diskettes[0].dirs, (std::vector<std::string>{"MANY", "MANY"}));
  EXPECT_TRUE(s.files["\\MANY\\F65539"].whole);
}

// A file past what the layout's 32-bit sizes hold is said and left out, never
// stored with its size cut; the rest is stored.
TEST(Backup, AFilePastFourGigabytesIsLeftOut) {
  TempMachine m({{'C', ""}, {'D', ""}});
  make_tree(m, {{"\\DATA\\A.TXT", "a"}});
  m.file('C', "DATA/HUGE.BIN", "");
  fs::resize_file(m.host('C', "DATA/HUGE.BIN"), (std::uint64_t{1} << 32) + 10); // sparse
  std::string out;
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "D:"}, out, "\n"), 4) << out;
  EXPECT_NE(out.find("\\DATA\\HUGE.BIN - too large to back up"), std::string::npos) << out;
  expect_files(set::read_directory(m.root('D') / "BACKUP", 1), {{"\\DATA\\A.TXT", "a"}});
}

// /A: the new files follow on the next diskette; the old last one says it is
// the last no more once they are whole.
TEST(Backup, AddsToAnExistingSet) {
  TempMachine m({{'C', ""}, {'A', "360K", true, media(2)}});
  auto images = make_images(m, 2);
  make_tree(m, {{"\\DATA\\A.TXT", "first"}});
  std::string out;
  ASSERT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:"}, out, "\n"), 0) << out;
  make_tree(m, {{"\\DATA\\B.TXT", "second"}});
  Ran r = backup_headless(m, {"C:\\DATA\\B.TXT", "A:", "/A"},
                          "snap last\nkey ENTER\nchange A\nkey ENTER\nsnap back\nchange A\nkey ENTER\n");
  EXPECT_EQ(r.rc, "0") << r.screens["end"];
  EXPECT_NE(r.screens["last"].find("Insert last backup diskette in drive A:"), std::string::npos) << r.screens["last"];
  EXPECT_NE(r.screens["back"].find("Insert backup diskette 01 in drive A:"), std::string::npos) << r.screens["back"];
  set::Set s = set::read_images(images, m.base());
  expect_files(s, {{"\\DATA\\A.TXT", "first"}, {"\\DATA\\B.TXT", "second"}});
  ASSERT_EQ(s.diskettes.size(), 2u);
  EXPECT_FALSE(s.diskettes[0].last);
  EXPECT_TRUE(s.diskettes[1].last);
  for (const fs::path& img : images) EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
}

// /D and /T take files changed on or after; /L logs in DOS's layout.
TEST(Backup, DateTimeAndLog) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img"}});
  auto images = make_images(m, 1);
  make_tree(m, {{"\\DATA\\OLD.TXT", "old"}, {"\\DATA\\NEW.TXT", "new"}});
  stamp(m.host('C', "DATA/NEW.TXT"), kStamp + 3 * 86400);
  std::tm tm{};
  std::time_t day = kStamp + 86400;
  localtime_r(&day, &tm);
  char date[48];
  std::snprintf(date, sizeof date, "/D:%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  std::string out;
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:", date, "/L"}, out, "\n"), 0) << out;
  EXPECT_NE(out.find("Logging to file C:\\BACKUP.LOG"), std::string::npos) << out;
  set::Set s = set::read_images(images, m.base());
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files.begin()->first, "\\DATA\\NEW.TXT");
  std::vector<std::string> log = qx::test::lines(m.read('C', "BACKUP.LOG"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].size(), 20u) << log[0]; // mm-dd-yyyy  hh:mm:ss
  EXPECT_EQ(log[1], "001  \\DATA\\NEW.TXT");
  // Everything at or after a time of day past the files' own: nothing.
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:", "/D:01-01-2090", "/T:23:59"}, out, "\n"), 1) << out;
}

// A blank diskette (no file system) is formatted, in the drive's format or
// the one /F:size names.
TEST(Backup, ABlankDisketteIsFormatted) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img"}});
  fs::path img = m.base() / "d1.img";
  make_tree(m, {{"\\DATA\\A.TXT", "a"}});
  std::string out;
  for (const char* size : {"", "/F", "/F:360"}) {
    SCOPED_TRACE(size);
    std::ofstream(img, std::ios::trunc).close();
    fs::resize_file(img, 368'640);
    std::vector<std::string> args{"C:\\DATA", "A:"};
    if (*size) args.push_back(size);
    EXPECT_EQ(m.run_program("BACKUP", args, out, "\n"), 0) << out;
    EXPECT_NE(out.find("Format complete."), std::string::npos) << out;
    expect_files(set::read_images({img}, m.base()), {{"\\DATA\\A.TXT", "a"}});
    EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  }
}

// What is refused before a diskette is asked for, and the ways out at a prompt.
TEST(Backup, RefusalsAndWaysOut) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img"}});
  auto images = make_images(m, 1);
  make_tree(m, {{"\\DATA\\A.TXT", "a"}});
  qx::test::fat::spill(m.base() / "old.txt", qx::test::fat::text("old"));
  ASSERT_EQ(sh("mcopy -i " + q(images[0]) + " " + q(m.base() / "old.txt") + " ::/OLD.TXT").status, 0);
  struct C {
    std::vector<std::string> args;
    std::string input;
    int rc;
    const char* says;
  } const cases[] = {
      {{}, "\n", 4, "No source drive specified"},
      {{"C:\\DATA"}, "\n", 4, "No target drive specified"},
      {{"C:\\DATA", "C:"}, "\n", 4, "Source and target drives are the same"},
      {{"C:\\DATA", "Q:"}, "\n", 4, "Invalid drive specification"},
      {{"C:\\DATA", "A:", "/X"}, "\n", 4, "Invalid switch - /X"},
      {{"C:\\DATA", "A:", "/D:13-45-91"}, "\n", 4, "Invalid date"},
      {{"C:\\NOWHERE\\*.*", "A:"}, "\n", 4, "Invalid path"},
      {{"C:\\NOWHERE", "A:"}, "\n", 1, "WARNING! No files were found to back up"},
      {{"C:\\DATA\\*.XYZ", "A:"}, "\n", 1, "WARNING! No files were found to back up"},
      // Broken off, the program ends by the break (errorlevel 3 inside, below).
      {{"C:\\DATA", "A:"}, "\x03", 130, "Insert backup diskette 01 in drive A:"},
      {{"C:\\DATA", "A:"}, "", 4, "Insert backup diskette 01 in drive A:"},
  };
  for (const C& c : cases) {
    std::string out;
    EXPECT_EQ(m.run_program("BACKUP", c.args, out, c.input), c.rc) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // Nothing on the diskette was touched.
    EXPECT_EQ(qx::test::fat::mread(images[0], "/OLD.TXT"), qx::test::fat::text("old")) << c.says;
  }
}

// Ctrl-C at the second diskette's prompt: errorlevel 3, and the first
// diskette stays whole and clean, a set that has no last diskette.
TEST(Backup, BrokenOffAtTheNextDiskette) {
  TempMachine m({{'C', ""}, {'A', "360K", true, media(2)}});
  auto images = make_images(m, 2);
  make_tree(m, {{"\\DATA\\A.BIN", content(300'000, 1)}, {"\\DATA\\B.BIN", content(300'000, 2)}});
  Ran r = backup_headless(m, {"C:\\DATA", "A:"}, "key ENTER\nchange A\nkey CTRL-C\n");
  EXPECT_EQ(r.rc, "3") << r.screens["end"];
  set::Set s = set::read_images({images[0]}, m.base());
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.diskettes.size(), 1u);
  EXPECT_FALSE(s.diskettes[0].last);
  EXPECT_TRUE(s.files["\\DATA\\A.BIN"].whole);
  EXPECT_FALSE(s.files["\\DATA\\B.BIN"].whole);
  for (const fs::path& img : images) EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  EXPECT_EQ(sh("mdir -b -i " + q(images[1]) + " ::/").out, "");
}

// SIGTERM while diskette 2 is written: that diskette gets no half set
// (nothing of it is put in place), diskette 1 stays whole, both clean.
TEST(Backup, EndedBySigtermMidDiskette) {
  TempMachine m({{'C', ""}, {'A', "360K", true, media(2)}});
  auto images = make_images(m, 2);
  make_tree(m, {{"\\DATA\\BIG.BIN", content(600'000, 9)}});
  g_hook = [](std::string_view) {
    static int parts = 0;
    if (++parts == 2) raise(SIGTERM);
  };
  auto r = qx::test::in_headless_child(
      diskettes_in_turn(2) + "snap end\n",
      [&](std::ostream& out) {
        qx::dos::boot("BACKUP");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        qx::shell::install_break_handler();
        qx::shell::set_backup_read_hook(g_hook);
        out << "rc=" << qx::shell::backup_main(std::vector<std::string>{"C:\\DATA", "A:"}) << '\n';
      },
      {{"QX_DRIVES", m.drives_value()}});
  g_hook = nullptr;
  EXPECT_EQ(r.values["rc"], "3");
  for (const fs::path& img : images) EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  EXPECT_EQ(sh("mdir -b -i " + q(images[1]) + " ::/").out, "");
  set::Set s = set::read_images({images[0]}, m.base());
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.diskettes.size(), 1u);
  EXPECT_FALSE(s.diskettes[0].last);
  EXPECT_FALSE(s.files["\\DATA\\BIG.BIN"].whole);
}

// A diskette whose root has no entry left (directories stay, as DOS left
// them) stops the backup in DOS's words, errorlevel 4.
TEST(Backup, AWriteErrorStopsWithErrorlevelFour) {
  TempMachine m({{'C', ""}, {'A', "360K", true, "d1.img"}});
  auto images = make_images(m, 1);
  make_tree(m, {{"\\DATA\\A.TXT", "a"}});
  std::string dirs;
  for (int i = 0; i < 112; ++i) dirs += " ::/D" + std::to_string(i);
  ASSERT_EQ(sh("mmd -i " + q(images[0]) + dirs).status, 0);
  std::string out;
  EXPECT_EQ(m.run_program("BACKUP", {"C:\\DATA", "A:"}, out, "\n"), 4) << out;
  EXPECT_NE(out.find("File creation error"), std::string::npos) << out;
  EXPECT_EQ(sh("fsck.fat -n " + q(images[0])).status, 0);
  EXPECT_EQ(sh("mdir -b -i " + q(images[0]) + " ::/ | grep -c ::/D").out, "112\n");
}

} // namespace
