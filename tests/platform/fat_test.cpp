// FAT images, judged by dosfstools and mtools: what they make reads back
// through the engine, what the engine writes passes fsck.fat and reads back
// with mdir and mcopy.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "tests/platform/fat_support.h"

// Options are given by the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;

namespace {

// One diskette format and the figures expected of it. total_bytes is the room for files, not the
// size of the image, which is kb * 1024.
struct FormatCase {
  const char* name;
  fat::DisketteFormat format;
  int kb;
  std::uint64_t total_bytes;
  std::uint32_t cluster_bytes;
  int root_entries;
  int sectors_per_cluster;
};

// The total is what remains after the boot sector, two FATs and the root. For 360K that is 720
// sectors less 1, 2 * 2 and 7, or 708 sectors, which make 362496 bytes. The 7 come from 112 root
// entries of 32 bytes.
const FormatCase kFormats[] = {
    {"360K", fat::DisketteFormat::k360, 360, 362496, 1024, 112, 2},
    {"720K", fat::DisketteFormat::k720, 720, 730112, 1024, 112, 2},
    {"1.2M", fat::DisketteFormat::k1200, 1200, 1213952, 512, 224, 1},
    {"1.44M", fat::DisketteFormat::k1440, 1440, 1457664, 512, 224, 1},
    {"2.88M", fat::DisketteFormat::k2880, 2880, 2931712, 1024, 240, 2},
};

// Stops at the end of the data, so a file that is too short gives a shorter string and a failed
// comparison instead of a read past the end.
std::string hex(const Bytes& b, std::size_t from, std::size_t len) {
  std::string s;
  char buf[4];
  for (std::size_t i = from; i < from + len && i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  return s;
}

// Every file and directory below dir, by path, as the engine lists them.
void walk(fat::Image& img, const std::string& dir, std::map<std::string, fat::Entry>& out) {
  std::vector<fat::Entry> entries;
  // ASSERT leaves this call of walk but not the test around it, so a directory that cannot be
  // listed shows up as a failure and its paths are missing from out.
  ASSERT_EQ(img.list(dir, entries), Error::ok) << dir;
  for (const auto& e : entries) {
    // The dot entries lead back to the directory itself and its parent, and following them would
    // never end. A volume label is an entry too, but no file.
    if (e.name == "." || e.name == ".." || (e.attr & fat::kVolume)) continue;
    // The root is passed as an empty string, so the paths begin with a backslash, such as
    // \SUB\INNER.TXT.
    std::string path = dir + "\\" + e.name;
    out[path] = e;
    if (e.attr & fat::kDirectory) walk(img, path, out);
  }
}

// mdir -b's paths, upper-cased, as a set ("::/SUB/" for directories).
std::set<std::string> mdir_paths(const fs::path& img) {
  // Standard error is dropped, or a warning would be taken for a path.
  Ran r = sh("mdir -b -/ -a -i " + q(img) + " ::", false);
  std::set<std::string> out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    // A last line without a newline still counts; at then moves past the end of the text and stops
    // the loop.
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(at, nl - at);
    if (!line.empty()) {
      // The judge may show a name in the case it was stored in, so the expected sets in the tests
      // are written in capitals.
      std::transform(line.begin(), line.end(), line.begin(), ::toupper);
      out.insert(line);
    }
    at = nl + 1;
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------- format

TEST(FatFormat, DisketteFormatsHaveDosFiguresAndTheJudgesBpb) {
  // Formats each diskette type and compares it with the table, with what mformat and mkfs.fat make
  // for the same size, and with what fsck.fat and mdir say about it.
  Scratch tmp;
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    fs::path mine = tmp / "mine.img", ref = tmp / "ref.img", mk = tmp / "mk.img";
    // The three names are used again for each format, so the files of the round before are removed
    // and the new ones start from nothing.
    fs::remove(mine);
    ASSERT_EQ(fat::format(mine, c.format), Error::ok);
    EXPECT_EQ(fs::file_size(mine), std::uint64_t(c.kb) * 1024);
    auto img = open_image(mine);
    ASSERT_TRUE(img);
    fat::Figures f = img->figures();
    EXPECT_EQ(f.total_bytes(), c.total_bytes);
    EXPECT_EQ(f.cluster_bytes, c.cluster_bytes);
    // A fresh disk has no cluster in use: not even the root takes one, as it lies outside the data
    // area.
    EXPECT_EQ(f.free_bytes(), c.total_bytes);
    EXPECT_EQ(img->geometry().type, fat::FatType::fat12);
    EXPECT_EQ(img->geometry().heads, 2u);

    // The BPB from bytes per sector to heads is mformat's, and mkfs.fat's but
    // for 2.88M, where mkfs.fat gives 224 root entries and DOS 240.
    fs::remove(ref);
    fs::remove(mk);
    sh("mformat -f " + std::to_string(c.kb) + " -C -i " + q(ref) + " ::");
    sh("mkfs.fat -C " + q(mk) + " " + std::to_string(c.kb));
    Bytes m = slurp(mine), r = slurp(ref), k = slurp(mk);
    EXPECT_EQ(hex(m, 11, 17), hex(r, 11, 17));
    if (c.format != fat::DisketteFormat::k2880) {
      EXPECT_EQ(hex(m, 11, 17), hex(k, 11, 17));
    }
    // The signature in the last two bytes of the 512-byte boot sector.
    EXPECT_EQ(hex(m, 510, 2), "55aa");
    // The jump lands on the code, which says the disk starts no system.
    EXPECT_EQ(hex(m, 0, 3), "eb3c90");
    // The jump EB 3C goes 3Ch bytes on from offset 2, the end of the instruction, and so lands at
    // 3Eh, where the search for the message begins. It ends before the signature at 510.
    EXPECT_NE(std::string(m.begin() + 0x3E, m.begin() + 510).find("Non-System disk"), std::string::npos);
    // The first FAT begins with the media byte, which must match the one at 15h in the boot
    // sector, followed by two bytes of FFh. Together they are the reserved FAT12 entries 0 and 1.
    EXPECT_EQ(hex(m, 512, 3), "" + hex(Bytes{m[0x15], 0xFF, 0xFF}, 0, 3));

    Ran ck = fsck(mine);
    EXPECT_EQ(ck.status, 0) << ck.out;
    Ran md = sh("mdir -i " + q(mine) + " ::");
    EXPECT_EQ(md.status, 0) << md.out;
    std::string free_text = std::to_string(c.total_bytes);
    // mdir groups digits in threes with spaces. For 1457664 a space goes in at 4 and then at 1,
    // giving 1 457 664. For 362496 it goes in at 3 and the loop stops at 0, so no space comes
    // first. The index is signed because it runs below zero.
    for (int i = static_cast<int>(free_text.size()) - 3; i > 0; i -= 3) free_text.insert(std::size_t(i), " ");
    EXPECT_NE(md.out.find(free_text + " bytes free"), std::string::npos) << md.out;
  }
}

// The label is given in lower case and must come back in capitals, from mdir as well as from the
// engine.
TEST(FatFormat, LabelAndSerialAreSeenByTheJudges) {
  Scratch tmp;
  fs::path p = tmp / "l.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "qx disk", .serial = 0x1234ABCD}), Error::ok);
  Ran md = sh("mdir -i " + q(p) + " ::");
  EXPECT_NE(md.out.find("Volume in drive : is QX DISK"), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("Serial Number is 1234-ABCD"), std::string::npos) << md.out;
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  // Over a descriptor, as a drive holding the file open gives it.
  int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::unique_ptr<fat::Image> img;
  ASSERT_EQ(fat::Image::open(fat::adopt_fd(fd, false), img), Error::ok);
  // The label is kept in two places. This and the bpb_label of the geometry are checked
  // separately, so a format that filled in just one would be noticed.
  EXPECT_EQ(img->label(), "QX DISK");
  EXPECT_EQ(img->serial(), 0x1234ABCDu);
  EXPECT_EQ(img->geometry().bpb_label, "QX DISK");

  // A label holds 11 characters and this one has 13. The second is short enough but has a
  // character that names may not contain.
  EXPECT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "TOO LONG NAME"}), Error::invalid_name);
  EXPECT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "A*B"}), Error::invalid_name);
}

