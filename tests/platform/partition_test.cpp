// Hard-disk images with a partition table (made by sfdisk, each partition by
// mkfs.fat --offset): the table read, one partition as a drive, written
// through the DOS calls and the interpreter and judged by mtools and
// fsck.fat, the rest of the disk left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/fat/fat.h"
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

// One row of the disk layout below. The same rows feed the sfdisk script, the mkfs.fat calls, the
// mtools offsets and the expected values, so a change here moves the tests with it, apart from the
// numbers written out in make_disk().
struct Part {
  int number;
  // Counted in 512-byte sectors from the start of the disk, for the logical partition too: 5 has
  // 114688, not its distance of 2048 from the start of 4.
  std::uint64_t first, sectors;
  std::uint8_t type;
  const char* label; // "" for the extended partition
};

// 1: 10 MB FAT16 (04h); 2: 40 MB FAT16 past 32 MB (06h); 3: 4 MB FAT12
// (01h); 4: extended, holding 5: a 2 MB FAT12 logical partition.
const std::vector<Part> kParts = {
    {1, 2048, 20480, 0x04, "SMALL16"}, {2, 22528, 81920, 0x06, "BIG16"},  {3, 104448, 8192, 0x01, "TWELVE"},
    {4, 112640, 6144, 0x05, ""},       {5, 114688, 4096, 0x01, "LOGICAL"},
};
// Partitions 4 and 5 both end exactly here (112640 + 6144 = 114688 + 4096 = 118784), so the image
// has no spare sectors after them.
constexpr std::uint64_t kDiskSectors = 118784;

// Byte offset of a partition: at(2) is 22528 * 512 = 11534336. An unknown number gives 0, the
// start of the disk.
std::uint64_t at(int number) {
  for (const Part& p : kParts)
    if (p.number == number) return p.first * 512;
  return 0;
}

// A partitioned disk image as the tools make one.
void make_disk(const fs::path& img) {
  {
    // resize_file() needs an existing file, so an empty one is made first; growing it fills the
    // image with zeros.
    std::ofstream(img, std::ios::binary).close();
    fs::resize_file(img, kDiskSectors * 512);
  }
  std::string script = "label: dos\n";
  for (const Part& p : kParts) {
    // The extended and the logical partition are written out as literals, which must agree with
    // rows 4 and 5 of kParts.
    if (p.number == 4) script += "start=112640, size=6144, type=5\n";
    else if (p.number != 5) script += "start=" + std::to_string(p.first) + ", size=" + std::to_string(p.sectors) +
                                      ", type=" + (p.type == 4 ? "4" : p.type == 6 ? "6" : "1") + "\n";
  }
  // Comes last because sfdisk numbers the lines in order: with the four primary slots taken, this
  // one becomes logical partition 5 inside partition 4.
  script += "start=114688, size=4096, type=1\n";
  auto r = sh("printf '" + script + "' | sfdisk -q " + q(img));
  // A failed ASSERT leaves just this function. SetUp() calls it as its last step, and gtest does
  // not run a test body after a fatal failure in SetUp().
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Part& p : kParts) {
    // The extended partition gets no file system: its first sector holds the table that describes
    // partition 5, and formatting would overwrite it.
    if (!*p.label) continue;
    std::string fat = p.type == 0x01 ? "12" : "16";
    // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks, hence the halving:
    // 20480 sectors are 10240 blocks.
    r = sh("mkfs.fat -F " + fat + " -n " + p.label + " --offset " + std::to_string(p.first) + " " + q(img) + " " +
           std::to_string(p.sectors / 2));
    ASSERT_EQ(r.status, 0) << r.out;
  }
}

bool have_tools() { return sh("command -v sfdisk mkfs.fat fsck.fat mdir").status == 0; }

// mtools reads a byte offset after "@@", so partition 2 is "hd.img@@11534336". The drives under
// test use a single "@" and a partition number instead.
std::string mimg(const fs::path& img, int number) { return q(img.string() + "@@" + std::to_string(at(number))); }

// fsck.fat -n over partition number, extracted.
void fsck_partition(const fs::path& img, int number) {
  for (const Part& p : kParts) {
    if (p.number != number) continue;
    // fsck.fat is given a file that starts at the boot sector, so the partition is copied out
    // beside the image, checked there and removed again.
    fs::path part = img.string() + ".part";
    auto r = sh("dd if=" + q(img) + " of=" + q(part) + " bs=512 skip=" + std::to_string(p.first) +
                " count=" + std::to_string(p.sectors) + " status=none && fsck.fat -n " + q(part));
    EXPECT_EQ(r.status, 0) << "partition " << number << ": " << r.out;
    fs::remove(part);
  }
}

