// CD-ROM drives over ISO 9660 images: discs made by genisoimage read through
// the DOS calls and the interpreter, and discs made here byte by byte for
// what genisoimage does not make (several extents, interleaving, damage).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/cdrom/iso9660.h"
#include "platform/dos/dos.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;
using qx::test::fat::Bytes;
using qx::test::fat::pattern;
using qx::test::fat::q;
using qx::test::fat::sh;

namespace {

// DOS numbers drives from 1 for A:, so D: is 4; the bare 5 further down is E: by the same count.
constexpr int kD = 4;

bool have_genisoimage() { return sh("command -v genisoimage", false).status == 0; }

// Replaces whatever the path held, so a test can put a changed or shortened image in place of the
// one a drive already names.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed open returns an empty string. A failed read returns the bytes gathered before it, so
// callers must check error as well as the text. The loop ends on the read that succeeds with zero
// bytes.
std::string read_all(const std::string& path, int& error) {
  File f;
  std::string out;
  if ((error = open_file(path, f))) return out;
  char buf[5000]; // not a divisor of the sector: reads that cross extents and sectors
  for (;;) {
    std::size_t got = 0;
    if ((error = f.read(buf, got)) || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// The tree every genisoimage disc here is made from: nested directories, a
// name longer than 8.3, one without an extension, a hidden file, one past 64 KB.
struct Tree {
  fs::path dir;
  // Built as a member initializer, so it is ready when the constructor body writes BIG.BIN from
  // it. The tests compare what they read back with this same string.
  std::string big = [] {
    Bytes b = pattern(70000, 5);
    return std::string(b.begin(), b.end());
  }();
  explicit Tree(const fs::path& base) : dir(base / "tree") {
    write(dir / "A.TXT", "Hello from the disc\r\n");
    write(dir / "NOEXT", "no extension\r\n");
    write(dir / "longfilename.text", "long\r\n");
    write(dir / "SECRET.TXT", "hidden\r\n");
    write(dir / "SUB" / "BIG.BIN", big);
    write(dir / "SUB" / "DEEP" / "NOTE.TXT", "deep\r\n");
    // Only A.TXT gets a fixed time; the test of the time read back from the disc compares against
    // this very number.
    struct timespec times[2] = {{1614834368, 0}, {1614834368, 0}}; // 2021-03-04 05:06:08 UTC
    utimensat(AT_FDCWD, (dir / "A.TXT").c_str(), times, 0);
  }
};

// Level 2 lets the long name onto the disc, and -hidden sets the hidden flag on SECRET.TXT. The
// default volume name has 16 characters, more than the 11 of a DOS label, so the label tests see
// it cut. The ASSERT leaves only this helper, not the test that called it.
void make_iso(const fs::path& tree, const fs::path& iso, const std::string& volume = "SHAREWARE_DISC_2") {
  auto r = sh("genisoimage -quiet -iso-level 2 -hidden SECRET.TXT -V " + q(volume) + " -o " + q(iso) + " " + q(tree));
  ASSERT_EQ(r.status, 0) << r.out;
}

// find_first and find_next leave their result in the shared transfer area, so each name and
// attribute is copied out before the next call. Any code other than kOk ends the loop; a search
// that fails at once gives an empty map. The map sorts by name, so the order on the disc plays no
// part in the comparisons.
std::map<std::string, unsigned> names_and_attrs(const std::string& pattern, unsigned mask) {
  std::map<std::string, unsigned> out;
  for (int e = find_first(pattern, mask); e == kOk; e = find_next()) {
    const std::uint8_t* dta = get_dta();
    out[reinterpret_cast<const char*>(dta + kDtaNameOffset)] = dta[kDtaAttrOffset];
  }
  return out;
}

class CdDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test sees a drive without its image.
    if (!have_genisoimage()) GTEST_SKIP() << "genisoimage is not installed (scripts/setup.sh installs it)";
    make_iso(tree.dir, m.base() / "shareware.iso");
    // The machine was constructed before the image existed; the reboot starts each test with the
    // disc in the drive.
    m.reboot();
  }
  // Must be declared before tree, whose initializer asks this machine for its base directory.
  TempMachine m{{{'C', ""}, {'D', "", true, "shareware.iso"}}};
  Tree tree{m.base()};
};

} // namespace

// ---------------------------------------------------------------- through the DOS calls

TEST_F(CdDrive, FindsNamesAttributesAndAliases) {
  // Normal files always; the hidden file and directories only when asked.
  EXPECT_EQ(names_and_attrs("D:\\*.*", 0),
            (std::map<std::string, unsigned>{{"A.TXT", 0x01}, {"LONGFI~1.TEX", 0x01}, {"NOEXT", 0x01}}));
  // The mask adds to the normal files and does not filter them out. Each file carries read-only,
  // 0x01; the hidden one adds 0x02 to make 0x03, and a directory shows 0x10 alone.
  EXPECT_EQ(names_and_attrs("D:\\*.*", kAttrHidden | kAttrDirectory),
            (std::map<std::string, unsigned>{
                {"A.TXT", 0x01}, {"LONGFI~1.TEX", 0x01}, {"NOEXT", 0x01}, {"SECRET.TXT", 0x03}, {"SUB", 0x10}}));
  EXPECT_EQ(names_and_attrs("D:\\SUB\\*.*", kAttrDirectory),
            (std::map<std::string, unsigned>{{".", 0x10}, {"..", 0x10}, {"BIG.BIN", 0x01}, {"DEEP", 0x10}}));
  // A pattern that ends in a dot asks for an empty extension. SUB has none either, but the mask of
  // 0 keeps directories out.
  EXPECT_EQ(names_and_attrs("D:\\*.", 0), (std::map<std::string, unsigned>{{"NOEXT", 0x01}}));
  EXPECT_EQ(names_and_attrs("D:\\?.T*", 0), (std::map<std::string, unsigned>{{"A.TXT", 0x01}}));
  // The missing part is the directory, so the answer is a path error and not an empty search.
  EXPECT_EQ(find_first("D:\\NOPE\\*.*", 0), kPathNotFound);

  DirEntry e;
  ASSERT_EQ(stat_path("D:\\SUB\\BIG.BIN", e), kOk);
  EXPECT_EQ(e.size, 70000u);
  // The recording time, the disc's offset from GMT applied, is the file's own.
  ASSERT_EQ(stat_path("D:\\A.TXT", e), kOk);
  EXPECT_EQ(e.mtime, 1614834368);
}

TEST_F(CdDrive, ReadsFilesWhole) {
  int err = -1;
  // 70000 bytes are 34 whole sectors and part of a 35th, and the 5000-byte buffer ends in the
  // middle of sectors on the way.
  EXPECT_EQ(read_all("D:\\SUB\\BIG.BIN", err), tree.big);
  EXPECT_EQ(err, kOk);
  EXPECT_EQ(read_all("D:\\LONGFI~1.TEX", err), "long\r\n");
  // The disc holds the name in capitals; the lookup ignores case.
  EXPECT_EQ(read_all("D:\\noext", err), "no extension\r\n");
  EXPECT_EQ(read_all("D:\\SUB\\DEEP\\NOTE.TXT", err), "deep\r\n");
  read_all("D:\\MISSING.TXT", err);
  EXPECT_EQ(err, kFileNotFound);
  // Opening a directory as a file is refused as access denied, which tells it apart from a name
  // that is not there.
  read_all("D:\\SUB", err);
  EXPECT_EQ(err, kAccessDenied);
}

TEST_F(CdDrive, FiguresLabelSerialAndCaps) {
  DiskFree f;
  ASSERT_EQ(get_disk_free(kD, f), kOk);
  EXPECT_EQ(f.avail_clusters, 0u);
  EXPECT_EQ(f.bytes_per_sector * f.sectors_per_cluster, 2048u);
  EXPECT_EQ(f.total_clusters * 2048, fs::file_size(m.base() / "shareware.iso"));
  std::string label;
  ASSERT_EQ(volume_label(kD, label), kOk);
  // The first 11 characters of SHAREWARE_DISC_2.
  EXPECT_EQ(label, "SHAREWARE_D");
  std::uint32_t serial = volume_serial(kD);
  EXPECT_NE(serial, 0u);
  MediumCaps c = drive_caps(kD);
  EXPECT_TRUE(c.read_only && c.removable && c.keeps_label && c.has_sectors);
  EXPECT_FALSE(c.keeps_archive);
  EXPECT_FALSE(drive_is_diskette(kD));
  DiskUsage u;
  ASSERT_EQ(get_disk_usage(kD, u), kOk);
  // A.TXT, NOEXT, the long name, BIG.BIN and NOTE.TXT make five. SECRET.TXT is counted apart as
  // hidden, and the two directories are SUB and DEEP, without the root.
  EXPECT_EQ(u.files, 5u);
  EXPECT_EQ(u.hidden, 1u);
  EXPECT_EQ(u.dirs, 2u);

  // Sectors: the volume descriptor where the standard puts it.
  SectorGeometry g;
  ASSERT_EQ(drive_geometry(kD, g), kOk);
  EXPECT_EQ(g.bytes_per_sector, 2048u);
  EXPECT_EQ(g.sectors, f.total_clusters);
  std::vector<std::uint8_t> s(2048);
  ASSERT_EQ(read_sectors(kD, 16, s), kOk);
  // Byte 0 of the descriptor is its type; the signature takes bytes 1 to 5.
  EXPECT_EQ(std::memcmp(s.data() + 1, "CD001", 5), 0);
  // Sectors count from 0, so the total itself is the first number past the end.
  EXPECT_EQ(read_sectors(kD, g.sectors, s), kSectorNotFound);
  EXPECT_EQ(write_sectors(kD, 16, s), kWriteProtected);

  // One disc keeps its number; another disc has its own.
  m.reboot();
  EXPECT_EQ(volume_serial(kD), serial);
  // Both the contents and the volume name change, so the label, the serial and the file read below
  // can each tell the new disc from the old one.
  write(tree.dir / "A.TXT", "another disc");
  make_iso(tree.dir, m.base() / "shareware.iso", "OTHER");
  ASSERT_EQ(volume_label(kD, label), kOk); // the new disc is seen without a reboot
  EXPECT_EQ(label, "OTHER");
  EXPECT_NE(volume_serial(kD), serial);
  int err = -1;
  EXPECT_EQ(read_all("D:\\A.TXT", err), "another disc");
}

TEST_F(CdDrive, RefusesEveryChangeAsWriteProtected) {
  File f;
  EXPECT_EQ(create_file("D:\\NEW.TXT", f), kWriteProtected);
  // Creating over an existing file must fail before it is emptied; the read at the end of the test
  // shows the old text still there.
  EXPECT_EQ(create_file("D:\\A.TXT", f), kWriteProtected);
  EXPECT_EQ(delete_file("D:\\A.TXT"), kWriteProtected);
  EXPECT_EQ(rename_file("D:\\A.TXT", "D:\\B.TXT"), kWriteProtected);
  EXPECT_EQ(make_directory("D:\\NEWDIR"), kWriteProtected);
  // DEEP still holds NOTE.TXT, yet the answer is write protection and not a complaint that the
  // directory is in use.
  EXPECT_EQ(remove_directory("D:\\SUB\\DEEP"), kWriteProtected);
  EXPECT_EQ(set_file_attributes("D:\\A.TXT", 0), kWriteProtected);
  EXPECT_EQ(set_volume_label(kD, "NEW"), kWriteProtected);
  int err = -1;
  EXPECT_EQ(read_all("D:\\A.TXT", err), "Hello from the disc\r\n");
}

// No disc in the drive, and a disc that holds no ISO 9660 volume.
TEST(CdDriveMedia, MissingAndForeignDiscs) {
  TempMachine m({{'C', ""}, {'D', "", true, "none.iso"}, {'E', "", true, "junk.iso"}});
  // 40000 bytes reach past sector 16, which covers bytes 32768 to 34815. The descriptor's place
  // can be read, and it is the missing signature that makes the medium unknown.
  write(m.base() / "junk.iso", std::string(40000, 'x'));
  EXPECT_EQ(drive_status(kD), kNotReady);
  EXPECT_FALSE(drive_is_diskette(kD));
  EXPECT_EQ(drive_status(5), kUnknownMedia);
  std::string label;
  EXPECT_EQ(volume_label(5, label), kUnknownMedia);
  // A disc put in later is found.
  if (!have_genisoimage()) GTEST_SKIP() << "genisoimage is not installed";
  Tree t(m.base());
  make_iso(t.dir, m.base() / "none.iso");
  // No reboot comes between making the image and this call, so the drive has to look for its disc
  // again.
  EXPECT_EQ(drive_status(kD), kOk);
}

// Any name holding ISO 9660 is a CD-ROM drive; a disc takes no diskette format.
TEST(CdDriveMedia, TheSignatureMakesTheDrive) {
  if (!have_genisoimage()) GTEST_SKIP() << "genisoimage is not installed";
  TempMachine m({{'C', ""}});
  Tree t(m.base());
  make_iso(t.dir, m.base() / "disc.bin");
  std::string out;
  // The table goes to a separate interpreter process through its environment; the machine of this
  // test knows only C:. The name disc.bin gives no hint of a CD, so the contents must decide.
  std::string drives = "C=" + m.root('C').string() + ";D=" + (m.base() / "disc.bin").string();
  int rc = qx::test::run_process({QX_QXCOMMAND, "/C", "TYPE D:\\A.TXT"}, {{"QX_DRIVES", drives}}, "", out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "Hello from the disc\r\n");
  drives = "C=" + m.root('C').string() + ";D=" + (m.base() / "disc.bin").string() + ",1.44M";
  rc = qx::test::run_process({QX_QXCOMMAND, "/C", "DIR D:"}, {{"QX_DRIVES", drives}}, "", out);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("takes no diskette format"), std::string::npos) << out;
}

