// A file that holds no DOS file system is a medium DOS does not know: the
// commands say "Unknown media type", a blank one is a diskette never
// formatted ("General failure"), and FORMAT says why it will not touch
// another system's disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }

struct Foreign {
  const char* name;
  const char* make;     // a shell line making IMG
  const char* format;   // the drive's format, "" for a hard disk
  const char* dir_says; // DIR's first line
  const char* format_says; // FORMAT's refusal (a part of it), "" when it formats
};

void PrintTo(const Foreign& c, std::ostream* os) { *os << c.name; }

class ForeignMedium : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignMedium, IsNamedForWhatItIs) {
  const Foreign& c = GetParam();
  qx::test::fat::Scratch s;
  fs::path img = s / "disk.img";
  std::string make = c.make;
  for (std::size_t at; (at = make.find("IMG")) != std::string::npos;) make.replace(at, 3, q(img));
  auto r = sh(make);
  if (r.status != 0) GTEST_SKIP() << "cannot make the medium here: " << r.out;
  char letter = *c.format ? 'A' : 'D';
  TempMachine m({{'C', ""}, {letter, c.format, true, img.string()}});
  std::string out;
  EXPECT_NE(m.run(std::string("DIR ") + letter + ":", out), 0) << out;
  EXPECT_EQ(first_line(out), c.dir_says) << out;
  const std::string before = qx::test::fat::sh("md5sum < " + q(img)).out;
  m.run(std::string("FORMAT ") + letter + ":", out, "\n\nN\n");
  if (*c.format_says) {
    EXPECT_NE(out.find(c.format_says), std::string::npos) << out;
    EXPECT_EQ(sh("md5sum < " + q(img)).out, before) << "the other system's disk is left as it was";
  } else {
    EXPECT_NE(out.find("Format complete"), std::string::npos) << out;
    EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, ForeignMedium,
    ::testing::Values(
        Foreign{"Ext2HardDisk", "truncate -s 4M IMG && mkfs.ext2 -q IMG", "", "Unknown media type reading drive D",
                "Cannot format drive D: Unknown media type (a Linux ext2/3/4 file system)\nFORMAT makes diskettes only"},
        Foreign{"Fat32HardDisk", "truncate -s 40M IMG && mkfs.fat -F 32 IMG", "", "Unknown media type reading drive D",
                "Cannot format drive D: Unknown media type (a FAT32 file system)"},
        Foreign{"Ext2AsADiskette", "truncate -s 1440K IMG && mkfs.ext2 -q IMG", "1.44M",
                "Unknown media type reading drive A",
                "Cannot format drive A: it holds a Linux ext2/3/4 file system, no DOS diskette"},
        Foreign{"JunkHardDisk", "head -c 65536 /dev/urandom > IMG", "", "Unknown media type reading drive D",
                "Cannot format drive D: Unknown media type (no file system DOS knows)"},
        // Zeros are a diskette never formatted: FORMAT makes it.
        Foreign{"BlankDiskette", "truncate -s 1440K IMG", "1.44M", "General failure reading drive A", ""}),
    [](const ::testing::TestParamInfo<Foreign>& i) { return std::string(i.param.name); });

// A hard disk's image given as a diskette is read as the disk it is, but
// FORMAT and DISKCOPY never write a diskette over it.
TEST(HardDiskInADisketteDrive, IsNeitherFormattedNorCopiedOnto) {
  qx::test::fat::Scratch s;
  fs::path hd = s / "hd.img", b = s / "b.img";
  auto r = sh("truncate -s 20M " + q(hd) + " && printf 'label: dos\\nstart=2048, size=16384, type=6\\n' | sfdisk -q " +
              q(hd) + " && mkfs.fat -F 16 -s 2 --offset 2048 " + q(hd) + " 8192 && mkfs.fat -C " + q(b) + " 1440");
  if (r.status != 0) GTEST_SKIP() << "cannot make the disks here: " << r.out;
  const std::string before = sh("md5sum < " + q(hd)).out;
  TempMachine m({{'C', ""}, {'A', "1.44M", true, hd.string()}, {'B', "", true, b.string()}});
  std::string out;
  m.run("DIR A:", out);
  EXPECT_NE(out.find(" Directory of A:\\"), std::string::npos) << out;
  EXPECT_NE(m.run("FORMAT A:", out, "\n\nN\n"), 0);
  EXPECT_NE(out.find("Cannot format drive A: it holds a hard disk's image, no DOS diskette"), std::string::npos) << out;
  EXPECT_NE(m.run("DISKCOPY B: A:", out, "\n\nN\n"), 0);
  EXPECT_NE(out.find("Drive types or diskette types not compatible"), std::string::npos) << out;
  EXPECT_EQ(sh("md5sum < " + q(hd)).out, before);
  // The DOS layer refuses it to any caller, not only to FORMAT's own check.
  EXPECT_EQ(qx::dos::check_format(1, *qx::dos::find_diskette_format("1.44M"), {}), qx::dos::kAccessDenied);
}

} // namespace
