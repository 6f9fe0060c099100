// The commands on Z: as the interpreter's users meet them: found through the
// default PATH, listed, started by their Z: names, and every command that
// would change the drive answered with DOS's write-protect message.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/machine.h"

namespace fs = std::filesystem;
using qx::test::TempMachine;

namespace {

// Names and sizes on the build's Z:, to show that nothing there changed.
std::map<std::string, std::uintmax_t> z_state() {
  std::map<std::string, std::uintmax_t> s;
  for (const auto& e : fs::directory_iterator(qx::test::commands_dir()))
    s[e.path().filename().string()] = fs::is_regular_file(e.symlink_status()) ? fs::file_size(e.path()) : 0;
  return s;
}

} // namespace

TEST(CommandsOnZ, ListedAndStartedByTheirZNames) {
  TempMachine m;
  m.file('C', "SRC/A.TXT", "a\r\n");
  m.file('C', "SRC/SUB/B.TXT", "b\r\n");
  std::string out;
  EXPECT_EQ(m.run("DIR Z:\\*.COM", out), 0) << out;
  for (const char* name : {"COMMAND  COM", "TREE     COM", "FORMAT   COM", "DISKCOPY COM", "BACKUP   COM", "RESTORE  COM"})
    EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
  EXPECT_NE(out.find(" 0 bytes free"), std::string::npos) << out;
  // By its full Z: name, and by the default PATH from anywhere.
  EXPECT_EQ(m.run("Z:\\XCOPY.EXE C:\\SRC C:\\DST\\ /S", out), 0) << out;
  EXPECT_EQ(m.read('C', "DST/SUB/B.TXT"), "b\r\n");
  EXPECT_EQ(m.run("TREE C:\\SRC", out), 0) << out;
  EXPECT_NE(out.find("SUB"), std::string::npos) << out;
  // A PATH the user set is the one searched.
  m.run("", out, "PATH C:\\NONE\nTREE C:\\SRC\nEXIT\n");
  EXPECT_NE(out.find("Bad command or file name"), std::string::npos) << out;
}

TEST(CommandsOnZ, EveryChangeIsAnsweredWriteProtected) {
  TempMachine m({{'C', ""}, {'A', "1.44M"}});
  m.file('C', "X.TXT", "x\r\n");
  m.file('C', "SRC/Y.TXT", "y\r\n");
  const auto before = z_state();
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {"COPY C:\\X.TXT Z:\\", "Write protect error writing drive Z"},
      {"COPY C:\\X.TXT Z:\\COMMAND.COM", "Write protect error writing drive Z"},
      {"XCOPY C:\\SRC Z:\\ /S", "Write protect error writing drive Z"},
      {"XCOPY C:\\SRC Z:\\NEW\\ /S", "Write protect error writing drive Z"},
      {"MD Z:\\NEW", "Write protect error writing drive Z"},
      {"RD Z:\\NEW", "Write protect error writing drive Z"},
      {"DEL Z:\\XCOPY.EXE", "Write protect error writing drive Z"},
      {"REN Z:\\XCOPY.EXE X.EXE", "Write protect error writing drive Z"},
      {"FORMAT Z:", "Attempted write-protect violation"},
      {"CHKDSK Z: /F", "Write protect error writing drive Z"},
      {"DISKCOPY A: Z:", "Invalid drive specification"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_NE(m.run(c.line, out), 0) << c.line << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.line << "\n" << out;
  }
  EXPECT_EQ(z_state(), before);
  // Without /F, CHKDSK only reads: the report, with no room on the drive.
  std::string out;
  EXPECT_EQ(m.run("CHKDSK Z:", out), 0) << out;
  EXPECT_NE(out.find("          0 bytes available on disk"), std::string::npos) << out;
}