// ---------------------------------------------------------------- through the interpreter

TEST_F(CdDrive, CommandsReadTheDiscAndCannotWriteIt) {
  std::string out;
  ASSERT_EQ(m.run("DIR D:", out), 0) << out;
  EXPECT_NE(out.find(" Volume in drive D is SHAREWARE_D"), std::string::npos) << out;
  // The size column shows the 6 bytes of "long" and its line end.
  EXPECT_NE(out.find("LONGFI~1 TEX         6"), std::string::npos) << out;
  EXPECT_NE(out.find("SUB          <DIR>"), std::string::npos) << out;
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_NE(out.find("0 bytes free"), std::string::npos) << out;

  ASSERT_EQ(m.run("TYPE D:\\SUB\\DEEP\\NOTE.TXT", out), 0) << out;
  EXPECT_EQ(out, "deep\r\n");
  ASSERT_EQ(m.run("COPY D:\\A.TXT C:\\", out), 0) << out;
  EXPECT_EQ(m.read('C', "A.TXT"), "Hello from the disc\r\n");
  // The D answers XCOPY's question whether the target, which does not exist yet, is a file or a
  // directory.
  ASSERT_EQ(m.run("XCOPY D:\\ C:\\X /S", out, "D"), 0) << out;
  EXPECT_EQ(slurp(m.host('C', "X/SUB/BIG.BIN")), tree.big);
  EXPECT_EQ(m.read('C', "X/SUB/DEEP/NOTE.TXT"), "deep\r\n");
  EXPECT_EQ(m.read('C', "X/LONGFI~1.TEX"), "long\r\n");
  EXPECT_FALSE(fs::exists(m.host('C', "X/SECRET.TXT"))); // hidden: XCOPY leaves it

  m.file('C', "F", "data");
  EXPECT_NE(m.run("COPY C:\\F D:\\", out), 0);
  EXPECT_NE(out.find("Write protect error writing drive D"), std::string::npos) << out;
  EXPECT_NE(m.run("MD D:\\NEW", out), 0);
  EXPECT_NE(out.find("Write protect error writing drive D"), std::string::npos) << out;
  EXPECT_NE(m.run_program("FORMAT", {"D:"}, out, "\r\n"), 0);
  EXPECT_NE(out.find("Cannot format a CD-ROM drive"), std::string::npos) << out;
  EXPECT_NE(m.run_program("BACKUP", {"C:\\F", "D:"}, out, "\r\n"), 0);
  EXPECT_NE(out.find("Write protect error writing drive D"), std::string::npos) << out;
  // The refusal must come without the warning that BACKUP gives before it erases a target's files.
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(m.run_program("DISKCOPY", {"D:", "D:"}, out, "\r\n"), 0);
  EXPECT_NE(out.find("non-removable"), std::string::npos) << out;
}

