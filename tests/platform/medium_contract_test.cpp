// One contract for every kind of medium behind a drive letter: the same cases
// run over each, and what differs between them is only what the medium says
// it can do (drive_caps), never what it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/platform/fat_support.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::DriveSpec;
using qx::test::TempMachine;
using qx::test::fat::q;
using qx::test::fat::sh;

namespace {

// A kind of medium: how to make it, and how its file system is judged.
struct Kind {
  const char* name;
  char letter;
  bool diskette;   // its room is its own (a host directory's hard disk shares the host's)
  bool read_only = false; // every change is refused (a CD)
  // Makes the medium under base and returns the drive's spec; "" skips with that reason.
  std::function<DriveSpec(const fs::path& base, std::string& skip)> make;
  // Judges what was written; "" when the medium has no file system of its own to judge.
  std::function<std::string(const fs::path& base)> judge;
};

std::string fsck(const fs::path& img) {
  auto r = sh("fsck.fat -n " + q(img));
  return r.status == 0 ? std::string() : r.out;
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"HostDirectory", 'D', false, false, [](const fs::path&, std::string&) { return DriveSpec{'D', ""}; }, {}},
      {"DirectoryDiskette", 'A', true, false, [](const fs::path&, std::string&) { return DriveSpec{'A', "360K"}; }, {}},
      {"ImageDiskette", 'A', true, false,
       [](const fs::path& base, std::string& skip) {
         auto r = sh("mkfs.fat -C " + q(base / "a.img") + " 360");
         if (r.status != 0) skip = "mkfs.fat is missing: " + r.out;
         return DriveSpec{'A', "", true, (base / "a.img").string()};
       },
       [](const fs::path& base) { return fsck(base / "a.img"); }},
      {"HardDiskImage", 'D', false, false,
       [](const fs::path& base, std::string& skip) {
         auto r = sh("mkfs.fat -C -F 16 " + q(base / "hd.img") + " 32768");
         if (r.status != 0) skip = "mkfs.fat is missing: " + r.out;
         return DriveSpec{'D', "", true, (base / "hd.img").string()};
       },
       [](const fs::path& base) { return fsck(base / "hd.img"); }},
      // The second partition of a disk with a partition table, between two others.
      {"Partition", 'D', false, false,
       [](const fs::path& base, std::string& skip) {
         fs::path disk = base / "pc.img";
         auto r = sh("truncate -s 40M " + q(disk) +
                     " && printf 'label: dos\\nstart=2048, size=20480, type=6\\nstart=22528, size=40960, type=6\\n"
                     "start=63488, size=8192, type=1\\n' | sfdisk -q " + q(disk) + " && mkfs.fat -F 16 --offset 22528 " +
                     q(disk) + " 20480 && mkfs.fat -F 12 --offset 63488 " + q(disk) + " 4096");
         if (r.status != 0) skip = "sfdisk or mkfs.fat is missing: " + r.out;
         return DriveSpec{'D', "", true, disk.string() + "@2"};
       },
       [](const fs::path& base) {
         fs::path part = base / "p2.img";
         auto r = sh("dd if=" + q(base / "pc.img") + " of=" + q(part) + " bs=512 skip=22528 count=40960 status=none");
         std::string bad = r.status == 0 ? fsck(part) : r.out;
         // The partitions beside it are left as they were.
         auto third = sh("mdir -i " + q(base / "pc.img") + "@@" + std::to_string(63488ull * 512) + " ::");
         if (third.status != 0) bad += "the third partition was touched: " + third.out;
         return bad;
       }},
      // A diskette in a real drive: a loop device over an image.
      {"BlockDeviceDiskette", 'A', true, false,
       [](const fs::path& base, std::string& skip) {
         if (::geteuid() != 0) {
           skip = "attaching a loop device needs root";
           return DriveSpec{'A', ""};
         }
         auto r = sh("mkfs.fat -C " + q(base / "fl.img") + " 1440 >/dev/null && losetup -f --show " + q(base / "fl.img"),
                     false);
         std::string dev = r.out.substr(0, r.out.find('\n'));
         if (r.status != 0 || dev.empty()) skip = "no loop device could be attached";
         else std::ofstream(base / "loop") << dev;
         return DriveSpec{'A', "", true, dev};
       },
       [](const fs::path& base) {
         std::string dev;
         std::ifstream(base / "loop") >> dev;
         return fsck(dev);
       }},
      {"CdImage", 'D', false, true,
       [](const fs::path& base, std::string& skip) {
         fs::create_directories(base / "disc" / "SUB");
         std::ofstream(base / "disc" / "A.TXT") << "on the disc";
         auto r = sh("genisoimage -quiet -V DISC -o " + q(base / "cd.iso") + " " + q(base / "disc"));
         if (r.status != 0) skip = "genisoimage is missing: " + r.out;
         return DriveSpec{'D', "", true, (base / "cd.iso").string()};
       },
       {}},
  };
  return k;
}