// A quick format renews the system area and leaves the data area alone. The test covers what must
// survive it, bad cluster marks among them, and when it is refused; a full format over junk comes
// last for contrast.
TEST(FatFormat, QuickKeepsTheDataAreaAndNeedsTheSameFormat) {
  Scratch tmp;
  fs::path p = tmp / "q.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  Bytes data = pattern(5000, 7);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("KEEP.BIN", data), Error::ok);
  }
  std::size_t data_at = 33 * 512;
  Bytes before = slurp(p);
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440, {.label = "QUICK", .quick = true}), Error::ok);
  Bytes after = slurp(p);
  ASSERT_EQ(after.size(), before.size());
  // The contents of KEEP.BIN are still in their clusters. Its entry and its chain are gone, as the
  // listing and the free count below show.
  EXPECT_TRUE(std::equal(before.begin() + long(data_at), before.end(), after.begin() + long(data_at)));
  auto img = open_image(p);
  std::vector<fat::Entry> root;
  ASSERT_EQ(img->list("\\", root), Error::ok);
  // The label is an entry of the root and is listed like one, so an empty disk with a label has
  // one entry.
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "QUICK");
  EXPECT_EQ(img->figures().free_bytes(), 1457664u);
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;

  // Clusters marked bad (FAT12's FF7h) stay marked, out of the free count.
  Bytes marked = slurp(p);
  // Both copies of the FAT get the marks, the second starting at sector 10, so that they agree.
  for (std::size_t fat : {std::size_t(512), std::size_t(512 * 10)}) {
    // Cluster 100 (even) and 101 (odd) share bytes 150 to 152.
    marked[fat + 150] = 0xF7;
    // Byte 151 is shared: its low half F ends the entry of cluster 100 and its high half 7 begins
    // that of 101. With F7 before it and FF after it, both entries read FF7h.
    marked[fat + 151] = 0x7F;
    marked[fat + 152] = 0xFF;
  }
  spill(p, marked);
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440, {.quick = true}), Error::ok);
  img = open_image(p);
  // A 1.44M disk has 2847 clusters, and the two marked ones are not on offer.
  EXPECT_EQ(img->figures().free_clusters, 2847u - 2);
  img.reset();
  Ran bad = fsck(p);
  EXPECT_EQ(bad.status, 0) << bad.out;
  EXPECT_EQ(hex(slurp(p), 512 + 150, 3), "f77fff");

  // Another format's figures cannot be laid over this data area.
  EXPECT_EQ(fat::format(p, fat::DisketteFormat::k720, {.quick = true}), Error::invalid_medium);
  fs::path none = tmp / "none.img";
  // An image that does not exist has no format to keep, so the quick format refuses it with the
  // same error and does not create one.
  EXPECT_EQ(fat::format(none, fat::DisketteFormat::k720, {.quick = true}), Error::invalid_medium);

  // A full format over junk leaves only the empty disk, at its exact size.
  spill(p, pattern(2000000, 3));
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok);
  // 2000000 bytes of junk must shrink to 360 * 1024. The check of the zeros starts at sector 12,
  // after the boot sector, two FATs of two sectors and seven of root.
  Bytes full = slurp(p);
  EXPECT_EQ(full.size(), 368640u);
  EXPECT_TRUE(std::all_of(full.begin() + 12 * 512, full.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(fsck(p).status, 0);
}

// ---------------------------------------------------------------- images of the judges

namespace {

// One file of the host tree, followed through the whole test: it is created on the host, copied in
// by mcopy, given its flags by mattrib, and then looked up by its DOS path and compared. An empty
// long_name says that the entry must have none.
struct HostFile {
  std::string host;     // name in the host tree
  std::string dos;      // the engine's path
  Bytes data;
  std::string attrs;    // mattrib flags, "+r +h"
  std::uint8_t attr;    // what the entry then holds
  std::string long_name;
};

} // namespace

// The opposite direction to the write tests: the judges make the image and the engine reads it.
// The kinds of disk go beyond what the engine formats, with FAT16 and with sectors of 4096 bytes.
TEST(FatRead, ImagesMadeByMkfsAndFilledByMcopyReadBackIdentically) {
  struct MakeCase {
    const char* name;
    std::string mkfs; // arguments before the image
    int kb;
  } cases[] = {
      {"360K", "-f 2 -r 112 -s 2 -S 512", 360},   {"720K", "-f 2 -r 112 -s 2 -S 512", 720},
      {"1.2M", "-f 2 -r 224 -s 1 -S 512", 1200},  {"1.44M", "-f 2 -r 224 -s 1 -S 512", 1440},
      {"2.88M", "-f 2 -r 240 -s 2 -S 512", 2880}, {"FAT16 32M", "-F 16", 32768},
      {"FAT16 4K sectors", "-F 16 -S 4096 -s 1", 16384},
  };
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch tmp;
    fs::path img = tmp / "disk.img";
    ASSERT_EQ(sh("mkfs.fat -C " + c.mkfs + " " + q(img) + " " + std::to_string(c.kb)).status, 0);
    std::unique_ptr<fat::Image> probe = open_image(img);
    ASSERT_TRUE(probe);
    // The sizes of the test files depend on the cluster size, which is asked of the empty image.
    // The probe is closed before mcopy changes the file underneath it.
    std::uint32_t cb = probe->geometry().cluster_bytes();
    probe.reset();

    // The sizes sit on the edges of a chain: no cluster, one byte, exactly one cluster, one byte
    // into the second, and three clusters and a bit in a nested directory. EXACT.BIN loses its
    // archive flag, so its attribute byte must be 0.
    std::vector<HostFile> files = {
        {"empty.txt", "\\EMPTY.TXT", {}, "", fat::kArchive, ""},
        {"one.bin", "\\ONE.BIN", pattern(1, 1), "+r", fat::kArchive | fat::kReadOnly, ""},
        {"exact.bin", "\\EXACT.BIN", pattern(cb, 2), "-a", 0, ""},
        {"over.bin", "\\OVER.BIN", pattern(cb + 1, 3), "+h +s", fat::kArchive | fat::kHidden | fat::kSystem, ""},
        {"big.dat", "\\BIG.DAT", pattern(100000, 4), "", fat::kArchive, ""},
        {"Long File Name.txt", "\\LONGFI~1.TXT", text("long\n"), "", fat::kArchive, "Long File Name.txt"},
        {"sub/inner.txt", "\\SUB\\INNER.TXT", text("inner\n"), "", fat::kArchive, ""},
        {"sub/deep/leaf.bin", "\\SUB\\DEEP\\LEAF.BIN", pattern(3 * cb + 7, 5), "", fat::kArchive, ""},
    };
    fs::create_directories(tmp / "host/sub/deep");
    for (const HostFile& f : files) {
      spill(tmp / ("host/" + f.host), f.data);
      // 22 seconds is an even number, which a DOS time can hold exactly. mcopy -m then carries the
      // time over to the entry.
      sh("touch -d '1995-06-15 13:45:22' " + q(tmp / ("host/" + f.host)));
    }
    ASSERT_EQ(sh("mcopy -s -m -i " + q(img) + " " + q(tmp / "host") + "/* ::/").status, 0);
    for (const HostFile& f : files)
      if (!f.attrs.empty()) {
        ASSERT_EQ(sh("mattrib -i " + q(img) + " " + f.attrs + " " + q("::/" + f.host)).status, 0);
      }

    auto image = open_image(img, false);
    ASSERT_TRUE(image);
    std::map<std::string, fat::Entry> seen;
    walk(*image, "", seen);
    // A count of the whole tree, so a file that the engine makes up is noticed as well as one that
    // it misses.
    EXPECT_EQ(seen.size(), files.size() + 2); // and SUB, SUB\DEEP
    // The count is asked first because the index operator would add a missing path to the map.
    EXPECT_TRUE(seen.count("\\SUB") && (seen["\\SUB"].attr & fat::kDirectory));
    EXPECT_TRUE(seen.count("\\SUB\\DEEP") && (seen["\\SUB\\DEEP"].attr & fat::kDirectory));
    for (const HostFile& f : files) {
      SCOPED_TRACE(f.dos);
      ASSERT_TRUE(seen.count(f.dos));
      const fat::Entry& e = seen[f.dos];
      EXPECT_EQ(e.size, f.data.size());
      EXPECT_EQ(e.attr, f.attr);
      EXPECT_EQ(e.stamp.date, dos_date(1995, 6, 15));
      EXPECT_EQ(e.stamp.time, dos_time(13, 45, 22));
      // Lower-case names that fit 8.3 must not be reported as long names; Long File Name.txt is
      // the one file here that has one.
      EXPECT_EQ(e.has_long_name, !f.long_name.empty());
      EXPECT_EQ(e.long_name, f.long_name);
      Bytes got;
      ASSERT_EQ(image->read_file(f.dos, got), Error::ok);
      EXPECT_EQ(got, f.data);
      // Lower case and the other separator find it too.
      std::string lower = f.dos;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      std::replace(lower.begin(), lower.end(), '\\', '/');
      fat::Entry again;
      EXPECT_EQ(image->stat(lower, again), Error::ok);
    }
    // Both sides count the free room on their own, the engine in figures() and mdir from the image
    // file, and must agree to the byte.
    fat::Figures fig = image->figures();
    Ran md = sh("mdir -i " + q(img) + " ::");
    std::string free_text = std::to_string(fig.free_bytes());
    for (int i = static_cast<int>(free_text.size()) - 3; i > 0; i -= 3) free_text.insert(std::size_t(i), " ");
    EXPECT_NE(md.out.find(free_text + " bytes free"), std::string::npos) << md.out;
  }
}

