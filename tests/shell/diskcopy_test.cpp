// DISKCOPY: image diskettes copied sector for sector (compared outside the
// boot sector's serial, and judged by dosfstools and mtools), one drive with
// two diskettes in a session, and what it refuses without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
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
using qx::test::fat::Bytes;
using qx::test::fat::q;
using qx::test::fat::sh;
using qx::test::fat::slurp;

constexpr std::size_t kSerialAt = 0x27; // four bytes in the extended boot record

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines(out))
    if (l == line) return true;
  return false;
}

// The lines of text, one after another, somewhere in out.
bool has_lines(const std::string& out, const std::string& text) {
  std::vector<std::string> all = lines(out), want = lines(text);
  return std::search(all.begin(), all.end(), want.begin(), want.end()) != all.end();
}

// What fsck.fat -n finds on an image, its name left out.
std::string findings(const fs::path& img) {
  auto r = sh("fsck.fat -n " + q(img));
  EXPECT_NE(r.status, 0) << "no damage found on " << img << ":\n" << r.out;
  for (std::size_t at; (at = r.out.find(img.string())) != std::string::npos;) r.out.replace(at, img.string().size(), "IMG");
  return r.out;
}

// Every byte equal but the serial's, which differs. A damaged source's
// damage is the target's too, as fsck.fat sees it.
void expect_copy(const fs::path& source, const fs::path& target, bool damaged = false) {
  Bytes a = slurp(source), b = slurp(target);
  ASSERT_EQ(a.size(), b.size());
  std::size_t outside = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && (i < kSerialAt || i >= kSerialAt + 4)) ++outside;
  EXPECT_EQ(outside, 0u) << "bytes differing outside the serial";
  EXPECT_NE(Bytes(a.begin() + kSerialAt, a.begin() + kSerialAt + 4), Bytes(b.begin() + kSerialAt, b.begin() + kSerialAt + 4));
  // The same, as cmp sees it: only bytes 40 to 43 (1-based) may differ.
  auto cmp = sh("cmp -l " + q(source) + " " + q(target) + " | awk '$1 < 40 || $1 > 43' | wc -l");
  EXPECT_EQ(cmp.out, "0\n") << cmp.out;
  if (damaged) {
    EXPECT_EQ(findings(target), findings(source));
  } else {
    EXPECT_EQ(sh("fsck.fat -n " + q(target)).status, 0);
  }
}

// A source diskette made by our FORMAT, with files put on by mtools.
void make_source(const TempMachine& m, const std::string& fmt, const fs::path& img) {
  std::string out;
  ASSERT_EQ(m.run_program("FORMAT", {"A:", "/V:SOURCE"}, out, "\nN\n"), 0) << out;
  ASSERT_TRUE(fs::exists(img)) << out;
  qx::test::fat::spill(img.parent_path() / "one.txt", qx::test::fat::text("first file\r\n"));
  qx::test::fat::spill(img.parent_path() / "big.bin", qx::test::fat::pattern(40000, 7));
  ASSERT_EQ(sh("mmd -i " + q(img) + " ::/SUB").status, 0) << fmt;
  ASSERT_EQ(sh("mcopy -m -i " + q(img) + " " + q(img.parent_path() / "one.txt") + " ::/").status, 0);
  ASSERT_EQ(sh("mcopy -m -i " + q(img) + " " + q(img.parent_path() / "big.bin") + " ::/SUB/").status, 0);
}

struct CopyCase {
  const char* format;
  const char* copying; // the lines DISKCOPY reports
};

class DiskCopyEach : public ::testing::TestWithParam<CopyCase> {};