class MediumContract : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const Kind& k = kinds()[GetParam()];
    char tmpl[] = "/tmp/qxmedium-XXXXXX";
    base_ = mkdtemp(tmpl);
    std::string skip;
    DriveSpec spec = k.make(base_, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    machine_ = std::make_unique<TempMachine>(std::vector<DriveSpec>{{'C', ""}, spec});
    letter_ = k.letter;
    drive_ = letter_ - 'A' + 1;
  }
  void TearDown() override {
    machine_.reset();
    if (std::string dev; std::ifstream(base_ / "loop") >> dev) sh("losetup -d " + q(dev));
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  std::string path(const std::string& rel) const { return std::string(1, letter_) + ":\\" + rel; }
  void judged() const {
    const Kind& k = kinds()[GetParam()];
    if (k.judge) {
      EXPECT_EQ(k.judge(base_), "");
    }
  }
  std::uint64_t free_clusters() const {
    DiskFree f;
    EXPECT_EQ(get_disk_free(drive_, f), kOk);
    return f.avail_clusters;
  }
  std::uint64_t cluster() const {
    DiskFree f;
    EXPECT_EQ(get_disk_free(drive_, f), kOk);
    return f.sectors_per_cluster * f.bytes_per_sector;
  }

  fs::path base_;
  std::unique_ptr<TempMachine> machine_;
  char letter_ = 0;
  int drive_ = 0;
};

int write_whole(const std::string& path, const std::string& data) {
  File f;
  if (int e = create_file(path, f)) return e;
  if (int e = f.write(data)) return e;
  return f.commit();
}

std::string read_whole(const std::string& path) {
  File f;
  if (open_file(path, f) != kOk) return "<cannot open>";
  std::string out;
  char buf[8192];
  for (;;) {
    std::size_t got = 0;
    if (f.read(buf, got) != kOk) return "<read error>";
    if (got == 0) return out;
    out.append(buf, got);
  }
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(list_directory(dir, entries), kOk);
  std::vector<std::string> out;
  for (const DirEntry& e : entries)
    if (e.name != "." && e.name != ".." && !(e.attr & kAttrVolume)) out.push_back(e.name);
  return out;
}

} // namespace

TEST_P(MediumContract, FilesAndDirectoriesAreMadeRenamedAndRemoved) {
  ASSERT_EQ(make_directory(path("SUB")), kOk);
  ASSERT_EQ(write_whole(path("SUB\\ONE.TXT"), "first"), kOk);
  EXPECT_EQ(read_whole(path("SUB\\ONE.TXT")), "first");
  EXPECT_EQ(write_whole(path("SUB\\ONE.TXT"), "second, longer"), kOk);
  EXPECT_EQ(read_whole(path("SUB\\ONE.TXT")), "second, longer");
  ASSERT_EQ(rename_file(path("SUB\\ONE.TXT"), path("SUB\\TWO.TXT")), kOk);
  EXPECT_EQ(names(path("SUB")), std::vector<std::string>{"TWO.TXT"});
  ASSERT_EQ(write_whole(path("OTHER.TXT"), "x"), kOk);
  EXPECT_EQ(rename_file(path("OTHER.TXT"), path("SUB\\TWO.TXT")), kAccessDenied); // a name taken
  EXPECT_EQ(remove_directory(path("SUB")), kAccessDenied);                        // not empty
  ASSERT_EQ(delete_file(path("SUB\\TWO.TXT")), kOk);
  EXPECT_EQ(remove_directory(path("SUB")), kOk);
  EXPECT_EQ(names(path("")), std::vector<std::string>{"OTHER.TXT"});
  judged();
}

