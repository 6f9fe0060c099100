// Drives over FAT disk images, and diskette drives given several diskettes,
// through the DOS calls; what we write is judged by dosfstools and mtools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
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

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(list_directory(dir, entries), kOk) << dir;
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::string read_all(const std::string& path) {
  File f;
  EXPECT_EQ(open_file(path, f), kOk) << path;
  std::string out;
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (f.read(buf, got) != kOk || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

int write_whole(const std::string& path, const std::string& data) {
  File f;
  if (int e = create_file(path, f)) return e;
  if (int e = f.write(data)) return e;
  return f.commit();
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A blank 1.44M image made by mkfs.fat, with a label and a serial.
void mkfs(const fs::path& img, const std::string& size_kb = "1440", const std::string& label = "DATA DISK") {
  auto r = sh("mkfs.fat -C -i 1234ABCD -n " + q(label) + " " + q(img) + " " + size_kb);
  ASSERT_EQ(r.status, 0) << r.out;
}

void put(const fs::path& img, const fs::path& host, const std::string& to) {
  auto r = sh("mcopy -i " + q(img) + " " + q(host) + " " + q("::" + to));
  ASSERT_EQ(r.status, 0) << r.out;
}

void fsck_clean(const fs::path& img) {
  auto r = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace

// ---------------------------------------------------------------- reading

TEST(ImageDrive, ReadsWhatOtherToolsWrote) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img);
  ASSERT_EQ(sh("mmd -i " + q(img) + " ::SUB ::SUB/DEEP").status, 0);
  std::string big = as_string(pattern(30000, 7));
  std::ofstream(s / "big.bin", std::ios::binary) << big;
  std::ofstream(s / "empty.txt").close();
  std::ofstream(s / "long.txt") << "long name";
  put(img, s / "big.bin", "BIG.BIN");
  put(img, s / "empty.txt", "SUB/EMPTY.TXT");
  put(img, s / "long.txt", "SUB/DEEP/A Long Name.txt");

  TempMachine m({{'C', ""}, {'A', "", true, img.string()}});
  EXPECT_TRUE(drive_is_diskette(1));
  EXPECT_TRUE(drive_caps(1).has_sectors);
  ASSERT_NE(drive_format(1), nullptr);
  EXPECT_EQ(drive_format(1)->name, "1.44M"); // the medium's own geometry
  std::string label;
  EXPECT_EQ(volume_label(1, label), kOk);
  EXPECT_EQ(label, "DATA DISK");
  EXPECT_EQ(volume_serial(1), 0x1234ABCDu);

  EXPECT_EQ(names_in("A:\\"), (std::vector<std::string>{"SUB", "BIG.BIN"}));
  EXPECT_EQ(names_in("A:\\SUB"), (std::vector<std::string>{".", "..", "DEEP", "EMPTY.TXT"}));
  EXPECT_EQ(read_all("A:\\BIG.BIN"), big);
  EXPECT_EQ(read_all("A:\\SUB\\EMPTY.TXT"), "");
  // Another system's long name: DOS sees the short name it was given.
  std::vector<std::string> deep = names_in("A:\\SUB\\DEEP");
  ASSERT_EQ(deep.size(), 3u);
  EXPECT_EQ(read_all("A:\\SUB\\DEEP\\" + deep[2]), "long name");

  // The label is found only by a search for it.
  std::uint8_t dta[kDtaBytes];
  set_dta(dta);
  ASSERT_EQ(find_first("A:\\*.*", kAttrVolume), kOk);
  EXPECT_STREQ(reinterpret_cast<char*>(dta + kDtaNameOffset), "DATA DISK");
  ASSERT_EQ(find_first("A:\\*.*", kAttrDirectory), kOk);
  EXPECT_STREQ(reinterpret_cast<char*>(dta + kDtaNameOffset), "SUB");
  set_dta(nullptr);

  DiskFree f;
  ASSERT_EQ(get_disk_free(1, f), kOk);
  EXPECT_EQ(f.total_clusters, 2847u);
  EXPECT_EQ(f.sectors_per_cluster * f.bytes_per_sector, 512u);
  // 30,000 bytes take 59 clusters; SUB and DEEP one each; the long-name file one.
  EXPECT_EQ(f.avail_clusters, 2847u - 59 - 2 - 1);
  DiskUsage u;
  ASSERT_EQ(get_disk_usage(1, u), kOk);
  EXPECT_EQ(u.dirs, 2u);
  EXPECT_EQ(u.dir_bytes, 1024u);
  EXPECT_EQ(u.files, 3u);
  EXPECT_EQ(u.file_bytes, 59u * 512 + 512);
}

TEST(ImageDrive, AChangeByAnotherProgramIsSeen) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img);
  TempMachine m({{'C', ""}, {'A', "1.44M", true, img.string()}});
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{});
  std::ofstream(s / "x.txt") << "from outside";
  put(img, s / "x.txt", "X.TXT");
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{"X.TXT"});
  EXPECT_EQ(read_all("A:\\X.TXT"), "from outside");
}