// ---------------------------------------------------------------- writes judged

namespace {

// An image the engine writes: the five diskettes (made by the engine) and a
// FAT16 hard disk (made by mkfs.fat).
struct WriteTarget {
  const char* name;
  std::function<void(const fs::path&)> make;
};

// An ASSERT inside these functions leaves just the function and not the test that calls it. The
// test therefore checks the opened image before using it.
const WriteTarget kTargets[] = {
    {"360K", [](const fs::path& p) { ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok); }},
    {"1.2M", [](const fs::path& p) { ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1200), Error::ok); }},
    {"1.44M", [](const fs::path& p) { ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok); }},
    {"2.88M", [](const fs::path& p) { ASSERT_EQ(fat::format(p, fat::DisketteFormat::k2880), Error::ok); }},
    {"FAT16 32M", [](const fs::path& p) { ASSERT_EQ(sh("mkfs.fat -C -F 16 " + q(p) + " 32768").status, 0); }},
};

} // namespace

// Runs through the engine's writing operations on each target in one long session, closes the
// image, and has the judges compare the result. want collects the contents expected at the end,
// under the paths that mtools uses.
TEST(FatWrite, EveryOperationPassesFsckAndReadsBackWithMtools) {
  for (const WriteTarget& t : kTargets) {
    SCOPED_TRACE(t.name);
    Scratch tmp;
    fs::path p = tmp / "w.img";
    t.make(p);
    auto img = open_image(p);
    ASSERT_TRUE(img);
    std::uint32_t cb = img->geometry().cluster_bytes();
    fat::Stamp when{dos_time(10, 20, 30), dos_date(1993, 3, 9)};
    // One fixed stamp for what is written here, so that the times do not depend on when the test
    // runs.
    fat::WriteOptions at_when{.stamp = when};
    std::map<std::string, Bytes> want; // mtools path -> contents

    ASSERT_EQ(img->make_directory("SUB", when), Error::ok);
    ASSERT_EQ(img->make_directory("\\SUB\\DEEP", when), Error::ok);
    ASSERT_EQ(img->make_directory("GONE", when), Error::ok);
    ASSERT_EQ(img->write_file("A.TXT", text("first"), at_when), Error::ok);
    ASSERT_EQ(img->write_file("B.BIN", pattern(5 * cb + 3, 1), at_when), Error::ok);
    ASSERT_EQ(img->write_file("C.BIN", pattern(2 * cb, 2), at_when), Error::ok);
    ASSERT_EQ(img->write_file("SUB\\DEEP\\D.TXT", text("deep"), at_when), Error::ok);
    ASSERT_EQ(img->write_file("EMPTY", {}, at_when), Error::ok);
    // Enough entries to grow SUB past its first cluster, more than once.
    std::size_t many = cb / 32 * 2 + 5;
    // With clusters of 1024 bytes many is 69 and with 512 it is 37, in both cases five more than
    // two clusters of entries can hold. The sizes grow by 37 bytes from 0, so F0.DAT is empty and
    // the files end at varied places in their clusters.
    for (std::size_t i = 0; i < many; ++i) {
      std::string n = "F" + std::to_string(i) + ".DAT";
      Bytes b = pattern(i * 37, unsigned(i + 10));
      ASSERT_EQ(img->write_file("SUB\\" + n, b, at_when), Error::ok) << n;
      want["/SUB/" + n] = b;
    }
    // Replacements, larger and smaller; the old chain is freed.
    std::uint64_t free_before = img->figures().free_clusters;
    ASSERT_EQ(img->write_file("B.BIN", pattern(2 * cb, 3), {.replace = true, .stamp = when}), Error::ok);
    // The old B.BIN took 6 clusters for 5 * cb + 3 bytes and the new one takes 2, so 4 come back.
    EXPECT_EQ(img->figures().free_clusters, free_before + 4);
    ASSERT_EQ(img->write_file("A.TXT", pattern(3 * cb + 1, 4), {.replace = true, .stamp = when}), Error::ok);
    EXPECT_EQ(img->write_file("A.TXT", text("x")), Error::file_exists);
    // Delete, rename in place, move a file, move a directory, remove one.
    ASSERT_EQ(img->remove("C.BIN"), Error::ok);
    ASSERT_EQ(img->rename("EMPTY", "NOTHING.TXT"), Error::ok);
    // This rename carries the file into another directory; its data stays reachable there under
    // the new name, as want expects below.
    ASSERT_EQ(img->rename("B.BIN", "SUB\\B2.BIN"), Error::ok);
    ASSERT_EQ(img->rename("SUB\\DEEP", "DEEP"), Error::ok);
    ASSERT_EQ(img->remove_directory("GONE"), Error::ok);
    // Attributes, times, the label.
    ASSERT_EQ(img->set_attributes("A.TXT", fat::kReadOnly | fat::kHidden), Error::ok);
    // Close to the upper end of the day and far up in the range of years, so a field cut too
    // narrow would show in the line of mdir that is compared below.
    ASSERT_EQ(img->set_stamp("NOTHING.TXT", {dos_time(23, 59, 58), dos_date(2099, 12, 31)}), Error::ok);
    ASSERT_EQ(img->set_label("Judged"), Error::ok);
    ASSERT_EQ(img->set_serial(0xCAFE0001), Error::ok);

    want["/A.TXT"] = pattern(3 * cb + 1, 4);
    want["/SUB/B2.BIN"] = pattern(2 * cb, 3);
    want["/DEEP/D.TXT"] = text("deep");
    want["/NOTHING.TXT"] = {};

    // The engine's ".." of the moved directory names the root now.
    std::vector<fat::Entry> deep;
    ASSERT_EQ(img->list("DEEP", deep), Error::ok);
    ASSERT_GE(deep.size(), 2u);
    EXPECT_EQ(deep[1].name, "..");
    // Cluster 0 stands for the root in a .. entry. Before the move the entry named SUB, and
    // fsck.fat would object if it still did.
    EXPECT_EQ(deep[1].first_cluster, 0u);
    fat::Figures fig = img->figures();
    // Closed before the judges look, as they read the file and not the engine's view of it. The
    // figures were copied beforehand to be compared with mdir.
    img.reset();

    Ran ck = fsck(p);
    EXPECT_EQ(ck.status, 0) << ck.out;
    for (const auto& [path, data] : want) EXPECT_EQ(mread(p, path), data) << path;
    std::set<std::string> paths = mdir_paths(p);
    std::set<std::string> expect = {"::/A.TXT", "::/NOTHING.TXT", "::/SUB/", "::/DEEP/", "::/DEEP/D.TXT", "::/SUB/B2.BIN"};
    for (std::size_t i = 0; i < many; ++i) expect.insert("::/SUB/F" + std::to_string(i) + ".DAT");
    // The sets must be equal, so this also shows that GONE, C.BIN and the old names EMPTY and
    // B.BIN have left no path behind.
    EXPECT_EQ(paths, expect);
    Ran attr = sh("mattrib -i " + q(p) + " ::/A.TXT");
    EXPECT_NE(attr.out.find("HR"), std::string::npos) << attr.out;
    Ran md = sh("mdir -i " + q(p) + " ::");
    EXPECT_NE(md.out.find("Volume in drive : is JUDGED"), std::string::npos) << md.out;
    EXPECT_NE(md.out.find("Serial Number is CAFE-0001"), std::string::npos) << md.out;
    EXPECT_NE(md.out.find("NOTHING  TXT         0 2099-12-31  23:59"), std::string::npos) << md.out;
    std::string free_text = std::to_string(fig.free_bytes());
    for (int i = static_cast<int>(free_text.size()) - 3; i > 0; i -= 3) free_text.insert(std::size_t(i), " ");
    EXPECT_NE(md.out.find(free_text + " bytes free"), std::string::npos) << md.out;

    // The label goes again, from the root and from the boot sector.
    img = open_image(p);
    ASSERT_EQ(img->set_label(""), Error::ok);
    // An empty string takes the label away, and asking for it afterwards gives an empty string
    // too. mdir must then report that there is none.
    EXPECT_EQ(img->label(), "");
    img.reset();
    md = sh("mdir -i " + q(p) + " ::");
    EXPECT_NE(md.out.find("has no label"), std::string::npos) << md.out;
    EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  }
}