TEST_P(MediumContract, AttributesAreKeptAsTheMediumCan) {
  ASSERT_EQ(write_whole(path("A.TXT"), "a"), kOk);
  unsigned attr = 0;
  ASSERT_EQ(get_file_attributes(path("A.TXT"), attr), kOk);
  EXPECT_EQ(attr & kAttrArchive, unsigned(kAttrArchive)); // a new file is to be backed up
  ASSERT_EQ(set_file_attributes(path("A.TXT"), kAttrReadOnly), kOk);
  ASSERT_EQ(get_file_attributes(path("A.TXT"), attr), kOk);
  EXPECT_TRUE(attr & kAttrReadOnly);
  // The archive bit is cleared only where the medium keeps it.
  EXPECT_EQ((attr & kAttrArchive) != 0, !drive_caps(drive_).keeps_archive);
  File f;
  EXPECT_EQ(create_file(path("A.TXT"), f), kAccessDenied); // read-only
  ASSERT_EQ(set_file_attributes(path("A.TXT"), kAttrArchive), kOk);
  EXPECT_EQ(write_whole(path("A.TXT"), "b"), kOk);
  judged();
}

TEST_P(MediumContract, ALabelIsKeptWhereTheMediumKeepsOne) {
  ASSERT_EQ(set_volume_label(drive_, "QX TEST"), kOk);
  std::string label;
  ASSERT_EQ(volume_label(drive_, label), kOk);
  EXPECT_EQ(label, drive_caps(drive_).keeps_label ? "QX TEST" : "");
  EXPECT_EQ(set_volume_label(drive_, "BAD*LABEL"), kInvalidPath);
  judged();
}

TEST_P(MediumContract, FreeSpaceFollowsWhatIsWritten) {
  if (!kinds()[GetParam()].diskette && !drive_caps(drive_).has_sectors)
    GTEST_SKIP() << "a host directory's room is the host's, shared with everything else on it";
  std::uint64_t c = cluster();
  ASSERT_GT(c, 0u);
  std::uint64_t before = free_clusters();
  ASSERT_EQ(write_whole(path("FIVE.BIN"), std::string(4 * c + 1, 'f')), kOk);
  EXPECT_EQ(free_clusters(), before - 5);
  ASSERT_EQ(make_directory(path("DIR")), kOk);
  EXPECT_EQ(free_clusters(), before - 6); // a sub-directory holds a cluster
  ASSERT_EQ(delete_file(path("FIVE.BIN")), kOk);
  EXPECT_EQ(free_clusters(), before - 1);
  judged();
}

// As DOS counted room, the file a replacement replaces is free for it: on a
// full diskette the new file takes its place, and one given up leaves it.
TEST_P(MediumContract, AReplacementOnAFullDisketteTakesTheOldFilesRoom) {
  if (!kinds()[GetParam()].diskette) GTEST_SKIP() << "only a diskette is filled here";
  std::uint64_t c = cluster();
  std::uint64_t room = free_clusters() * c;
  std::string old(room - c, 'o');
  ASSERT_EQ(write_whole(path("BIG.BIN"), old), kOk);
  EXPECT_EQ(free_clusters(), 1u);
  {
    File cut;
    ASSERT_EQ(create_file(path("BIG.BIN"), cut), kOk);
    EXPECT_EQ(cut.write(std::string(room - c / 2, 'n')), kOk);
  } // given up: never committed
  EXPECT_EQ(read_whole(path("BIG.BIN")), old);
  judged();
  std::string fresh(room - c / 2, 'n');
  EXPECT_EQ(write_whole(path("BIG.BIN"), fresh), kOk);
  EXPECT_EQ(read_whole(path("BIG.BIN")), fresh);
  EXPECT_EQ(free_clusters(), 0u);
  // More than the old file and the free room together is refused, and the old file stays.
  File over;
  ASSERT_EQ(create_file(path("BIG.BIN"), over), kOk);
  EXPECT_EQ(over.write(std::string(room + 1, 'x')), kDiskFull);
  EXPECT_NE(over.commit(), kOk);
  EXPECT_EQ(read_whole(path("BIG.BIN")), fresh);
  judged();
}

