// "Abort, Retry, Fail?" at a real terminal: the interpreter at its prompt in
// tmux meets an empty drive, Ctrl-F4 typed at the question puts a diskette
// in, and Retry lists it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/menu_support.h"

namespace qx::test::menu {
namespace {

TEST(DiskErrorInTmux, ChangeKeyAtTheQuestionThenRetry) {
  if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  // Drive A: holds two diskettes, the first slot empty.
  TempMachine m({{'C', ""}, {'A', "720K", true, "|y"}});
  fs::create_directories(m.base() / "y");
  std::ofstream(m.base() / "y" / "ON_Y.TXT") << "y";
  TmuxSession t(m, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(std::string(QX_QXCOMMAND) + "; echo QX\"\"STATUS=$?");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("C:\\>")) << t.pane_text();
  t.type("DIR A: /B");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("Abort, Retry, Fail?")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Not ready reading drive A"), std::string::npos) << t.pane_text();
  t.key("C-F4");
  ASSERT_TRUE(t.wait_for("Drive A: y is in (2 of 2)")) << t.pane_text();
  t.type("R");
  ASSERT_TRUE(t.wait_for("ON_Y.TXT")) << t.pane_text();
  // The question asked again below the notice, and the answer echoed.
  EXPECT_NE(t.pane_text().find("Drive A: y is in (2 of 2)\nAbort, Retry, Fail?R\nON_Y.TXT"), std::string::npos)
      << t.pane_text();
  t.type("EXIT");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
}

// Another system's disk at a terminal: named for what it is, asked about on
// a diskette drive (the user may put the right one in), refused by FORMAT.
TEST(DiskErrorInTmux, AForeignDiskIsAnUnknownMediaType) {
  if (find_in_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  if (find_in_path("mkfs.ext2").empty() || find_in_path("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.ext2 or mkfs.fat is missing";
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "linux.img"}, {'D', "", true, "fat32.img"}});
  const std::string make = "truncate -s 1440K " + (m.base() / "linux.img").string() + " && mkfs.ext2 -q " +
                           (m.base() / "linux.img").string() + " && truncate -s 40M " + (m.base() / "fat32.img").string() +
                           " && mkfs.fat -F 32 " + (m.base() / "fat32.img").string() + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  m.reboot();
  TmuxSession t(m, 80, 30);
  ASSERT_TRUE(t.started()) << t.why();
  t.type(std::string(QX_QXCOMMAND) + "; echo QX\"\"STATUS=$?");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("C:\\>")) << t.pane_text();
  t.type("DIR D:");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("Unknown media type reading drive D")) << t.pane_text();
  t.type("DIR A:");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("Abort, Retry, Fail?")) << t.pane_text();
  EXPECT_NE(t.pane_text().find("Unknown media type reading drive A"), std::string::npos) << t.pane_text();
  t.type("F");
  t.type("FORMAT D:");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("Cannot format drive D: Unknown media type (a FAT32 file system)")) << t.pane_text();
  t.type("EXIT");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("QXSTATUS=0")) << t.pane_text();
}

} // namespace
} // namespace qx::test::menu
