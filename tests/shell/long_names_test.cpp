// Long names through copies: a tree of names DOS only knows by their aliases
// goes onto an image and back, every name and byte as it was, while DOS goes
// on showing the 8.3 names. mtools and dosfstools judge the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::DriveSpec;
using qx::test::lines;
using qx::test::TempMachine;
using qx::test::fat::pattern;
using qx::test::fat::q;
using qx::test::fat::sh;

// Every name below a host directory, with its bytes ("<dir>" for a directory).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

class LongNames : public ::testing::Test {
 protected:
  LongNames() : m({{'C', ""}, {'A', "1.44M", true, "a.img"}}) {
    img = m.base() / "a.img";
    auto r = sh("mkfs.fat -C " + q(img) + " 1440");
    if (r.status != 0) skip = "mkfs.fat is missing: " + r.out;
    m.reboot();
    // Long, accented, spaced and non-Latin names, names that share a stem
    // (their aliases depend on one another), small letters, and plain 8.3.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"fichier numéro 12.dat", 3000},
        {"fichier numéro 13.dat", 10},
        {"日本語.txt", 40},
        {"a name with spaces.text", 700},
        {"readme.txt", 12},
        {"PLAIN.TXT", 5},
        {"MixedCase.Doc", 9},
        {"a very long name that goes on well past eight characters.extension", 20},
        {"Photos 2024/img 001.jpg", 9000},
        {"Photos 2024/Été/plage à Nice.png", 1500},
        {"Photos 2023/img 001.jpg", 800},
        {"Photos 2022/EMPTY", 0},
        {"Ünïcödé dir/файл.txt", 33},
    };
    unsigned seed = 1;
    for (const auto& [name, size] : files) {
      if (name.ends_with("EMPTY")) {
        m.dir('C', "TREE/" + name);
        continue;
      }
      auto b = pattern(size, seed++);
      m.file('C', "TREE/" + name, std::string(b.begin(), b.end()));
    }
  }
  std::string mtools(const std::string& cmd) {
    auto r = sh("LC_ALL=C.UTF-8 " + cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
    return r.out;
  }

  TempMachine m;
  fs::path img;
  std::string skip;
};

TEST_F(LongNames, ATreeGoesOntoAnImageAndBackWithEveryName) {
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\TREE", "A:\\TREE\\", "/S", "/E"}, out), 0) << out;
  // DOS names the files by their aliases, as before.
  EXPECT_NE(out.find("C:\\TREE\\FICHIE~1.DAT"), std::string::npos) << out;
  EXPECT_NE(out.find("C:\\TREE\\PHOTOS~2\\IMG001~1.JPG"), std::string::npos) << out;

  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  // Other systems read the names the image keeps.
  std::string listed = mtools("mdir -/ -i " + q(img) + " ::/TREE");
  for (const char* n : {"fichier numéro 12.dat", "日本語.txt", "Photos 2024", "plage à Nice.png", "файл.txt",
                        "a very long name that goes on well past eight characters.extension"})
    EXPECT_NE(listed.find(n), std::string::npos) << n << "\n" << listed;
  fs::path by_mtools = m.base() / "mcopied";
  fs::create_directories(by_mtools);
  mtools("mcopy -s -n -i " + q(img) + " ::/TREE " + q(by_mtools));
  EXPECT_EQ(tree(by_mtools / "TREE"), tree(m.host('C', "TREE")));

  // And back onto the host: the same tree.
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\TREE", "C:\\BACK\\", "/S", "/E"}, out), 0) << out;
  EXPECT_EQ(tree(m.host('C', "BACK")), tree(m.host('C', "TREE")));

  // Copied again over itself on both sides: the same entries, no second ones.
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\TREE", "A:\\TREE\\", "/S", "/E"}, out), 0) << out;
  ASSERT_EQ(m.run_program("XCOPY", {"A:\\TREE", "C:\\BACK\\", "/S", "/E"}, out), 0) << out;
  EXPECT_EQ(tree(m.host('C', "BACK")), tree(m.host('C', "TREE")));
  fs::remove_all(by_mtools);
  fs::create_directories(by_mtools);
  mtools("mcopy -s -n -i " + q(img) + " ::/TREE " + q(by_mtools));
  EXPECT_EQ(tree(by_mtools / "TREE"), tree(m.host('C', "TREE")));
  fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(LongNames, DosSeesTheSameAliasesOnBothSides) {
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(m.run_program("XCOPY", {"C:\\TREE", "A:\\TREE\\", "/S", "/E"}, out), 0) << out;
  std::string host_dir, image_dir;
  ASSERT_EQ(m.run("DIR C:\\TREE", host_dir), 0);
  ASSERT_EQ(m.run("DIR A:\\TREE", image_dir), 0);
  // The names and sizes DOS lists (the lines past the header, before the totals).
  auto entries = [](const std::string& listing) {
    std::vector<std::string> names;
    for (const std::string& l : lines(listing))
      if (l.size() > 24 && l[0] != ' ' && l.find("<DIR>") == std::string::npos) names.push_back(l.substr(0, 24));
      else if (l.find("<DIR>") != std::string::npos) names.push_back(l.substr(0, 13));
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(entries(image_dir), entries(host_dir)) << host_dir << image_dir;
}

TEST_F(LongNames, ACopyOntoAnImageFileOfAnotherNameLeavesIt) {
  if (!skip.empty()) GTEST_SKIP() << skip;
  // An 8.3 file another system left under the alias the copy's name would
  // take: the copy gets an alias of its own, the file stays.
  mtools("mcopy -i " + q(img) + " " + q(m.host('C', "TREE/PLAIN.TXT")) + " ::/FICHIE~1.DAT");
  std::string out;
  ASSERT_EQ(m.run("COPY C:\\TREE\\FICHIE~1.DAT A:\\", out), 0) << out;
  std::string listed = mtools("mdir -/ -i " + q(img) + " ::/");
  EXPECT_NE(listed.find("fichier numéro 12.dat"), std::string::npos) << listed;
  EXPECT_EQ(mtools("mtype -i " + q(img) + " ::/FICHIE~1.DAT"), m.read('C', "TREE/PLAIN.TXT"));
  auto fsck = sh("fsck.fat -n " + q(img));
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

} // namespace
