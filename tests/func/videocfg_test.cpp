// The video mode and palette from the configuration files, the best mode the
// display accepts, and the darkened screen at the end.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/video/vga.h"
#include "tests/support/machine.h"

namespace {

using qx::test::TempMachine;

// The configuration record: 12 bytes not read, the mode in 2, 16 colours in 8
// each, blanks up to size.
std::string Record(const std::string& mode, const std::vector<std::string>& colours, std::size_t size = 512,
                   char tail = ' ') {
  // The text is padded to 12 bytes, so the mode starts at offset 12 and the colours at 14; the
  // fields end at 14 + 16 * 8 = 142.
  std::string r = "QX CONFIG   ";
  // The mode is padded or cut to two characters, so "4" is stored as "4 ".
  r += (mode + "  ").substr(0, 2);
  for (int k = 0; k < 16; ++k) {
    // Colours missing from the list become "0", which is black.
    const std::string c = k < static_cast<int>(colours.size()) ? colours[k] : "0";
    r += (c + std::string(8, ' ')).substr(0, 8);
  }
  r.resize(512, ' ');
  // The tail character fills only what lies past 512: size 700 adds 188 of them, while size 511
  // cuts the last blank.
  r.resize(size, tail);
  return r.substr(0, size);
}

// Red is in the low byte, then green, then blue, with levels 0 to 63. White is 63 + 256 * 63 +
// 65536 * 63 = 4144959, seven digits, so it fits a field of eight.
std::uint32_t Value(int red, int green, int blue) {
  return static_cast<std::uint32_t>(red + 256 * green + 65536 * blue);
}

// The colours of the file's example set, one per index, all different.
std::vector<std::string> Distinct() {
  std::vector<std::string> out;
  // Every level stays within 0 to 63, so none is altered by the limit; index 1, for example, has
  // red 4, green 59 and blue 7.
  for (int k = 0; k < 16; ++k) out.push_back(std::to_string(Value(k * 4, 63 - k * 4, (k * 7) % 64)));
  return out;
}

// What an index shows, as 6-bit levels.
std::array<int, 3> Levels(int index) {
  const qx::video::Rgb c = qx::video::colour_of(index);
  // Adding 127 rounds to the nearest level, so an 8-bit 170 gives (10710 + 127) / 255 = 42, and
  // 255 gives 63.
  auto six = [](int v) { return (v * 63 + 127) / 255; };
  return {six(c.r), six(c.g), six(c.b)};
}

// The bytes are split without a limit, so this gives a correct expectation only for colours whose
// levels are at most 63.
std::array<int, 3> LevelsOf(std::uint32_t v) {
  return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF)};
}

// A display that refuses the first g_refused graphics modes of the best-mode
// order and shows the rest.
int g_refused = 0;
// The hook is a plain function with no state of its own, so the count comes from g_refused: at 2
// it refuses 18 and 16, and 14, at position 2, is the first to pass.
bool RefusingDisplay(int mode) {
  static const int order[] = {18, 16, 14, 19, 13, 4};
  for (int i = 0; i < 6; ++i)
    if (order[i] == mode) return i >= g_refused;
  // Modes outside the list, such as the text mode, are accepted, so the tests can still go back to
  // text while the hook is set.
  return true;
}

class VideoConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::video::set_can_show_hook(nullptr);
    // The user's own configuration directory, empty unless a test fills it.
    setenv("XDG_CONFIG_HOME", (machine_.base() / "config").c_str(), 1);
    ASSERT_TRUE(qx::video::set_mode(qx::video::kModeColorText80));
  }
  void TearDown() override {
    // The hook belongs to the process and not to the fixture, so it is removed here to keep it
    // from refusing modes in later tests.
    qx::video::set_can_show_hook(nullptr);
    unsetenv("XDG_CONFIG_HOME");
  }

  void ExpectPalette(const std::vector<std::string>& colours) {
    for (int k = 0; k < 16; ++k)
      EXPECT_EQ(Levels(k), LevelsOf(static_cast<std::uint32_t>(std::stoul(colours[k])))) << "index " << k;
  }

  TempMachine machine_;
};