// Each refused call is followed by a comparison of the whole image file, so a call that fails
// after half its work is caught at once and under its own name.
TEST(FatWrite, RefusalsLeaveTheImageAsItWas) {
  Scratch tmp;
  fs::path p = tmp / "r.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->make_directory("DIR"), Error::ok);
  ASSERT_EQ(img->write_file("DIR\\IN.TXT", text("in")), Error::ok);
  ASSERT_EQ(img->write_file("RO.TXT", text("ro"), {.attr = fat::kReadOnly}), Error::ok);
  ASSERT_EQ(img->make_directory("DIR\\KID"), Error::ok);
  Bytes before = slurp(p);

  // The operations are functions so that the loop can compare the file after each one. They share
  // one open image, and a refusal must therefore leave the engine fit for the next. The file
  // called too big has 362497 bytes, one more than the data area of a 360K disk.
  struct Case {
    const char* what;
    std::function<Error()> op;
    Error want;
  } cases[] = {
      {"bad character", [&] { return img->write_file("A*B.TXT", text("x")); }, Error::invalid_name},
      {"name too long", [&] { return img->write_file("TOOLONGNAME.TXT", text("x")); }, Error::invalid_name},
      {"extension too long", [&] { return img->write_file("A.TEXT", text("x")); }, Error::invalid_name},
      {"two dots", [&] { return img->write_file("A.B.C", text("x")); }, Error::invalid_name},
      {"a space", [&] { return img->write_file("A B", text("x")); }, Error::invalid_name},
      {"no directory", [&] { return img->write_file("NODIR\\A.TXT", text("x")); }, Error::path_not_found},
      {"a file as directory", [&] { return img->write_file("RO.TXT\\A.TXT", text("x")); }, Error::path_not_found},
      {"no file", [&] { return img->remove("NONE.TXT"); }, Error::file_not_found},
      {"read-only delete", [&] { return img->remove("RO.TXT"); }, Error::access_denied},
      {"read-only replace", [&] { return img->write_file("RO.TXT", text("x"), {.replace = true}); },
       Error::access_denied},
      {"directory as file", [&] { return img->write_file("DIR", text("x"), {.replace = true}); }, Error::access_denied},
      {"delete a directory", [&] { return img->remove("DIR"); }, Error::access_denied},
      {"rmdir not empty", [&] { return img->remove_directory("DIR"); }, Error::access_denied},
      {"rmdir the root", [&] { return img->remove_directory("\\"); }, Error::access_denied},
      {"rmdir a file", [&] { return img->remove_directory("RO.TXT"); }, Error::path_not_found},
      {"mkdir existing", [&] { return img->make_directory("DIR"); }, Error::access_denied},
      {"mkdir over a file", [&] { return img->make_directory("RO.TXT"); }, Error::access_denied},
      {"rename onto a name", [&] { return img->rename("RO.TXT", "DIR"); }, Error::access_denied},
      {"rename missing", [&] { return img->rename("NONE", "X"); }, Error::file_not_found},
      {"move into itself", [&] { return img->rename("DIR", "DIR\\KID\\DIR"); }, Error::access_denied},
      {"move into its child", [&] { return img->rename("DIR", "DIR\\DIR2"); }, Error::access_denied},
      {"rename to bad", [&] { return img->rename("RO.TXT", "A?.TXT"); }, Error::invalid_name},
      {"set directory bit", [&] { return img->set_attributes("RO.TXT", fat::kDirectory); }, Error::access_denied},
      {"too big", [&] { return img->write_file("HUGE.BIN", pattern(362497, 1)); }, Error::disk_full},
      {"bad label", [&] { return img->set_label("A.B"); }, Error::invalid_name},
      {"list a file", [&] {
         std::vector<fat::Entry> v;
         return img->list("RO.TXT", v);
       },
       Error::path_not_found},
      {"read a directory", [&] {
         Bytes b;
         return img->read_file("DIR", b);
       },
       Error::access_denied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(), c.want) << c.what;
    // The comparison is always with the state before the first case, so a change is reported from
    // the case that made it onwards.
    EXPECT_EQ(slurp(p), before) << c.what;
  }
  // Renaming to its own name in other case is no change at all.
  EXPECT_EQ(img->rename("ro.txt", "RO.TXT"), Error::ok);
  EXPECT_EQ(slurp(p), before);

  // A read-only image refuses every write.
  img = open_image(p, false);
  EXPECT_EQ(img->write_file("NEW.TXT", text("x")), Error::write_protected);
  EXPECT_EQ(img->make_directory("NEW"), Error::write_protected);
  EXPECT_EQ(img->set_label("X"), Error::write_protected);
  EXPECT_EQ(slurp(p), before);
}

