// The layer's walk of a directory tree: order, identity, links, the length
// limit, and what a visitor may leave out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
namespace dos = qx::dos;
using qx::test::TempMachine;
using Texts = std::vector<std::string>;

// "depth path" per visit, with "*" after a directory that is the last of its parent's.
Texts Walk(const std::string& start, dos::WalkOptions o = {}, Texts* too_deep = nullptr, int* error = nullptr) {
  Texts seen;
  int e = dos::walk_tree(
      start, o,
      [&](dos::WalkDir& d) {
        seen.push_back(std::to_string(d.depth) + " " + d.path + (d.last ? "*" : ""));
        return true;
      },
      too_deep);
  if (error) *error = e;
  return seen;
}

class WalkTest : public ::testing::Test {
 protected:
  WalkTest() {
    m.dir('C', "A/A1");
    m.dir('C', "A/A2");
    m.dir('C', "B/B1");
    m.dir('C', ".hid/H1");
  }
  TempMachine m{{{'C', ""}, {'D', ""}}};
};

TEST_F(WalkTest, OrdersAndOptions) {
  EXPECT_EQ(Walk("C:\\"), (Texts{"0 C:\\*", "1 C:\\A", "2 C:\\A\\A1", "2 C:\\A\\A2*", "1 C:\\B*", "2 C:\\B\\B1*"}));
  dos::WalkOptions level;
  level.by_level = true;
  EXPECT_EQ(Walk("C:\\", level), (Texts{"0 C:\\*", "1 C:\\A", "1 C:\\B*", "2 C:\\A\\A1", "2 C:\\A\\A2*", "2 C:\\B\\B1*"}));
  dos::WalkOptions hidden;
  hidden.hidden = true;
  Texts all = Walk("C:\\", hidden);
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(Walk("c:\\a\\..\\b"), (Texts{"0 C:\\B*", "1 C:\\B\\B1*"}));
}

// A walk that wants only directories sees the same ones, each with its own
// attributes from its parent's listing, and no file at all (a host
// directory's files are not even looked at).
TEST_F(WalkTest, OnlyTheDirectoriesWhenOnlyTheyAreWanted) {
  m.file('C', "A/FILE.TXT", "x");
  m.file('C', "TOP.TXT", "x");
  ASSERT_EQ(dos::set_file_attributes("C:\\B", dos::kAttrReadOnly), dos::kOk);
  dos::WalkOptions only;
  only.dirs_only = true;
  EXPECT_EQ(Walk("C:\\", only), Walk("C:\\"));
  std::vector<std::string> names;
  std::vector<std::pair<std::string, unsigned>> attrs;
  dos::walk_tree("C:\\", only, [&](dos::WalkDir& d) {
    for (const dos::DirEntry& e : d.entries) names.push_back(d.path + ">" + e.name);
    if (d.depth > 0) attrs.emplace_back(d.path, d.attr);
    return true;
  });
  for (const std::string& n : names) EXPECT_EQ(n.find(".TXT"), std::string::npos) << n;
  EXPECT_NE(std::find(names.begin(), names.end(), "C:\\>A"), names.end());
  for (const auto& [path, attr] : attrs) {
    unsigned own = 0;
    ASSERT_EQ(dos::get_file_attributes(path, own), dos::kOk);
    EXPECT_EQ(attr, own) << path;
  }
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), std::pair<std::string, unsigned>{"C:\\B", 0x11u}), attrs.end());
}

