// Block devices as drives: diskette images attached to loop devices (read
// and write, read-only, detached, held by another, changed), judged by
// fsck.fat and mtools on the device itself. Needs root and losetup.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

namespace {

// A loop device over an image, detached again whatever the test does.
class Loop {
 public:
  Loop(const fs::path& img, bool read_only) {
    auto r = sh(std::string("losetup -f --show ") + (read_only ? "-r " : "") + q(img), false);
    if (r.status == 0 && r.out.size() > 1) dev_ = r.out.substr(0, r.out.find('\n'));
  }
  ~Loop() { detach(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  void detach() {
    if (!dev_.empty()) sh("losetup -d " + q(dev_));
    dev_.clear();
  }
  const std::string& dev() const { return dev_; }

 private:
  std::string dev_;
};

// Why loop devices cannot be used here, or "".
std::string no_loops() {
  if (::geteuid() != 0) return "attaching loop devices needs root";
  if (sh("command -v losetup mkfs.fat fsck.fat mtype").status != 0) return "losetup, dosfstools or mtools is missing";
  return {};
}

bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : qx::test::lines(out))
    if (l == line) return true;
  return false;
}

class BlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = no_loops(); !why.empty()) GTEST_SKIP() << why;
    auto r = sh("mkfs.fat -C -n FLOPPY -i 1234ABCD " + q(img) + " 1440");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // Attaches the image; skips when no loop device can be had.
  void attach(std::unique_ptr<Loop>& loop, bool read_only = false) {
    loop = std::make_unique<Loop>(img, read_only);
    if (loop->dev().empty()) GTEST_SKIP() << "no loop device could be attached";
  }
  qx::test::fat::Scratch s;
  fs::path img = s / "floppy.img";
};

} // namespace

TEST_F(BlockDevice, ADisketteSizedDeviceIsADisketteDriveThatReadsAndWrites) {
  std::unique_ptr<Loop> loop;
  attach(loop);
  if (HasFatalFailure() || IsSkipped()) return;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}});
  EXPECT_TRUE(drive_is_diskette(1));
  ASSERT_NE(drive_format(1), nullptr);
  EXPECT_EQ(drive_format(1)->name, "1.44M");
  m.file('C', "DATA.BIN", 100000);
  std::string data = m.read('C', "DATA.BIN");
  std::string out;
  ASSERT_EQ(m.run("COPY C:\\DATA.BIN A:\\", out), 0) << out;
  EXPECT_NE(out.find("1 file(s) copied"), std::string::npos) << out;
  auto r = sh("fsck.fat -n " + q(loop->dev()));
  EXPECT_EQ(r.status, 0) << r.out;
  r = sh("mtype -i " + q(loop->dev()) + " ::DATA.BIN", false);
  EXPECT_EQ(r.out, data);
  ASSERT_EQ(m.run("DIR A:\\", out), 0) << out;
  EXPECT_TRUE(has_line(out, " Volume in drive A is FLOPPY")) << out;
  EXPECT_NE(out.find("DATA     BIN    100000"), std::string::npos) << out;
  ASSERT_EQ(m.run("COPY A:\\DATA.BIN C:\\BACK.BIN", out), 0) << out;
  EXPECT_EQ(m.read('C', "BACK.BIN"), data);
  // Nothing of ours holds the device now: the kernel may give it to another exclusively.
  int fd = ::open(loop->dev().c_str(), O_RDWR | O_EXCL);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) ::close(fd);
}

TEST_F(BlockDevice, AReadOnlyDeviceIsWriteProtected) {
  std::unique_ptr<Loop> loop;
  attach(loop, true);
  if (HasFatalFailure() || IsSkipped()) return;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}});
  m.file('C', "X.TXT", "x");
  std::string out;
  EXPECT_NE(m.run("COPY C:\\X.TXT A:\\", out), 0);
  EXPECT_NE(out.find("Write protect error writing drive A"), std::string::npos) << out;
  EXPECT_EQ(sh("mdir -b -i " + q(loop->dev()) + " ::", false).out, "");
  m.run("DIR A:\\", out); // reading it is fine
  EXPECT_TRUE(has_line(out, " Volume in drive A is FLOPPY")) << out;
}