TEST(FatWrite, TheRootFillsAtItsEntryLimit) {
  Scratch tmp;
  fs::path p = tmp / "root.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "FULL"}), Error::ok);
  auto img = open_image(p);
  // 111 files and the label fill the 112 entries of a 720K root. Empty files use no clusters, so
  // what runs out is entries and not disk space.
  for (int i = 0; i < 111; ++i) ASSERT_EQ(img->write_file("F" + std::to_string(i), {}), Error::ok) << i;
  EXPECT_EQ(img->write_file("ONEMORE", {}), Error::directory_full);
  EXPECT_EQ(img->make_directory("ONEMORE"), Error::directory_full);
  // A deleted entry is free for use again, so one removal makes room for one new file.
  ASSERT_EQ(img->remove("F50"), Error::ok);
  EXPECT_EQ(img->write_file("ONEMORE", text("x")), Error::ok);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/ONEMORE"), text("x"));
}

TEST(FatWrite, AReplacementMayUseTheClustersOfTheFileItReplaces) {
  Scratch tmp;
  fs::path p = tmp / "full.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->write_file("SMALL.TXT", text("small")), Error::ok);
  // After SMALL.TXT 353 clusters of 1024 bytes are left, and BIG.BIN then takes them to the last
  // byte.
  std::uint64_t room = img->figures().free_bytes();
  ASSERT_EQ(img->write_file("BIG.BIN", pattern(room, 1)), Error::ok);
  EXPECT_EQ(img->figures().free_clusters, 0u);
  EXPECT_EQ(img->write_file("MORE.TXT", text("x")), Error::disk_full);
  // Free space alone would not hold it: beside the old file it is refused and
  // the old file stays; let take the old file's clusters, it fits.
  EXPECT_EQ(img->write_file("BIG.BIN", pattern(room - 10, 2), {.replace = true}), Error::disk_full);
  // The refused replacement needed no more clusters than the old file has, but was not allowed to
  // take them. The old contents must be untouched, read here by mtools from the file.
  EXPECT_EQ(mread(p, "/BIG.BIN"), pattern(room, 1));
  ASSERT_EQ(img->write_file("BIG.BIN", pattern(room - 10, 2), {.replace = true, .take_old_clusters = true}), Error::ok);
  // room + 1025 bytes need 355 clusters, two more than there are even with the old file's. The
  // contents written just before must survive this, which the last mread of BIG.BIN checks.
  EXPECT_EQ(img->write_file("BIG.BIN", pattern(room + 1025, 3), {.replace = true, .take_old_clusters = true}),
            Error::disk_full);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/BIG.BIN"), pattern(room - 10, 2));
  EXPECT_EQ(mread(p, "/SMALL.TXT"), text("small"));
}

