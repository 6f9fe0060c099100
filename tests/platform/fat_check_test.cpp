// The check of a whole image and its repair: images spoiled on purpose, what
// the check finds in them, and the repaired image judged by fsck.fat and
// mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "platform/dos/fat/layout.h"
#include "tests/platform/fat_support.h"

// Options are given by the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;
using Kind = fat::Finding::Kind;

namespace {

// 1.44M: FATs at sectors 1 and 10, the root at 19, cluster 2 at 33.
constexpr std::size_t kFat1 = 512, kFat2 = 512 * 10, kRoot = 512 * 19, kData = 512 * 33;
// A directory entry is 32 bytes, so slot(kRoot, 2) is 64 bytes into the root. In the base image
// the root's slots 0, 1 and 2 hold A.TXT, SUB and B.BIN; inside SUB, slots 0 and 1 are the dot
// entries, 2 is IN.TXT and 3 is KID.
std::size_t slot(std::size_t dir_at, int i) { return dir_at + std::size_t(i) * 32; }
// Cluster numbers start at 2, hence the subtraction: cluster 5, where SUB lives, begins at 16896 +
// 3 * 512 = 18432. A value of c below 2 would wrap round.
std::size_t cluster(std::uint32_t c) { return kData + (c - 2) * 512; }

// Both copies get the same value, so that a broken chain is not also reported as fats_differ. The
// case that wants differing FATs writes to kFat2 alone.
void set_fats(Bytes& b, std::uint32_t n, std::uint32_t v) {
  set_fat12(b, kFat1, n, v);
  set_fat12(b, kFat2, n, v);
}
// The offset counts from the start of the image. The cases add 26 to an entry's offset for its
// first cluster and 28, with put32, for its size.
void put16(Bytes& b, std::size_t at, std::uint16_t v) { fat::put16(&b[at], v); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { fat::put32(&b[at], v); }

using Found = std::tuple<Kind, std::string, std::uint32_t>;

// Keeps the order in which the check reported its findings, since the tests compare that order
// too.
std::vector<Found> findings(const fat::CheckResult& r) {
  std::vector<Found> out;
  for (const auto& f : r.findings) out.emplace_back(f.kind, f.path, f.cluster);
  return out;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::cross_linked: return "cross_linked";
    case Kind::size_adjusted: return "size_adjusted";
    case Kind::invalid_cluster: return "invalid_cluster";
    case Kind::first_cluster_invalid: return "first_cluster_invalid";
    case Kind::bad_directory: return "bad_directory";
    case Kind::bad_dot_entries: return "bad_dot_entries";
    case Kind::fats_differ: return "fats_differ";
  }
  return "?";
}

// The tests compare this text rather than the tuples, so that a failure prints readable lines such
// as "cross_linked \B.BIN 3".
std::string show(const std::vector<Found>& v) {
  std::string s;
  for (const auto& [k, path, c] : v) s += std::string(kind_name(k)) + " " + path + " " + std::to_string(c) + "\n";
  return s;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The result has exactly len bytes, and whatever lies past the end of b stays zero. part(kA, 0,
// 1536) is therefore the 1500 bytes of kA and 36 zeros, which is what a file grown to fill its
// three clusters should read as.
Bytes part(const Bytes& b, std::size_t from, std::size_t len) {
  Bytes out(len, 0);
  for (std::size_t i = 0; i < len && from + i < b.size(); ++i) out[i] = b[from + i];
  return out;
}

fat::CheckResult check_only(const Bytes& b) {
  // A read-only device: a check that tried to write would fail.
  auto dev = std::make_unique<fat::MemoryDevice>(b, false);
  // The image takes over the device, so this plain pointer is kept to look at the bytes
  // afterwards. It is good only while img lives.
  fat::MemoryDevice* raw = dev.get();
  std::unique_ptr<fat::Image> img;
  EXPECT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
  fat::CheckResult r;
  EXPECT_EQ(fat::check(*img, r), Error::ok);
  // The check must leave the image byte for byte as it was, even when it finds errors.
  EXPECT_EQ(raw->bytes(), b);
  return r;
}

// The sizes leave the last cluster partly filled: 1500 bytes take three clusters with 36 to spare,
// 2000 take four with 48 to spare. A recovered chain has no size on record and comes back as whole
// clusters, so the expected .CHK contents end in that many zeros.
const Bytes kA = pattern(1500, 1), kB = pattern(2000, 2), kIn = text("inner");

// Root: A.TXT (clusters 2-4), SUB (5) holding IN.TXT (6) and KID (7), B.BIN (8-11).
Bytes make_base(const fs::path& p) {
  // The order of the calls below fixes the cluster numbers and directory slots that the spoiling
  // code writes to by hand. Adding, removing or reordering a file here means working out those
  // numbers again.
  EXPECT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  {
    auto img = open_image(p);
    EXPECT_EQ(img->write_file("A.TXT", kA), Error::ok);
    EXPECT_EQ(img->make_directory("SUB"), Error::ok);
    EXPECT_EQ(img->write_file("SUB\\IN.TXT", kIn), Error::ok);
    EXPECT_EQ(img->make_directory("SUB\\KID"), Error::ok);
    EXPECT_EQ(img->write_file("B.BIN", kB), Error::ok);
    fat::Entry e;
    EXPECT_EQ(img->stat("B.BIN", e), Error::ok);
    // B.BIN comes last, so its start at 8 confirms that the earlier files and directories took
    // clusters 2 to 7. If allocation ever changes, this fails first and explains the failures in
    // the cases.
    EXPECT_EQ(e.first_cluster, 8u);
  }
  return slurp(p);
}

} // namespace

TEST(FatCheck, ASoundImageHasNothingToReportAndItsFigures) {
  Scratch tmp;
  fs::path p = tmp / "ok.img";
  Bytes b = make_base(p);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("HID.SYS", pattern(600, 3), {.attr = fat::kHidden | fat::kSystem}), Error::ok);
  }
  // Read again, because HID.SYS was added after make_base took its copy.
  b = slurp(p);
  fat::CheckResult r = check_only(b);
  EXPECT_FALSE(r.errors()) << show(findings(r));
  EXPECT_EQ(r.cluster_bytes, 512u);
  // The disk has 2880 sectors, of which 33 come before the data, and each cluster is one sector:
  // 2880 - 33 = 2847.
  EXPECT_EQ(r.total_clusters, 2847u);
  EXPECT_EQ(r.directories, 2u);
  EXPECT_EQ(r.directory_clusters, 2u);
  EXPECT_EQ(r.user_files, 3u);
  // A.TXT, SUB\IN.TXT and B.BIN in turn. HID.SYS is left out here and counted below as hidden: its
  // 600 bytes take two clusters.
  EXPECT_EQ(r.user_clusters, 3u + 1u + 4u);
  EXPECT_EQ(r.hidden_files, 1u);
  EXPECT_EQ(r.hidden_clusters, 2u);
  EXPECT_EQ(r.bad_clusters, 0u);
  // The twelve in use are 2 for directories, 8 for user files and 2 for the hidden file.
  EXPECT_EQ(r.free_clusters, 2847u - 12u);
  EXPECT_EQ(fsck(p).status, 0);
}