TEST_F(CdDrive, DamagedDiscsGiveErrorsNotCrashes) {
  fs::path iso = m.base() / "shareware.iso";
  // The sound image stays in memory, so each cut is taken from the whole disc and not from an
  // earlier cut.
  std::string whole = slurp(iso);
  std::string out;
  // Cut inside the descriptors: no volume at all, a disc DOS does not know.
  write(iso, whole.substr(0, 16 * 2048 + 100));
  EXPECT_NE(m.run("DIR D:", out), 0);
  EXPECT_NE(out.find("Unknown media type reading drive D"), std::string::npos) << out;
  // Cut inside BIG.BIN's data: the directories are there, the file cannot be read.
  std::size_t at = whole.find(tree.big.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Leaves the first 1000 bytes of BIG.BIN, less than one sector, while its directory record still
  // claims 70000.
  write(iso, whole.substr(0, at + 1000));
  EXPECT_EQ(m.run("DIR D:\\SUB", out), 0) << out;
  EXPECT_NE(m.run("COPY D:\\SUB\\BIG.BIN C:\\", out), 0);
  EXPECT_NE(out.find("Read fault error reading drive D"), std::string::npos) << out;
  // A copy that fails on reading must not leave a partial file under the target's name.
  EXPECT_FALSE(fs::exists(m.host('C', "BIG.BIN")));
}

// ---------------------------------------------------------------- discs made byte by byte

namespace {

namespace iso = qx::dos::iso;

// One directory record, filled by position in the brace lists below, so the order of the fields
// matters. In flags, 1 is hidden, 2 a directory, 4 an associated file and 0x80 says that another
// extent follows. The date is years since 1900, month, day, hour, minute, second, then the offset
// from GMT in quarter hours: 121 is 2021.
struct Rec {
  std::string id;            // "\0" and "\1" for the two of a directory
  std::uint32_t block = 0;
  std::uint32_t bytes = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 7> date{121, 3, 4, 5, 6, 8, 0};
  std::uint8_t unit = 0;     // interleaving
};

// ISO 9660 stores such a number twice, low byte first and then high byte first, so this fills
// eight bytes. 2048 becomes 00 08 00 00 00 00 08 00.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    b[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

Bytes record(const Rec& r) {
  // 33 fixed bytes and the name, rounded up to an even length: README.TXT;1 has 12 characters, so
  // 45 becomes 46. The length is stored in a single byte, which limits how long a name may be.
  std::size_t len = 33 + r.id.size();
  len += len & 1;
  Bytes b(len);
  b[0] = static_cast<std::uint8_t>(len);
  put32(b, 2, r.block);
  put32(b, 10, r.bytes);
  std::copy(r.date.begin(), r.date.end(), b.begin() + 18);
  b[25] = r.flags;
  b[26] = r.unit;
  b[32] = static_cast<std::uint8_t>(r.id.size());
  std::memcpy(b.data() + 33, r.id.data(), r.id.size());
  return b;
}

// A disc of 2048-byte blocks: descriptors at 16 and 17, the root directory at 18.
class Disc {
 public:
  // Writes the descriptors only. Block 18 stays zero until dir() fills it, so a test that lists
  // the root must call dir(18, 18, ...) first.
  explicit Disc(std::size_t blocks = 40) : b_(blocks * 2048) {
    std::uint8_t* p = &b_[16 * 2048];
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    // The volume name is a field of 32 characters padded with spaces; the reader must give it back
    // without them.
    std::memset(p + 40, ' ', 32);
    std::memcpy(p + 40, "MADE HERE", 9);
    put32(b_, 16 * 2048 + 80, static_cast<std::uint32_t>(blocks));
    // The block size, 2048 or 0x0800, as a 16-bit number in both byte orders.
    p[128] = 0x00, p[129] = 0x08, p[130] = 0x08, p[131] = 0x00;
    // The name is built as one zero byte because a plain "\0" literal would convert to an empty
    // string. The record is 34 bytes long and claims one block for the root.
    Bytes root = record({std::string(1, '\0'), 18, 2048, 2});
    std::memcpy(p + 156, root.data(), root.size());
    // The literal is split after \xFF because C, D and the digits are hexadecimal too and would be
    // taken into the escape.
    std::memcpy(&b_[17 * 2048], "\xFF" "CD001\x01", 7);
  }
  // A directory at block, its records laid out as given (0 for a padded block end).
  void dir(std::uint32_t block, std::uint32_t parent, const std::vector<Rec>& recs) {
    std::size_t at = block * 2048;
    // Both records claim 2048 bytes whatever recs needs. A root that runs into a second block also
    // needs its length raised in the descriptor, as the tests do at offset 156 + 10.
    for (const Bytes& r : {record({std::string(1, '\0'), block, 2048, 2}), record({std::string(1, '\1'), parent, 2048, 2})}) {
      std::memcpy(&b_[at], r.data(), r.size());
      at += r.size();
    }
    for (const Rec& rec : recs) {
      Bytes r = record(rec);
      // A record may not cross a block end, so one that does not fit starts the next block, and
      // the zeros left behind are the padding. The caller must keep that next block free.
      if (at % 2048 + r.size() > 2048) at = (at / 2048 + 1) * 2048;
      std::memcpy(&b_[at], r.data(), r.size());
      at += r.size();
    }
  }
  // Copies without a bounds check: the text must end inside the image, and it runs on into the
  // following blocks if it is longer than one.
  void data(std::uint32_t block, const std::string& s) { std::memcpy(&b_[block * 2048], s.data(), s.size()); }
  Bytes& bytes() { return b_; }
  // Checks the result against want and hands back the disc, which stays null unless the reader
  // filled it; callers test the pointer before use.
  std::unique_ptr<iso::Disc> open(iso::Error want = iso::Error::ok) {
    std::unique_ptr<iso::Disc> d;
    EXPECT_EQ(iso::Disc::open(std::make_unique<qx::dos::fat::MemoryDevice>(b_, false), d), want);
    return d;
  }

 private:
  Bytes b_;
};

// Asks for the whole node in one read from offset 0 and trims the string to what arrived, so the
// caller sees the error and any partial data.
std::string read_node(iso::Disc& d, const iso::Node& n, iso::Error& err) {
  std::string out(n.size, '\0');
  std::size_t got = 0;
  err = d.read(n, 0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), got);
  out.resize(got);
  return out;
}

} // namespace