// Two drives; the target's image is not there yet and is made.
TEST_P(DiskCopyEach, EverySectorOntoANewImage) {
  const CopyCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', c.format, true, "src.img"}, {'B', c.format, true, "dst.img"}});
  make_source(m, c.format, m.base() / "src.img");
  std::string out;
  ASSERT_EQ(m.run_program("DISKCOPY", {"A:", "B:"}, out, "\nN\n"), 0) << out;
  std::vector<std::string> l = lines(out);
  ASSERT_GE(l.size(), 4u) << out;
  EXPECT_EQ(l[0], "Insert SOURCE diskette in drive A:") << out;
  EXPECT_EQ(l[2], "Insert TARGET diskette in drive B:") << out;
  EXPECT_EQ(l[3], "Press any key to continue . . .") << out;
  EXPECT_TRUE(has_lines(out, c.copying)) << out;
  EXPECT_NE(out.find("Copy another diskette (Y/N)?"), std::string::npos) << out;
  expect_copy(m.base() / "src.img", m.base() / "dst.img");
  auto mdir = sh("mdir -i " + q(m.base() / "dst.img") + " ::/SUB");
  EXPECT_NE(mdir.out.find("40 000"), std::string::npos) << mdir.out;
  EXPECT_EQ(qx::test::fat::mread(m.base() / "dst.img", "/ONE.TXT"), qx::test::fat::text("first file\r\n"));
  // The serial reported is the target's own.
  Bytes b = slurp(m.base() / "dst.img");
  char serial[64];
  std::snprintf(serial, sizeof serial, "Volume Serial Number is %02X%02X-%02X%02X", b[kSerialAt + 3], b[kSerialAt + 2],
                b[kSerialAt + 1], b[kSerialAt]);
  EXPECT_TRUE(has_line(out, serial)) << out;
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m.base()))
    if (e.is_regular_file() && e.path().extension() == ".img") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"dst.img", "src.img"}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DiskCopyEach,
    ::testing::Values(CopyCase{"360K", "Copying 40 tracks\n9 Sectors/Track, 2 Side(s)"},
                      CopyCase{"720K", "Copying 80 tracks\n9 Sectors/Track, 2 Side(s)"},
                      CopyCase{"1.2M", "Copying 80 tracks\n15 Sectors/Track, 2 Side(s)"},
                      CopyCase{"1.44M", "Copying 80 tracks\n18 Sectors/Track, 2 Side(s)"},
                      CopyCase{"2.88M", "Copying 80 tracks\n36 Sectors/Track, 2 Side(s)"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// A target that held files of its own keeps nothing of them; /V reads it back.
TEST(DiskCopy, AnExistingTargetIsWrittenOverWhole) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "src.img"}, {'B', "1.44M", true, "dst.img"}});
  make_source(m, "1.44M", m.base() / "src.img");
  ASSERT_EQ(sh("mkfs.fat -C -n OLDDISK " + q(m.base() / "dst.img") + " 1440").status, 0);
  qx::test::fat::spill(m.base() / "old.txt", qx::test::fat::pattern(5000, 3));
  ASSERT_EQ(sh("mcopy -i " + q(m.base() / "dst.img") + " " + q(m.base() / "old.txt") + " ::/").status, 0);
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("DISKCOPY", {"A:", "B:", "/V"}, out, "\nN\n"), 0) << out;
  expect_copy(m.base() / "src.img", m.base() / "dst.img");
  auto mdir = sh("mdir -i " + q(m.base() / "dst.img") + " ::/");
  EXPECT_EQ(mdir.out.find("old"), std::string::npos) << mdir.out;
  EXPECT_NE(mdir.out.find("SOURCE"), std::string::npos) << mdir.out;
}