// Each case edits the raw bytes of the base image, then goes through check, repair, second check
// and the outside tools. Take "cross linked": entry 9 now points to 3, so B.BIN runs 8, 9, 3, 4.
// That is still four clusters, so its size stands, but 10 and 11 are lost as one chain of two.
// After the repair A.TXT is whole and B.BIN has its own first 1024 bytes followed by 976 copied
// from A.TXT at offset 512.
TEST(FatCheck, SpoiledImagesAreFoundAndRepairedUntilFsckIsContent) {
  Scratch tmp;
  fs::path basep = tmp / "base.img";
  const Bytes base = make_base(basep);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    // In the order reported. The number depends on the kind: for cross_linked the shared cluster,
    // for invalid_cluster the one whose link is wrong, for first_cluster_invalid the bad value
    // itself. Marking cluster 3 as bad with 0xFF7 is thus reported at 2, which links to it, and
    // A.TXT keeps only cluster 2.
    std::vector<Found> want;
    // Clusters in use that no entry reaches. When SUB loses its first cluster, nothing below it
    // can be walked either, so 5, 6 and 7 become three lost chains of one cluster each.
    std::uint32_t lost_chains, lost_clusters;
    std::vector<std::pair<std::string, Bytes>> after; // mtools paths and their contents once repaired
  } cases[] = {
      {"lost chains", [](Bytes& b) { set_fats(b, 20, 21); set_fats(b, 21, 0xFFF); set_fats(b, 30, 0xFFF); }, {}, 2, 3,
       {{"/FILE0000.CHK", Bytes(1024, 0)}, {"/FILE0001.CHK", Bytes(512, 0)}, {"/A.TXT", kA}}},
      {"cross linked", [](Bytes& b) { set_fats(b, 9, 3); },
       {{Kind::cross_linked, "\\B.BIN", 3}, {Kind::cross_linked, "\\A.TXT", 3}}, 1, 2,
       {{"/A.TXT", kA}, {"/B.BIN", cat(part(kB, 0, 1024), part(kA, 512, 976))}, {"/FILE0000.CHK", part(kB, 1024, 1024)}}},
      {"an empty file on another's first cluster",
       [](Bytes& b) { put32(b, slot(kRoot, 2) + 28, 0); put16(b, slot(kRoot, 2) + 26, 2); },
       {{Kind::cross_linked, "\\B.BIN", 2}, {Kind::cross_linked, "\\A.TXT", 2}}, 1, 4,
       {{"/A.TXT", kA}, {"/B.BIN", {}}, {"/FILE0000.CHK", cat(kB, Bytes(48, 0))}}},
      {"an empty file that claims another's chain first",
       [](Bytes& b) { put32(b, slot(kRoot, 0) + 28, 0); put16(b, slot(kRoot, 0) + 26, 8); },
       {{Kind::size_adjusted, "\\A.TXT", 0}, {Kind::cross_linked, "\\B.BIN", 8}, {Kind::cross_linked, "\\A.TXT", 8}},
       1, 3, {{"/A.TXT", {}}, {"/B.BIN", kB}, {"/FILE0000.CHK", cat(kA, Bytes(36, 0))}}},
      {"a size past its chain", [](Bytes& b) { put32(b, slot(kRoot, 0) + 28, 5000); },
       {{Kind::size_adjusted, "\\A.TXT", 0}}, 0, 0, {{"/A.TXT", part(kA, 0, 1536)}}},
      {"a chain past its size", [](Bytes& b) { put32(b, slot(kRoot, 0) + 28, 100); },
       {{Kind::size_adjusted, "\\A.TXT", 0}}, 0, 0, {{"/A.TXT", part(kA, 0, 100)}, {"/B.BIN", kB}}},
      {"an empty file that holds clusters", [](Bytes& b) { put32(b, slot(kRoot, 0) + 28, 0); },
       {{Kind::size_adjusted, "\\A.TXT", 0}}, 0, 0, {{"/A.TXT", {}}, {"/B.BIN", kB}}},
      {"a link past the last cluster", [](Bytes& b) { set_fats(b, 3, 0xFF0); },
       {{Kind::invalid_cluster, "\\A.TXT", 3}}, 1, 1,
       {{"/A.TXT", part(kA, 0, 1024)}, {"/FILE0000.CHK", cat(part(kA, 1024, 476), Bytes(36, 0))}}},
      {"a link into a free cluster", [](Bytes& b) { set_fats(b, 3, 0x30); },
       {{Kind::invalid_cluster, "\\A.TXT", 3}}, 1, 1, {{"/A.TXT", part(kA, 0, 1024)}}},
      {"a link into a bad cluster", [](Bytes& b) { set_fats(b, 3, 0xFF7); },
       {{Kind::invalid_cluster, "\\A.TXT", 2}}, 1, 1, {{"/A.TXT", part(kA, 0, 512)}}},
      {"a chain that loops", [](Bytes& b) { set_fats(b, 4, 2); }, {{Kind::invalid_cluster, "\\A.TXT", 4}}, 0, 0,
       {{"/A.TXT", kA}}},
      {"a first cluster past the end", [](Bytes& b) { put16(b, slot(kRoot, 0) + 26, 4000); },
       {{Kind::first_cluster_invalid, "\\A.TXT", 4000}}, 1, 3,
       {{"/A.TXT", {}}, {"/FILE0000.CHK", part(kA, 0, 1536)}}},
      {"a first cluster of 1", [](Bytes& b) { put16(b, slot(kRoot, 2) + 26, 1); },
       {{Kind::first_cluster_invalid, "\\B.BIN", 1}}, 1, 4, {{"/B.BIN", {}}, {"/FILE0000.CHK", part(kB, 0, 2048)}}},
      {"a sub-directory without a cluster", [](Bytes& b) { put16(b, slot(kRoot, 1) + 26, 0); },
       {{Kind::bad_directory, "\\SUB", 0}}, 3, 3, {{"/A.TXT", kA}, {"/B.BIN", kB}}},
      {"a sub-directory that leads back to its parent",
       [](Bytes& b) { std::memcpy(&b[slot(cluster(7), 1)], "UP         ", 11); },
       {{Kind::bad_dot_entries, "\\SUB\\KID", 0}, {Kind::bad_directory, "\\SUB\\KID\\UP", 5}}, 0, 0,
       {{"/SUB/IN.TXT", kIn}}},
      {"a directory chain that loops", [](Bytes& b) { set_fats(b, 5, 5); }, {{Kind::invalid_cluster, "\\SUB", 5}}, 0,
       0, {{"/SUB/IN.TXT", kIn}}},
      {"a directory with a size", [](Bytes& b) { put32(b, slot(kRoot, 1) + 28, 100); },
       {{Kind::size_adjusted, "\\SUB", 0}}, 0, 0, {{"/SUB/IN.TXT", kIn}}},
      {"a wrong \".\"", [](Bytes& b) { put16(b, slot(cluster(5), 0) + 26, 9); }, {{Kind::bad_dot_entries, "\\SUB", 0}},
       0, 0, {{"/SUB/IN.TXT", kIn}}},
      {"a \".\" with a spoiled name", [](Bytes& b) { b[slot(cluster(5), 0) + 1] = 'X'; },
       {{Kind::bad_dot_entries, "\\SUB", 0}}, 0, 0, {{"/SUB/IN.TXT", kIn}}},
      {"a \"..\" with a spoiled name", [](Bytes& b) { b[slot(cluster(5), 1) + 5] = 'X'; },
       {{Kind::bad_dot_entries, "\\SUB", 0}}, 0, 0, {{"/SUB/IN.TXT", kIn}}},
      {"a file in the place of \"..\"",
       [](Bytes& b) {
         // IN.TXT's entry is moved from slot 2 over the ".." in slot 1. The repair has to put ".."
         // back and still keep the file.
         std::memcpy(&b[slot(cluster(5), 1)], &b[slot(cluster(5), 2)], 32);
         // 0xE5 marks the old slot as deleted. Without it two entries would share cluster 6, and
         // the case would be a cross-link as well.
         b[slot(cluster(5), 2)] = 0xE5;
       },
       {{Kind::bad_dot_entries, "\\SUB", 0}}, 0, 0, {{"/SUB/IN.TXT", kIn}}},
      // KID, after the end mark, is lost.
      {"a file in the place of \".\", an end mark in that of \"..\"",
       [](Bytes& b) {
         // The original in slot 2 needs no deleting here: the end mark written next stops the
         // reading of the directory before it, so IN.TXT is seen once, in slot 0.
         std::memcpy(&b[slot(cluster(5), 0)], &b[slot(cluster(5), 2)], 32);
         // A zero first byte ends a directory. KID in slot 3 falls behind it, which makes its
         // cluster 7 the one lost chain expected.
         b[slot(cluster(5), 1)] = 0;
       },
       {{Kind::bad_dot_entries, "\\SUB", 0}}, 1, 1, {{"/SUB/IN.TXT", kIn}}},
      {"FATs that differ", [](Bytes& b) { set_fat12(b, kFat2, 20, 0x123); }, {{Kind::fats_differ, "", 20}}, 0, 0,
       {{"/B.BIN", kB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case. The image file is written anew as well, so the recovered files
    // are numbered from FILE0000.CHK every time.
    Bytes b = base;
    c.spoil(b);
    fs::path p = tmp / "spoiled.img";
    spill(p, b);
    // The spoiling is real: the judge sees it too.
    EXPECT_NE(fsck(p).status, 0) << fsck(p).out;
    fat::CheckResult r = check_only(b);
    EXPECT_TRUE(r.errors());
    EXPECT_EQ(show(findings(r)), show(c.want));
    EXPECT_EQ(r.lost_chains, c.lost_chains);
    EXPECT_EQ(r.lost_clusters, c.lost_clusters);

    auto img = open_image(p);
    fat::RepairResult fixed;
    // The third argument, true, keeps lost chains as files, one per chain; the tests that pass
    // false expect them to be freed. The repair works from the findings in r, so the check has to
    // come first.
    ASSERT_EQ(fat::repair(*img, r, true, fixed), Error::ok);
    EXPECT_EQ(fixed.files_made, c.lost_chains);
    EXPECT_EQ(fixed.clusters_recovered, c.lost_clusters);
    fat::CheckResult again;
    ASSERT_EQ(fat::check(*img, again), Error::ok);
    EXPECT_FALSE(again.errors()) << show(findings(again));
    // The image is closed before other programs read the file.
    img.reset();
    Ran ck = fsck(p);
    EXPECT_EQ(ck.status, 0) << ck.out;
    for (const auto& [path, bytes] : c.after) EXPECT_EQ(mread(p, path), bytes) << path;
    // A recursive listing makes mtools walk the whole tree, including directories that the content
    // checks above do not touch.
    Ran m = sh("mdir -/ -a -i " + q(p) + " ::");
    EXPECT_EQ(m.status, 0) << m.out;
  }
}

// With no entry pointing to them, 40 to 42 form a ring without a first cluster. It must still be
// found and count as one chain; with cluster 50 that makes two chains and four clusters.
TEST(FatCheck, LostChainsFreedInsteadOfKept) {
  Scratch tmp;
  fs::path p = tmp / "lost.img";
  Bytes b = make_base(p);
  std::uint64_t free_before = 0;
  {
    auto img = open_image(p);
    free_before = img->figures().free_clusters;
  }
  set_fats(b, 40, 41);
  set_fats(b, 41, 42);
  set_fats(b, 42, 40); // a chain that comes round to itself, with no head
  set_fats(b, 50, 0xFFF);
  spill(p, b);
  auto img = open_image(p);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*img, r), Error::ok);
  EXPECT_EQ(r.lost_chains, 2u);
  EXPECT_EQ(r.lost_clusters, 4u);
  // Lost clusters are marked as used in the FAT, so they are missing from the free count until the
  // repair gives them back.
  EXPECT_EQ(img->figures().free_clusters, free_before - 4);
  fat::RepairResult fixed;
  ASSERT_EQ(fat::repair(*img, r, false, fixed), Error::ok);
  EXPECT_EQ(fixed.files_made, 0u);
  EXPECT_EQ(fixed.clusters_freed, 4u);
  EXPECT_EQ(img->figures().free_clusters, free_before);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/A.TXT"), kA);
}