// A program killed in the middle of a write leaves the medium as it was:
// the old file whole, nothing new half there, the file system sound.
TEST_P(MediumContract, AKillMidWriteLeavesTheOldFile) {
  ASSERT_EQ(write_whole(path("KEEP.TXT"), "the old file"), kOk);
  std::uint64_t before = kinds()[GetParam()].diskette ? free_clusters() : 0;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    File a, b;
    if (create_file(path("KEEP.TXT"), a) || a.write(std::string(20000, 'n'))) ::_exit(3);
    if (create_file(path("NEW.TXT"), b) || b.write(std::string(20000, 'w'))) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
  machine_->reboot();
  EXPECT_EQ(read_whole(path("KEEP.TXT")), "the old file");
  EXPECT_EQ(names(path("")), std::vector<std::string>{"KEEP.TXT"});
  if (kinds()[GetParam()].diskette) {
    EXPECT_EQ(free_clusters(), before); // nothing claimed stays claimed
  }
  judged();
}

int write_named(const std::string& path, const std::string& long_name, const std::string& data) {
  File f;
  if (int e = create_file(path, f, long_name)) return e;
  if (int e = f.write(data)) return e;
  return f.commit();
}

// The DOS path of the entry of dir known by name, "" when there is none.
std::string named(const std::string& dir, const std::string& name) {
  DirEntry e;
  if (find_long_name(dir, name, e) != kOk) return {};
  return (dir.back() == '\\' ? dir : dir + "\\") + e.name;
}

TEST_P(MediumContract, LongNamesGoWithTheEntriesTheyName) {
  // Each of a directory's entries is found by the name it was made with, and
  // a second making by that name is the same entry, whatever DOS name asks.
  ASSERT_EQ(make_directory(path("PHOTOS~1"), "Photos 2024"), kOk);
  std::string photos = named(path(""), "Photos 2024");
  ASSERT_FALSE(photos.empty());
  EXPECT_EQ(make_directory(photos + "X", "Photos 2024"), kAccessDenied);
  const std::vector<std::string> long_names = {"fichier numéro 12.dat", "日本語.txt", "a name with spaces.text",
                                               "readme.txt"};
  for (const std::string& n : long_names) {
    std::string dos = n == "readme.txt" ? "README.TXT" : "X~1.DAT";
    ASSERT_EQ(write_named(photos + "\\" + dos, n, "first " + n), kOk) << n;
    ASSERT_FALSE(named(photos, n).empty()) << n;
    EXPECT_EQ(read_whole(named(photos, n)), "first " + n);
  }
  EXPECT_EQ(names(photos).size(), long_names.size());
  // Made again by its name under another DOS name: replaced, no second entry.
  ASSERT_EQ(write_named(photos + "\\OTHER.DAT", "fichier numéro 12.dat", "second"), kOk);
  EXPECT_EQ(read_whole(named(photos, "fichier numéro 12.dat")), "second");
  EXPECT_EQ(names(photos).size(), long_names.size());
  for (const DirEntry& e : [&] {
         std::vector<DirEntry> all;
         list_directory(photos, all);
         return all;
       }())
    if (e.name != "." && e.name != "..") {
      EXPECT_FALSE(e.long_name.empty()) << e.name;
    }

  // A DOS name taken by a file of another name is never that file.
  ASSERT_EQ(write_whole(path("NOTEON~1.TXT"), "plain"), kOk);
  ASSERT_EQ(write_named(path("NOTEON~1.TXT"), "note one.txt", "named"), kOk);
  EXPECT_EQ(read_whole(named(path(""), "note one.txt")), "named");
  EXPECT_EQ(read_whole(path("NOTEON~1.TXT")) == "plain" || read_whole(named(path(""), "NOTEON~1.TXT")) == "plain", true);
  // An 8.3 name in other letters is the file of that DOS name.
  ASSERT_EQ(write_whole(path("CASE.TXT"), "upper"), kOk);
  ASSERT_EQ(write_named(path("CASE.TXT"), "case.txt", "lower"), kOk);
  EXPECT_EQ(read_whole(path("CASE.TXT")), "lower");

  // A long name no medium may take as it is leaves the DOS name alone:
  // nothing is made outside the directory, nor under a name never shown.
  for (const char* bad : {"../escape.txt", "a/b.txt", ".."}) {
    ASSERT_EQ(write_named(path("SAFE.TXT"), bad, bad), kOk) << bad;
    EXPECT_EQ(read_whole(path("SAFE.TXT")), bad);
  }
  std::vector<std::string> root = names(path(""));
  std::sort(root.begin(), root.end());
  EXPECT_EQ(root, (std::vector<std::string>{"CASE.TXT", "NOTEON~1.TXT", "NOTEON~2.TXT", "PHOTOS~1", "SAFE.TXT"}));
  judged();
}