// With /1 only side 0's sectors are copied: side 1's stay as they were.
TEST(DiskCopy, TheFirstSideOnly) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "src.img"}, {'B', "720K", true, "dst.img"}});
  make_source(m, "720K", m.base() / "src.img");
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "dst.img") + " 720").status, 0);
  Bytes before = slurp(m.base() / "dst.img");
  m.reboot();
  std::string out;
  ASSERT_EQ(m.run_program("DISKCOPY", {"A:", "B:", "/1"}, out, "\nN\n"), 0) << out;
  EXPECT_TRUE(has_lines(out, "Copying 80 tracks\n9 Sectors/Track, 1 Side(s)")) << out;
  Bytes src = slurp(m.base() / "src.img"), dst = slurp(m.base() / "dst.img");
  ASSERT_EQ(dst.size(), src.size());
  const std::size_t track = 9 * 512;
  for (std::size_t t = 0; t < 80; ++t) {
    std::size_t side0 = t * 2 * track, side1 = side0 + track;
    for (std::size_t i = side0 == 0 ? kSerialAt + 4 : 0; i < track; ++i) ASSERT_EQ(dst[side0 + i], src[side0 + i]) << t;
    for (std::size_t i = 0; i < track; ++i) ASSERT_EQ(dst[side1 + i], before[side1 + i]) << t;
  }
}

// A damaged diskette is saved sector for sector before CHKDSK /F mends it:
// between images DISKCOPY copies whatever its file system holds.
struct Spoil {
  const char* name;
  void (*apply)(Bytes& b);
};

void PrintTo(const Spoil& s, std::ostream* os) { *os << s.name; }

// The first cluster of the entry of an 11-byte name, found in the image's bytes.
std::uint32_t cluster_of(const Bytes& b, const std::string& name11) {
  for (std::size_t at = 0; at + 32 <= b.size(); at += 32)
    if (std::equal(name11.begin(), name11.end(), b.begin() + static_cast<std::ptrdiff_t>(at)))
      return b[at + 26] | b[at + 27] << 8;
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

class DiskCopyDamaged : public ::testing::TestWithParam<Spoil> {};

TEST_P(DiskCopyDamaged, TheSectorsAreCopiedAsTheyAre) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "src.img"}, {'B', "1.44M", true, "dst.img"}});
  fs::path src = m.base() / "src.img", dst = m.base() / "dst.img";
  make_source(m, "1.44M", src);
  Bytes b = slurp(src);
  GetParam().apply(b);
  qx::test::fat::spill(src, b);
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("DISKCOPY", {"A:", "B:"}, out, "\nN\n"), 0) << out;
  EXPECT_TRUE(has_lines(out, "Copying 80 tracks\n18 Sectors/Track, 2 Side(s)")) << out;
  EXPECT_EQ(slurp(src), b) << "the source is read only";
  expect_copy(src, dst, true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskCopyDamaged,
    ::testing::Values(
        // A file's chain freed in both FATs.
        Spoil{"FreedChain", [](Bytes& b) { qx::test::fat::set_fats_1440(b, cluster_of(b, "ONE     TXT"), 0); }},
        // A sub-directory's cluster marked bad.
        Spoil{"BadDirectoryCluster", [](Bytes& b) { qx::test::fat::set_fats_1440(b, cluster_of(b, "SUB        "), 0xFF7); }},
        // The first FAT alone broken: the copies differ.
        Spoil{"FatsDiffer", [](Bytes& b) { qx::test::fat::set_fat12(b, 512, cluster_of(b, "SUB        "), 0); }},
        // A root entry whose name no path can hold.
        Spoil{"RootEntryName",
              [](Bytes& b) {
                const std::string name = "ONE     TXT";
                for (std::size_t at = 19 * 512; at < 33 * 512; at += 32)
                  if (std::equal(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) b[at + 1] = '/';
              }}),
    [](const auto& p) { return std::string(p.param.name); });

struct Refusal {
  std::vector<std::string> args;
  std::string drives;      // B's format and medium: "FORMAT|MEDIA"
  std::string says;        // what DISKCOPY says: lines, one after another
  int rc;                  // its errorlevel
  bool asked;              // a diskette was asked for first
  bool damaged = false;    // the source's file has its chain freed
};

class DiskCopyRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(DiskCopyRefuses, WritingNothing) {
  const Refusal& r = GetParam();
  std::size_t bar = r.drives.find('|');
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "src.img"}, {'B', r.drives.substr(0, bar), true, r.drives.substr(bar + 1)}});
  make_source(m, "1.44M", m.base() / "src.img");
  if (r.damaged) {
    Bytes b = slurp(m.base() / "src.img");
    qx::test::fat::set_fats_1440(b, cluster_of(b, "ONE     TXT"), 0);
    qx::test::fat::spill(m.base() / "src.img", b);
  }
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "b720.img") + " 720").status, 0);
  ASSERT_EQ(sh("mkfs.fat -C " + q(m.base() / "b144.img") + " 1440").status, 0);
  m.reboot();
  Bytes src = slurp(m.base() / "src.img");
  Bytes b720 = slurp(m.base() / "b720.img"), b144 = slurp(m.base() / "b144.img");
  std::string out;
  EXPECT_EQ(m.run_program("DISKCOPY", r.args, out, "\n\nN\n"), r.rc) << out;
  EXPECT_TRUE(has_lines(out, r.says)) << out;
  EXPECT_EQ(out.find("Insert") != std::string::npos, r.asked) << out;
  EXPECT_EQ(slurp(m.base() / "src.img"), src);
  EXPECT_EQ(slurp(m.base() / "b720.img"), b720);
  EXPECT_EQ(slurp(m.base() / "b144.img"), b144);
  EXPECT_FALSE(fs::exists(m.base() / "new.img"));
  if (fs::is_directory(m.root('B'))) {
    EXPECT_TRUE(fs::is_empty(m.root('B')));
  }
}