TEST(Iso9660, NamesFlagsTimesAndExtents) {
  Disc disc;
  disc.dir(18, 18,
           {{"README.TXT;1", 30, 5},
            {"NOEXT.;1", 31, 3},
            {"SECRET.TXT;1", 31, 3, 1},
            {"ASSOC.TXT;1", 31, 3, 4},                      // an associated file: not the file itself
            {"EAST.TXT;1", 31, 3, 0, {99, 12, 31, 23, 30, 0, 8}}, // 23:30 at GMT+2 is 21:30 GMT
            {"JOINED.BIN;1", 32, 2048, 0x80},
            {"JOINED.BIN;1", 35, 4, 0},
            {"MIXED.BIN;1", 31, 3, 0, {121, 3, 4, 5, 6, 8, 0}, 1},
            {"SUBDIR", 19, 2048, 2}});
  disc.data(30, "hello");
  disc.data(31, "abc");
  disc.data(32, std::string(2048, 'j'));
  disc.data(35, "tail");
  auto d = disc.open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->info().volume_id, "MADE HERE");
  EXPECT_EQ(d->info().block_bytes, 2048u);
  std::vector<iso::Node> nodes;
  ASSERT_EQ(d->list(d->root(), nodes), iso::Error::ok);
  std::vector<std::string> names;
  for (const auto& n : nodes) names.push_back(n.name);
  // The version and a bare trailing dot are gone from the names, the associated file is left out,
  // and the two JOINED.BIN records are one node. The indexes used below count along this list.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "README.TXT", "NOEXT", "SECRET.TXT", "EAST.TXT", "JOINED.BIN",
                                             "MIXED.BIN", "SUBDIR"}));
  EXPECT_TRUE(nodes[4].hidden);
  EXPECT_FALSE(nodes[2].hidden);
  EXPECT_TRUE(nodes[8].is_dir);
  EXPECT_EQ(nodes[2].mtime, 1614834368);
  // The last date field is 8 quarter hours, or two hours, which are taken off the recorded 23:30.
  EXPECT_EQ(nodes[5].mtime, 946675800); // 1999-12-31 21:30 GMT
  iso::Error err;
  EXPECT_EQ(read_node(*d, nodes[2], err), "hello");
  // 2048 + 4. The extents lie in blocks 32 and 35, so a reader that simply ran on from the first
  // would return zeros from block 33 in place of the tail.
  EXPECT_EQ(nodes[6].size, 2052u);
  EXPECT_EQ(read_node(*d, nodes[6], err), std::string(2048, 'j') + "tail");
  EXPECT_EQ(err, iso::Error::ok);
  // An interleaved file is listed like the others but refuses to be read, with an error distinct
  // from a read fault.
  read_node(*d, nodes[7], err);
  EXPECT_EQ(err, iso::Error::unreadable);
}