TEST(FatCheck, ACrossLinkWithNoRoomForACopyIsCut) {
  Scratch tmp;
  fs::path p = tmp / "full.img";
  Bytes b = make_base(p);
  {
    auto img = open_image(p);
    // Fills every free cluster, so the repair has nowhere to put a copy of the shared ones.
    ASSERT_EQ(img->write_file("FILL.BIN", pattern(img->figures().free_bytes(), 5)), Error::ok);
    ASSERT_EQ(img->figures().free_clusters, 0u);
  }
  b = slurp(p);
  set_fats(b, 9, 3); // B.BIN runs on into A.TXT; 10 and 11 are lost
  spill(p, b);
  auto img = open_image(p);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*img, r), Error::ok);
  fat::RepairResult fixed;
  ASSERT_EQ(fat::repair(*img, r, true, fixed), Error::ok);
  fat::Entry e;
  ASSERT_EQ(img->stat("B.BIN", e), Error::ok);
  // B.BIN keeps only clusters 8 and 9, the two before the link into A.TXT: 2 * 512 = 1024. The
  // lost 10 and 11 are not used as room for the copy; they become FILE0000.CHK.
  EXPECT_EQ(e.size, 1024u);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/A.TXT"), kA);
  EXPECT_EQ(mread(p, "/B.BIN"), part(kB, 0, 1024));
  EXPECT_EQ(mread(p, "/FILE0000.CHK"), part(kB, 1024, 1024));
}