// Changes another of our programs makes one after another, each within a
// moment of the last and of this program's look at the image, are each seen:
// the image's state after a change is never one this program saw before.
TEST(ImageDrive, EachOfQuickChangesByAnotherOfOurProgramsIsSeen) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
  m.file('C', "ONE.TXT", "one");
  std::vector<std::string> want;
  EXPECT_EQ(names_in("A:\\"), want);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    pid_t pid = fork();
    if (pid == 0) {
      execl(QX_QXCOMMAND, QX_QXCOMMAND, "/C", ("COPY C:\\ONE.TXT A:\\" + name).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    want.push_back(name);
    EXPECT_EQ(names_in("A:\\"), want) << "after the copy of " << name;
  }
  fsck_clean(img);
}

// ---------------------------------------------------------------- writing

TEST(ImageDrive, WritesThatOtherToolsRead) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img);
  std::ofstream(s / "keep.txt") << "kept with its long name";
  put(img, s / "keep.txt", "Kept Long Name.txt");
  TempMachine m({{'C', ""}, {'A', "1.44M", true, img.string()}});
  std::string big = as_string(pattern(200000, 3));
  m.file('C', "BIG.BIN", big);

  EXPECT_EQ(make_directory("A:\\NEW"), kOk);
  EXPECT_EQ(make_directory("A:\\NEW\\SUB"), kOk);
  EXPECT_EQ(write_whole("A:\\NEW\\ONE.TXT", "one"), kOk);
  EXPECT_EQ(write_whole("A:\\EMPTY.DAT", ""), kOk);
  {
    File in, out;
    ASSERT_EQ(open_file("C:\\BIG.BIN", in), kOk);
    ASSERT_EQ(create_file("A:\\NEW\\SUB\\BIG.BIN", out), kOk);
    ASSERT_EQ(out.copy_from(in), kOk);
    ASSERT_EQ(out.set_mtime(1000000000), kOk); // 2001-09-09
    ASSERT_EQ(out.commit(), kOk);
  }
  // A replacement, a rename, a delete, attributes.
  EXPECT_EQ(write_whole("A:\\NEW\\ONE.TXT", "one, again"), kOk);
  EXPECT_EQ(write_whole("A:\\GONE.TXT", "gone"), kOk);
  EXPECT_EQ(rename_file("A:\\NEW\\ONE.TXT", "A:\\NEW\\TWO.TXT"), kOk);
  EXPECT_EQ(delete_file("A:\\GONE.TXT"), kOk);
  EXPECT_EQ(set_file_attributes("A:\\EMPTY.DAT", kAttrReadOnly | kAttrHidden), kOk);
  unsigned attr = 0;
  EXPECT_EQ(get_file_attributes("A:\\EMPTY.DAT", attr), kOk);
  EXPECT_EQ(attr, unsigned(kAttrReadOnly | kAttrHidden));
  EXPECT_EQ(delete_file("A:\\EMPTY.DAT"), kAccessDenied); // read-only
  File f;
  EXPECT_EQ(create_file("A:\\EMPTY.DAT", f), kAccessDenied);
  EXPECT_EQ(remove_directory("A:\\NEW"), kAccessDenied); // not empty
  EXPECT_EQ(rename_file("A:\\NEW\\TWO.TXT", "A:\\NEW\\SUB\\BIG.BIN"), kAccessDenied);

  fsck_clean(img);
  auto dir = sh("mdir -i " + q(img) + " ::/NEW");
  EXPECT_NE(dir.out.find("TWO      TXT"), std::string::npos) << dir.out;
  EXPECT_EQ(dir.out.find("ONE"), std::string::npos) << dir.out;
  EXPECT_NE(sh("mdir -i " + q(img) + " ::/").out.find("Kept Long Name.txt"), std::string::npos);
  auto back = sh("mtype -i " + q(img) + " ::/NEW/SUB/BIG.BIN", false);
  EXPECT_EQ(back.out, big);
  EXPECT_EQ(sh("mtype -i " + q(img) + " ::/NEW/TWO.TXT", false).out, "one, again");
  auto attrib = sh("mattrib -i " + q(img) + " ::/EMPTY.DAT");
  EXPECT_NE(attrib.out.find("R"), std::string::npos) << attrib.out;
  EXPECT_NE(attrib.out.find("H"), std::string::npos) << attrib.out;
  DirEntry e;
  ASSERT_EQ(stat_path("A:\\NEW\\SUB\\BIG.BIN", e), kOk);
  EXPECT_EQ(e.size, big.size());
  EXPECT_NEAR(static_cast<double>(e.mtime), 1000000000.0, 2.0);
  EXPECT_TRUE(same_file("A:\\NEW\\SUB\\BIG.BIN", "A:\\NEW\\SUB\\.\\BIG.BIN"));
  EXPECT_FALSE(same_file("A:\\NEW\\TWO.TXT", "A:\\NEW\\SUB\\BIG.BIN"));
}