Bytes read_bytes(const fs::path& p) {
  Bytes b(fs::file_size(p));
  std::ifstream(p, std::ios::binary).read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// The image's bytes outside partition number.
Bytes outside(const Bytes& disk, int number) {
  for (const Part& p : kParts)
    if (p.number == number) {
      // What lies before the partition, partition table included, is joined to what lies after it.
      // For 2 that is sectors 0 to 22527 and 104448 to the end. An unknown number returns the
      // whole disk, so a comparison then allows no change anywhere.
      Bytes out(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(p.first * 512));
      out.insert(out.end(), disk.begin() + static_cast<std::ptrdiff_t>((p.first + p.sectors) * 512), disk.end());
      return out;
    }
  return disk;
}

// Creates, writes and commits through the DOS calls, and returns the first nonzero error. After a
// failed write the commit is not reached.
int write_whole(const std::string& path, const std::string& data) {
  File f;
  if (int e = create_file(path, f)) return e;
  if (int e = f.write(data)) return e;
  return f.commit();
}

// Reads a file back with mtools, independently of the code under test. A failure returns a marker
// text, so it cannot pass for an empty file.
std::string mtype(const fs::path& img, int number, const std::string& name) {
  auto r = sh("mtype -i " + mimg(img, number) + " " + q("::" + name), false);
  return r.status == 0 ? r.out : "<mtype failed>";
}

class PartitionedDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP() returns from SetUp(), so no image is made and the test body does not run.
    if (!have_tools()) GTEST_SKIP() << "sfdisk, mkfs.fat, fsck.fat or mtools is not installed";
    make_disk(img);
  }
  // Must stay declared before img, whose initializer uses it.
  qx::test::fat::Scratch s;
  fs::path img = s / "hd.img";
};

} // namespace

// ---------------------------------------------------------------- the table

TEST_F(PartitionedDisk, TheTableReadsAsSfdiskWroteIt) {
  fat::Error err;
  auto dev = fat::open_file(img, false, err);
  ASSERT_TRUE(dev);
  std::vector<fat::Partition> parts;
  bool table = false;
  ASSERT_EQ(fat::read_partitions(*dev, parts, table), fat::Error::ok);
  ASSERT_TRUE(table);
  // The extended partition is listed as well, giving five entries. This has to be an ASSERT
  // because the loop indexes kParts with the positions of parts.
  ASSERT_EQ(parts.size(), kParts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(kParts[i].number);
    EXPECT_EQ(parts[i].number, kParts[i].number);
    EXPECT_EQ(parts[i].type, kParts[i].type);
    EXPECT_EQ(parts[i].first, kParts[i].first);
    EXPECT_EQ(parts[i].sectors, kParts[i].sectors);
  }
}

// Number 0 means that none was chosen and opens the first partition, here the same as 1. The
// extended partition 4 and the absent 6 are refused with a reason.
TEST_F(PartitionedDisk, EachNumberOpensItsPartitionOrIsRefused) {
  struct Case {
    int number;
    const char* label; // nullptr: refused
  } cases[] = {{0, "SMALL16"}, {1, "SMALL16"}, {2, "BIG16"}, {3, "TWELVE"}, {4, nullptr}, {5, "LOGICAL"}, {6, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    fat::Error err;
    std::unique_ptr<fat::Device> vol;
    std::string why;
    // The image is opened anew in every pass because open_volume() takes the device over.
    fat::Error e = fat::open_volume(fat::open_file(img, false, err), c.number, vol, nullptr, &why);
    if (!c.label) {
      EXPECT_EQ(e, fat::Error::invalid_medium);
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(e, fat::Error::ok) << why;
    std::unique_ptr<fat::Image> image;
    ASSERT_EQ(fat::Image::open(std::move(vol), image, &why), fat::Error::ok) << why;
    EXPECT_EQ(image->label(), c.label);
  }
}

TEST_F(PartitionedDisk, APartitionPastTheEndOfTheImageIsRefused) {
  // Cut inside partition 2: 1 still opens, 2 and those after it do not.
  fs::resize_file(img, (22528 + 40000) * 512);
  // The image now ends at sector 62528. Partition 1 ends at 22528 and fits, 2 would need to reach
  // 104448, and 3 does not begin until there.
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    fat::Error err;
    std::unique_ptr<fat::Device> vol;
    std::string why;
    fat::Error e = fat::open_volume(fat::open_file(img, false, err), n, vol, nullptr, &why);
    EXPECT_EQ(e, n == 1 ? fat::Error::ok : fat::Error::invalid_medium) << why;
  }
}

TEST(Partition, ADisketteBootSectorIsNoTable) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  ASSERT_EQ(sh("mkfs.fat -C " + q(img) + " 1440").status, 0);
  fat::Error err;
  auto dev = fat::open_file(img, false, err);
  ASSERT_TRUE(dev);
  std::vector<fat::Partition> parts;
  // Starts as true so that the false expected below must have been set by read_partitions().
  bool table = true;
  ASSERT_EQ(fat::read_partitions(*dev, parts, table), fat::Error::ok);
  EXPECT_FALSE(table); // mkfs.fat's boot sector has 55AAh, and a BPB
  std::unique_ptr<fat::Device> vol;
  // Without a table, number 0 gives the whole device: 1440 * 1024 = 1474560 bytes. Number 1 asks
  // for a partition that cannot exist, so it is refused.
  EXPECT_EQ(fat::open_volume(std::move(dev), 0, vol), fat::Error::ok);
  EXPECT_EQ(vol->size(), 1474560u);
  EXPECT_EQ(fat::open_volume(fat::open_file(img, false, err), 1, vol), fat::Error::invalid_medium);
}