TEST(FatCheck, RepairRefusesWhatItMayNotWrite) {
  Scratch tmp;
  fs::path p = tmp / "r.img";
  Bytes b = make_base(p);
  set_fats(b, 20, 0xFFF);
  spill(p, b);
  {
    // Opened read-only: the check works, but the repair must report write_protected.
    auto img = open_image(p, false);
    fat::CheckResult r;
    ASSERT_EQ(fat::check(*img, r), Error::ok);
    fat::RepairResult fixed;
    EXPECT_EQ(fat::repair(*img, r, true, fixed), Error::write_protected);
  }
  auto img = open_image(p);
  std::unique_ptr<fat::Writer> w;
  // Left uncommitted on purpose. While this writer is open, a repair is refused with
  // access_denied.
  ASSERT_EQ(img->create("LIVE.TXT", {}, w), Error::ok);
  ASSERT_EQ(w->write(text("live")), Error::ok);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*img, r), Error::ok);
  // A live writer's clusters are not lost: they are its own.
  EXPECT_EQ(r.lost_clusters, 1u);
  fat::RepairResult fixed;
  EXPECT_EQ(fat::repair(*img, r, true, fixed), Error::access_denied);
  // The refused repair wrote nothing, and the open writer has not changed the file on disk so far
  // either.
  EXPECT_EQ(slurp(p), b);
  ASSERT_EQ(w->commit(), Error::ok);
  // The same check result is used again after the commit. Only cluster 20 is made into a file, and
  // LIVE.TXT must come through intact.
  ASSERT_EQ(fat::repair(*img, r, true, fixed), Error::ok);
  EXPECT_EQ(fixed.files_made, 1u);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/LIVE.TXT"), text("live"));
}