TEST(ImageDrive, AFullDisketteRefusesTheFileAndStaysSound) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img, "360", "");
  TempMachine m({{'C', ""}, {'A', "", true, img.string()}});
  EXPECT_EQ(drive_format(1)->name, "360K");
  DiskFree f;
  ASSERT_EQ(get_disk_free(1, f), kOk);
  std::uint64_t room = f.avail_clusters * f.sectors_per_cluster * f.bytes_per_sector;
  EXPECT_EQ(write_whole("A:\\FIRST.BIN", std::string(room / 2, 'a')), kOk);
  // The second half and one byte more: refused, and nothing of it stays.
  File out;
  ASSERT_EQ(create_file("A:\\SECOND.BIN", out), kOk);
  EXPECT_EQ(out.write(std::string(room / 2, 'b')), kOk);
  EXPECT_EQ(out.write(std::string(1024, 'b')), kDiskFull);
  EXPECT_NE(out.commit(), kOk);
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{"FIRST.BIN"});
  DiskFree after;
  ASSERT_EQ(get_disk_free(1, after), kOk);
  EXPECT_EQ(after.avail_clusters, f.avail_clusters - (room / 2 + 1023) / 1024);
  fsck_clean(img);
  // The file a replacement replaces counts as free for it, as DOS counted
  // room; it stays whole until the new one is: a copy given up leaves it.
  std::string first(room / 2, 'a');
  File cut;
  ASSERT_EQ(create_file("A:\\FIRST.BIN", cut), kOk);
  EXPECT_EQ(cut.write(std::string(room / 2 + 1024, 'y')), kOk);
  cut = File{};
  EXPECT_EQ(read_all("A:\\FIRST.BIN"), first);
  fsck_clean(img);
  File again;
  ASSERT_EQ(create_file("A:\\FIRST.BIN", again), kOk);
  EXPECT_EQ(again.write(std::string(room / 2 + 1024, 'z')), kOk);
  EXPECT_EQ(again.commit(), kOk);
  EXPECT_EQ(read_all("A:\\FIRST.BIN"), std::string(room / 2 + 1024, 'z'));
  fsck_clean(img);
  // A copy that cannot fit is refused before a byte is written.
  m.file('C', "HUGE.BIN", std::string(room, 'c'));
  File in, big;
  ASSERT_EQ(open_file("C:\\HUGE.BIN", in), kOk);
  ASSERT_EQ(create_file("A:\\HUGE.BIN", big), kOk);
  EXPECT_EQ(big.copy_from(in), kDiskFull);
}

TEST(ImageDrive, AFullRootTakesTheShortNameWhereALongOneHasNoRoom) {
  // A 360K root holds 112 entries: what fits as an 8.3 name still fits when
  // its long name would need entries the root no longer has.
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img, "360", "");
  TempMachine m({{'C', ""}, {'A', "", true, img.string()}});
  for (int i = 0; i < 110; ++i) ASSERT_EQ(write_whole("A:\\F" + std::to_string(i) + ".TXT", "x"), kOk) << i;
  File f;
  ASSERT_EQ(create_file("A:\\ALONGN~1.TXT", f, "a long name of the last file.txt"), kOk);
  ASSERT_EQ(f.commit(), kOk);
  ASSERT_EQ(make_directory("A:\\PHOTOS~1", "Photos 2024"), kOk);
  EXPECT_EQ(read_all("A:\\ALONGN~1.TXT"), "");
  DirEntry e;
  EXPECT_EQ(stat_path("A:\\PHOTOS~1", e), kOk);
  EXPECT_EQ(write_whole("A:\\FULL.TXT", "x"), kCannotMake); // the root is full now
  fsck_clean(img);
}

