// Formatting a drive's medium through the DOS layer: the drive sees the new
// medium at once (its label, serial, files and current directory), a format
// the drive cannot take or a hard disk is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/fat/fat.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace dos = qx::dos;
namespace fs = std::filesystem;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

TEST(FormatDrive, TheDriveReadsTheNewMediumAtOnce) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  qx::dos::fat::FormatOptions o;
  o.label = "OLD";
  ASSERT_EQ(qx::dos::fat::format(img, qx::dos::fat::DisketteFormat::k1440, o), qx::dos::fat::Error::ok);
  m.reboot();
  ASSERT_EQ(dos::make_directory("A:\\SUB"), dos::kOk);
  ASSERT_EQ(dos::change_directory("A:\\SUB"), dos::kOk);
  std::string label;
  ASSERT_EQ(dos::volume_label(1, label), dos::kOk);
  EXPECT_EQ(label, "OLD");
  std::uint32_t old_serial = dos::volume_serial(1);
  EXPECT_FALSE(dos::medium_changed(1));

  dos::FormatRequest r;
  r.label = "NEW";
  dos::FormatReport rep;
  const dos::DisketteFormat* f = dos::find_diskette_format("720K");
  ASSERT_EQ(dos::format_drive(1, *f, r, rep), dos::kOk);
  EXPECT_EQ(rep.total_bytes, 730112u);
  EXPECT_EQ(rep.avail_clusters, 713u);
  EXPECT_EQ(rep.cluster_bytes, 1024u);
  EXPECT_EQ(rep.bad_bytes, 0u);
  EXPECT_TRUE(rep.keeps_label);

  EXPECT_TRUE(dos::medium_changed(1));
  ASSERT_EQ(dos::volume_label(1, label), dos::kOk);
  EXPECT_EQ(label, "NEW");
  EXPECT_EQ(dos::volume_serial(1), rep.serial);
  EXPECT_NE(rep.serial, old_serial);
  EXPECT_EQ(dos::drive_format(1)->name, "720K");
  std::string cwd;
  ASSERT_EQ(dos::current_directory(1, cwd), dos::kOk);
  EXPECT_EQ(cwd, "A:\\");
  dos::DirEntry e;
  EXPECT_EQ(dos::stat_path("A:\\SUB", e), dos::kFileNotFound);
  EXPECT_EQ(fs::file_size(img), 737280u);
}

