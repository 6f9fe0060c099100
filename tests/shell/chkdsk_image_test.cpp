// CHKDSK on disk images: images spoiled on purpose, what CHKDSK says of them
// in DOS's words, nothing written without /F, and with /F an image fsck.fat
// finds clean.
#include <gtest/gtest.h>

#include <regex>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/fat/layout.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
namespace fat = qx::dos::fat;
using qx::test::TempMachine;
using qx::test::lines;
using qx::test::fat::Bytes;
using qx::test::fat::fsck;
using qx::test::fat::pattern;
using qx::test::fat::q;
using qx::test::fat::sh;
using qx::test::fat::slurp;
using qx::test::fat::spill;

// 1.44M: the root at sector 19.
constexpr std::size_t kRoot = 512 * 19;

// Slots are the root's 32-byte entries, counted from 0, and the size sits 28 bytes into an entry:
// slot 1 puts it at 9728 + 32 + 28 = 9788. The label takes slot 0, so slot 1 is A.TXT.
void set_size(Bytes& b, int slot, std::uint32_t size) { fat::put32(&b[kRoot + std::size_t(slot) * 32 + 28], size); }

// The lines of want appear in out in this order (others may stand between).
::testing::AssertionResult in_order(const std::string& out, const std::vector<std::string>& want) {
  // One pass over the output, with at carried from each wanted line to the next: a match moves it
  // on, so a line wanted twice must be printed twice, and one printed too early does not count.
  // Lines are compared whole, leading spaces included, so a figure in the wrong column is a miss.
  std::vector<std::string> got = lines(out);
  std::size_t at = 0;
  for (const std::string& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    if (at == got.size()) return ::testing::AssertionFailure() << "no line \"" << w << "\" (in order) in:\n" << out;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

class ChkdskImage : public ::testing::Test {
 protected:
  // Labelled WORK: A.TXT (clusters 2-4), then B.BIN (5-8).
  ChkdskImage() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}) {
    img = m.base() / "a.img";
    fat::FormatOptions o;
    o.label = "WORK";
    // Fixed, so that the report's 1234-5678 is known beforehand.
    o.serial = 0x12345678;
    EXPECT_EQ(fat::format(img, fat::DisketteFormat::k1440, o), fat::Error::ok);
    std::unique_ptr<fat::Image> image;
    EXPECT_EQ(fat::Image::open(img, true, image), fat::Error::ok);
    EXPECT_EQ(image->write_file("A.TXT", pattern(1500, 1)), fat::Error::ok);
    EXPECT_EQ(image->write_file("B.BIN", pattern(2000, 2)), fat::Error::ok);
    // The image is closed before its file is read back as the starting point of every spoiling.
    image.reset();
    base = slurp(img);
  }
  // Each call starts from base, not from what the file holds now, so a second call in one test
  // also undoes whatever CHKDSK wrote after the first. It returns void because ASSERT_NE can only
  // be used in such a function.
  void spoil(const std::function<void(Bytes&)>& f) {
    Bytes b = base;
    f(b);
    spill(img, b);
    ASSERT_NE(fsck(img).status, 0) << "the spoiling is real";
  }
  TempMachine m;
  fs::path img;
  Bytes base;
};

TEST_F(ChkdskImage, ASoundImageGetsItsReport) {
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"A:", "/F"}, out), 0) << out;
  // The label with the date and time FORMAT wrote it, as DOS shows it.
  EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)Volume WORK        created [01][0-9]-[0-3][0-9]-20[0-9][0-9] "
                                                "1?[0-9]:[0-5][0-9][ap]\r?\nVolume Serial Number is 1234-5678")))
      << out;
  // The two files take 3 + 4 = 7 units: 7 * 512 = 3584 bytes in use, 2847 - 7 = 2840 units free,
  // and 2840 * 512 = 1454080 bytes.
  EXPECT_TRUE(in_order(out, {"Volume Serial Number is 1234-5678", "",
                             "    1457664 bytes total disk space", "       3584 bytes in 2 user files",
                             "    1454080 bytes available on disk", "", "        512 bytes in each allocation unit",
                             "       2847 total allocation units on disk", "       2840 available allocation units on disk"}));
  EXPECT_EQ(out.find("Errors found"), std::string::npos) << out;
  // Even with /F, a sound image must stay the same byte for byte.
  EXPECT_EQ(slurp(img), base);
}

struct Spoiled {
  const char* name;
  std::function<void(Bytes&)> spoil;
  std::vector<std::string> says;     // in order, without /F (answering N)
  std::string freed;                 // "would be freed" line, "" for no lost chain
};

class ChkdskSpoiled : public ChkdskImage, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(ChkdskSpoiled, WithoutFNothingIsWritten) {
  spoil(GetParam().spoil);
  Bytes before = slurp(img);
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"A:"}, out, "N\n"), 0) << out;
  std::vector<std::string> want{"Errors found, F parameter not specified", "Corrections will not be written to disk"};
  want.insert(want.end(), GetParam().says.begin(), GetParam().says.end());
  // Only the cases that lose clusters expect the question; its line ends with the answer given,
  // here N.
  if (!GetParam().freed.empty()) {
    want.push_back("Convert lost chains to files (Y/N)?N");
    want.push_back(GetParam().freed);
  }
  want.push_back("    1457664 bytes total disk space");
  EXPECT_TRUE(in_order(out, want));
  EXPECT_EQ(slurp(img), before);
}