// A walk for directories alone keeps what it read for the walk after it:
// what changed on the host in between is seen there, and a directory whose
// DOS name a file's name decides is named as a whole listing names it.
TEST(WalkThenSearch, TheWalkAfterADirectoriesOnlyWalkSeesTheTreeAsItIsNow) {
  struct Case {
    const char* why;
    void (*change)(const TempMachine&);
    Texts want_in_a; // names the full walk lists in A (dots left out)
  };
  const Case cases[] = {
      {"nothing changed", [](const TempMachine&) {}, {"OLD.TXT", "SUB"}},
      {"a file added", [](const TempMachine& m) { m.file('C', "A/NEW.TXT", "n"); }, {"NEW.TXT", "OLD.TXT", "SUB"}},
      {"a file removed", [](const TempMachine& m) { fs::remove(m.host('C', "A/OLD.TXT")); }, {"SUB"}},
      {"a directory added", [](const TempMachine& m) { m.dir('C', "A/NEWDIR"); }, {"NEWDIR", "OLD.TXT", "SUB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempMachine m{{{'C', ""}}};
    m.file('C', "A/OLD.TXT", "o");
    m.dir('C', "A/SUB");
    m.dir('C', "data");     // a valid name, but not the exact one:
    m.file('C', "DATA", "x"); // the file of that exact name keeps it
    dos::WalkOptions only;
    only.dirs_only = true;
    const Texts dirs = Walk("C:\\", only);
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), "1 C:\\DATA~1*"), dirs.end()) << ::testing::PrintToString(dirs);
    c.change(m);
    Texts in_a;
    dos::WalkOptions all;
    all.hidden = true;
    ASSERT_EQ(dos::walk_tree("C:\\", all,
                             [&](dos::WalkDir& d) {
                               if (d.path == "C:\\A")
                                 for (const dos::DirEntry& e : d.entries)
                                   if (e.name != "." && e.name != "..") in_a.push_back(e.name);
                               return true;
                             }),
              dos::kOk);
    EXPECT_EQ(in_a, c.want_in_a);
    EXPECT_EQ(Walk("C:\\", only), Walk("C:\\"));
  }
}

TEST_F(WalkTest, TheStartMustBeADirectoryDosCanName) {
  m.file('C', "F.TXT", "f");
  std::string deep = "C:";
  for (int k = 0; k < 7; ++k) deep += "\\D1234567";
  m.dir('C', "D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567");
  struct Case {
    std::string start;
    int error;
  };
  const Case cases[] = {
      {"C:\\NOPE", dos::kPathNotFound},
      {"C:\\F.TXT", dos::kPathNotFound},
      {"Q:\\", dos::kInvalidDrive},
      {deep, dos::kOk},                         // 65 characters
      {deep + "\\D1234567", dos::kInvalidPath}, // 74: no DOS directory path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    int e = -1;
    Texts seen = Walk(c.start, {}, nullptr, &e);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(seen.size(), c.error == dos::kOk ? 1u : 0u);
  }
}

TEST_F(WalkTest, EachDirectoryOnceByIdentity) {
  fs::create_directory_symlink("..", m.host('C', "B/UP"));
  fs::create_directory_symlink("../A", m.host('C', "B/TOA"));
  fs::create_directory_symlink("..", m.host('C', "B/UP2"));
  // From the root every link leads to a directory walked already.
  EXPECT_EQ(Walk("C:\\"), (Texts{"0 C:\\*", "1 C:\\A", "2 C:\\A\\A1", "2 C:\\A\\A2*", "1 C:\\B*", "2 C:\\B\\B1*"}));
  // From B the links lead out of its subtree: A once, by the first name that reaches it.
  EXPECT_EQ(Walk("C:\\B"), (Texts{"0 C:\\B*", "1 C:\\B\\B1", "1 C:\\B\\TOA", "2 C:\\B\\TOA\\A1", "2 C:\\B\\TOA\\A2*",
                                  "1 C:\\B\\UP*"}));
  dos::FileId a, toa, b;
  ASSERT_EQ(dos::file_id("C:\\A", a), dos::kOk);
  ASSERT_EQ(dos::file_id("C:\\B\\TOA", toa), dos::kOk);
  ASSERT_EQ(dos::file_id("C:\\B", b), dos::kOk);
  EXPECT_EQ(a, toa);
  EXPECT_NE(a, b);
  EXPECT_EQ(dos::file_id("C:\\NOPE", a), dos::kFileNotFound);
}

TEST_F(WalkTest, DirectoriesPastTheLimitAreLeftOutAndNamed) {
  std::string rel, path = "C:";
  for (int k = 1; k <= 9; ++k) {
    rel += "D1234567/";
    path += "\\D1234567";
    m.dir('C', rel);
  }
  Texts deep;
  Texts seen = Walk("C:\\D1234567", {}, &deep);
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.back(), "6 " + path.substr(0, 65) + "*");
  EXPECT_EQ(deep, (Texts{path.substr(0, 74)}));
  // A shorter way to the same directory: walked by it, not reported.
  fs::create_directory_symlink(m.host('C', rel.substr(0, 8 * 9)), m.host('C', "SHORT"));
  deep.clear();
  seen = Walk("C:\\", {}, &deep);
  EXPECT_TRUE(deep.empty());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "1 C:\\SHORT*"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "2 C:\\SHORT\\D1234567*"), seen.end());
}