TEST_P(MediumContract, AnAliasLeadsToItsOwnEntryAsNamesAreAdded) {
  // Names added beside a directory may move the aliases of those there (a
  // host directory gives them in name order): each DOS path read afresh
  // leads to the entry that has it now.
  for (const char* n : {"Photos 2024", "Photos 2023", "Photos 2022"}) {
    ASSERT_EQ(make_directory(path("PHOTOS~1"), n), kOk) << n;
    std::string dir = named(path(""), n);
    ASSERT_FALSE(dir.empty()) << n;
    ASSERT_EQ(write_whole(dir + "\\IN.TXT", n), kOk) << n;
  }
  for (const char* n : {"Photos 2024", "Photos 2023", "Photos 2022"}) EXPECT_EQ(read_whole(named(path(""), n) + "\\IN.TXT"), n);
  judged();
}

// A read-only medium refuses every change as a write-protected disk does,
// after it was found there; what it holds reads as the others do.
class ReadOnlyMedium : public MediumContract {};

TEST_P(ReadOnlyMedium, RefusesEveryChange) {
  EXPECT_TRUE(drive_caps(drive_).read_only);
  EXPECT_EQ(read_whole(path("A.TXT")), "on the disc");
  File f;
  EXPECT_EQ(create_file(path("NEW.TXT"), f), kWriteProtected);
  EXPECT_EQ(create_file(path("A.TXT"), f), kWriteProtected);
  EXPECT_EQ(rename_file(path("A.TXT"), path("B.TXT")), kWriteProtected);
  EXPECT_EQ(delete_file(path("A.TXT")), kWriteProtected);
  EXPECT_EQ(make_directory(path("DIR")), kWriteProtected);
  EXPECT_EQ(remove_directory(path("SUB")), kWriteProtected);
  EXPECT_EQ(set_file_attributes(path("A.TXT"), 0), kWriteProtected);
  EXPECT_EQ(set_volume_label(drive_, "OTHER"), kWriteProtected);
  std::string label;
  ASSERT_EQ(volume_label(drive_, label), kOk);
  EXPECT_EQ(label, "DISC");
  EXPECT_EQ(free_clusters(), 0u);
  std::vector<std::uint8_t> sector(2048);
  EXPECT_EQ(write_sectors(drive_, 16, sector), kWriteProtected);
  EXPECT_EQ(names(path("")), (std::vector<std::string>{"A.TXT", "SUB"}));
}

std::vector<std::size_t> kinds_where(bool read_only) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kinds().size(); ++i)
    if (kinds()[i].read_only == read_only) out.push_back(i);
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MediumContract, ::testing::ValuesIn(kinds_where(false)),
                         [](const auto& p) { return std::string(kinds()[p.param].name); });
INSTANTIATE_TEST_SUITE_P(EveryKind, ReadOnlyMedium, ::testing::ValuesIn(kinds_where(true)),
                         [](const auto& p) { return std::string(kinds()[p.param].name); });