TEST(FatCheck, ImagesMtoolsFilledAreSound) {
  // Other systems' images, long names and all, give no finding.
  Scratch tmp;
  fs::path src = tmp / "src";
  fs::create_directories(src / "Some Long Directory" / "deeper");
  spill(src / "Some Long Directory" / "deeper" / "a file with a long name.txt", pattern(5000, 1));
  spill(src / "SHORT.TXT", text("short"));
  spill(src / "empty", {});
  for (const char* args : {"-C -F 12", "-C -F 16"}) {
    SCOPED_TRACE(args);
    fs::path p = tmp / "m.img";
    // mkfs.fat -C will not create a file that already exists, and both rounds use the same name.
    fs::remove(p);
    // The size is in blocks of 1024 bytes: 1440 makes a diskette, 32768 a disk of 32 MiB, large
    // enough for FAT16.
    ASSERT_EQ(sh(std::string("mkfs.fat ") + args + " " + q(p) + (std::string(args).find("16") != std::string::npos ? " 32768" : " 1440")).status, 0);
    ASSERT_EQ(sh("mcopy -s -i " + q(p) + " " + q(src / "Some Long Directory") + " " + q(src / "SHORT.TXT") + " " +
                 q(src / "empty") + " ::").status, 0);
    auto img = open_image(p, false);
    fat::CheckResult r;
    ASSERT_EQ(fat::check(*img, r), Error::ok);
    EXPECT_FALSE(r.errors()) << show(findings(r));
    // "Some Long Directory" and "deeper". The root is not counted, while the empty file, which
    // holds no cluster, does count among the three files.
    EXPECT_EQ(r.directories, 2u);
    EXPECT_EQ(r.user_files, 3u);
  }
}