TEST(ImageDrive, WhatTheMediumIsDecidesTheDrive) {
  qx::test::fat::Scratch s;
  std::ofstream(s / "junk.img") << std::string(4096, 'j');
  mkfs(s / "short.img");
  fs::resize_file(s / "short.img", 8192); // the FATs are there, the data area is not
  mkfs(s / "real.img");
  fs::create_symlink(s / "real.img", s / "link.img"); // the user's own link to an image
  struct Case {
    std::string media;
    const char* format; // what the drive is given
    int ready;          // what a call on the drive answers
    unsigned verify;    // the BIOS verify's status byte
  } cases[] = {
      // An image not made yet, in a drive given a format, is a new diskette:
      // in the drive, not formatted (no address marks for the BIOS).
      {(s / "missing.img").string(), "1.44M", kUnknownMedia, 0x02},
      // Without a format it is an empty drive, as it is where its directory is not.
      {(s / "missing.img").string(), "", kNotReady, 0x80},
      {(s / "nodir" / "missing.img").string(), "1.44M", kNotReady, 0x80},
      // An empty slot is the way to have no diskette in.
      {"|" + (s / "missing.img").string(), "1.44M", kNotReady, 0x80},
      {(s / "junk.img").string(), "1.44M", kUnknownMedia, 0x04},
      {(s / "short.img").string(), "1.44M", kUnknownMedia, 0x04},
      {(s / "link.img").string(), "1.44M", kOk, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media + "," + c.format);
    TempMachine m({{'C', ""}, {'A', c.format, true, c.media}});
    DiskFree f;
    EXPECT_EQ(get_disk_free(1, f), c.ready);
    EXPECT_EQ(drive_status(1), c.ready);
    EXPECT_EQ(drive_ready(1), c.ready == kOk);
    EXPECT_EQ(bios_disk_verify(0) >> 8, c.verify);
    std::vector<DirEntry> entries;
    EXPECT_EQ(list_directory("A:\\", entries), c.ready);
    std::string label, cwd;
    EXPECT_EQ(volume_label(1, label), c.ready);
    EXPECT_EQ(current_directory(1, cwd), c.ready);
    if (c.ready == kOk) {
      EXPECT_EQ(write_whole("A:\\NEW.TXT", "through the link"), kOk);
    } else {
      EXPECT_NE(write_whole("A:\\NEW.TXT", "nowhere"), kOk);
    }
  }
  // Nothing was made for a diskette that is not there.
  EXPECT_FALSE(fs::exists(s / "missing.img"));
}

TEST(ImageDrive, AHardDiskImage) {
  qx::test::fat::Scratch s;
  fs::path img = s / "d.img";
  auto r = sh("mkfs.fat -C -F 16 -n HARDDISK " + q(img) + " 32768");
  ASSERT_EQ(r.status, 0) << r.out;
  TempMachine m({{'C', ""}, {'D', "", true, img.string()}});
  EXPECT_FALSE(drive_is_diskette(4));
  EXPECT_TRUE(drive_caps(4).has_sectors);
  EXPECT_EQ(drive_format(4), nullptr);
  EXPECT_EQ(write_whole("D:\\FILE.TXT", std::string(5000, 'd')), kOk);
  DiskFree f;
  ASSERT_EQ(get_disk_free(4, f), kOk);
  EXPECT_EQ(f.sectors_per_cluster * f.bytes_per_sector, 2048u); // as mkfs.fat chose for 32 MB
  fsck_clean(img);
}

// ---------------------------------------------------------------- several diskettes