const std::string kNoDiskette = "Invalid drive specification\nSpecified drive does not exist\nor is non-removable";
const std::string kNoFileNames = "Do not specify filename(s)\nCommand Format: DISKCOPY d: d: [/1]";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskCopyRefuses,
    ::testing::Values(
        // Drives of different formats, and a 720K diskette in a drive given none.
        Refusal{{"A:", "B:"}, "720K|b720.img", "Drive types or diskette types not compatible", 4, false},
        Refusal{{"A:", "B:"}, "720K|new.img", "Drive types or diskette types not compatible", 4, false},
        Refusal{{"A:", "A:"}, "1.44M|b144.img", "TARGET diskette is the SOURCE diskette itself", 1, true},
        Refusal{{"A:", "B:"}, "1.44M|src.img", "TARGET diskette is the SOURCE diskette itself", 1, true},
        Refusal{{"A:", "C:"}, "1.44M|b144.img", kNoDiskette, 4, false},
        Refusal{{"C:", "A:"}, "1.44M|b144.img", kNoDiskette, 4, false},
        Refusal{{"A:", "Q:"}, "1.44M|b144.img", kNoDiskette, 4, false},
        Refusal{{"1:", "B:"}, "1.44M|b144.img", "Invalid drive specification", 4, false},
        Refusal{{"A:", "B:", "/X"}, "1.44M|b144.img", "Invalid switch - /X", 4, false},
        Refusal{{"A:", "B:"}, "1.44M||b144.img", "Not ready writing drive B", 1, true},
        Refusal{{"B:", "A:"}, "1.44M||b144.img", "Not ready reading drive B", 1, true},
        // A diskette kept as a directory, and one drive: the source itself.
        Refusal{{"B:", "B:"}, "1.44M|", "TARGET diskette is the SOURCE diskette itself", 1, true},
        Refusal{{"A:", "B:"}, "720K|", "Drive types or diskette types not compatible", 4, false},
        // A damaged source cannot be read file for file.
        Refusal{{"A:", "B:"}, "1.44M|", "SOURCE diskette bad or incompatible", 1, true, true},
        // Whole diskettes only: a file or a directory after a drive, on
        // either side, and even on a drive that is not there.
        Refusal{{"A:ONE.TXT", "B:"}, "1.44M|b144.img", kNoFileNames, 4, false},
        Refusal{{"A:", "B:ONE.TXT"}, "1.44M|b144.img", kNoFileNames, 4, false},
        Refusal{{"A:\\", "B:\\X"}, "1.44M|b144.img", kNoFileNames, 4, false},
        Refusal{{"A:\\SUB\\BIG.BIN"}, "1.44M|b144.img", kNoFileNames, 4, false},
        Refusal{{"Q:FOO", "B:"}, "1.44M|b144.img", kNoFileNames, 4, false}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// Where either diskette is a host directory, the target becomes a copy file
// for file: names, data, attributes, dates and times; nothing of its own left.
struct FileCopyCase {
  const char* name;
  bool source_image;
  bool target_image;
};

class DiskCopyFiles : public ::testing::TestWithParam<FileCopyCase> {};

// The files a drive shows to DOS: path to size, attributes and time.
std::map<std::string, std::string> listing(char letter) {
  std::map<std::string, std::string> out;
  std::string root = std::string(1, letter) + ":\\";
  qx::dos::WalkOptions o;
  o.hidden = true;
  qx::dos::walk_tree(root, o, [&](qx::dos::WalkDir& d) {
    for (const qx::dos::DirEntry& e : d.entries) {
      if (e.name == "." || e.name == "..") continue;
      std::string path = d.path.substr(root.size()) + "\\" + e.name;
      // A directory's own time is the moment it was made, on either medium.
      bool dir = e.attr & qx::dos::kAttrDirectory;
      out[path] = std::to_string(e.size) + " " + std::to_string(e.attr) + " " + (dir ? "" : std::to_string(e.mtime));
    }
    return true;
  });
  return out;
}

TEST_P(DiskCopyFiles, FileForFile) {
  const FileCopyCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "720K", true, c.source_image ? "src.img" : ""},
                 {'B', "720K", true, c.target_image ? "dst.img" : ""}});
  std::string out;
  if (c.source_image) {
    ASSERT_EQ(m.run_program("FORMAT", {"A:", "/V:FILES"}, out, "\nN\n"), 0) << out;
  }
  ASSERT_EQ(m.run("MD A:\\SUB", out), 0) << out;
  ASSERT_EQ(m.run("MD A:\\SUB\\DEEP", out), 0) << out;
  m.reboot();
  // Files with known times and attributes, written through DOS.
  auto put = [&](const std::string& path, const std::string& data, std::int64_t t, unsigned attr) {
    qx::dos::File f;
    ASSERT_EQ(qx::dos::create_file(path, f), 0) << path;
    ASSERT_EQ(f.write(std::span<const char>(data.data(), data.size())), 0);
    ASSERT_EQ(f.set_mtime(t), 0);
    ASSERT_EQ(f.commit(), 0);
    if (attr != qx::dos::kAttrArchive) {
      ASSERT_EQ(qx::dos::set_file_attributes(path, attr), 0);
    }
  };
  put("A:\\TOP.TXT", "top\r\n", 1262347200, qx::dos::kAttrArchive);                        // 2010-01-01
  put("A:\\SUB\\DEEP\\LOW.BIN", std::string(9000, 'x'), 1325419200, qx::dos::kAttrArchive);
  put("A:\\SUB\\KEEP.TXT", "read only", 1388577600, qx::dos::kAttrReadOnly | qx::dos::kAttrArchive);
  if (c.target_image) {
    ASSERT_EQ(m.run_program("FORMAT", {"B:", "/V:OLDONE"}, out, "\nN\n"), 0) << out;
  }
  m.reboot();
  put("B:\\OLD.TXT", "old", 1262347200, qx::dos::kAttrArchive);
  ASSERT_EQ(m.run("MD B:\\OLDDIR", out), 0) << out;
  m.reboot();
  std::map<std::string, std::string> before = listing('A');
  ASSERT_EQ(before.size(), 5u);

  ASSERT_EQ(m.run_program("DISKCOPY", {"A:", "B:"}, out, "\nN\n"), 0) << out;
  EXPECT_TRUE(has_lines(out, c.source_image ? "Copying 80 tracks\n9 Sectors/Track, 2 Side(s)"
                                            : "Copying 3 file(s) and 2 sub-directories, file by file"))
      << out;
  m.reboot();
  EXPECT_EQ(listing('B'), before);
  EXPECT_EQ(m.run("TYPE B:\\SUB\\KEEP.TXT", out), 0);
  EXPECT_NE(out.find("read only"), std::string::npos) << out;
  std::string data;
  {
    qx::dos::File f;
    ASSERT_EQ(qx::dos::open_file("B:\\SUB\\DEEP\\LOW.BIN", f), 0);
    std::vector<char> buf(20000);
    std::size_t got = 0;
    ASSERT_EQ(f.read(buf, got), 0);
    data.assign(buf.data(), got);
  }
  EXPECT_EQ(data, std::string(9000, 'x'));
  if (c.target_image) {
    EXPECT_EQ(sh("fsck.fat -n " + q(m.base() / "dst.img")).status, 0);
    // The label goes with the files; a directory source has none.
    auto mdir = sh("mdir -i " + q(m.base() / "dst.img") + " ::/");
    EXPECT_NE(mdir.out.find(c.source_image ? "is FILES" : "has no label"), std::string::npos) << mdir.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskCopyFiles,
                         ::testing::Values(FileCopyCase{"DirectoryToDirectory", false, false},
                                           FileCopyCase{"DirectoryToImage", false, true},
                                           FileCopyCase{"ImageToDirectory", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DiskCopy, CtrlCAtThePromptWritesNothing) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "src.img"}, {'B', "1.44M", true, "dst.img"}});
  make_source(m, "1.44M", m.base() / "src.img");
  std::string out;
  EXPECT_NE(m.run_program("DISKCOPY", {"A:", "B:"}, out, "\x03"), 0) << out;
  EXPECT_FALSE(fs::exists(m.base() / "dst.img"));
}