// ---------------------------------------------------------------- long names

TEST(FatLongNames, TheyGoWithTheirFileAndNeighboursKeepTheirs) {
  // Four neighbours in the root are treated differently: the second is deleted, the first renamed,
  // the third moved, and the fourth left alone. fsck.fat would report long-name entries that were
  // left without a file.
  Scratch tmp;
  fs::path p = tmp / "lfn.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  fs::create_directories(tmp / "h");
  const char* names[] = {"First long name.txt", "Second long name.txt", "Third long name.txt",
                         "Fourth long name.txt"};
  for (const char* n : names) spill(tmp / ("h/" + std::string(n)), text(n));
  ASSERT_EQ(sh("mcopy -i " + q(p) + " " + q(tmp / "h") + "/* ::/").status, 0);
  ASSERT_EQ(sh("mmd -i " + q(p) + " ::/SUB").status, 0);

  auto img = open_image(p);
  std::vector<fat::Entry> root;
  ASSERT_EQ(img->list("", root), Error::ok);
  // The short names are chosen by mtools, so the test looks them up by long name instead of
  // assuming what they are.
  std::map<std::string, std::string> short_of;
  for (const auto& e : root)
    if (e.has_long_name) short_of[e.long_name] = e.name;
  ASSERT_EQ(short_of.size(), 4u);

  ASSERT_EQ(img->remove(short_of["Second long name.txt"]), Error::ok);
  ASSERT_EQ(img->rename(short_of["First long name.txt"], "RENAMED.TXT"), Error::ok);
  // Moved under the same short name, the file keeps its long name in the new directory. The first
  // file was given another name and so loses its long one.
  ASSERT_EQ(img->rename(short_of["Third long name.txt"], "SUB\\" + short_of["Third long name.txt"]), Error::ok);
  img.reset();

  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
  std::set<std::string> paths = mdir_paths(p);
  EXPECT_EQ(paths, (std::set<std::string>{"::/RENAMED.TXT", "::/FOURTH LONG NAME.TXT", "::/SUB/",
                                          "::/SUB/THIRD LONG NAME.TXT"}));
  EXPECT_EQ(mread(p, "/Fourth long name.txt"), text("Fourth long name.txt"));
  EXPECT_EQ(mread(p, "/SUB/Third long name.txt"), text("Third long name.txt"));
  EXPECT_EQ(mread(p, "/RENAMED.TXT"), text("First long name.txt"));
}

