// The interpreter's commands on diskette images: images made and filled by
// dosfstools and mtools read back through DIR, TYPE, COPY and XCOPY, and what
// the commands write reads back through mtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::fat::pattern;
using qx::test::fat::q;
using qx::test::fat::sh;

// Built from the iterator range, so the length is kept even when the data holds zero bytes.
std::string bytes(std::size_t n, unsigned seed) {
  auto b = pattern(n, seed);
  return std::string(b.begin(), b.end());
}

// Matches a whole line, leading blanks included, where a plain find would also accept a longer
// line containing the text.
bool has_line(const std::string& out, const std::string& line) {
  for (const std::string& l : lines(out))
    if (l == line) return true;
  return false;
}

// Each test gets a new machine and a newly made image, so what one test writes to drive A never
// reaches the next. The tree under src stays on the host as the reference that copies from the
// image are compared with.
class ImageCommands : public ::testing::Test {
 protected:
  // The file name in the drive table must be the one img is built from, since mtools and the
  // commands have to work on the same file.
  ImageCommands() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}) {
    img = m.base() / "a.img";
    // A tree on the host, put on the image by mtools.
    src = m.base() / "src";
    write(src / "README.TXT", "Read me.\r\n");
    // Larger than 65536 bytes, so a size or offset cut to 16 bits would show in the comparisons.
    write(src / "DATA" / "BIG.BIN", bytes(70000, 1));
    write(src / "DATA" / "EMPTY.DAT", "");
    write(src / "DATA" / "DEEP" / "NOTE.TXT", "deep\r\n");
    // The serial number and label are fixed here because DirAndTypeReadTheImage looks for both.
    // The two commands are joined by &&, so one status covers making the image and filling it.
    auto r = sh("mkfs.fat -C -i 0BADF00D -n 'SAMPLE' " + q(img) + " 1440 && mcopy -s -i " + q(img) + " " +
                q(src / "README.TXT") + " " + q(src / "DATA") + " ::/");
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and can't be used
    // in a constructor.
    EXPECT_EQ(r.status, 0) << r.out;
    // The image was made by outside tools after m was built, so the machine is restarted before a
    // test uses drive A.
    m.reboot();
  }
  static void write(const fs::path& p, const std::string& data) {
    // The stream creates the file but not its directories, so these have to exist first.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  // A file that can't be opened reads as an empty string, so a test for an empty file has to ask
  // whether it exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TempMachine m;
  fs::path img, src;
};

TEST_F(ImageCommands, DirAndTypeReadTheImage) {
  std::string out;
  ASSERT_EQ(m.run("DIR A:\\DATA", out), 0) << out;
  EXPECT_TRUE(has_line(out, " Volume in drive A is SAMPLE")) << out;
  EXPECT_TRUE(has_line(out, " Volume Serial Number is 0BAD-F00D")) << out;
  // The name is padded to eight columns and followed by a blank, which makes six blanks between
  // BIG and BIN.
  EXPECT_NE(out.find("BIG      BIN     70000"), std::string::npos) << out;
  EXPECT_NE(out.find("DEEP         <DIR>"), std::string::npos) << out;
  ASSERT_EQ(m.run("TYPE A:\\README.TXT", out), 0) << out;
  EXPECT_EQ(out, "Read me.\r\n");
  ASSERT_EQ(m.run_program("TREE", {"A:\\"}, out), 0) << out;
  EXPECT_TRUE(has_line(out, "Directory PATH listing for Volume SAMPLE")) << out;
}

TEST_F(ImageCommands, XcopyFromTheImageGivesTheSameBytes) {
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S", "/E"}, out), 0) << out;
  EXPECT_EQ(slurp(m.host('C', "OUT/DATA/BIG.BIN")), slurp(src / "DATA" / "BIG.BIN"));
  EXPECT_EQ(slurp(m.host('C', "OUT/DATA/DEEP/NOTE.TXT")), "deep\r\n");
  // Checked by existence, as slurp would give the same result for a missing file.
  EXPECT_TRUE(fs::exists(m.host('C', "OUT/DATA/EMPTY.DAT")));
  ASSERT_EQ(m.run("COPY A:\\DATA\\BIG.BIN C:\\ONE.BIN", out), 0) << out;
  EXPECT_EQ(slurp(m.host('C', "ONE.BIN")), slurp(src / "DATA" / "BIG.BIN"));
}

TEST_F(ImageCommands, WhatTheCommandsWriteMtoolsReadsBack) {
  m.file('C', "TREE/TOP.TXT", "top");
  m.file('C', "TREE/SUB/MID.BIN", bytes(5000, 2));
  m.file('C', "TREE/SUB/LOW/END.BIN", bytes(120000, 3));
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\TREE", "A:\\TREE\\", "/S"}, out), 0) << out;
  // Three bytes replace the ten that mtools wrote, so reading back exactly "top" also shows that
  // the recorded size shrank.
  ASSERT_EQ(m.run("COPY C:\\TREE\\TOP.TXT A:\\README.TXT", out), 0) << out; // a replacement
  // With -n the check changes nothing on the image; status 0 means it found no errors.
  EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  fs::path back = m.base() / "back";
  // mcopy is given two sources, so its target must be an existing directory.
  fs::create_directories(back);
  auto r = sh("mcopy -s -n -i " + q(img) + " ::/TREE ::/README.TXT " + q(back));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(slurp(back / "TREE" / "SUB" / "LOW" / "END.BIN"), slurp(m.host('C', "TREE/SUB/LOW/END.BIN")));
  EXPECT_EQ(slurp(back / "TREE" / "SUB" / "MID.BIN"), slurp(m.host('C', "TREE/SUB/MID.BIN")));
  EXPECT_EQ(slurp(back / "README.TXT"), "top");
  // The other files are as mtools put them.
  ASSERT_EQ(m.run("COPY A:\\DATA\\BIG.BIN C:\\CHECK.BIN", out), 0) << out;
  EXPECT_EQ(slurp(m.host('C', "CHECK.BIN")), slurp(src / "DATA" / "BIG.BIN"));
}