// At the limit itself: a directory whose DOS path is 66 characters long is
// one DOS can name (made, entered, walked into and from), one of 67 is not.
TEST_F(WalkTest, SixtySixCharactersIsTheLongestDirectory) {
  // "C:" and six levels of "\D1234567" are 56 characters; "\" and the leaf the rest.
  std::string parent = "C:", rel;
  for (int k = 0; k < 6; ++k) {
    parent += "\\D1234567";
    rel += "D1234567/";
  }
  m.dir('C', rel);
  struct Case {
    std::string leaf;
    std::size_t length;
    bool named;
  };
  const Case cases[] = {{"ABCDE.FGH", 66, true}, {"ABCDEF.GHI", 67, false}};
  for (const Case& c : cases) {
    const std::string path = parent + "\\" + c.leaf;
    SCOPED_TRACE(path);
    ASSERT_EQ(path.size(), c.length);
    EXPECT_EQ(dos::make_directory(path), c.named ? dos::kOk : dos::kInvalidPath);
    EXPECT_EQ(fs::is_directory(m.host('C', rel + c.leaf)), c.named);
    if (!c.named) {
      m.dir('C', rel + c.leaf); // there on the host all the same
      m.reboot();
    }
    EXPECT_EQ(dos::change_directory(path), c.named ? dos::kOk : dos::kInvalidPath);
    ASSERT_EQ(dos::change_directory("C:\\"), dos::kOk);
    int e = -1;
    Texts seen = Walk(path, {}, nullptr, &e);
    EXPECT_EQ(e, c.named ? dos::kOk : dos::kInvalidPath);
    EXPECT_EQ(seen, c.named ? Texts{"0 " + path + "*"} : Texts{});
  }
  // Walked from above: the one of 66 is entered, the one of 67 left out and named.
  Texts deep;
  Texts seen = Walk(parent, {}, &deep);
  EXPECT_EQ(seen, (Texts{"0 " + parent + "*", "1 " + parent + "\\ABCDE.FGH*"}));
  EXPECT_EQ(deep, (Texts{parent + "\\ABCDEF.GHI"}));
}

TEST_F(WalkTest, AVisitorLeavesSubtreesOutOrStops) {
  Texts seen;
  dos::walk_tree("C:\\", {}, [&](dos::WalkDir& d) {
    seen.push_back(d.path);
    if (d.path == "C:\\A") d.subdirs.clear();
    return d.path != "C:\\B";
  });
  EXPECT_EQ(seen, (Texts{"C:\\", "C:\\A", "C:\\B"}));
}

// Bytes of a whole small file read by its DOS path, or "" when it cannot be read.
std::string ReadDos(const std::string& path) {
  char buf[64];
  std::size_t got = 0;
  return dos::read_file(path, buf, got) == dos::kOk ? std::string(buf, got) : std::string();
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// What a walk or a holder holds is the directory it opened: a name swapped
// for a link that leads out meanwhile never leads there, and once let go the
// path is checked from the root again.
class HeldTest : public ::testing::Test {
 protected:
  HeldTest() {
    outside = m.root('C').parent_path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "X.TXT") << "secret";
    m.file('C', "D/X.TXT", "inside");
  }
  // D goes to D2, inside the drive, and a link to the outside takes its name.
  void SwapForALinkOut() const {
    fs::rename(m.host('C', "D"), m.host('C', "D2"));
    fs::create_directory_symlink(outside, m.host('C', "D"));
  }
  TempMachine m;
  fs::path outside;
};

TEST_F(HeldTest, AHeldDirectoryIsTheOneOpened) {
  std::shared_ptr<const void> held;
  ASSERT_EQ(dos::hold_directory("C:\\D", held), dos::kOk);
  ASSERT_NE(held, nullptr);
  SwapForALinkOut();
  EXPECT_EQ(ReadDos("C:\\D\\X.TXT"), "inside");
  dos::File f;
  ASSERT_EQ(dos::create_file("C:\\D\\NEW.TXT", f), dos::kOk);
  ASSERT_EQ(f.write(std::string_view("new")), dos::kOk);
  ASSERT_EQ(f.commit(), dos::kOk);
  EXPECT_EQ(m.read('C', "D2/NEW.TXT"), "new");
  EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
  held.reset();
  EXPECT_EQ(ReadDos("C:\\D\\X.TXT"), "");
  EXPECT_EQ(ReadDos("C:\\D2\\X.TXT"), "inside");
  std::vector<dos::DirEntry> entries;
  EXPECT_EQ(dos::list_directory("C:\\D", entries), dos::kPathNotFound);
}