// Each kind of damage, written over a sound disc; none may read outside the
// image, and each is an error of its own, not a listing of garbage.
TEST(Iso9660, DamageIsReportedNotMisread) {
  // open is the result expected from opening the disc and list the one from listing its root; list
  // counts only where opening succeeds.
  struct Case {
    const char* what;
    std::function<void(Disc&)> harm;
    iso::Error open, list;
  };
  // Offsets are taken from the start of block 16: 128 is the block size, and 156 the root's
  // record, with its block at +2 and its length at +10.
  const Case cases[] = {
      {"no descriptor", [](Disc& d) { d.bytes()[16 * 2048 + 1] = 'X'; }, iso::Error::bad_medium, iso::Error::ok},
      {"block size 3000", [](Disc& d) { d.bytes()[16 * 2048 + 128] = 0xB8, d.bytes()[16 * 2048 + 129] = 0x0B; },
       iso::Error::bad_medium, iso::Error::ok},
      {"root past the image", [](Disc& d) { put32(d.bytes(), 16 * 2048 + 156 + 2, 5000); }, iso::Error::bad_medium,
       iso::Error::ok},
      {"root of 4 GB", [](Disc& d) { put32(d.bytes(), 16 * 2048 + 156 + 10, 0xFFFFFFFF); }, iso::Error::bad_medium,
       iso::Error::ok},
      {"a record across a block end",
       [](Disc& d) {
         // 43 records of 46 bytes fill the first block to 2046, the 44th begins the next.
         std::vector<Rec> recs;
         // Counting from 10 to 59 keeps each number at two digits, so the records are all 46 bytes
         // long. With the two opening records of 34 each, 68 + 43 * 46 = 2046.
         for (int i = 10; i < 60; ++i) recs.push_back({"FILE" + std::to_string(i) + ".TXT;1", 30, 3});
         d.dir(18, 18, recs);
         put32(d.bytes(), 16 * 2048 + 156 + 10, 4096);
         // Turns the padding into a record that claims 46 bytes with only 2 left in the block.
         d.bytes()[18 * 2048 + 2046] = 46;
       },
       iso::Error::ok, iso::Error::bad_medium},
      {"a record past the directory's end", [](Disc& d) { put32(d.bytes(), 16 * 2048 + 156 + 10, 100); },
       iso::Error::ok, iso::Error::bad_medium},
      {"a record shorter than its name", [](Disc& d) { d.bytes()[18 * 2048 + 34 + 32] = 40; }, iso::Error::ok,
       iso::Error::bad_medium},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disc disc;
    // The records "." and ".." take 68 bytes and A.TXT;1 takes 40, ending at 108. A root length of
    // 100 therefore cuts through the last one, and byte 34 + 32 is the name length of "..", which
    // has room for one character.
    disc.dir(18, 18, {{"A.TXT;1", 30, 3}});
    // Must follow dir(), which would otherwise write over the damage.
    c.harm(disc);
    auto d = disc.open(c.open);
    if (!d) continue;
    std::vector<iso::Node> nodes;
    EXPECT_EQ(d->list(d->root(), nodes), c.list);
  }
}