TEST_P(ChkdskSpoiled, WithFTheJudgeFindsItClean) {
  spoil(GetParam().spoil);
  std::string out;
  // Y turns lost clusters into files, so they stay in use but have an owner when fsck.fat looks.
  ASSERT_EQ(m.run_program("CHKDSK", {"A:", "/F"}, out, "Y\n"), 0) << out;
  EXPECT_EQ(out.find("Errors found, F parameter"), std::string::npos) << out;
  EXPECT_TRUE(in_order(out, GetParam().says));
  auto ck = fsck(img);
  EXPECT_EQ(ck.status, 0) << ck.out << out;
  // A second run finds nothing left to mend.
  ASSERT_EQ(m.run_program("CHKDSK", {"A:"}, out), 0) << out;
  EXPECT_EQ(out.find("Errors found"), std::string::npos) << out;
}

// CrossLinked leads cluster 6 to 3: B.BIN becomes 5, 6, 3, 4, sharing 3 and 4 with A.TXT, while 7
// and 8 are left without an owner, 2 * 512 = 1024 bytes. SizePastItsChain claims 5000 bytes, 10
// clusters, for a chain of 3, but loses none. InvalidCluster has 3 lead to 0xFF0, past the last
// cluster 2848 and below the end marks, which start at 0xFF8; cluster 4 is cut off, 512 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChkdskSpoiled,
    ::testing::Values(
        Spoiled{"LostChains",
                [](Bytes& b) {
                  // 20 leads to 21, which ends the chain, and 30 ends at once: 3 clusters in 2
                  // chains, 1536 bytes, with no directory entry pointing at them.
                  qx::test::fat::set_fats_1440(b, 20, 21);
                  qx::test::fat::set_fats_1440(b, 21, 0xFFF);
                  qx::test::fat::set_fats_1440(b, 30, 0xFFF);
                },
                {"         3 lost allocation units found in 2 chains."},
                "      1536 bytes disk space would be freed."},
        Spoiled{"CrossLinked", [](Bytes& b) { qx::test::fat::set_fats_1440(b, 6, 3); },
                {"A:\\B.BIN is cross linked on allocation unit 3", "A:\\A.TXT is cross linked on allocation unit 3"},
                "      1024 bytes disk space would be freed."},
        Spoiled{"SizePastItsChain", [](Bytes& b) { set_size(b, 1, 5000); },
                {"A:\\A.TXT", "   Allocation error, size adjusted."}, ""},
        Spoiled{"InvalidCluster", [](Bytes& b) { qx::test::fat::set_fats_1440(b, 3, 0xFF0); },
                {"A:\\A.TXT", "   Invalid allocation unit, file truncated."},
                "       512 bytes disk space would be freed."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChkdskImage, LostChainsBecomeFilesOrAreFreed) {
  auto lose = [](Bytes& b) {
    qx::test::fat::set_fats_1440(b, 20, 21);
    qx::test::fat::set_fats_1440(b, 21, 0xFFF);
    qx::test::fat::set_fats_1440(b, 30, 0xFFF);
  };
  spoil(lose);
  std::string out;
  ASSERT_EQ(m.run_program("CHKDSK", {"A:", "/F"}, out, "Y\n"), 0) << out;
  // The recovered files are counted apart from the user files, and their 3 units come off the free
  // space: 1454080 - 1536 = 1452544.
  EXPECT_TRUE(in_order(out, {"       3584 bytes in 2 user files", "       1536 bytes in 2 recovered files",
                             "    1452544 bytes available on disk"}));
  auto dir = sh("mdir -b -i " + q(img) + " ::/");
  EXPECT_NE(dir.out.find("FILE0000.CHK"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("FILE0001.CHK"), std::string::npos) << dir.out;
  EXPECT_EQ(fsck(img).status, 0);

  // This writes the spoiled base anew, so the .CHK files of the first half are gone and their
  // absence below is due to the answer N.
  spoil(lose);
  ASSERT_EQ(m.run_program("CHKDSK", {"A:", "/F"}, out, "N\n"), 0) << out;
  EXPECT_TRUE(in_order(out, {"      1536 bytes disk space freed.", "    1454080 bytes available on disk"}));
  dir = sh("mdir -b -i " + q(img) + " ::/");
  EXPECT_EQ(dir.out.find(".CHK"), std::string::npos) << dir.out;
  EXPECT_EQ(fsck(img).status, 0);
}

TEST_F(ChkdskImage, CtrlCAtTheQuestionWritesNothing) {
  spoil([](Bytes& b) {
    qx::test::fat::set_fats_1440(b, 20, 0xFFF);
    // A wrong size is mended without a question of its own; having one here shows that this
    // repair, too, is not written before the question is answered.
    set_size(b, 1, 5000);
  });
  Bytes before = slurp(img);
  std::string out;
  EXPECT_NE(m.run_program("CHKDSK", {"A:", "/F"}, out, "\x03"), 0) << out;
  // The whole line must match, so nothing is echoed after the question mark, unlike the N of a
  // normal answer.
  EXPECT_TRUE(in_order(out, {"Convert lost chains to files (Y/N)?"}));
  EXPECT_EQ(slurp(img), before);
}

} // namespace
