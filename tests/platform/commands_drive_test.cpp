// The installation's Z: over the DOS commands: found, read-only, never the
// start drive, and the defaults of COMSPEC and PATH it brings; and the
// drive table's ~ and diskettes not made yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;

namespace {

// Every entry of a host tree with its size and mode: what a refusal must leave.
std::map<std::string, std::string> host_state(const fs::path& root) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    auto st = e.symlink_status();
    std::string v = std::to_string(static_cast<unsigned>(st.permissions()));
    if (fs::is_regular_file(st)) v += " " + std::to_string(fs::file_size(e.path()));
    if (fs::is_symlink(st)) v += " -> " + fs::read_symlink(e.path()).string();
    s[fs::relative(e.path(), root).string()] = v;
  }
  return s;
}

} // namespace

TEST(CommandsDrive, HoldsTheCommandsAndReadsLikeAnyDrive) {
  TempMachine m({{'C', ""}}, true);
  ASSERT_TRUE(drive_exists(26));
  EXPECT_TRUE(drive_read_only(26));
  EXPECT_FALSE(drive_is_diskette(26));
  EXPECT_FALSE(drive_read_only(3));
  std::vector<DirEntry> entries;
  ASSERT_EQ(list_directory("Z:\\", entries), kOk);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ATTRIB.EXE", "BACKUP.COM", "CHKDSK.EXE", "COMMAND.COM", "DISKCOPY.COM",
                                             "FORMAT.COM", "LABEL.COM", "QXEXEC.EXE", "RESTORE.COM", "TREE.COM",
                                             "XCOPY.EXE"}));
  // A link beside COMMAND.COM reads as the program itself.
  File f;
  ASSERT_EQ(open_file("Z:\\XCOPY.EXE", f), kOk);
  EXPECT_EQ(f.size(), fs::file_size(qx::test::commands_dir() / "COMMAND.COM"));
  // No room on it: a room check can never pass a copy onto it.
  DiskFree df;
  ASSERT_EQ(get_disk_free(26, df), kOk);
  EXPECT_EQ(df.avail_clusters, 0u);
  EXPECT_GT(df.total_clusters, 0u);
  EXPECT_GT(df.bytes_per_sector * df.sectors_per_cluster, 0u);
}

TEST(CommandsDrive, EveryChangeIsRefusedAndNothingChanges) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}}, true);
  m.file('C', "NEW.TXT", "new");
  const auto before = host_state(qx::test::commands_dir());
  struct Case {
    const char* what;
    std::function<int()> act;
  } cases[] = {
      {"a new file", [] { File f; return create_file("Z:\\NEW.TXT", f); }},
      {"a file replaced", [] { File f; return create_file("Z:\\COMMAND.COM", f); }},
      {"a file deleted", [] { return delete_file("Z:\\XCOPY.EXE"); }},
      {"a file renamed", [] { return rename_file("Z:\\XCOPY.EXE", "Z:\\X.EXE"); }},
      {"a directory made", [] { return make_directory("Z:\\SUB"); }},
      {"a directory removed", [] { return remove_directory("Z:\\SUB"); }},
      {"read-only set", [] { return set_file_attributes("Z:\\COMMAND.COM", kAttrReadOnly); }},
      {"attributes cleared", [] { return set_file_attributes("Z:\\TREE.COM", 0); }},
      {"a label", [] { return set_volume_label(26, "COMMANDS"); }},
      {"the label removed", [] { return set_volume_label(26, ""); }},
      {"a repair", [] {
         DiskCheck c;
         DiskRepair r;
         return repair_disk(26, c, true, r);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.act(), kWriteProtected) << c.what;
    EXPECT_EQ(last_error(), kWriteProtected) << c.what;
  }
  // Formats and diskette copies refuse it too: it is no diskette.
  FormatRequest r;
  EXPECT_NE(check_format(26, *find_diskette_format("1.44M"), r), kOk);
  DisketteCopy copy;
  copy.format = find_diskette_format("1.44M");
  EXPECT_NE(write_diskette(26, copy), kOk);
  EXPECT_EQ(host_state(qx::test::commands_dir()), before);
}

TEST(CommandsDrive, ADriveTableWithItsOwnZKeepsIt) {
  TempMachine m({{'C', ""}, {'Z', ""}}, true);
  EXPECT_FALSE(drive_read_only(26));
  File f;
  ASSERT_EQ(create_file("Z:\\MINE.TXT", f), kOk);
  ASSERT_EQ(f.commit(), kOk);
  EXPECT_TRUE(fs::exists(m.host('Z', "MINE.TXT")));
  EXPECT_EQ(get_env("COMSPEC"), std::nullopt);
}

TEST(CommandsDrive, IsNeverTheStartDriveByItself) {
  TempMachine m({{'C', ""}}, true);
  struct Cwd {
    fs::path was = fs::current_path();
    ~Cwd() { fs::current_path(was); }
  } cwd;
  fs::current_path(qx::test::commands_dir());
  m.reboot();
  EXPECT_EQ(get_default_drive(), 3);
}