TEST(Iso9660, ExtentsPastTheImageAndPaddedBlocks) {
  Disc disc;
  // Block 39 is the last of the 40, so 5000 bytes run off the image, and block 300 is not in it at
  // all. Both entries are still listed; the errors come only when they are used.
  std::vector<Rec> recs{{"FAR.BIN;1", 39, 5000}, {"GONE", 300, 2048, 2}};
  // Enough records to need the second block of the directory: the first one's end is padding.
  for (int i = 0; i < 60; ++i) recs.push_back({"FILE" + std::to_string(i) + ".TXT;1", 30, 3});
  disc.dir(18, 18, recs);
  // The "." record still says 2048, so the listing has to follow the length in the descriptor to
  // reach the second block.
  put32(disc.bytes(), 16 * 2048 + 156 + 10, 4096);
  disc.data(30, "abc");
  auto d = disc.open();
  ASSERT_TRUE(d);
  std::vector<iso::Node> nodes;
  ASSERT_EQ(d->list(d->root(), nodes), iso::Error::ok);
  // Two records for the directory itself, FAR.BIN, GONE and the 60 files.
  ASSERT_EQ(nodes.size(), 64u);
  EXPECT_EQ(nodes.back().name, "FILE59.TXT");
  iso::Error err;
  read_node(*d, nodes[2], err); // 5000 bytes from the last block
  EXPECT_EQ(err, iso::Error::read_fault);
  std::vector<iso::Node> inner;
  // A directory outside the image makes the medium bad, while a file that runs past the end is a
  // read fault.
  EXPECT_EQ(d->list(nodes[3], inner), iso::Error::bad_medium);
  EXPECT_EQ(read_node(*d, nodes.back(), err), "abc");
}