TEST(Diskettes, SeveralForOneDriveOneAtATime) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "one.img|two|"}});
  ASSERT_EQ(qx::dos::fat::format(m.base() / "one.img", qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
  fs::create_directories(m.base() / "two");
  EXPECT_EQ(diskette_count(1), 3);
  EXPECT_EQ(diskette_in(1), 0);
  EXPECT_EQ(diskette_name(1, 0), "one.img");
  EXPECT_EQ(diskette_name(1, 2), "");
  EXPECT_EQ(diskette_count(3), 0);
  EXPECT_EQ(change_diskette(3), kInvalidDrive);
  EXPECT_EQ(change_diskette(1, 3), kInvalidParameter);

  ASSERT_EQ(make_directory("A:\\ONE"), kOk);
  ASSERT_EQ(change_directory("A:\\ONE"), kOk);
  EXPECT_FALSE(medium_changed(1));
  std::uint32_t first_serial = volume_serial(1);
  EXPECT_FALSE(drive_caps(1).holds_dirs);

  ASSERT_EQ(change_diskette(1), kOk); // the directory diskette
  EXPECT_TRUE(medium_changed(1));
  EXPECT_FALSE(medium_changed(1));
  EXPECT_FALSE(drive_caps(1).has_sectors);
  EXPECT_TRUE(drive_caps(1).holds_dirs);
  std::string cwd;
  EXPECT_EQ(current_directory(1, cwd), kOk);
  EXPECT_EQ(cwd, "A:\\"); // a new diskette: its root
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{});
  EXPECT_NE(volume_serial(1), first_serial);
  EXPECT_EQ(write_whole("A:\\TWO.TXT", "two"), kOk);
  EXPECT_TRUE(fs::exists(m.base() / "two" / "TWO.TXT"));

  ASSERT_EQ(change_diskette(1), kOk); // the empty slot
  EXPECT_FALSE(drive_ready(1));
  EXPECT_EQ(bios_disk_verify(0) >> 8, 0x80u);
  ASSERT_EQ(change_diskette(1), kOk); // round to the first again
  EXPECT_EQ(diskette_in(1), 0);
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{"ONE"});
}

namespace {
int g_slot = -1;
int store_get(int drive) { return drive == 1 ? g_slot : -1; }
void store_set(int drive, int slot) {
  if (drive == 1) g_slot = slot;
}
} // namespace

TEST(Diskettes, TheSessionsChoiceAndTheHandDown) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "x|y"}});
  fs::create_directories(m.base() / "x");
  fs::create_directories(m.base() / "y");
  std::ofstream(m.base() / "y" / "Y.TXT") << "y";
  // A change made by another program of the session is seen at once.
  static const DisketteStore store{store_get, store_set};
  set_diskette_store(&store);
  g_slot = 1;
  EXPECT_EQ(diskette_in(1), 1);
  EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{"Y.TXT"});
  EXPECT_EQ(change_diskette(1), kOk);
  EXPECT_EQ(g_slot, 0);
  set_diskette_store(nullptr);

  // Without a session: the diskette in is handed down with the directories.
  ASSERT_EQ(change_diskette(1, 1), kOk);
  EXPECT_EQ(qx::dos::detail::encode_state(), "C;A=\\;A#1;C=\\");

  setenv("QX_DOS_STATE", "C;A#1;A=\\;C=\\", 1);
  ASSERT_TRUE(boot("qxtest"));
  EXPECT_EQ(diskette_in(1), 1);
  for (const char* bad : {"C;A#2;A=\\;C=\\", "C;C#1;A=\\;C=\\", "C;A#x;A=\\;C=\\"}) {
    setenv("QX_DOS_STATE", bad, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot("qxtest")) << bad;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QX_DOS_STATE"), std::string::npos);
  }
  unsetenv("QX_DOS_STATE");
  m.reboot();
}

TEST(Diskettes, MalformedListsAreRefused) {
  TempMachine m;
  std::string base = m.base().string();
  struct Case {
    std::string value;
    std::string named;
  } cases[] = {
      // An image not made yet is a drive with no diskette in (FORMAT makes
      // it); a directory not there, without a format, is none of both.
      {"A=" + base + "/nowhere", "does not exist"},
      {"A=" + base + "/x|" + base + "/y", "needs a format"},
      {"A=|,1.44M", "no diskette"},
  };
  for (const Case& c : cases) {
    setenv("QX_DRIVES", c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot("qxtest")) << c.value;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
  }
  m.reboot();
}

// ---------------------------------------------------------------- a killed copy

