// Formatting a drive's medium through the DOS layer: the drive sees the new
// medium at once (its label, serial, files and current directory), a format
// the drive cannot take or a hard disk is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/dos/fat/fat.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace dos = qx::dos;
namespace fs = std::filesystem;
using qx::test::TempMachine;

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

} // namespace