TEST_F(HeldTest, TheWalkWorksInTheDirectoriesItHolds) {
  std::vector<std::string> read;
  std::vector<dos::WalkDir> kept;
  ASSERT_EQ(dos::walk_tree("C:\\", {},
                           [&](dos::WalkDir& d) {
                             if (d.path == "C:\\D") {
                               SwapForALinkOut();
                               read.push_back(ReadDos("C:\\D\\X.TXT"));
                               kept.push_back(d);
                             }
                             return true;
                           }),
            dos::kOk);
  EXPECT_EQ(read, std::vector<std::string>{"inside"});
  // A visit kept (as XCOPY keeps the tree it copies) holds on.
  EXPECT_EQ(ReadDos("C:\\D\\X.TXT"), "inside");
  kept.clear();
  EXPECT_EQ(ReadDos("C:\\D\\X.TXT"), "");
}

TEST_F(HeldTest, ADirectoryRenamedByThisProgramIsNoLongerHeldByItsOldPath) {
  std::shared_ptr<const void> held;
  ASSERT_EQ(dos::hold_directory("C:\\D", held), dos::kOk);
  ASSERT_EQ(dos::rename_file("C:\\D", "C:\\E"), dos::kOk);
  m.file('C', "D/X.TXT", "new D");
  EXPECT_EQ(ReadDos("C:\\D\\X.TXT"), "new D");
  EXPECT_EQ(ReadDos("C:\\E\\X.TXT"), "inside");
}

TEST_F(HeldTest, DiskettesAreNeverHeld) {
  TempMachine a{{{'A', "1.44M"}}};
  a.file('A', "D/X.TXT", "x");
  std::shared_ptr<const void> held;
  EXPECT_EQ(dos::hold_directory("A:\\D", held), dos::kOk);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(dos::hold_directory("A:\\NOPE", held), dos::kPathNotFound);
  EXPECT_EQ(dos::hold_directory("A:\\D\\X.TXT", held), dos::kPathNotFound);
}

// A tree larger than the handles the layer keeps open: every directory kept
// from the walk still reads, and the descriptors stay bounded.
TEST(Held, MoreDirectoriesThanHandlesKeptOpen) {
  // A small allowance, so that held directories must let their handles go
  // (taken into account where this process has held nothing yet).
  struct Limit {
    struct rlimit saved {};
    Limit() {
      getrlimit(RLIMIT_NOFILE, &saved);
      struct rlimit small = saved;
      small.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
      setrlimit(RLIMIT_NOFILE, &small);
    }
    ~Limit() { setrlimit(RLIMIT_NOFILE, &saved); }
  } limit;
  {
    TempMachine m;
    constexpr int kDirs = 300;
    for (int i = 0; i < kDirs; ++i)
      m.file('C', "T/D" + std::to_string(i / 30) + "/S" + std::to_string(i) + "/F.TXT", std::to_string(i));
    std::vector<dos::WalkDir> kept;
    ASSERT_EQ(dos::walk_tree("C:\\T", {},
                             [&](dos::WalkDir& d) {
                               kept.push_back(d);
                               return true;
                             }),
              dos::kOk);
    ASSERT_EQ(kept.size(), 1u + 10u + kDirs);
    EXPECT_LT(OpenDescriptors(), 200u);
    int good = 0;
    for (const dos::WalkDir& d : kept) {
      if (d.depth != 2) continue;
      std::string n = d.path.substr(d.path.rfind('S') + 1);
      if (ReadDos(d.path + "\\F.TXT") == n) ++good;
    }
    EXPECT_EQ(good, kDirs);
    EXPECT_LT(OpenDescriptors(), 200u);
    kept.clear();
    // By level, a wide level finds the directories past a bound by their paths.
    dos::WalkOptions level;
    level.by_level = true;
    good = 0;
    ASSERT_EQ(dos::walk_tree("C:\\T", level,
                             [&](dos::WalkDir& d) {
                               if (d.depth == 2 && d.error == dos::kOk &&
                                   ReadDos(d.path + "\\F.TXT") == d.path.substr(d.path.rfind('S') + 1))
                                 ++good;
                               return true;
                             }),
              dos::kOk);
    EXPECT_EQ(good, kDirs);
    EXPECT_LT(OpenDescriptors(), 200u);
  }
}

} // namespace