// The window covers bytes 1024 to 2047 of a 4096-byte device, and its offsets count from its own
// start.
TEST(Partition, AWindowReadsAndWritesOnlyInside) {
  Bytes bytes = pattern(4096, 3);
  auto mem = std::make_unique<fat::MemoryDevice>(bytes);
  // Taken before the move, which hands over ownership but leaves the object in place, so the bytes
  // underneath can be inspected at the end.
  fat::MemoryDevice* inner = mem.get();
  auto w = fat::window(std::move(mem), 1024, 1024);
  EXPECT_EQ(w->size(), 1024u);
  Bytes got(16);
  ASSERT_TRUE(w->read(0, got));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1024));
  EXPECT_FALSE(w->read(1020, got)); // runs past its end
  Bytes mine(16, 0xEE);
  EXPECT_FALSE(w->write(1016, mine));
  // An offset one past the largest signed 64-bit value must be refused too, not wrapped into the
  // window.
  EXPECT_FALSE(w->write(std::uint64_t(1) << 63, mine));
  // The last 16 bytes that fit: 1008 + 16 = 1024. In the device they are 1024 + 1008 = 2032 to
  // 2047, and comparing the whole device also shows that the refused writes changed nothing.
  ASSERT_TRUE(w->write(1008, mine));
  Bytes want = bytes;
  std::fill(want.begin() + 2032, want.begin() + 2048, 0xEE);
  EXPECT_EQ(inner->bytes(), want);
}

// ---------------------------------------------------------------- drives

TEST_F(PartitionedDisk, DrivesOverPartitionsReadAndWriteThroughTheDosCalls) {
  // D names the image without a number and so gets partition 1. The DOS calls count drives from A
  // = 1, which makes D to G the numbers 4 to 7 in the table below.
  TempMachine m({{'C', ""},
                 {'D', "", true, img.string()},
                 {'E', "", true, img.string() + "@2"},
                 {'F', "", true, img.string() + "@3"},
                 {'G', "", true, img.string() + "@5"}});
  struct Drive {
    int drive;
    int number;
    const char* label;
  } drives[] = {{4, 1, "SMALL16"}, {5, 2, "BIG16"}, {6, 3, "TWELVE"}, {7, 5, "LOGICAL"}};
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.label);
    EXPECT_FALSE(drive_is_diskette(d.drive)); // a hard disk, whatever the size of its partition
    std::string label;
    ASSERT_EQ(volume_label(d.drive, label), kOk);
    EXPECT_EQ(label, d.label);
  }
  DiskFree f;
  ASSERT_EQ(get_disk_free(5, f), kOk);
  // Partition 2 has 81920 sectors, more than a 16-bit sector count can hold, so a size cut to 16
  // bits would fail here.
  EXPECT_GT(f.total_clusters * f.sectors_per_cluster * f.bytes_per_sector, 32u << 20);

  // Each drive in turn, each write judged at once; nothing outside its partition moves.
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.label);
    // Taken afresh for each drive, so the files written by earlier passes belong to the expected
    // state.
    Bytes before = read_bytes(img);
    // The label at the front makes the contents differ between drives, so data that landed in the
    // wrong partition would not match.
    std::string data = std::string(d.label) + std::string(5000 + d.number, 'x');
    std::string name = std::string(1, static_cast<char>('A' + d.drive - 1)) + ":\\NEW.TXT";
    ASSERT_EQ(write_whole(name, data), kOk);
    ASSERT_EQ(make_directory(std::string(1, static_cast<char>('A' + d.drive - 1)) + ":\\SUB"), kOk);
    EXPECT_EQ(mtype(img, d.number, "NEW.TXT"), data);
    fsck_partition(img, d.number);
    EXPECT_TRUE(outside(read_bytes(img), d.number) == outside(before, d.number));
  }
  // Each still holds its own file, and finds it.
  ASSERT_EQ(find_first("E:\\NEW.TXT", 0), kOk);
  // Checked once more after the last write, since a later drive could have damaged a partition
  // judged earlier.
  for (const Drive& d : drives) fsck_partition(img, d.number);
}