// A directory that holds its own parent: the walks end, each directory once.
TEST(Iso9660, ADirectoryLoopEnds) {
  Disc disc;
  // The root in block 18 holds LOOP in block 19, whose BACK leads to block 18 again.
  disc.dir(18, 18, {{"LOOP", 19, 2048, 2}, {"A.TXT;1", 30, 3}});
  disc.dir(19, 18, {{"BACK", 18, 2048, 2}});
  disc.data(30, "abc");
  TempMachine m({{'C', ""}, {'D', "", true, "loop.iso"}});
  std::ofstream(m.base() / "loop.iso", std::ios::binary)
      .write(reinterpret_cast<const char*>(disc.bytes().data()), static_cast<std::streamsize>(disc.bytes().size()));
  DiskUsage u;
  ASSERT_EQ(get_disk_usage(kD, u), kOk);
  // Only LOOP counts: BACK is the root under another name, and the walk has already been there.
  EXPECT_EQ(u.dirs, 1u);
  EXPECT_EQ(u.files, 1u);
  std::string out;
  EXPECT_EQ(m.run("DIR D:\\LOOP\\BACK\\LOOP\\BACK", out), 0) << out; // a path may name it, as far as DOS paths go
  // The exit code is left unchecked; what matters is that the command returns, copies A.TXT and
  // does not go round the loop again.
  m.run_program("XCOPY", {"D:\\", "C:\\OUT\\", "/S", "/E"}, out);
  EXPECT_EQ(m.read('C', "OUT/A.TXT"), "abc");
  EXPECT_FALSE(fs::exists(m.host('C', "OUT/LOOP/BACK/LOOP")));
}