// Sets up long-name entries with no file of their own, has the engine put a file right behind
// them, and requires that it neither takes over their name nor removes them along with the file.
TEST(FatLongNames, EntriesOfAnotherNameBeforeAFileAreNotItsOwn) {
  // DOS, which knows no long names, deleted a file and made another in its
  // short entry's place: the old long-name entries stand just before the new
  // file, with a checksum that is not the new file's.
  Scratch tmp;
  fs::path p = tmp / "orphan.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  spill(tmp / "A long name.txt", text("a"));
  ASSERT_EQ(sh("mcopy -i " + q(p) + " " + q(tmp / "A long name.txt") + " ::/").status, 0);
  Bytes b = slurp(p);
  std::size_t root = 19 * 512;
  // Counts the long-name entries at the front of the root, known by the attribute 0Fh. The name
  // has 15 characters and an entry holds 13, so there are two and s ends on the short entry behind
  // them.
  std::size_t s = 0;
  while ((b[root + s * 32 + 11] & 0x3F) == 0x0F) ++s;
  ASSERT_GT(s, 0u);
  // E5h in the first byte marks an entry as deleted. Just the short entry is marked, as a system
  // without long names would do.
  b[root + s * 32] = 0xE5;
  spill(p, b);
  auto img = open_image(p);
  ASSERT_EQ(img->write_file("NEW.TXT", text("new")), Error::ok);
  fat::Entry e;
  ASSERT_EQ(img->stat("NEW.TXT", e), Error::ok);
  EXPECT_FALSE(e.has_long_name);
  ASSERT_EQ(img->remove("NEW.TXT"), Error::ok);
  Bytes after = slurp(p);
  // The entries in front of the removed file must be the same byte for byte, as they were never
  // part of it.
  EXPECT_TRUE(std::equal(b.begin() + long(root), b.begin() + long(root + s * 32), after.begin() + long(root)));
}

// The two ways of letting go of an old chain, deletion and replacement, are both tried on entries
// whose size says 0.
TEST(FatWrite, AnEmptyFileThatHoldsClustersGivesThemBack) {
  // Another system left a size of 0 on an entry whose chain is still there.
  Scratch tmp;
  fs::path p = tmp / "e.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  std::uint64_t free_empty = 0;
  {
    auto img = open_image(p);
    free_empty = img->figures().free_clusters;
    ASSERT_EQ(img->write_file("A.BIN", pattern(2000, 1)), Error::ok);
    ASSERT_EQ(img->write_file("B.BIN", pattern(2000, 2)), Error::ok);
  }
  Bytes b = slurp(p);
  std::size_t root = 19 * 512;
  // The size is the last four bytes of a 32-byte entry. A.BIN has the first entry of the root and
  // B.BIN the second, and each still has the 4 clusters of its 2000 bytes.
  std::memset(&b[root + 28], 0, 4);
  std::memset(&b[root + 32 + 28], 0, 4);
  spill(p, b);
  auto img = open_image(p);
  fat::Entry e;
  ASSERT_EQ(img->stat("A.BIN", e), Error::ok);
  ASSERT_EQ(e.size, 0u);
  ASSERT_EQ(img->remove("A.BIN"), Error::ok);
  ASSERT_EQ(img->write_file("B.BIN", text("b"), {.replace = true}), Error::ok);
  // One cluster is in use, for the single byte of the new B.BIN. If the size alone decided whether
  // there is a chain to free, the old clusters would be missing from this count.
  EXPECT_EQ(img->figures().free_clusters, free_empty - 1);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
}

// One freshly formatted disk is turned into each older kind by changing its signature byte, and
// the engine must then use just the fields that this kind has.
TEST(FatRead, OlderBootSectorsKeepTheirLayout) {
  // DOS 3 wrote no extended BPB; DOS 4's signature 28h has the serial but no
  // label field. The label lives in the root then, and only there.
  struct Case {
    std::uint8_t signature;
    bool extended;
    bool label_field;
  } cases[] = {{0x29, true, true}, {0x28, true, false}, {0x00, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.signature));
    Scratch tmp;
    fs::path p = tmp / "old.img";
    ASSERT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "", .serial = 0x11112222}), Error::ok);
    Bytes b = slurp(p);
    // Offset 26h holds the signature of the extended BPB. The serial and label bytes behind it
    // stay as formatted, so the engine has to decide by the signature whether they count.
    b[0x26] = c.signature;
    spill(p, b);
    auto img = open_image(p);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->geometry().extended, c.extended);
    EXPECT_EQ(img->serial(), c.extended ? 0x11112222u : 0u);
    // Without an extended BPB there is no field for a serial, so setting one is refused and
    // reading it gives 0.
    EXPECT_EQ(img->set_serial(0x33334444), c.extended ? Error::ok : Error::access_denied);
    ASSERT_EQ(img->set_label("OLDTIMER"), Error::ok);
    EXPECT_EQ(img->label(), "OLDTIMER");
    img.reset();
    Bytes after = slurp(p);
    // The 11 bytes of the label field, padded with spaces. Where the signature provides no such
    // field, the text from the format must still be there, though the new label is found in the
    // root.
    EXPECT_EQ(std::string(after.begin() + 0x2B, after.begin() + 0x36), c.label_field ? "OLDTIMER   " : "NO NAME    ");
    Ran md = sh("mdir -i " + q(p) + " ::");
    EXPECT_NE(md.out.find("Volume in drive : is OLDTIMER"), std::string::npos) << md.out;
  }
}