TEST(FatCheck, AFat16DiskIsRepairedToo) {
  Scratch tmp;
  fs::path p = tmp / "h.img";
  ASSERT_EQ(sh("mkfs.fat -C -F 16 " + q(p) + " 32768").status, 0);
  fat::Geometry g;
  std::uint32_t a = 0, b = 0;
  {
    auto img = open_image(p);
    g = img->geometry();
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    ASSERT_EQ(img->write_file("SUB\\A.BIN", pattern(50000, 1)), Error::ok);
    ASSERT_EQ(img->write_file("B.BIN", pattern(9000, 2)), Error::ok);
    fat::Entry e;
    ASSERT_EQ(img->stat("SUB\\A.BIN", e), Error::ok);
    a = e.first_cluster;
    ASSERT_EQ(img->stat("B.BIN", e), Error::ok);
    b = e.first_cluster;
  }
  Bytes bytes = slurp(p);
  // A FAT16 entry is two bytes, so entry n lies n * 2 bytes into each copy. The offsets come from
  // the geometry, since mkfs.fat chose the layout, and all copies are written so that they agree.
  auto set16 = [&](std::uint32_t n, std::uint16_t v) {
    for (std::uint32_t i = 0; i < g.fat_count; ++i)
      put16(bytes, (g.reserved_sectors + i * g.sectors_per_fat) * g.bytes_per_sector + n * 2, v);
  };
  // Relies on both files lying in consecutive clusters: b + 1 is B.BIN's second cluster and a + 2
  // the third of A.BIN. B.BIN thus keeps two clusters of its own and then follows A.BIN to its
  // end.
  set16(b + 1, static_cast<std::uint16_t>(a + 2)); // B.BIN runs on into A.BIN
  set16(g.clusters - 10, 0xFFFF);                  // a lost cluster far out
  spill(p, bytes);
  auto img = open_image(p);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*img, r), Error::ok);
  // The root comes first: B.BIN takes A.BIN's tail, which is more than its size.
  EXPECT_EQ(show(findings(r)), show({{Kind::size_adjusted, "\\B.BIN", 0},
                                     {Kind::cross_linked, "\\SUB\\A.BIN", a + 2},
                                     {Kind::cross_linked, "\\B.BIN", a + 2}}));
  EXPECT_EQ(r.lost_chains, 2u); // B.BIN's own tail, and the one far out
  fat::RepairResult fixed;
  ASSERT_EQ(fat::repair(*img, r, false, fixed), Error::ok);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/SUB/A.BIN"), pattern(50000, 1));
  const std::uint32_t cb = g.cluster_bytes();
  // B.BIN stays at 9000 bytes: two clusters of its own, then A.BIN's bytes from the same offset, 2
  // * cb, up to the full size.
  EXPECT_EQ(mread(p, "/B.BIN"), cat(part(pattern(9000, 2), 0, 2 * cb), part(pattern(50000, 1), 2 * cb, 9000 - 2 * cb)));
}