TEST_F(VideoConfigTest, TheFileGivesTheModeAndTheColours) {
  struct Case {
    const char* what;
    std::string qxcfig;  // "" for no file
    std::string qxmcfig;
    int mode;
  };
  const std::vector<std::string> colours = Distinct();
  // Where both files exist, the second has another mode and an all-black palette, so reading the
  // wrong one would show in the mode and in the colours.
  const Case cases[] = {
      {"qxcfig.cfg of exactly 512 bytes", Record("18", colours), "", 18},
      {"a longer file: what follows the record is ignored", Record("18", colours, 700, 'Z'), "", 18},
      {"only qxmcfig.cfg", "", Record("16", colours), 16},
      {"both: qxcfig.cfg wins", Record("14", colours), Record("4", {}), 14},
      {"a blank and the digit 4", Record(" 4", colours), "", 4},
      {"a digit and a blank", Record("4 ", colours), "", 4},
      {"a sign", Record("+4", colours), "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A qxcfig.cfg left from the case before would win over the qxmcfig.cfg under test, so both
    // are removed first.
    std::filesystem::remove(machine_.host('C', "qxcfig.cfg"));
    std::filesystem::remove(machine_.host('C', "qxmcfig.cfg"));
    if (!c.qxcfig.empty()) machine_.file('C', "qxcfig.cfg", c.qxcfig);
    if (!c.qxmcfig.empty()) machine_.file('C', "qxmcfig.cfg", c.qxmcfig);
    // Going back to text makes sure that the mode seen afterwards was set by GetVideoMode and not
    // by the case before.
    ASSERT_TRUE(qx::video::set_mode(qx::video::kModeColorText80));
    EXPECT_EQ(GetVideoMode(), c.mode);
    EXPECT_EQ(qx::video::current_mode(), c.mode);
    ExpectPalette(colours);
  }
}

TEST_F(VideoConfigTest, NoFileChangesNothing) {
  ASSERT_TRUE(qx::video::set_mode(18));
  // Index 5 gets a colour of its own, so a palette reset would be noticed even with the mode
  // unchanged.
  qx::video::remap_palette(5, Value(1, 2, 3));
  EXPECT_EQ(GetVideoMode(), 0);
  EXPECT_EQ(qx::video::current_mode(), 18);
  EXPECT_EQ(Levels(5), (std::array<int, 3>{1, 2, 3}));

  // A file in another directory is not the current directory's.
  machine_.file('C', "SUB/qxcfig.cfg", Record("4", Distinct()));
  // SUB is made current and left again, so its file must not count once the current directory is
  // the root.
  ASSERT_EQ(ChangeDrive(3, "C:\\SUB"), 0);
  ASSERT_EQ(ChangeDrive(3, "C:\\"), 0);
  EXPECT_EQ(GetVideoMode(), 0);
  EXPECT_EQ(qx::video::current_mode(), 18);
}

TEST_F(VideoConfigTest, TheConfigurationDirectoryWhenTheCurrentOneHasNone) {
  std::filesystem::path dir = machine_.base() / "config" / "qx";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // GetVideoMode reads it.
  std::ofstream(dir / "qxmcfig.cfg", std::ios::binary) << Record("16", Distinct());
  EXPECT_EQ(GetVideoMode(), 16);
  ExpectPalette(Distinct());
  // Both names now exist in this directory, and qxcfig.cfg is preferred here too.
  std::ofstream(dir / "qxcfig.cfg", std::ios::binary) << Record("18", Distinct());
  EXPECT_EQ(GetVideoMode(), 18);
  // The current directory's file comes first.
  machine_.file('C', "qxmcfig.cfg", Record("14", Distinct()));
  // The directory counts before the name: qxmcfig.cfg in the current directory wins over
  // qxcfig.cfg in the configuration directory.
  EXPECT_EQ(GetVideoMode(), 14);
}

TEST_F(VideoConfigTest, AFileInTheCurrentDirectoryIsRead) {
  // The name is in capitals here and in small letters in the other tests; both must be found.
  machine_.file('C', "SUB/QXCFIG.CFG", Record("16", Distinct()));
  ASSERT_EQ(ChangeDrive(3, "C:\\SUB"), 0);
  EXPECT_EQ(GetVideoMode(), 16);
  ChangeDrive(3, "C:\\");
}

TEST_F(VideoConfigTest, ARefusedModeStillRemapsThePalette) {
  struct Case {
    const char* what;
    std::string mode;
  };
  const Case cases[] = {
      {"no such mode", "99"}, {"mode 0 from a field without digits", "XY"}, {"blanks", "  "},
      {"a negative number", "-1"}, {"the text mode", "2"}, {"the colour text mode", " 3"},
      {"digits after garbage do not count", "X8"}, {"a digit then garbage", "1X"},
  };
  const std::vector<std::string> colours = Distinct();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.file('C', "qxcfig.cfg", Record(c.mode, colours));
    // No case asks for mode 13, so finding it afterwards means that the mode was left alone.
    ASSERT_TRUE(qx::video::set_mode(13));
    EXPECT_EQ(GetVideoMode(), 0);
    EXPECT_EQ(qx::video::current_mode(), 13) << "the mode stays";
    ExpectPalette(colours);
  }
}

TEST_F(VideoConfigTest, AModeTheDisplayRefusesGivesZero) {
  // At 6 all the modes in the hook's list are refused, including the 18 that the file asks for.
  g_refused = 6; // nothing graphic shows
  qx::video::set_can_show_hook(RefusingDisplay);
  const std::vector<std::string> colours = Distinct();
  machine_.file('C', "qxcfig.cfg", Record("18", colours));
  EXPECT_EQ(GetVideoMode(), 0);
  EXPECT_EQ(qx::video::current_mode(), qx::video::kModeColorText80);
  ExpectPalette(colours);
}