// isoinfo, the judge: every directory it lists, the reader lists with the
// same names, sizes and kinds.
TEST(Iso9660, ListsWhatIsoinfoLists) {
  if (!have_genisoimage() || sh("command -v isoinfo", false).status != 0)
    GTEST_SKIP() << "genisoimage and isoinfo are not installed (scripts/setup.sh installs them)";
  qx::test::fat::Scratch s;
  Tree t(s / "");
  make_iso(t.dir, s / "cd.iso");
  auto r = sh("isoinfo -l -i " + q(s / "cd.iso"), false);
  ASSERT_EQ(r.status, 0) << r.out;
  // "/SUB/" to its entries: "BIG.BIN 70000 f".
  std::map<std::string, std::set<std::string>> theirs, ours;
  std::string dir;
  for (const std::string& line : qx::test::lines(r.out)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      // 21 is the length of the heading text, so the directory's path is what remains.
      dir = line.substr(21);
      continue;
    }
    // The bracket closes the columns before the name, which begins after it and two spaces. Lines
    // without one are not entries.
    std::size_t br = line.find("]  ");
    if (br == std::string::npos || line.size() < 10) continue;
    std::string name = line.substr(br + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    // isoinfo prints names as they are recorded, such as NOEXT.;1, so the version and then the
    // bare dot come off to match the reader's names.
    if (std::size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::istringstream fields(line.substr(10));
    std::string size;
    // After the ten characters of kind and permissions come four numbers; each pass overwrites the
    // last, so the fourth, the size, is kept.
    for (int i = 0; i < 4; ++i) fields >> size;
    theirs[dir].insert(name + " " + (line[0] == 'd' ? "dir" : size));
  }
  qx::dos::fat::Error ferr;
  std::unique_ptr<iso::Disc> d;
  ASSERT_EQ(iso::Disc::open(qx::dos::fat::open_file(s / "cd.iso", false, ferr), d), iso::Error::ok);
  // Directories still to be listed, each with its path ending in a slash, so that the keys match
  // isoinfo's headings: "/" and SUB give "/SUB/".
  std::vector<std::pair<std::string, iso::Node>> pending{{"/", d->root()}};
  while (!pending.empty()) {
    auto [path, node] = pending.back();
    pending.pop_back();
    std::vector<iso::Node> nodes;
    ASSERT_EQ(d->list(node, nodes), iso::Error::ok) << path;
    for (const iso::Node& n : nodes) {
      // Besides not being compared, these two must not be queued, or the walk would never end.
      if (n.name == "." || n.name == "..") continue;
      ours[path].insert(n.name + " " + (n.is_dir ? "dir" : std::to_string(n.size)));
      if (n.is_dir) pending.push_back({path + n.name + "/", n});
    }
  }
  // Comparing whole maps catches both an entry the reader misses and one it makes up.
  EXPECT_EQ(ours, theirs);
  // Also shows that the parsing above found something, since two empty maps would be equal.
  EXPECT_EQ(theirs["/"].count("LONGFILENAME.TEXT 6"), 1u); // level 2: the long name is the disc's own
}

// Through the commands: a file of two extents copies whole; an interleaved one
// is refused as a read fault and leaves nothing behind.
TEST(Iso9660, CommandsJoinExtentsAndRefuseInterleaving) {
  Disc disc;
  disc.dir(18, 18,
           {{"JOINED.BIN;1", 30, 2048, 0x80}, {"JOINED.BIN;1", 33, 4, 0},
            {"MIXED.BIN;1", 31, 3, 0, {121, 3, 4, 5, 6, 8, 0}, 1}});
  disc.data(30, std::string(2048, 'j'));
  // Block 31 lies straight after JOINED.BIN's first extent, so a reader that ignored the second
  // record would copy "abc" where "tail" belongs.
  disc.data(31, "abc");
  disc.data(33, "tail");
  TempMachine m({{'C', ""}, {'D', "", true, "made.iso"}});
  std::ofstream(m.base() / "made.iso", std::ios::binary)
      .write(reinterpret_cast<const char*>(disc.bytes().data()), static_cast<std::streamsize>(disc.bytes().size()));
  std::string out;
  ASSERT_EQ(m.run("COPY D:\\JOINED.BIN C:\\", out), 0) << out;
  EXPECT_EQ(m.read('C', "JOINED.BIN"), std::string(2048, 'j') + "tail");
  EXPECT_NE(m.run("COPY D:\\MIXED.BIN C:\\", out), 0);
  EXPECT_NE(out.find("Read fault error reading drive D"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m.host('C', "MIXED.BIN")));
}