// Bytes a process has written so far (its write calls), from /proc.
std::uint64_t written_by(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// The copy is stopped once it has written a few of its pieces and, while
// stopped, killed. Where the image then holds a sector of the new file while
// the old name still holds the old file, the kill landed mid-copy; at least
// one must have.
TEST(ImageDrive, KilledMidCopyLeavesEveryOlderFileWhole) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
  std::string old = as_string(pattern(40000, 11));
  ASSERT_EQ(write_whole("A:\\OLD.BIN", old), kOk);
  std::string fresh = as_string(pattern(1300000, 12));
  m.file('C', "NEW.BIN", fresh);
  const Bytes before = qx::test::fat::slurp(img);
  // Whether a sector of the image holds the new file's first one.
  auto begun = [&] {
    Bytes now = qx::test::fat::slurp(img);
    for (std::size_t at = 0; at + 512 <= now.size(); at += 512)
      if (std::memcmp(now.data() + at, fresh.data(), 512) == 0) return true;
    return false;
  };
  // What OLD.BIN is in the image as it stands.
  auto old_name_holds = [&] {
    auto dev = std::make_unique<qx::dos::fat::MemoryDevice>(qx::test::fat::slurp(img), false);
    std::unique_ptr<qx::dos::fat::Image> image;
    Bytes got;
    if (qx::dos::fat::Image::open(std::move(dev), image) != qx::dos::fat::Error::ok ||
        image->read_file("OLD.BIN", got) != qx::dos::fat::Error::ok)
      return std::string("<unreadable>");
    return as_string(got);
  };
  ASSERT_FALSE(begun());
  int landed = 0;
  for (int delay_us : {0, 0, 0, 300, 1000, 5000}) {
    SCOPED_TRACE(std::to_string(delay_us) + " us after the first pieces");
    qx::test::fat::spill(img, before); // each copy from the same image
    m.reboot();
    pid_t pid = fork();
    if (pid == 0) {
      execl(QX_QXCOMMAND, QX_QXCOMMAND, "/C", "COPY C:\\NEW.BIN A:\\OLD.BIN", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    bool ended = false, under_way = false;
    // Two 64 KB pieces written: the first has gone to the image.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && written_by(pid) < 2 * 65536 && std::chrono::steady_clock::now() < until)
      ended = waitpid(pid, &st, WNOHANG) == pid;
    if (!ended) {
      usleep(static_cast<useconds_t>(delay_us));
      kill(pid, SIGSTOP);
      waitpid(pid, &st, WUNTRACED);
      if (WIFSTOPPED(st)) {
        under_way = begun() && old_name_holds() == old;
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
      }
    }
    m.reboot();
    // At most the file in flight (clusters no entry holds) is for fsck to mend.
    auto r = sh("fsck.fat -n " + q(img));
    EXPECT_EQ(r.out.find("OLD.BIN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FATs differ"), std::string::npos) << r.out;
    std::string now = read_all("A:\\OLD.BIN");
    EXPECT_TRUE(now == old || now == fresh) << now.size();
    if (under_way) {
      ++landed;
      EXPECT_TRUE(now == old) << "killed before its commit, the copy replaced the old file";
    }
  }
  EXPECT_GT(landed, 0) << "no kill came while the copy was under way";
}

// Two programs writing one image at once: each change is made under the
// image's lock on what the other wrote before it, so both sets of files are
// there and the file system is sound.
TEST(ImageDrive, TwoProgramsWriteOneImageAtOnce) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
  for (int i = 0; i < 20; ++i) m.file('C', "F" + std::to_string(i) + ".TXT", std::string(700 + i, static_cast<char>('a' + i % 26)));
  std::vector<pid_t> kids;
  for (const char* dir : {"A:\\ONE", "A:\\TWO"}) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(QX_QXCOMMAND, QX_QXCOMMAND, "/C", (std::string("MD ") + dir).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
  }
  for (const char* dir : {"A:\\ONE", "A:\\TWO"}) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(QX_QXCOMMAND, QX_QXCOMMAND, "/C", (std::string("COPY C:\\*.TXT ") + dir).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  fsck_clean(img);
  for (const char* dir : {"A:\\ONE", "A:\\TWO"})
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(read_all(std::string(dir) + "\\F" + std::to_string(i) + ".TXT"), std::string(700 + i, static_cast<char>('a' + i % 26)));
}

// A file is open for reading when another program writes the image: a
// change made now would be written from the FATs read before, over what the
// other wrote; it is refused, and the other program's file stays.
TEST(ImageDrive, AChangeOverAnImageChangedUnderItsOpenFilesIsRefused) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  mkfs(img);
  put(img, "/etc/hostname", "OLD.TXT");
  TempMachine m({{'C', ""}, {'A', "", true, img.string()}});
  File reading;
  ASSERT_EQ(open_file("A:\\OLD.TXT", reading), kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto r = sh("printf 'from the other program' > " + q(s / "other.txt") + " && mcopy -i " + q(img) + " " +
              q(s / "other.txt") + " ::OTHER.TXT");
  ASSERT_EQ(r.status, 0) << r.out;
  File writing;
  EXPECT_EQ(create_file("A:\\NEW.TXT", writing), kAccessDenied);
  reading = File{};
  fsck_clean(img);
  EXPECT_EQ(sh("mtype -i " + q(img) + " ::OTHER.TXT", false).out, "from the other program");
  // With nothing open, the image is read afresh and the change goes ahead.
  EXPECT_EQ(write_whole("A:\\NEW.TXT", "now"), kOk);
  fsck_clean(img);
  EXPECT_EQ(sh("mtype -i " + q(img) + " ::OTHER.TXT", false).out, "from the other program");
}

// ---------------------------------------------------------------- a run of writes

namespace {
// Whether another program could take the image's write lock now (a
// descriptor of our own conflicts with this process's lock as another's would).
bool lock_free(const fs::path& img) {
  int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}
} // namespace

// Within a run the lock stays from one file to the next, and the image is
// whole between files all the same; every way the run may end lets it go.
TEST(ImageDrive, AWriteRunKeepsTheLockOnlyWhileItMay) {
  enum class Way { run_ends, question, too_long, diskette_changed };
  const struct {
    const char* what;
    Way way;
  } cases[] = {
      {"the run ends", Way::run_ends},
      {"a disk error's question", Way::question},
      {"held as long as it may be", Way::too_long},
      {"the diskette is changed", Way::diskette_changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m({{'C', ""}, {'A', "1.44M", true, "one.img|two.img"}, {'B', "1.44M", true, "blank.img"}});
    const fs::path one = m.base() / "one.img", two = m.base() / "two.img";
    for (const fs::path& img : {one, two})
      ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
    std::optional<WriteRun> run;
    run.emplace();
    ASSERT_EQ(write_whole("A:\\FIRST.TXT", "first"), kOk);
    EXPECT_FALSE(lock_free(one)) << "the run let the lock go after one file";
    // Between files the image is whole, its file listed by other tools.
    fsck_clean(one);
    EXPECT_NE(sh("mdir -b -i " + q(one) + " ::/").out.find("FIRST.TXT"), std::string::npos);
    switch (c.way) {
      case Way::run_ends: run.reset(); break;
      case Way::question: {
        bool free_when_asked = false;
        set_critical_handler([&](const CriticalError&) {
          free_when_asked = lock_free(one);
          return CriticalAnswer::fail;
        });
        File f;
        EXPECT_NE(create_file("B:\\X.TXT", f), kOk); // B: holds a diskette never formatted
        set_critical_handler({});
        EXPECT_TRUE(free_when_asked) << "the lock was held while the user was asked";
        break;
      }
      case Way::too_long:
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)detail::break_requested(); // as a long copy asks between its pieces
        break;
      case Way::diskette_changed:
        ASSERT_EQ(change_diskette(1), kOk);
        ASSERT_EQ(write_whole("A:\\SECOND.TXT", "second"), kOk);
        EXPECT_EQ(names_in("A:\\"), std::vector<std::string>{"SECOND.TXT"});
        fsck_clean(two);
        break;
    }
    EXPECT_TRUE(lock_free(one));
    fsck_clean(one);
    run.reset();
    EXPECT_TRUE(lock_free(one));
    EXPECT_TRUE(lock_free(two));
    EXPECT_EQ(sh("mtype -i " + q(one) + " ::FIRST.TXT", false).out, "first");
    EXPECT_EQ(sh("mdir -b -i " + q(one) + " ::/").out.find("SECOND.TXT"), std::string::npos);
  }
}

// XCOPY of a tree of many small files killed at moments spread over its run,
// while other programs read the image: killed anywhere, the image needs at
// most the file in flight taken away (its clusters, no entry); a program
// that honours the lock always finds it whole; mdir can always list it.
TEST(ImageDrive, XcopyKilledAnywhereWhileOthersReadLeavesTheImageSound) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  const fs::path img = m.base() / "a.img";
  for (int d = 0; d < 10; ++d)
    for (int f = 0; f < 30; ++f)
      m.file('C', "DIR" + std::to_string(d) + "/F" + std::to_string(f) + ".DAT",
             std::string(1500 + 97 * f + 13 * d, static_cast<char>('a' + f % 26)));
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
  const Bytes blank = qx::test::fat::slurp(img);
  const fs::path snap = m.base() / "snap.img";
  int killed = 0, whole_reads = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    qx::test::fat::spill(img, blank);
    pid_t pid = fork();
    if (pid == 0) {
      execl(QX_QXCOMMAND, QX_QXCOMMAND, "/C", "XCOPY C:\\*.* A:\\ /S", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // A moment spread over the copy's run (by what it has written: 2 MB and more
    // of data and FATs in all), and meanwhile reads as others make them.
    const std::uint64_t kill_after = static_cast<std::uint64_t>(round) * 40000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = 0;
    bool ended = false;
    while (!ended && written_by(pid) < kill_after && std::chrono::steady_clock::now() < until) {
      if (round % 2 == 0) {
        // A reader that honours the lock: what it reads is a sound file system.
        int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        Bytes now = qx::test::fat::slurp(img);
        ::close(fd);
        qx::test::fat::spill(snap, now);
        auto r = sh("fsck.fat -n " + q(snap));
        EXPECT_EQ(r.status, 0) << r.out;
        ++whole_reads;
      } else {
        auto r = sh("mdir -i " + q(img) + " ::/");
        EXPECT_EQ(r.status, 0) << r.out;
      }
      ended = waitpid(pid, &st, WNOHANG) == pid;
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      if (WIFSIGNALED(st)) ++killed;
    }
    auto r = sh("fsck.fat -n " + q(img));
    if (r.status != 0) {
      // Only clusters no entry holds, no more than the largest file takes
      // (the file in flight), and nothing else.
      std::istringstream lines(r.out);
      std::string line;
      int reclaimed = -1, other = 0;
      while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged." ||
            line.find(" files, ") != std::string::npos)
          continue;
        if (reclaimed < 0 && std::sscanf(line.c_str(), "Reclaimed %d unused cluster", &reclaimed) == 1) continue;
        ++other;
      }
      EXPECT_EQ(other, 0) << r.out;
      EXPECT_GE(reclaimed, 1) << r.out;
      EXPECT_LE(reclaimed, (1500 + 97 * 29 + 13 * 9 + 511) / 512) << r.out;
    }
    // Every directory the copy made lists (an empty disk has nothing to list whole).
    auto listed = sh("mdir -i " + q(img) + " ::/");
    EXPECT_EQ(listed.status, 0) << listed.out;
    if (listed.out.find("DIR0") != std::string::npos) {
      auto tree = sh("mdir -/ -b -i " + q(img) + " ::/");
      EXPECT_EQ(tree.status, 0) << tree.out;
    }
  }
  EXPECT_GT(killed, 25) << "too few kills came while the copy was under way";
  EXPECT_GT(whole_reads, 0);
}