TEST_F(VideoConfigTest, ColourFieldsAreReadAsNumbersAndHeldToTheLevels) {
  struct Case {
    const char* what;
    std::string field;
    std::array<int, 3> levels;
  };
  // The limit applies to each level separately: 64 + 256 * 200 has red 64 and green 200, and both
  // become 63 while blue stays 0. The number 99999999 is 5F5E0FFh, with red FFh, green E0h and
  // blue F5h, so all three are held to 63.
  const Case cases[] = {
      {"eight blanks: black", "        ", {0, 0, 0}},
      {"dark red", "42", {42, 0, 0}},
      {"dark blue", std::to_string(42 * 65536), {0, 0, 42}},
      {"white", std::to_string(Value(63, 63, 63)), {63, 63, 63}},
      {"leading blanks", "     42", {42, 0, 0}},
      {"garbage ends the number", "12ab3456", {12, 0, 0}},
      {"garbage first: black", "abc", {0, 0, 0}},
      {"a plus sign", "+63", {63, 0, 0}},
      {"a negative number: black", "-5", {0, 0, 0}},
      {"a sign alone: black", "-", {0, 0, 0}},
      {"a level past 63 is held to 63", std::to_string(Value(64, 200, 0)), {63, 63, 0}},
      {"eight nines: every level full", "99999999", {63, 63, 63}},
      {"a zero byte ends the number", std::string("17\0" "99", 5), {17, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> colours(16, "0");
    colours[7] = c.field;
    std::string record = Record("18", colours);
    // Record() pads each field; put the raw field in place for the zero byte.
    record.replace(14 + 8 * 7, 8, (c.field + std::string(8, ' ')).substr(0, 8));
    machine_.file('C', "qxcfig.cfg", record);
    EXPECT_EQ(GetVideoMode(), 18);
    EXPECT_EQ(Levels(7), c.levels);
    // The neighbour stays black, which shows that the number is read from its own eight bytes.
    EXPECT_EQ(Levels(6), (std::array<int, 3>{0, 0, 0}));
  }
}

TEST_F(VideoConfigTest, AShortFileEndsTheProgramWithStatusZero) {
  struct Case {
    const char* what;
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {
      {"511 bytes", "qxcfig.cfg", 511},
      {"empty", "qxcfig.cfg", 0},
      {"a short qxmcfig.cfg says qxcfig.cfg too", "qxmcfig.cfg", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(machine_.host('C', "qxcfig.cfg"));
    std::filesystem::remove(machine_.host('C', "qxmcfig.cfg"));
    // Size 0 still creates the file; an empty file must end the program, while a missing one makes
    // GetVideoMode return 0.
    machine_.file('C', c.name, Record("18", Distinct(), c.size));
    // The call runs in a child process, so the exit does not end the test run. The pattern is
    // anchored at both ends, so nothing else may be written to the error output.
    EXPECT_EXIT(GetVideoMode(), ::testing::ExitedWithCode(0), "^Read Error qxcfig\\.cfg: Read fault\n$");
  }
}

TEST_F(VideoConfigTest, BestModeIsTheFirstTheDisplayAccepts) {
  struct Case {
    const char* what;
    int refused; // how many of 18, 16, 14, 19, 13, 4 the display refuses
    int mode;
  };
  const Case cases[] = {
      {"every mode: 18", 0, 18}, {"not 18", 1, 16}, {"not 18 or 16", 2, 14}, {"only 4", 5, 4}, {"none", 6, 0},
  };
  qx::video::set_can_show_hook(RefusingDisplay);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook accepts the text mode whatever g_refused still holds from the case before.
    ASSERT_TRUE(qx::video::set_mode(qx::video::kModeColorText80));
    g_refused = c.refused;
    EXPECT_EQ(SetBestColorGraphicsMode(), c.mode);
    // When every graphics mode is refused, the text mode set above must still be current.
    EXPECT_EQ(qx::video::current_mode(), c.mode == 0 ? qx::video::kModeColorText80 : c.mode);
  }
}

TEST_F(VideoConfigTest, ReStorePaletteDarkensTheScreen) {
  ASSERT_TRUE(qx::video::set_mode(18));
  // Index 0 is made white, so clearing the pixels alone would leave a bright screen; the palette
  // has to go dark as well.
  qx::video::remap_palette(0, Value(63, 63, 63));
  qx::video::set_color(5);
  qx::video::rectangle(true, 0, 0, 639, 479);
  // The small viewport would confine an ordinary clear and leave the filled pixels outside it lit.
  qx::video::set_viewport(100, 100, 200, 200);
  ReStorePalette();
  int lit = 0;
  for (std::uint8_t p : qx::video::framebuffer())
    if (p != 0) ++lit;
  EXPECT_EQ(lit, 0) << "the whole screen is cleared, not only the viewport";
  EXPECT_EQ(Levels(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(qx::video::current_mode(), 18);
}

} // namespace