TEST(CommandsDrive, AHandedDownDirectoryThatIsNoneIsRefused) {
  TempMachine m({{'C', ""}});
  for (const char* bad : {"relative/dos", "/nowhere/qx/dos"}) {
    setenv("QX_DOS_COMMANDS", bad, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(boot("qxtest")) << bad;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QX_DOS_COMMANDS"), std::string::npos) << bad;
  }
  // Empty: the session has no Z:.
  setenv("QX_DOS_COMMANDS", "", 1);
  ASSERT_TRUE(boot("qxtest"));
  EXPECT_FALSE(drive_exists(26));
  m.reboot();
}

// COMSPEC and PATH default to Z: only where the user set none.
TEST(CommandsDrive, DefaultsOfComspecAndPath) {
  struct Case {
    const char* name;
    bool z;
    std::optional<std::string> comspec, path;        // host COMSPEC, QX_PATH (nullopt: unset)
    std::optional<std::string> want_comspec, want_path;
  } cases[] = {
      {"nothing set", true, std::nullopt, std::nullopt, "Z:\\COMMAND.COM", "Z:\\"},
      {"the user's own", true, "C:\\DOS\\COMMAND.COM", "C:\\DOS", "C:\\DOS\\COMMAND.COM", "C:\\DOS"},
      {"an empty PATH stays empty", true, std::nullopt, "", "Z:\\COMMAND.COM", ""},
      {"no Z:, no defaults", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempMachine m({{'C', ""}}, c.z);
    c.comspec ? setenv("COMSPEC", c.comspec->c_str(), 1) : unsetenv("COMSPEC");
    c.path ? setenv("QX_PATH", c.path->c_str(), 1) : unsetenv("QX_PATH");
    EXPECT_EQ(get_env("COMSPEC"), c.want_comspec) << c.name;
    EXPECT_EQ(get_env("PATH"), c.want_path) << c.name;
    bool listed = false;
    for (const auto& [name, value] : environment())
      if (name == "COMSPEC") listed = value == c.want_comspec;
    EXPECT_EQ(listed, c.want_comspec.has_value()) << c.name;
  }
  unsetenv("COMSPEC");
  unsetenv("QX_PATH");
}

TEST(CommandsDrive, PathEmptiedInDosStaysEmpty) {
  TempMachine m({{'C', ""}}, true);
  unsetenv("QX_PATH");
  set_env("PATH", "");
  EXPECT_EQ(get_env("PATH"), std::string());
  set_env("COMSPEC", "");
  EXPECT_EQ(get_env("COMSPEC"), std::nullopt);
  unsetenv("QX_PATH");
  unsetenv("QX_SET_COMSPEC");
}

// ---------------------------------------------------------------- the drive table as a user types it

TEST(DriveTable, TildeIsTheHomeDirectory) {
  TempMachine m;
  const char* home_was = std::getenv("HOME");
  std::string saved = home_was ? home_was : "";
  fs::path home = m.base() / "home";
  fs::create_directories(home / "dos");
  setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string value;
    std::string root;  // the host root of C:, "" when refused
  } cases[] = {
      {"C=~/dos", (home / "dos").string()},
      {"C=~", home.string()},
      {"C= ~/dos/ ", (home / "dos").string()},
      {"C=~dos", ""},        // another user's home is not looked up
      {"C=/x/~/dos", ""},    // only at the start
  };
  for (const Case& c : cases) {
    setenv("QX_DRIVES", c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    bool booted = boot("qxtest");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(booted, !c.root.empty()) << c.value << ": " << err;
    if (booted) {
      EXPECT_EQ(drive_root(3), c.root) << c.value;
    }
  }
  unsetenv("HOME");
  setenv("QX_DRIVES", "C=~/dos", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot("qxtest"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("HOME"), std::string::npos);
  if (home_was) setenv("HOME", saved.c_str(), 1);
  m.reboot();
}

// A diskette not made yet, in a drive given no format, is a drive with no
// diskette in, until FORMAT makes it (given a format it is a new diskette).
TEST(DriveTable, ADisketteNotMadeYetIsADriveWithNoneIn) {
  TempMachine m;
  std::string base = m.base().string();
  for (const std::string& a : {base + "/new.img", base + "/new.IMA", base + "/newdir,720K"}) {
    setenv("QX_DRIVES", ("C=" + m.root('C').string() + ";A=" + a).c_str(), 1);
    ASSERT_TRUE(boot("qxtest")) << a;
    EXPECT_TRUE(drive_exists(1)) << a;
    EXPECT_TRUE(drive_is_diskette(1)) << a;
    EXPECT_FALSE(drive_ready(1)) << a;
    std::vector<DirEntry> entries;
    EXPECT_EQ(list_directory("A:\\", entries), kNotReady) << a;
  }
  // A directory without a format could be anything: refused, saying how to give a diskette.
  setenv("QX_DRIVES", ("C=" + m.root('C').string() + ";A=" + base + "/nodir").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(boot("qxtest"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
  EXPECT_NE(err.find(",1.44M"), std::string::npos) << err;
  m.reboot();
}