TEST_F(BlockDevice, ADeviceHeldByAnotherIsRefusedForWritingOnly) {
  std::unique_ptr<Loop> loop;
  attach(loop);
  if (HasFatalFailure() || IsSkipped()) return;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}});
  m.file('C', "X.TXT", "x");
  int held = ::open(loop->dev().c_str(), O_RDONLY | O_EXCL); // as a mount holds it
  ASSERT_GE(held, 0) << std::strerror(errno);
  std::string out;
  EXPECT_NE(m.run("COPY C:\\X.TXT A:\\", out), 0);
  EXPECT_NE(out.find("Access denied"), std::string::npos) << out;
  m.run("DIR A:\\", out); // reading it is not refused
  EXPECT_TRUE(has_line(out, " Volume in drive A is FLOPPY")) << out;
  ::close(held);
  ASSERT_EQ(m.run("COPY C:\\X.TXT A:\\", out), 0) << out;
  EXPECT_EQ(sh("mtype -i " + q(loop->dev()) + " ::X.TXT", false).out, "x");
}

TEST_F(BlockDevice, ADetachedDeviceIsNotReady) {
  std::unique_ptr<Loop> loop;
  attach(loop);
  if (HasFatalFailure() || IsSkipped()) return;
  std::string dev = loop->dev();
  TempMachine m({{'C', ""}, {'A', "", true, dev}});
  loop->detach();
  // Another program may take the freed device at once (losetup -f): then
  // there is nothing to see here.
  auto attached = [&] { return sh("losetup " + q(dev)).status == 0; };
  if (attached()) GTEST_SKIP() << dev << " was attached again before it could be seen detached";
  std::string out;
  int status = m.run("DIR A:\\", out);
  if (attached()) GTEST_SKIP() << dev << " was attached again while it was looked at";
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("Not ready reading drive A"), std::string::npos) << out;
}

TEST_F(BlockDevice, ADisketteChangedInTheDriveIsSeen) {
  std::unique_ptr<Loop> loop;
  attach(loop);
  if (HasFatalFailure() || IsSkipped()) return;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}});
  std::string label;
  ASSERT_EQ(volume_label(1, label), kOk);
  EXPECT_EQ(label, "FLOPPY");
  EXPECT_EQ(volume_serial(1), 0x1234ABCDu);
  // Another diskette goes in: written onto the device from outside.
  fs::path other = s / "other.img";
  ASSERT_EQ(sh("mkfs.fat -C -n SECOND -i 0BADF00D " + q(other) + " 1440").status, 0);
  auto r = sh("dd if=" + q(other) + " of=" + q(loop->dev()) + " bs=512 conv=fsync status=none");
  ASSERT_EQ(r.status, 0) << r.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  ASSERT_EQ(volume_label(1, label), kOk);
  EXPECT_EQ(label, "SECOND");
  EXPECT_EQ(volume_serial(1), 0x0BADF00Du);
}

TEST_F(BlockDevice, ALargerDeviceIsAHardDiskWithItsPartitions) {
  if (sh("command -v sfdisk").status != 0) GTEST_SKIP() << "sfdisk is not installed";
  fs::path disk = s / "hd.img";
  auto r = sh("truncate -s 20M " + q(disk) +
              " && printf 'label: dos\\nstart=2048, size=16384, type=6\\nstart=18432, size=8192, type=1\\n' | sfdisk -q " +
              q(disk) + " && mkfs.fat -F 16 -s 2 -n HARD --offset 2048 " + q(disk) + " 8192 && mkfs.fat -F 12 --offset 18432 " +
              q(disk) + " 4096");
  ASSERT_EQ(r.status, 0) << r.out;
  Loop loop(disk, false);
  if (loop.dev().empty()) GTEST_SKIP() << "no loop device could be attached";
  TempMachine m({{'C', ""}, {'D', "", true, loop.dev()}, {'E', "", true, loop.dev() + "@2"}});
  EXPECT_FALSE(drive_is_diskette(4));
  m.file('C', "X.TXT", "hard");
  std::string out;
  ASSERT_EQ(m.run("COPY C:\\X.TXT D:\\", out), 0) << out;
  ASSERT_EQ(m.run("COPY D:\\X.TXT E:\\Y.TXT", out), 0) << out; // one disk, two drives, both open
  r = sh("mtype -i " + q(loop.dev() + "@@1048576") + " ::X.TXT", false);
  EXPECT_EQ(r.out, "hard");
  r = sh("mtype -i " + q(loop.dev() + "@@" + std::to_string(18432 * 512)) + " ::Y.TXT", false);
  EXPECT_EQ(r.out, "hard");
  r = sh("dd if=" + q(loop.dev()) +
         " bs=512 skip=2048 count=16384 status=none of=" + q(s / "p.img") + " && fsck.fat -n " + q(s / "p.img"));
  EXPECT_EQ(r.status, 0) << r.out;
  // One partition named by two drives would be written by both from what
  // each read of it: the table is refused.
  std::string said;
  EXPECT_NE(qx::test::run_process({QX_QXCOMMAND, "/C", "DIR D:"},
                                  {{"QX_DRIVES", "C=" + m.root('C').string() + ";D=" + loop.dev() + ";E=" + loop.dev() + "@1"}},
                                  "", said),
            0);
  EXPECT_NE(said.find("drives D: and E: name the same disk"), std::string::npos) << said;
}

