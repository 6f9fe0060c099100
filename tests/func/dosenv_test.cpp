// The recorded drive and directory state, over drives of a temporary machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "func/func.h"
#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace {

using qx::test::TempMachine;

// A failed query is recorded with EXPECT and the test goes on with whatever text came back. ASSERT
// cannot be used here, because it needs a function that returns void.
std::string CurrentDir(int drive) {
  std::string out;
  EXPECT_EQ(qx::dos::current_directory(drive, out), 0) << "drive " << drive;
  return out;
}

// SetDosEnv leaves its results in globals that outlive a test, and COMSPEC belongs to the whole
// process, so the fixture resets what one test could pass on to the next. The machine is a member
// and is therefore built anew for each test, before SetUp runs.
class DosEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("COMSPEC");
    // A dos_dir that is not empty is kept by SetDosEnv, so a directory found in an earlier test
    // would hide the result of this one.
    dos_dir[0] = '\0';
    qx::dos::set_default_drive(3);
  }
  void TearDown() override { unsetenv("COMSPEC"); }

  TempMachine machine_{{{'C', ""}, {'D', ""}}};
};

TEST_F(DosEnvTest, DosDirIsComspecUpToItsSecondBackslash) {
  struct Case {
    const char* what;
    const char* comspec; // nullptr: not set
    std::string dos_dir;
  };
  const std::string x47(47, 'X');
  // "C:\" takes indexes 0 to 2 and the 47 letters take 3 to 49, which puts the second backslash on
  // 50, the last index where it still counts.
  const std::string at50 = "C:\\" + x47 + "\\COMMAND.COM";        // second backslash at index 50
  // One letter more moves the backslash to 51. The row expects an empty dos_dir then, not a path
  // cut short.
  const std::string at51 = "C:\\" + x47 + "X\\COMMAND.COM";       // at index 51: past the stretch
  const Case cases[] = {
      {"in a root", "C:\\COMMAND.COM", ""},
      {"one level", "C:\\DOS\\COMMAND.COM", "C:\\DOS"},
      {"two levels", "D:\\UTIL\\DOS\\COMMAND.COM", "D:\\UTIL"},
      {"no backslash", "COMMAND.COM", ""},
      {"ends in the second backslash", "C:\\DOS\\", "C:\\DOS"},
      {"second backslash at index 50", at50.c_str(), "C:\\" + x47},
      {"second backslash past index 50", at51.c_str(), ""},
      {"empty", "", ""},
      {"not set", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the C:\DOS found by the second row would stay for the rows after it.
    dos_dir[0] = '\0';
    if (c.comspec)
      setenv("COMSPEC", c.comspec, 1);
    else
      unsetenv("COMSPEC");
    SetDosEnv();
    EXPECT_EQ(std::string(dos_dir), c.dos_dir);
  }
}

TEST_F(DosEnvTest, DosDirOnceFoundIsKept) {
  setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
  SetDosEnv();
  ASSERT_STREQ(dos_dir, "C:\\DOS");
  setenv("COMSPEC", "D:\\UTIL\\DOS\\COMMAND.COM", 1);
  SetDosEnv();
  EXPECT_STREQ(dos_dir, "C:\\DOS");
  unsetenv("COMSPEC");
  SetDosEnv();
  EXPECT_STREQ(dos_dir, "C:\\DOS");
}

TEST_F(DosEnvTest, RecordsDefaultDriveAndItsDirectory) {
  machine_.dir('D', "UTIL/BIN");
  struct Case {
    std::int16_t drive;
    const char* dir;
    std::uint16_t old_drive;
    const char* cur_dir;
  };
  const Case cases[] = {
      {4, "D:\\UTIL\\BIN", 4, "D:\\UTIL\\BIN"},
      {3, "C:\\", 3, "C:\\"},
      {4, "D:\\UTIL", 4, "D:\\UTIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ASSERT_EQ(ChangeDrive(c.drive, c.dir), 0);
    // Neither 0 nor a run of '#' is expected by a row, so a variable that SetDosEnv failed to
    // write cannot pass on a value left from the row before.
    old_drive = 0;
    std::memset(cur_dir, '#', sizeof cur_dir);
    // This compares addresses, not text: the returned pointer must be the global buffer itself.
    EXPECT_EQ(SetDosEnv(), cur_dir);
    EXPECT_EQ(old_drive, c.old_drive);
    EXPECT_STREQ(cur_dir, c.cur_dir);
    // The program stands where it stood before.
    EXPECT_EQ(qx::dos::get_default_drive(), c.old_drive);
    EXPECT_EQ(CurrentDir(c.drive), c.cur_dir);
  }
}

TEST_F(DosEnvTest, DiskFiguresAreTheDrives) {
  SetDosEnv();
  qx::dos::DiskFree df;
  ASSERT_EQ(qx::dos::get_disk_free(3, df), 0);
  EXPECT_EQ(t_clusters, df.total_clusters);
  EXPECT_EQ(sect_per_cluster, df.sectors_per_cluster);
  EXPECT_EQ(bytes_per_sect, 512u);
  EXPECT_GT(t_clusters, 0u);
  EXPECT_LE(a_clusters, t_clusters);
}

TEST_F(DosEnvTest, ResetsAttributeClassAndListPaging) {
  // The starting values all differ from the expected ones, so each check proves a write. Both sets
  // of positions follow one pattern: start is 8 times dos_pos and end is start plus 7, as in 6, 48
  // and 55.
  dos_attr_type[0] = 'R';
  dos_pos = 1;
  dos_start = 8;
  dos_end = 15;
  env_page = 5;
  env_down = 3;
  env_page_num = 7;
  SetDosEnv();
  EXPECT_STREQ(dos_attr_type, " ");
  EXPECT_EQ(dos_pos, 6);
  EXPECT_EQ(dos_start, 48);
  EXPECT_EQ(dos_end, 55);
  EXPECT_EQ(env_page, 22);
  EXPECT_EQ(env_down, 0);
  EXPECT_EQ(env_page_num, 300);
}

// A diskette drive reports what DOS reports for its format.
TEST(DosEnvDisketteTest, FiguresOfAFloppy) {
  TempMachine machine({{'C', ""}, {'A', "1.44M"}});
  machine.file('A', "DATA.BIN", std::size_t{1000}); // two clusters of 512
  machine.reboot();
  ASSERT_EQ(ChangeDrive(1, "A:\\"), 0);
  SetDosEnv();
  EXPECT_EQ(old_drive, 1u);
  EXPECT_STREQ(cur_dir, "A:\\");
  // At 512 bytes a cluster this comes to 2,847 clusters.
  EXPECT_EQ(t_clusters * sect_per_cluster * bytes_per_sect, 1457664u);
  EXPECT_EQ(sect_per_cluster * bytes_per_sect, 512u);
  EXPECT_EQ(a_clusters, t_clusters - 2);
}

// No medium: the figures are zeros, not what the last drive had.
TEST(DosEnvDisketteTest, FailedFreeSpaceQueryGivesZeros) {
  TempMachine machine({{'C', ""}, {'A', "1.44M", false}});
  ASSERT_EQ(ChangeDrive(3, "C:\\"), 0);
  SetDosEnv();
  // C: must have given real figures first, or the zeros expected below could be mere starting
  // values.
  ASSERT_GT(t_clusters, 0u);
  qx::dos::set_default_drive(1);
  ASSERT_EQ(qx::dos::get_default_drive(), 1);
  SetDosEnv();
  EXPECT_EQ(old_drive, 1u);
  EXPECT_EQ(t_clusters, 0u);
  EXPECT_EQ(a_clusters, 0u);
  EXPECT_EQ(sect_per_cluster, 0u);
  EXPECT_EQ(bytes_per_sect, 0u);
  EXPECT_STREQ(cur_dir, ""); // no stale directory of another drive either
  qx::dos::set_default_drive(3);
}

// The drive change and the directory change succeed or fail separately. With D:\NOPE the result is
// -1, yet D: is the default drive afterwards; with drive 26 the default stays C:. A path naming
// another drive changes that drive's directory and leaves the default on the drive asked for.
TEST(ChangeDriveTest, SwitchesDriveEvenWhenTheDirectoryFails) {
  struct Case {
    const char* what;
    std::int16_t drive;
    const char* dir;
    std::int16_t ret;
    int default_drive;
    const char* c_dir;
    const char* d_dir;
  };
  const Case cases[] = {
      {"directory on the drive", 4, "D:\\UTIL", 0, 4, "C:\\", "D:\\UTIL"},
      {"relative to the new drive", 4, "UTIL", 0, 4, "C:\\", "D:\\UTIL"},
      {"missing directory", 4, "D:\\NOPE", -1, 4, "C:\\", "D:\\"},
      {"empty text", 4, "", -1, 4, "C:\\", "D:\\"},
      {"directory of another drive", 3, "D:\\UTIL", 0, 3, "C:\\", "D:\\UTIL"},
      {"root", 3, "C:\\", 0, 3, "C:\\", "D:\\"},
      {"no such drive", 26, "Z:\\", -1, 3, "C:\\", "D:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Current directories last as long as the machine, so each row gets a new one; otherwise D:
    // would still stand in UTIL when a later row expects its root.
    TempMachine machine({{'C', ""}, {'D', ""}});
    machine.dir('D', "UTIL");
    machine.reboot();
    qx::dos::set_default_drive(3);
    EXPECT_EQ(ChangeDrive(c.drive, c.dir), c.ret);
    EXPECT_EQ(qx::dos::get_default_drive(), c.default_drive);
    EXPECT_EQ(CurrentDir(3), c.c_dir);
    EXPECT_EQ(CurrentDir(4), c.d_dir);
  }
}

} // namespace