// One drive, two diskettes: the change key between the prompts puts the
// target in; a break at the target's prompt writes nothing; a target of
// another format is refused. A damaged source goes onto an image sector for
// sector, but not file for file onto a diskette kept as a directory.
struct OneDriveCase {
  const char* name;
  std::string script;
  const char* second;        // the second slot, made as a 720K image when it ends in 720.img
  const char* rc;
  const char* shows;         // on the screen at the end
  bool copied;
  bool damaged = false;      // the source's file has its chain freed
};

void PrintTo(const OneDriveCase& c, std::ostream* os) { *os << c.name; }

class DiskCopyOneDrive : public ::testing::TestWithParam<OneDriveCase> {};

TEST_P(DiskCopyOneDrive, TheChangeKeySwapsTheDiskettes) {
  const OneDriveCase& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "1.44M", true, std::string("d1.img|") + c.second}});
  fs::path d1 = m.base() / "d1.img", d2 = m.base() / c.second;
  ASSERT_EQ(sh("mkfs.fat -C -n SOURCE " + q(d1) + " 1440").status, 0);
  qx::test::fat::spill(m.base() / "one.txt", qx::test::fat::pattern(30000, 9));
  ASSERT_EQ(sh("mcopy -i " + q(d1) + " " + q(m.base() / "one.txt") + " ::/").status, 0);
  if (fs::path(c.second).string().ends_with("720.img")) {
    ASSERT_EQ(sh("mkfs.fat -C " + q(d2) + " 720").status, 0);
  }
  if (!fs::path(c.second).string().ends_with(".img")) fs::create_directory(d2);
  if (c.damaged) {
    Bytes b = slurp(d1);
    qx::test::fat::set_fats_1440(b, cluster_of(b, "ONE     TXT"), 0);
    qx::test::fat::spill(d1, b);
  }
  Bytes before = fs::is_regular_file(d2) ? slurp(d2) : Bytes{};
  m.reboot();
  auto run = qx::test::in_headless_child(
      c.script + "snap end\n",
      [&](std::ostream& out) {
        qx::dos::boot("DISKCOPY");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        std::vector<std::string> args{"A:", "A:"};
        out << "rc=" << qx::shell::diskcopy_main(args) << '\n';
        qx::input::key_waiting(); // takes the last snap
      },
      {{"QX_DRIVES", m.drives_value()}});
  EXPECT_EQ(run.values["rc"], c.rc) << run.screens["end"];
  const std::string& waiting = run.screens["source"];
  EXPECT_EQ(waiting.rfind("Insert SOURCE diskette in drive A:\nPress any key to continue . . .", 0), 0u) << waiting;
  EXPECT_NE(run.screens["end"].find(c.shows), std::string::npos) << run.screens["end"];
  if (c.copied) {
    EXPECT_NE(run.screens["end"].find("Insert TARGET diskette in drive A:\nPress any key to continue . . ."),
              std::string::npos)
        << run.screens["end"];
    expect_copy(d1, d2, c.damaged);
  } else if (fs::is_directory(d2)) {
    EXPECT_TRUE(fs::is_empty(d2));
  } else {
    EXPECT_EQ(fs::exists(d2) ? slurp(d2) : Bytes{}, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskCopyOneDrive,
    ::testing::Values(
        OneDriveCase{"Copied", "snap source\nkey ENTER\nkey CTRL-F4\nkey ENTER\ntext N\nkey ENTER\n", "d2.img", "0",
                     "Copy another diskette (Y/N)?N", true},
        OneDriveCase{"BrokenAtTheTarget", "snap source\nkey ENTER\nkey CTRL-F4\nkey CTRL-C\n", "d2.img", "2",
                     "Insert TARGET diskette in drive A:", false},
        OneDriveCase{"AnotherFormat", "snap source\nkey ENTER\nkey CTRL-F4\nkey ENTER\ntext N\nkey ENTER\n", "d720.img",
                     "1", "Drive types or diskette types not compatible", false},
        OneDriveCase{"DamagedSource", "snap source\nkey ENTER\nkey CTRL-F4\nkey ENTER\ntext N\nkey ENTER\n", "d2.img", "0",
                     "Copy another diskette (Y/N)?N", true, true},
        OneDriveCase{"DamagedSourceOntoADirectory", "snap source\nkey ENTER\nkey CTRL-F4\nkey ENTER\ntext N\nkey ENTER\n",
                     "d2", "1", "SOURCE diskette bad or incompatible", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

// With two drives given several diskettes, the change key at a prompt for B:
// changes B:'s diskette, not the first drive's.
TEST(DiskCopyChangeKey, ChangesTheDriveThePromptAsksFor) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a1.img|a2.img"}, {'B', "1.44M", true, "b1.img|b2.img"}});
  ASSERT_EQ(sh("mkfs.fat -C -n SOURCE " + q(m.base() / "b1.img") + " 1440").status, 0);
  qx::test::fat::spill(m.base() / "one.txt", qx::test::fat::pattern(3000, 4));
  ASSERT_EQ(sh("mcopy -i " + q(m.base() / "b1.img") + " " + q(m.base() / "one.txt") + " ::/").status, 0);
  m.reboot();
  auto run = qx::test::in_headless_child(
      "key ENTER\nkey CTRL-F4\nkey ENTER\ntext N\nkey ENTER\nsnap end\n",
      [&](std::ostream& out) {
        qx::dos::boot("DISKCOPY");
        qx::input::attach_diskettes();
        qx::video::set_mode(qx::video::kModeColorText80);
        std::vector<std::string> args{"B:", "B:"};
        out << "rc=" << qx::shell::diskcopy_main(args) << '\n';
        out << "a=" << qx::dos::diskette_in(1) << '\n';
        qx::input::key_waiting();
      },
      {{"QX_DRIVES", m.drives_value()}});
  EXPECT_EQ(run.values["rc"], "0") << run.screens["end"];
  EXPECT_EQ(run.values["a"], "0") << "A: keeps its diskette";
  expect_copy(m.base() / "b1.img", m.base() / "b2.img", false);
}