// The commands that work a whole diskette do so on a real drive too: FORMAT
// formats the diskette in it, DISKCOPY copies it sector by sector to an image
// and back; a write-protected one refuses both.
TEST_F(BlockDevice, FormatAndDiskcopyWorkTheDisketteInTheDrive) {
  std::unique_ptr<Loop> loop;
  attach(loop);
  if (HasFatalFailure() || IsSkipped()) return;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}, {'B', "1.44M", true, (s / "copy.img").string()}});
  std::string out;
  ASSERT_EQ(m.run("FORMAT A: /V:FRESH", out, "\nN\n"), 0) << out;
  EXPECT_NE(out.find("1457664 bytes total disk space"), std::string::npos) << out;
  auto r = sh("fsck.fat -n " + q(loop->dev()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(sh("mdir -b -i " + q(loop->dev()) + " ::", false).out, ""); // what FLOPPY held is gone
  m.file('C', "X.TXT", "on the real diskette");
  ASSERT_EQ(m.run("COPY C:\\X.TXT A:\\", out), 0) << out;
  // To a new image: every sector, the label with it, a serial of its own.
  ASSERT_EQ(m.run("DISKCOPY A: B:", out, "\n\nN\n"), 0) << out;
  EXPECT_NE(out.find("Copying 80 tracks"), std::string::npos) << out;
  EXPECT_EQ(sh("mtype -i " + q(s / "copy.img") + " ::X.TXT", false).out, "on the real diskette");
  EXPECT_EQ(sh("fsck.fat -n " + q(s / "copy.img")).status, 0);
  // And back onto the diskette, formatted afresh in between.
  ASSERT_EQ(m.run("FORMAT A: /V:AGAIN", out, "\nN\n"), 0) << out;
  ASSERT_EQ(m.run("DISKCOPY B: A:", out, "\n\nN\n"), 0) << out;
  EXPECT_EQ(sh("mtype -i " + q(loop->dev()) + " ::X.TXT", false).out, "on the real diskette");
  r = sh("fsck.fat -n " + q(loop->dev()));
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(m.run("DIR A:\\", out), 0) << out;
  EXPECT_TRUE(has_line(out, " Volume in drive A is FRESH")) << out;
}

TEST_F(BlockDevice, AWriteProtectedDisketteIsNeitherFormattedNorCopiedOnto) {
  std::unique_ptr<Loop> loop;
  attach(loop, true);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(sh("mkfs.fat -C " + q(s / "src.img") + " 1440").status, 0);
  const std::string before = sh("md5sum < " + q(img)).out;
  TempMachine m({{'C', ""}, {'A', "", true, loop->dev()}, {'B', "1.44M", true, (s / "src.img").string()}});
  std::string out;
  EXPECT_NE(m.run("FORMAT A:", out, "\nN\n"), 0);
  EXPECT_NE(out.find("Attempted write-protect violation"), std::string::npos) << out;
  EXPECT_NE(m.run("DISKCOPY B: A:", out, "\n\nN\n"), 0);
  EXPECT_NE(out.find("Write protect error writing drive A"), std::string::npos) << out;
  EXPECT_EQ(sh("md5sum < " + q(img)).out, before);
}
