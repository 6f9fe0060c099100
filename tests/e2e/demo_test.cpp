// The demo machine as scripts/make-demo.sh builds it: its diskette set made
// by our FORMAT and sound to dosfstools, and the machine usable as made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/fat_support.h"

namespace {

namespace fs = std::filesystem;
using qx::test::fat::q;
using qx::test::fat::sh;

TEST(DemoMachine, TheDisketteSetIsMadeByFormatAndHoldsABackupOfC) {
  qx::test::fat::Scratch s;
  const fs::path dir = s / "demo";
  auto made = sh("QXCOMMAND=" + q(QX_QXCOMMAND) + " QXEXEC=" + q(QX_QXEXEC) + " bash " +
                 q(fs::path(QX_SOURCE_DIR) / "scripts" / "make-demo.sh") + " " + q(dir));
  ASSERT_EQ(made.status, 0) << made.out;
  // The set: DISK1.IMG ... DISKn.IMG, then an empty slot, in a 1.44M drive.
  std::size_t images = 0;
  std::uintmax_t c_bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "c"))
    if (e.is_regular_file()) c_bytes += e.file_size();
  for (int n = 1; fs::exists(dir / "a" / ("DISK" + std::to_string(n) + ".IMG")); ++n) {
    fs::path img = dir / "a" / ("DISK" + std::to_string(n) + ".IMG");
    ++images;
    auto fsck = sh("fsck.fat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto dir_out = sh("mdir -i " + q(img) + " ::/");
    EXPECT_NE(dir_out.out.find("is DISK" + std::to_string(n)), std::string::npos) << dir_out.out;
    EXPECT_NE(dir_out.out.find("No files"), std::string::npos) << dir_out.out;
  }
  EXPECT_GE(images * 1457664, c_bytes);
  auto env = sh("grep QX_DRIVES " + q(dir / "env.sh"));
  EXPECT_NE(env.out.find("DISK" + std::to_string(images) + ".IMG|,1.44M"), std::string::npos) << env.out;
  EXPECT_NE(env.out.find("B=" + (dir / "b").string() + ",720K"), std::string::npos) << env.out;
  // The machine as made: the first diskette in A:, B: a directory diskette.
  auto dir_a = sh(". " + q(dir / "env.sh") + " && cd " + q(dir / "c") + " && ./DOS/COMMAND.COM /C 'DIR A:'");
  EXPECT_NE(dir_a.out.find("Volume in drive A is DISK1"), std::string::npos) << dir_a.out;
  EXPECT_NE(dir_a.out.find("File not found"), std::string::npos) << dir_a.out; // nothing on it yet
}

} // namespace