// Compares the engine's view of an image after 600 mixed operations with that of a second image
// opened over the same bytes.
TEST(FatWrite, WhatAnOpenImageSeesIsWhatTheDiskHolds) {
  // The engine keeps directories it has read; after a long run of every
  // kind of write, an image opened afresh over the same bytes must see the
  // same tree, entry for entry, and every file's contents.
  Bytes bytes(fat::image_bytes(fat::DisketteFormat::k360));
  {
    fat::MemoryDevice dev(bytes);
    ASSERT_EQ(fat::format(dev, fat::DisketteFormat::k360, {.serial = 1}), Error::ok);
    bytes = dev.bytes();
  }
  auto owned = std::make_unique<fat::MemoryDevice>(bytes);
  fat::MemoryDevice* raw = owned.get();
  std::unique_ptr<fat::Image> img;
  ASSERT_EQ(fat::Image::open(std::move(owned), img), Error::ok);
  std::uint32_t x = 12345;
  // A small generator with a fixed start, so each run makes the same choices and a failure can be
  // repeated. It gives numbers from 0 to n - 1.
  auto next = [&](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % n;
  };
  const char* dirs[] = {"", "D1", "D2", "D1\\E"};
  // Results are not checked, because many steps are bound to be refused: a directory may not
  // exist, may not be empty or may be there already. A refusal belongs to the mix as much as a
  // success does.
  for (int step = 0; step < 600; ++step) {
    std::string dir = dirs[next(4)];
    std::string name = (dir.empty() ? "" : dir + "\\") + "F" + std::to_string(next(24));
    switch (next(7)) {
      case 0: case 1: img->write_file(name, pattern(next(5000), static_cast<unsigned>(step)), {.replace = true}); break;
      case 2: img->remove(name); break;
      // The index starts at 1 to leave out the root. D1\E can be made only while D1 exists, and D1
      // can be removed only once it is empty.
      case 3: img->make_directory(dirs[1 + next(3)]); break;
      case 4: img->remove_directory(dirs[1 + next(3)]); break;
      case 5: img->rename(name, std::string(dirs[next(4)]) + (next(2) ? "\\G" : "\\F") + std::to_string(next(24))); break;
      default: {
        std::unique_ptr<fat::Writer> w;
        if (img->create(name + ".S", {.replace = true}, w) == Error::ok) {
          w->write(pattern(next(3000), static_cast<unsigned>(step)));
          // Two writers in three are committed. The others are destroyed at the end of the block,
          // so dropped writers are part of the mix and none is alive when the images are compared.
          if (next(3)) w->commit();
        }
      }
    }
  }
  std::unique_ptr<fat::Image> fresh;
  ASSERT_EQ(fat::Image::open(std::make_unique<fat::MemoryDevice>(raw->bytes(), false), fresh), Error::ok);
  std::map<std::string, fat::Entry> seen, disk;
  walk(*img, "", seen);
  walk(*fresh, "", disk);
  // With equal counts, finding each path of the disk in the other map is enough to show that the
  // two trees have the same paths.
  ASSERT_EQ(seen.size(), disk.size());
  // Guards against a run that ends with next to nothing on the disk, where the comparison would
  // pass without showing much.
  EXPECT_GT(seen.size(), 10u);
  for (const auto& [path, e] : disk) {
    ASSERT_TRUE(seen.count(path)) << path;
    EXPECT_EQ(seen[path].first_cluster, e.first_cluster) << path;
    EXPECT_EQ(seen[path].size, e.size) << path;
    if (e.attr & fat::kDirectory) continue;
    Bytes a, b;
    EXPECT_EQ(img->read_file(path, a), Error::ok) << path;
    EXPECT_EQ(fresh->read_file(path, b), Error::ok) << path;
    EXPECT_EQ(a, b) << path;
  }
  // Free clusters are compared as well, since a chain that was lost or freed twice need not show
  // in the files themselves.
  EXPECT_EQ(img->figures().free_clusters, fresh->figures().free_clusters);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*fresh, r), Error::ok);
  EXPECT_FALSE(r.errors());
}

TEST(FatWrite, ADirectoryMadeWhereARemovedOneWasStartsEmpty) {
  // The removed directory had grown to two clusters; the new one gets its
  // first and must not be taken for it.
  Scratch tmp;
  fs::path p = tmp / "again.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->make_directory("OLD"), Error::ok);
  // With the two dot entries this makes 42, and a cluster of 1024 bytes holds 32, so the directory
  // grows to a second one. The files are empty and take no clusters.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(img->write_file("OLD\\F" + std::to_string(i), {}), Error::ok);
  std::vector<fat::Entry> v;
  // Makes the engine read the directory at its full length before it is removed, so that there is
  // an old state that could be mistaken for the new one.
  ASSERT_EQ(img->list("OLD", v), Error::ok);
  fat::Entry old;
  ASSERT_EQ(img->stat("OLD", old), Error::ok);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(img->remove("OLD\\F" + std::to_string(i)), Error::ok);
  ASSERT_EQ(img->remove_directory("OLD"), Error::ok);
  // Everything else full, so the next directory takes the old one's first cluster.
  ASSERT_EQ(img->write_file("FILL.BIN", pattern(img->figures().free_bytes() - 2 * 1024, 1)), Error::ok);
  ASSERT_EQ(img->make_directory("NEW"), Error::ok);
  fat::Entry now;
  ASSERT_EQ(img->stat("NEW", now), Error::ok);
  // The rest of the test has a meaning only if the new directory really starts where the old one
  // did.
  ASSERT_EQ(now.first_cluster, old.first_cluster);
  ASSERT_EQ(img->list("NEW", v), Error::ok);
  // Just the two dot entries; nothing of the 40 deleted ones may show through.
  EXPECT_EQ(v.size(), 2u);
  // 30 entries fill its cluster; three more grow it by the last free one.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(img->write_file("NEW\\G" + std::to_string(i), {}), Error::ok) << i;
  // The directory still has room for entries in its second cluster. What is missing is a cluster
  // for the one byte of data, and hence the error is disk_full.
  EXPECT_EQ(img->write_file("NEW\\ONEMORE", text("x")), Error::disk_full);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  // G32 is in the second cluster and G0 in the first, so finding both shows that mtools can follow
  // the directory's chain across the two.
  EXPECT_EQ(mdir_paths(p).count("::/NEW/G32"), 1u);
  EXPECT_EQ(mdir_paths(p).count("::/NEW/G0"), 1u);
}