TEST(FatCheck, ARepairCutOffAnywhereHarmsNoSoundFile) {
  // The repair writes data, then the FATs, then entries, then frees: stopped
  // after any write, the files it did not mend read as before, and a check
  // and repair afterwards (or fsck.fat) still finish the job.
  class Crashing : public fat::MemoryDevice {
   public:
    Crashing(Bytes b, std::size_t allowed) : MemoryDevice(std::move(b)), allowed_(allowed) {}
    bool write(std::uint64_t o, std::span<const std::uint8_t> in) override {
      // Refused writes are counted too, so once the limit is passed every later write fails as
      // well, as on a device that is gone. The base class is not called for those, and nothing of
      // them reaches the bytes.
      return ++writes_ <= allowed_ && MemoryDevice::write(o, in);
    }
    std::size_t writes_ = 0, allowed_;
  };
  Scratch tmp;
  fs::path basep = tmp / "base.img";
  const Bytes base = make_base(basep);
  using Files = std::vector<std::pair<std::string, Bytes>>;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    Files kept;   // read as before wherever the repair stops
    Files mended; // once repaired again
  } cases[] = {
      {"a cross-link, a size past its chain, a lost cluster",
       [](Bytes& b) {
         set_fats(b, 9, 3);                        // B.BIN runs into A.TXT; 10-11 lost
         // IN.TXT has a single cluster, so the repair brings its size down to 512: the five bytes
         // of "inner" and 507 zeros.
         put32(b, slot(cluster(5), 2) + 28, 5000); // SUB\IN.TXT larger than its chain
         set_fats(b, 40, 0xFFF);                   // one more lost cluster
       },
       {{"/A.TXT", kA}}, {{"/A.TXT", kA}, {"/SUB/IN.TXT", part(kIn, 0, 512)}}},
      // The entry moved out of the way reaches the disk before its old place
      // is written over; stopped between, the two copies are one file again
      // once repaired (mtools, reading both, is no judge of the cut image).
      {"a file in the place of \"..\"",
       [](Bytes& b) {
         std::memcpy(&b[slot(cluster(5), 1)], &b[slot(cluster(5), 2)], 32);
         b[slot(cluster(5), 2)] = 0xE5;
       },
       {}, {{"/SUB/IN.TXT", kIn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = base;
    c.spoil(b);
    // Runs open, check and repair on a fresh copy of the spoiled image, letting only the given
    // number of writes through. It returns the repair's error and the number of writes tried, and
    // leaves the resulting bytes in out.
    auto run = [&](std::size_t allowed, Bytes& out) {
      auto dev = std::make_unique<Crashing>(b, allowed);
      Crashing* raw = dev.get();
      std::unique_ptr<fat::Image> img;
      EXPECT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
      fat::CheckResult r;
      EXPECT_EQ(fat::check(*img, r), Error::ok);
      fat::RepairResult fixed;
      Error e = fat::repair(*img, r, true, fixed);
      // Taken while img is still alive, since the device belongs to it.
      out = raw->bytes();
      return std::make_pair(e, raw->writes_);
    };
    Bytes whole;
    // The first run has no limit in practice. It shows that the repair succeeds and how many
    // writes it takes, which sets the cutting points below.
    auto [ok, writes] = run(SIZE_MAX, whole);
    ASSERT_EQ(ok, Error::ok);
    ASSERT_GE(writes, 3u);
    // From 0, where nothing reaches the disk, to writes - 1, where only the last write is missing.
    for (std::size_t n = 0; n < writes; ++n) {
      SCOPED_TRACE("stopped after " + std::to_string(n) + " of " + std::to_string(writes) + " writes");
      Bytes cut;
      // A failed write must come back as write_fault. Opening and checking must still succeed with
      // no writes allowed at all, so the writes counted are the repair's own.
      EXPECT_EQ(run(n, cut).first, Error::write_fault);
      fs::path p = tmp / "cut.img";
      spill(p, cut);
      // Read from the cut image, before the second repair can mend anything.
      for (const auto& [path, bytes] : c.kept) EXPECT_EQ(mread(p, path), bytes) << path;
      // Repaired again, the image is sound, and the files are whole.
      auto img = open_image(p);
      fat::CheckResult r;
      ASSERT_EQ(fat::check(*img, r), Error::ok);
      fat::RepairResult fixed;
      ASSERT_EQ(fat::repair(*img, r, true, fixed), Error::ok);
      img.reset();
      Ran ck = fsck(p);
      EXPECT_EQ(ck.status, 0) << ck.out;
      // A file is expected here in its final form, whether the first repair had reached it or not.
      for (const auto& [path, bytes] : c.mended) EXPECT_EQ(mread(p, path), bytes) << path;
    }
  }
}