TEST_F(PartitionedDisk, TheInterpreterCopiesBetweenPartitionsOfOneImage) {
  TempMachine m({{'C', ""}, {'D', "", true, img.string()}, {'E', "", true, img.string() + "@2"}});
  m.file('C', "BIG.BIN", 200000);
  // The source content as it was before any copy; both copies are compared with it, not with each
  // other.
  std::string host_big = m.read('C', "BIG.BIN");
  std::string out;
  ASSERT_EQ(m.run("COPY C:\\BIG.BIN D:\\", out), 0) << out;
  // One command with both drives of the image open at once: the source read
  // while the target is written.
  ASSERT_EQ(m.run("COPY D:\\BIG.BIN E:\\TWICE.BIN", out), 0) << out;
  EXPECT_NE(out.find("1 file(s) copied"), std::string::npos) << out;
  EXPECT_EQ(mtype(img, 1, "BIG.BIN"), host_big);
  EXPECT_EQ(mtype(img, 2, "TWICE.BIN"), host_big);
  fsck_partition(img, 1);
  fsck_partition(img, 2);
  ASSERT_EQ(m.run("DIR E:\\", out), 0) << out;
  EXPECT_NE(out.find(" Volume in drive E is BIG16"), std::string::npos) << out;
  EXPECT_NE(out.find("TWICE    BIN    200000"), std::string::npos) << out;
  m.run_program("CHKDSK", {"E:"}, out);
  // Without its first letter the search finds both "Error" and "error".
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  // The 200000 bytes rounded up to whole clusters. Clusters of 1024, 2048 or 4096 bytes all give
  // 200704, for example 49 * 4096.
  EXPECT_NE(out.find("200704 bytes in 1 user files"), std::string::npos) << out;
}

TEST_F(PartitionedDisk, TheNumberIsAPartitionOnlyWhereNoFileHasTheName) {
  // A diskette image whose own name ends in "@2", beside the disk.
  fs::path odd = img.string() + "@2";
  // The image's path followed by "@2" now exists as a file, so drive E must show ODDNAME and not
  // BIG16, the label of partition 2. No file is called "hd.img@3", so F still means partition 3.
  ASSERT_EQ(sh("mkfs.fat -C -n ODDNAME " + q(odd) + " 1440").status, 0);
  TempMachine m({{'C', ""}, {'E', "", true, odd.string()}, {'F', "", true, img.string() + "@3"}});
  std::string label;
  ASSERT_EQ(volume_label(5, label), kOk);
  EXPECT_EQ(label, "ODDNAME");
  EXPECT_TRUE(drive_is_diskette(5));
  ASSERT_EQ(volume_label(6, label), kOk);
  EXPECT_EQ(label, "TWELVE");
}

TEST_F(PartitionedDisk, AMissingOrBadPartitionIsNoFileSystem) {
  std::string out;
  // Run as a separate process to see the exit status and the message. A written "@0" is an error,
  // although open_volume() accepts 0 for a drive given without a number.
  int status = qx::test::run_process({QX_QXCOMMAND, "/C", "DIR E:"},
                                     {{"QX_DRIVES", "C=" + s.operator/("").string() + ";E=" + img.string() + "@0"}},
                                     "", out);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("partitions are numbered from 1"), std::string::npos) << out;
  // The extended partition, an empty slot: drives that hold no file system.
  TempMachine m({{'C', ""}, {'E', "", true, img.string() + "@4"}, {'F', "", true, img.string() + "@7"}});
  // Unlike "@0", these numbers leave the drive in place, and asking for its status reports unknown
  // media.
  EXPECT_EQ(drive_status(5), kUnknownMedia);
  EXPECT_EQ(drive_status(6), kUnknownMedia);
}