// A host file as a listing gave it, copied onto an image: opened by the name
// listed, it is copied as it was when opened; a name swapped meanwhile for
// what is not a regular file of the drive is never read through.
TEST(ImageDrive, AListedHostFileIsCopiedAsItWasOpened) {
  enum class Then { nothing, grows, shrinks, link_out, fifo };
  const struct {
    const char* what;
    Then before_open;  // between the listing and the open
    Then after_open;   // between the open and the copy
    bool copied;
    std::string expect; // what the copy holds
  } cases[] = {
      {"as listed", Then::nothing, Then::nothing, true, "listed bytes"},
      {"grown after it was opened", Then::nothing, Then::grows, true, "listed bytes"},
      {"shrunk after it was opened", Then::nothing, Then::shrinks, true, "listed"},
      {"grown before it was opened", Then::grows, Then::nothing, true, "listed bytes and more"},
      {"a link out of the drive", Then::link_out, Then::nothing, false, ""},
      {"a FIFO", Then::fifo, Then::nothing, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
    const fs::path img = m.base() / "a.img";
    ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440), qx::dos::fat::Error::ok);
    m.file('C', "SRC/F.TXT", "listed bytes");
    std::ofstream(m.base() / "secret.txt") << "not the drive's";
    std::vector<DirEntry> listed;
    ASSERT_EQ(list_directory("C:\\SRC", listed), kOk);
    const DirEntry* entry = nullptr;
    for (const DirEntry& e : listed)
      if (e.name == "F.TXT") entry = &e;
    ASSERT_NE(entry, nullptr);
    const fs::path host = m.host('C', "SRC/F.TXT");
    auto change = [&](Then t) {
      switch (t) {
        case Then::nothing: break;
        case Then::grows: std::ofstream(host, std::ios::app) << " and more"; break;
        case Then::shrinks: fs::resize_file(host, 6); break;
        case Then::link_out:
          fs::remove(host);
          fs::create_symlink(m.base() / "secret.txt", host);
          break;
        case Then::fifo:
          fs::remove(host);
          ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0);
          break;
      }
    };
    change(c.before_open);
    File in;
    int e = open_listed("C:\\SRC\\F.TXT", *entry, in);
    if (!c.copied) {
      EXPECT_NE(e, kOk);
      continue;
    }
    ASSERT_EQ(e, kOk);
    change(c.after_open);
    File out;
    ASSERT_EQ(create_file("A:\\F.TXT", out), kOk);
    ASSERT_EQ(out.copy_from(in), kOk);
    ASSERT_EQ(out.commit(), kOk);
    fsck_clean(img);
    EXPECT_EQ(sh("mtype -i " + q(img) + " ::F.TXT", false).out, c.expect);
  }
}