TEST(FormatDrive, WhatCannotBeFormattedIsRefusedUntouched) {
  TempMachine m({{'C', ""}, {'A', "720K", true, "a.img"}, {'B', "1.44M"}});
  m.file('C', "KEEP.TXT", "mine");
  m.file('B', "KEEP.TXT", "mine too");
  dos::FormatRequest plain, quick, bad_label;
  quick.quick = true;
  bad_label.label = "NO.DOTS";
  const dos::DisketteFormat* k720 = dos::find_diskette_format("720K");
  const dos::DisketteFormat* k144 = dos::find_diskette_format("1.44M");
  struct Case {
    int drive;
    const dos::DisketteFormat* f;
    const dos::FormatRequest* r;
    int want;
  } cases[] = {
      {3, k144, &plain, dos::kAccessDenied},       // a hard disk
      {1, k144, &plain, dos::kInvalidParameter},   // more than the drive takes
      {2, k720, &plain, dos::kInvalidParameter},   // a directory keeps the drive's size
      {1, k720, &quick, dos::kUnknownMedia},       // nothing there to quick-format
      {1, k720, &bad_label, dos::kInvalidPath},
      {4, k720, &plain, dos::kInvalidDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    dos::FormatReport rep;
    EXPECT_EQ(dos::check_format(c.drive, *c.f, *c.r), c.want);
    EXPECT_EQ(dos::format_drive(c.drive, *c.f, *c.r, rep), c.want);
  }
  EXPECT_FALSE(fs::exists(m.base() / "a.img"));
  EXPECT_EQ(m.read('C', "KEEP.TXT"), "mine");
  EXPECT_EQ(m.read('B', "KEEP.TXT"), "mine too");
  EXPECT_EQ(dos::default_format(1)->name, "720K");
  EXPECT_EQ(dos::default_format(3), nullptr);
}

// A new diskette (its image not made yet, in a drive given a format) is in the
// drive, not formatted; formatted, it has DOS's figures for the format asked,
// the same the drive's format gives before a byte of it is written.
TEST(FormatDrive, ANewDisketteIsInTheDriveUntilFormatted) {
  struct Case {
    const char* drive;
    const char* asked;
    std::uint64_t image_bytes;
  } cases[] = {
      {"360K", "360K", 368640}, {"720K", "720K", 737280},   {"1.2M", "1.2M", 1228800},
      {"1.44M", "1.44M", 1474560}, {"2.88M", "2.88M", 2949120}, {"1.44M", "720K", 737280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " drive, " + c.asked);
    TempMachine m({{'C', ""}, {'A', c.drive, true, "new.img"}});
    fs::path img = m.base() / "new.img";
    EXPECT_EQ(dos::drive_status(1), dos::kUnknownMedia);
    EXPECT_EQ(dos::default_format(1)->name, c.drive);
    EXPECT_EQ(dos::drive_format(1)->name, c.drive);
    const dos::DisketteFormat* f = dos::find_diskette_format(c.asked);
    dos::FormatRequest r;
    r.label = "FRESH";
    ASSERT_EQ(dos::check_format(1, *f, r), dos::kOk);
    dos::FormatReport rep;
    ASSERT_EQ(dos::format_drive(1, *f, r, rep), dos::kOk);
    EXPECT_EQ(dos::drive_status(1), dos::kOk);
    EXPECT_EQ(fs::file_size(img), c.image_bytes);
    dos::DiskFree now, forecast = dos::formatted_free(*f);
    ASSERT_EQ(dos::get_disk_free(1, now), dos::kOk);
    EXPECT_EQ(now.total_clusters, forecast.total_clusters);
    EXPECT_EQ(now.avail_clusters, forecast.avail_clusters);
    EXPECT_EQ(now.sectors_per_cluster * now.bytes_per_sector, forecast.sectors_per_cluster * forecast.bytes_per_sector);
    EXPECT_EQ(now.total_clusters * now.sectors_per_cluster * now.bytes_per_sector, f->total_bytes);
    EXPECT_EQ(rep.total_bytes, f->total_bytes);
    std::string label;
    ASSERT_EQ(dos::volume_label(1, label), dos::kOk);
    EXPECT_EQ(label, "FRESH");
    auto fsck = sh("fsck.fat -n " + q(img));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto mdir = sh("mdir -i " + q(img) + " ::/");
    EXPECT_EQ(mdir.status, 0) << mdir.out;
    EXPECT_NE(mdir.out.find("is FRESH"), std::string::npos) << mdir.out;
  }
}

// The image appears under its name only when whole: the name comes by a link
// of the unnamed file or a rename of the private one, and no write is ever
// made under it. Watched with inotify, for both ways of writing aside.
TEST(FormatDrive, ANewImageAppearsOnlyWhenWhole) {
  for (const char* no_tmpfile : {"", "1"}) {
    SCOPED_TRACE(*no_tmpfile ? "under a private name" : "unnamed");
    TempMachine m({{'C', ""}, {'A', "1.44M", true, "set/new.img"}});
    fs::path dir = m.base() / "set";
    fs::create_directories(dir);
    fs::path bin = m.base() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(QX_QXCOMMAND, bin / "FORMAT.COM");
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE), 0);
    std::string out;
    ASSERT_EQ(qx::test::run_process({(bin / "FORMAT.COM").string(), "A:", "/V:WHOLE"},
                                    {{"QX_DRIVES", m.drives_value()}, {"QX_NO_TMPFILE", no_tmpfile}}, "\nN\n", out),
              0)
        << out;
    std::vector<std::uint32_t> named; // the events under the image's name, in order
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        if (e->len && std::string(e->name) == "new.img") named.push_back(e->mask);
        at += sizeof(inotify_event) + e->len;
      }
    }
    close(in);
    ASSERT_FALSE(named.empty());
    EXPECT_TRUE(named.front() & (IN_CREATE | IN_MOVED_TO)) << named.front();
    for (std::uint32_t mask : named) EXPECT_FALSE(mask & IN_MODIFY) << "a write under the image's name";
    EXPECT_EQ(fs::file_size(dir / "new.img"), 1474560u);
    EXPECT_EQ(sh("fsck.fat -n " + q(dir / "new.img")).status, 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"new.img"});
  }
}

} // namespace