// /M copies what has its archive bit and clears the bit on the image, so a
// second run copies nothing; a file written again is copied again.
TEST_F(ImageCommands, XcopyMCopiesWhatChangedSinceTheLastCopy) {
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S", "/M"}, out), 0) << out;
  // The four are README.TXT, BIG.BIN, EMPTY.DAT and NOTE.TXT.
  EXPECT_NE(out.find("4 File(s) copied"), std::string::npos) << out;
  auto attrib = sh("mattrib -i " + q(img) + " ::/DATA/BIG.BIN");
  // The two blanks after the A belong to the attribute columns; without them the letters in the
  // path DATA would match.
  EXPECT_EQ(attrib.out.find("A  "), std::string::npos) << attrib.out;
  EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S", "/M"}, out), 1) << out; // nothing found
  EXPECT_NE(out.find("0 File(s) copied"), std::string::npos) << out;
  m.file('C', "NEW.TXT", "new");
  // Writing over BIG.BIN sets its archive bit again, so the third run finds this one file.
  ASSERT_EQ(m.run("COPY C:\\NEW.TXT A:\\DATA\\BIG.BIN", out), 0) << out;
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S", "/M"}, out), 0) << out;
  EXPECT_NE(out.find("A:\\DATA\\BIG.BIN"), std::string::npos) << out;
  EXPECT_NE(out.find("1 File(s) copied"), std::string::npos) << out;
}

TEST_F(ImageCommands, AFullImageRefusesTheCopyAndKeepsWhatItHad) {
  // A 1440 KB image is 1474560 bytes in all, so this file could not fit even on an empty one.
  m.file('C', "HUGE.BIN", bytes(1500000, 4));
  std::string out;
  EXPECT_NE(m.run("COPY C:\\HUGE.BIN A:\\", out), 0);
  EXPECT_NE(out.find("Insufficient disk space"), std::string::npos) << out;
  // The refused copy must leave no clusters marked as used without a file owning them.
  EXPECT_EQ(sh("fsck.fat -n " + q(img)).status, 0);
  ASSERT_EQ(m.run("DIR A:\\ /B", out), 0) << out;
  EXPECT_EQ(out.find("HUGE"), std::string::npos) << out;
}

} // namespace

namespace {

// A damaged image whose sub-directory holds an entry leading back to itself:
// every walk takes each directory once and ends.
TEST(ImageLoops, ADirectoryLoopIsWalkedOnce) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  auto r = sh("mkfs.fat -C " + q(img) + " 1440 && mmd -i " + q(img) + " ::SUB");
  ASSERT_EQ(r.status, 0) << r.out;
  {
    // SUB is the first data cluster (2), at sector 33; its third slot is free.
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    // A directory entry of 32 bytes: eleven for the blank-padded name, then the attribute 0x10 for
    // a directory.
    unsigned char e[32] = {'L', 'O', 'O', 'P', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
    // Bytes 26 and 27 hold the first cluster, low byte first; cluster 2 is SUB itself, which
    // closes the loop.
    e[26] = 2;
    // Sector 33 follows one boot sector, two FATs of 9 sectors and 14 sectors of root directory.
    // The 64 bytes skip the "." and ".." entries, 32 each, giving offset 16960.
    f.seekp(33 * 512 + 64);
    f.write(reinterpret_cast<const char*>(e), sizeof e);
  }
  // The block above has closed the stream by now, so the new entry is in the file before the
  // machine starts again.
  m.reboot();
  std::string out;
  EXPECT_EQ(m.run_program("TREE", {"A:\\"}, out), 0) << out;
  EXPECT_NE(out.find("SUB"), std::string::npos) << out;
  // The exit status is not checked here, nor for XCOPY and CHKDSK below; what counts on a damaged
  // image is that they end and what they produced.
  m.run("DIR A:\\ /S", out);
  EXPECT_NE(out.find("Directory of A:\\SUB"), std::string::npos) << out;
  m.run_program("XCOPY", {"A:\\", "C:\\OUT\\", "/S", "/E"}, out);
  EXPECT_TRUE(fs::exists(m.host('C', "OUT/SUB")));
  // Counts the entries at every depth below OUT. SUB and a LOOP inside it make two, while a walk
  // that followed the loop would add another level each time round.
  EXPECT_LE(std::distance(fs::recursive_directory_iterator(m.host('C', "OUT")), fs::recursive_directory_iterator()), 3);
  m.run_program("CHKDSK", {"A:"}, out);
  // The totals show that the check got through the directories and came to its report.
  EXPECT_NE(out.find("bytes total disk space"), std::string::npos) << out;
}

} // namespace
