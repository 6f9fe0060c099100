// Files streamed in and out of an image: a Writer shows nothing until its
// commit, and leaves the image as it was when abandoned; a Reader follows
// its chain piece by piece. Judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/platform/fat_support.h"

// Options are given by the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;

namespace {

// 1.44M: the boot sector, both FATs and the root take the first 33 sectors.
constexpr std::size_t kSystem1440 = 33 * 512;

// Copies the front of an image for comparison. The default length covers the boot sector, both
// FATs and the root directory; a caller that passes 19 * 512 stops before the root, which starts
// at sector 19, so deleted entries left there do not count. The image must be at least that long,
// since the end is not clamped as it is in part().
Bytes system_area(const Bytes& image, std::size_t bytes = kSystem1440) {
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(bytes));
}

// Writes data through a writer in pieces of the given sizes, in turn.
Error stream(fat::Writer& w, const Bytes& data, std::initializer_list<std::size_t> pieces) {
  // The piece sizes are used in rotation until the data runs out. With 5000 bytes and {511, 512,
  // 513}, three rounds pass 4608 bytes and a tenth write passes the last 392. When there is data
  // the list must hold a size above zero, or the loop has nothing to advance by. Empty data makes
  // no write call at all.
  std::size_t at = 0;
  auto piece = pieces.begin();
  while (at < data.size()) {
    std::size_t n = std::min(*piece, data.size() - at);
    // The first error is returned as it stands and no further piece is offered, so a test can tell
    // a full disk from another refusal.
    if (Error e = w.write(std::span(data).subspan(at, n)); e != Error::ok) return e;
    at += n;
    if (++piece == pieces.end()) piece = pieces.begin();
  }
  return Error::ok;
}

// Reads a whole file through a reader in pieces of the given size.
Bytes drain(fat::Reader& r, std::size_t piece) {
  // The buffer keeps its size for the whole loop and got says how much of it counts, so a short
  // read is handled like a full one. The piece must be above zero, because a read that brings no
  // bytes is taken as the end of the file.
  Bytes out, buf(piece);
  while (true) {
    std::size_t got = 0;
    // EXPECT and not ASSERT, as a function that returns a value cannot use ASSERT. Since got
    // starts at 0 in each round, a failed read that leaves it alone ends the loop instead of
    // repeating it.
    EXPECT_EQ(r.read(buf, got), Error::ok);
    if (got == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

// Both ends are clamped to the data, so a start past the end gives an empty result. With 20557
// bytes, from 20657 both iterators become end().
Bytes part(const Bytes& b, std::size_t from, std::size_t len) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(from + len, b.size())));
}

// Builds a formatted 1.44M image in memory and opens it. The image takes over the device, and raw
// is a plain pointer to that device through which a test looks at the stored bytes while the image
// is in use. It is good for as long as the returned image keeps the device.
std::unique_ptr<fat::Image> memory_1440(Bytes& base, fat::MemoryDevice*& raw) {
  base.assign(fat::image_bytes(fat::DisketteFormat::k1440), 0);
  {
    fat::MemoryDevice dev(base);
    EXPECT_EQ(fat::format(dev, fat::DisketteFormat::k1440, {.serial = 7}), Error::ok);
    // Formatting works on the device, so the result has to be fetched from it before the block
    // ends and the device is gone.
    base = dev.bytes();
  }
  auto dev = std::make_unique<fat::MemoryDevice>(base);
  // Taken before the move below, after which dev is null.
  raw = dev.get();
  std::unique_ptr<fat::Image> img;
  EXPECT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
  return img;
}

} // namespace

TEST(FatStream, PiecesOfAnySizeReadBackWholeWithMtoolsAndFsckClean) {
  struct Case {
    const char* what;
    std::size_t size;
    // The backing arrays of these lists live as long as cases, because they are bound in its
    // braces. A list assigned to a case later would be left dangling after that statement.
    std::initializer_list<std::size_t> pieces;
    std::size_t read_piece;
  } cases[] = {
      {"byte by byte", 1500, {1}, 1},
      {"around a cluster", 5000, {511, 512, 513}, 700},
      {"past what is held back", 300000, {70000, 3, 100000}, 65536},
      {"one large piece", 200000, {200000}, 200000},
      {"exactly one cluster", 512, {512}, 512},
      {"empty", 0, {1}, 10},
  };
  Scratch tmp;
  fs::path p = tmp / "s.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->make_directory("SUB"), Error::ok);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "SUB\\F" + std::to_string(n) + ".BIN";
    // The name uses n before this increment and the seed uses it after, so F0.BIN holds seed 1 and
    // F1.BIN seed 2. Different seeds keep one file's contents from passing for another's. The path
    // for mtools below therefore needs n - 1.
    Bytes data = pattern(c.size, static_cast<unsigned>(++n));
    std::unique_ptr<fat::Writer> w;
    ASSERT_EQ(img->create(name, {}, w), Error::ok);
    ASSERT_EQ(stream(*w, data, c.pieces), Error::ok);
    // The size is known from what was accepted so far and does not wait for the commit.
    EXPECT_EQ(w->size(), c.size);
    ASSERT_EQ(w->commit(), Error::ok);
    std::unique_ptr<fat::Reader> r;
    ASSERT_EQ(img->open_read(name, r), Error::ok);
    EXPECT_EQ(r->size(), c.size);
    EXPECT_EQ(drain(*r, c.read_piece), data);
    std::string mpath = "/SUB/F" + std::to_string(n - 1) + ".BIN";
    // mcopy runs while the image is still open, so this also requires that a commit has reached
    // the image file by the time it returns.
    EXPECT_EQ(mread(p, mpath), data);
  }
  // The image is closed first, so that fsck.fat judges what a finished session leaves behind.
  img.reset();
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
}

// Checks reading over a chain that lies in separate runs of clusters: first straight through in
// several piece sizes, then from scattered positions, and last through mtools.
TEST(FatStream, AFragmentedChainReadsInOrderAcrossItsRuns) {
  Scratch tmp;
  fs::path p = tmp / "frag.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k720), Error::ok);
  auto img = open_image(p);
  // Holes of three and five clusters, then the rest of the disk after them.
  ASSERT_EQ(img->write_file("A", pattern(3 * 1024, 1)), Error::ok);
  // B and D take one cluster each. They stay when A and C go, and so keep the two holes apart from
  // each other and from the free space behind.
  ASSERT_EQ(img->write_file("B", pattern(1024, 2)), Error::ok);
  ASSERT_EQ(img->write_file("C", pattern(5 * 1024, 3)), Error::ok);
  ASSERT_EQ(img->write_file("D", pattern(1024, 4)), Error::ok);
  ASSERT_EQ(img->remove("A"), Error::ok);
  ASSERT_EQ(img->remove("C"), Error::ok);
  img.reset();
  img = open_image(p); // allocation starts from the front again
  // This takes 21 clusters of 1024 bytes, the last one holding 77. Filled from the front they are
  // 2 to 4, 6 to 10 and 12 to 24, so the runs change at file offsets 3072 and 8192.
  Bytes data = pattern(20 * 1024 + 77, 5);
  ASSERT_EQ(img->write_file("FRAG.BIN", data), Error::ok);
  fat::Entry e;
  ASSERT_EQ(img->stat("FRAG.BIN", e), Error::ok);
  // Cluster 2 is the first of the data area and was A's. Were the file to start elsewhere, it
  // might lie in one run and the reads below would show nothing about fragments.
  EXPECT_EQ(e.first_cluster, 2u);
  // A single byte, a size that fits no cluster boundary, one byte more than the first run, and
  // more than the whole file in one read.
  for (std::size_t piece : {std::size_t(1), std::size_t(1000), std::size_t(3 * 1024 + 1), data.size() + 5}) {
    std::unique_ptr<fat::Reader> r;
    ASSERT_EQ(img->open_read("FRAG.BIN", r), Error::ok);
    EXPECT_EQ(drain(*r, piece), data) << piece;
    // Starts at a value that cannot be right, so the read at the end of the file has to set it to
    // 0 itself. Reading there is a success with no bytes and not an error.
    std::size_t got = 9;
    Bytes more(10);
    EXPECT_EQ(r->read(more, got), Error::ok);
    EXPECT_EQ(got, 0u);
  }
  // Anywhere, forward and back, across the runs and past the end.
  std::unique_ptr<fat::Reader> r;
  ASSERT_EQ(img->open_read("FRAG.BIN", r), Error::ok);
  // 9000 lies in the third run; 3071 is the last byte of the first, so that read crosses into the
  // second; 0 goes back to the start. The position three bytes before the end gives 3 bytes, 19456
  // gives 1101, and the last two give none.
  for (std::size_t at : {std::size_t(9000), std::size_t(3 * 1024 - 1), std::size_t(0), data.size() - 3,
                         std::size_t(19 * 1024), data.size(), data.size() + 100}) {
    r->seek(at);
    // A position past the end is kept as given and not pulled back to the file size; the read that
    // follows then succeeds with nothing.
    EXPECT_EQ(r->tell(), at);
    Bytes got(2000);
    std::size_t n = 0;
    ASSERT_EQ(r->read(got, n), Error::ok);
    got.resize(n);
    // The test on the size comes before the subtraction, which is unsigned and would wrap to a
    // huge length for a position past the end.
    EXPECT_EQ(got, part(data, at, std::min<std::size_t>(2000, data.size() > at ? data.size() - at : 0))) << at;
  }
  img.reset();
  EXPECT_EQ(mread(p, "/FRAG.BIN"), data);
  EXPECT_EQ(mread(p, "/B"), pattern(1024, 2));
}

// Goes through the life of an uncommitted writer twice, ending it once by abandon() and once by
// its destructor, which must have the same effect. OLD.TXT is there to show that a committed file
// is not disturbed.
TEST(FatStream, NothingOfALiveWriterIsOnDiskAndAbandoningLeavesTheImageAsItWas) {
  Bytes base;
  fat::MemoryDevice* raw = nullptr;
  auto img = memory_1440(base, raw);
  ASSERT_EQ(img->write_file("OLD.TXT", text("old")), Error::ok);
  const Bytes before = raw->bytes();
  const std::uint64_t free_before = img->figures().free_clusters;

  for (bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destroyed" : "abandoned");
    // Taken anew in each round, because the round before leaves its data in free clusters and
    // deleted entries in the root. Only the FATs can be compared with the state before the loop.
    const Bytes start = raw->bytes();
    std::unique_ptr<fat::Writer> w;
    ASSERT_EQ(img->create("NEW.BIN", {}, w), Error::ok);
    // 150000 bytes need 293 clusters of 512, the last one partly filled; the rounding up below
    // gives the same figure.
    ASSERT_EQ(w->write(pattern(150000, 1)), Error::ok);
    // The data is on the device, but no FAT entry or directory entry is.
    EXPECT_NE(raw->bytes(), start);
    EXPECT_EQ(system_area(raw->bytes()), system_area(start));
    // The room it takes is counted, so the DOS layer sees it.
    EXPECT_EQ(img->figures().free_clusters, free_before - (150000 + 511) / 512);
    fat::Entry e;
    // The name is not visible either, although the writer already holds it against others.
    EXPECT_EQ(img->stat("NEW.BIN", e), Error::file_not_found);
    // Other writes to the FAT meanwhile leave its clusters free on disk.
    ASSERT_EQ(img->write_file("OTHER.TXT", pattern(2000, 2)), Error::ok);
    ASSERT_EQ(img->make_directory("DIR"), Error::ok);
    {
      // A second image over the same bytes knows nothing of the live writer and counts what the
      // FAT on the device says. It sees 4 clusters for the 2000 bytes of OTHER.TXT and 1 for DIR,
      // while the writer's 293 still look free to it.
      auto again = std::make_unique<fat::MemoryDevice>(raw->bytes(), false);
      std::unique_ptr<fat::Image> seen;
      ASSERT_EQ(fat::Image::open(std::move(again), seen), Error::ok);
      EXPECT_EQ(seen->figures().free_clusters, free_before - 4 - 1);
    }
    // Both have to go again before the FATs can be compared with their first state.
    ASSERT_EQ(img->remove("OTHER.TXT"), Error::ok);
    ASSERT_EQ(img->remove_directory("DIR"), Error::ok);
    if (by_destructor) w.reset();
    else w->abandon();
    EXPECT_EQ(img->figures().free_clusters, free_before);
    // The FATs are as they were; the root differs only by deleted entries.
    EXPECT_EQ(system_area(raw->bytes(), 19 * 512), system_area(before, 19 * 512));
    Bytes got;
    ASSERT_EQ(img->read_file("OLD.TXT", got), Error::ok);
    EXPECT_EQ(got, text("old"));
  }
  // Abandoned, the writer is spent.
  std::unique_ptr<fat::Writer> w;
  ASSERT_EQ(img->create("X", {}, w), Error::ok);
  w->abandon();
  EXPECT_EQ(w->write(text("x")), Error::access_denied);
  EXPECT_EQ(w->commit(), Error::access_denied);
  fat::Entry e;
  EXPECT_EQ(img->stat("X", e), Error::file_not_found);
}

// Four writers share one image and take clusters in turn. Each must keep its own chain, whatever
// order they finish in and although one of them is dropped.
TEST(FatStream, SeveralWritersAtOnceEachCommitTheirOwnFile) {
  Scratch tmp;
  fs::path p = tmp / "many.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->make_directory("SUB"), Error::ok);
  ASSERT_EQ(img->write_file("SUB\\R.TXT", text("to be replaced")), Error::ok);
  const char* names[] = {"A.BIN", "SUB\\B.BIN", "SUB\\R.TXT", "C.BIN"};
  std::vector<std::unique_ptr<fat::Writer>> ws(4);
  // Asking for replacement does not require that there is something to replace; three of these
  // names do not exist yet.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(img->create(names[i], {.replace = true}, ws[i]), Error::ok) << names[i];
  // Interleaved pieces, so their clusters alternate on the disk.
  std::vector<Bytes> data;
  // The files get 40000, 43000, 46000 and 49000 bytes, so the writers run out of data at different
  // times.
  for (int i = 0; i < 4; ++i) data.push_back(pattern(40000 + 3000 * i, 10 + i));
  for (std::size_t at = 0; at < 50000; at += 700)
    for (int i = 0; i < 4; ++i) {
      // Keeps the shorter files out of the later rounds; without it the unsigned size - at would
      // wrap. The file of 40000 bytes ends with a piece of 100 at offset 39900.
      if (at >= data[i].size()) continue;
      ASSERT_EQ(ws[i]->write(std::span(data[i]).subspan(at, std::min<std::size_t>(700, data[i].size() - at))), Error::ok);
    }
  // The one replaced reads its old contents until its writer commits.
  Bytes got;
  ASSERT_EQ(img->read_file("SUB\\R.TXT", got), Error::ok);
  EXPECT_EQ(got, text("to be replaced"));
  ws[3]->abandon();
  // Committed in another order than created, and after the clusters of the fourth, which lie among
  // theirs, were given back.
  for (int i : {2, 0, 1}) ASSERT_EQ(ws[i]->commit(), Error::ok) << names[i];
  ws.clear();
  for (int i : {0, 1, 2}) {
    ASSERT_EQ(img->read_file(names[i], got), Error::ok);
    EXPECT_EQ(got, data[i]) << names[i];
  }
  fat::Entry e;
  EXPECT_EQ(img->stat("C.BIN", e), Error::file_not_found);
  img.reset();
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
  EXPECT_EQ(mread(p, "/SUB/B.BIN"), data[1]);
  EXPECT_EQ(mread(p, "/SUB/R.TXT"), data[2]);
}

// Refusals must come from create itself, before any data is offered, with no writer handed out and
// no byte of the image changed.
TEST(FatStream, CreateRefusesAtOnceAndTouchesNothing) {
  Bytes base;
  fat::MemoryDevice* raw = nullptr;
  auto img = memory_1440(base, raw);
  ASSERT_EQ(img->make_directory("DIR"), Error::ok);
  ASSERT_EQ(img->write_file("RO.TXT", text("ro"), {.attr = fat::kReadOnly}), Error::ok);
  ASSERT_EQ(img->write_file("HAS.TXT", text("has")), Error::ok);
  std::unique_ptr<fat::Writer> live;
  ASSERT_EQ(img->create("DIR\\LIVE.TXT", {}, live), Error::ok);
  ASSERT_EQ(live->write(text("live")), Error::ok);
  // Taken after the live writer has stored its data, so that a later difference can come only from
  // the refused calls.
  const Bytes before = raw->bytes();
  struct Case {
    const char* path;
    fat::WriteOptions options;
    Error want;
  } cases[] = {
      {"A*B.TXT", {}, Error::invalid_name},
      {"TOOLONGNAME.TXT", {}, Error::invalid_name},
      {"DIR\\", {}, Error::invalid_name},
      {"NODIR\\A.TXT", {}, Error::path_not_found},
      {"RO.TXT\\A.TXT", {}, Error::path_not_found},
      {"RO.TXT", {.replace = true}, Error::access_denied},
      {"DIR", {.replace = true}, Error::access_denied},
      {"HAS.TXT", {}, Error::file_exists},
      {"dir\\live.txt", {}, Error::access_denied},     // a live writer holds the name
      {"DIR\\LIVE.TXT", {.replace = true}, Error::access_denied},
  };
  for (const Case& c : cases) {
    std::unique_ptr<fat::Writer> w;
    EXPECT_EQ(img->create(c.path, c.options, w), c.want) << c.path;
    EXPECT_EQ(w, nullptr) << c.path;
  }
  // Nor may the directory it writes into go.
  EXPECT_EQ(img->remove_directory("DIR"), Error::access_denied);
  EXPECT_EQ(raw->bytes(), before);
  live->abandon();
  EXPECT_EQ(img->remove_directory("DIR"), Error::ok);

  // A read-only image.
  auto ro = std::make_unique<fat::MemoryDevice>(before, false);
  std::unique_ptr<fat::Image> rimg;
  ASSERT_EQ(fat::Image::open(std::move(ro), rimg), Error::ok);
  std::unique_ptr<fat::Writer> w;
  EXPECT_EQ(rimg->create("NEW.TXT", {}, w), Error::write_protected);
}

TEST(FatStream, TheRootsLastEntriesAreCountedForWritersNotYetCommitted) {
  Scratch tmp;
  fs::path p = tmp / "root.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k720, {.label = "FULL"}), Error::ok);
  auto img = open_image(p);
  // A 720K root has 112 entries. The label takes one and these files 109, which leaves two. The
  // files are empty and so use up no clusters.
  for (int i = 0; i < 109; ++i) ASSERT_EQ(img->write_file("F" + std::to_string(i), {}), Error::ok) << i;
  // Two entries left: two writers may start, a third may not.
  std::unique_ptr<fat::Writer> a, b, c;
  ASSERT_EQ(img->create("A", {}, a), Error::ok);
  ASSERT_EQ(img->create("B", {}, b), Error::ok);
  // On disk both entries are still free; the refusal rests on the two that the live writers have
  // claimed.
  EXPECT_EQ(img->create("C", {}, c), Error::directory_full);
  // A replacement needs no new entry.
  ASSERT_EQ(img->create("F3", {.replace = true}, c), Error::ok);
  ASSERT_EQ(a->write(text("a")), Error::ok);
  ASSERT_EQ(b->write(text("b")), Error::ok);
  ASSERT_EQ(c->write(text("c")), Error::ok);
  // The commits run in another order than the creates, and each must still find the entry kept for
  // it.
  ASSERT_EQ(b->commit(), Error::ok);
  ASSERT_EQ(a->commit(), Error::ok);
  ASSERT_EQ(c->commit(), Error::ok);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/A"), text("a"));
  EXPECT_EQ(mread(p, "/B"), text("b"));
  EXPECT_EQ(mread(p, "/F3"), text("c"));
}

// Overfills the disk by way of a writer, then fills it to the last byte. With KEEP.TXT in one
// cluster there are 2846 free, or 1457152 bytes: fourteen pieces of 100000 fit and the fifteenth
// does not.
TEST(FatStream, AFullDiskFailsTheWriterAndGivesItsClustersBack) {
  Bytes base;
  fat::MemoryDevice* raw = nullptr;
  auto img = memory_1440(base, raw);
  ASSERT_EQ(img->write_file("KEEP.TXT", text("keep")), Error::ok);
  const fat::Figures f = img->figures();
  std::unique_ptr<fat::Writer> w;
  ASSERT_EQ(img->create("BIG.BIN", {}, w), Error::ok);
  Bytes piece = pattern(100000, 1);
  Error e = Error::ok;
  std::uint64_t accepted = 0;
  while ((e = w->write(piece)) == Error::ok) accepted += piece.size();
  EXPECT_EQ(e, Error::disk_full);
  EXPECT_LE(accepted, f.free_bytes());
  EXPECT_GT(accepted + piece.size(), f.free_bytes());
  // Failed: it stays failed, and it holds nothing.
  EXPECT_EQ(w->write(text("x")), Error::disk_full);
  EXPECT_EQ(w->commit(), Error::disk_full);
  // The clusters come back with the failing write, while the writer object still exists.
  EXPECT_EQ(img->figures().free_clusters, f.free_clusters);
  fat::Entry en;
  EXPECT_EQ(img->stat("BIG.BIN", en), Error::file_not_found);

  // The exact room fits, to the last byte.
  ASSERT_EQ(img->create("BIG.BIN", {}, w), Error::ok);
  Bytes all = pattern(f.free_bytes(), 2);
  ASSERT_EQ(stream(*w, all, {65536, 1000}), Error::ok);
  // Uncommitted clusters count as used, so the figure is 0 before any commit. The next single byte
  // then fails the writer and gives them back, which is why the same contents have room again
  // below.
  EXPECT_EQ(img->figures().free_clusters, 0u);
  EXPECT_EQ(w->write(text("x")), Error::disk_full);
  ASSERT_EQ(img->create("BIG.BIN", {}, w), Error::ok);
  ASSERT_EQ(stream(*w, all, {65536, 1000}), Error::ok);
  ASSERT_EQ(w->commit(), Error::ok);
  Bytes got;
  ASSERT_EQ(img->read_file("BIG.BIN", got), Error::ok);
  EXPECT_EQ(got, all);
}

// Replaces a file on a disk with no free cluster. A 360K disk has 354 clusters of 1024 bytes;
// SMALL.TXT takes one and BIG.BIN the other 353, so whatever the new contents need must come from
// the old file.
TEST(FatStream, AReplacementOutOfRoomTakesTheOldFilesClusters) {
  Scratch tmp;
  fs::path p = tmp / "full.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k360), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->write_file("SMALL.TXT", text("small")), Error::ok);
  std::uint64_t room = img->figures().free_bytes();
  ASSERT_EQ(img->write_file("BIG.BIN", pattern(room, 1)), Error::ok);
  // Let take them, streamed (the size not known ahead): the old clusters are
  // taken when the free ones run out.
  std::unique_ptr<fat::Writer> w;
  ASSERT_EQ(img->create("BIG.BIN", {.replace = true, .take_old_clusters = true}, w), Error::ok);
  Bytes fresh = pattern(room - 100, 2);
  ASSERT_EQ(stream(*w, fresh, {4096}), Error::ok);
  // Attributes and stamp may be set after the data, as long as it is before the commit that writes
  // the entry. The 30 seconds are even because a DOS time counts in steps of two.
  w->set_attributes(fat::kReadOnly | fat::kArchive);
  w->set_stamp({fat::Stamp{dos_time(10, 20, 30), dos_date(1994, 5, 6)}});
  ASSERT_EQ(w->commit(), Error::ok);
  fat::Entry e;
  ASSERT_EQ(img->stat("BIG.BIN", e), Error::ok);
  EXPECT_EQ(e.attr, fat::kReadOnly | fat::kArchive);
  EXPECT_EQ(e.stamp.time, dos_time(10, 20, 30));
  EXPECT_EQ(e.stamp.date, dos_date(1994, 5, 6));
  Bytes got;
  ASSERT_EQ(img->read_file("BIG.BIN", got), Error::ok);
  EXPECT_EQ(got, fresh);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/BIG.BIN"), fresh);
  // More than both together: the writer fails, and the old file stays whole;
  // so it does when a replacement that needs its clusters is abandoned.
  img = open_image(p);
  // Read-only has to go first, since replacing a read-only file is refused with access_denied.
  ASSERT_EQ(img->set_attributes("BIG.BIN", fat::kArchive), Error::ok);
  ASSERT_EQ(img->create("BIG.BIN", {.replace = true, .take_old_clusters = true}, w), Error::ok);
  // room + 5000 bytes need 358 clusters, while the old file and the free space together offer 353.
  EXPECT_EQ(stream(*w, pattern(room + 5000, 4), {1024}), Error::disk_full);
  w.reset();
  ASSERT_EQ(img->create("BIG.BIN", {.replace = true, .take_old_clusters = true}, w), Error::ok);
  EXPECT_EQ(stream(*w, pattern(room - 10, 5), {4096}), Error::ok);
  w.reset();
  ASSERT_EQ(img->read_file("BIG.BIN", got), Error::ok);
  // Both attempts needed clusters of the old file, and its contents are still whole. Whatever a
  // writer does with them before the commit must not cost the old data.
  EXPECT_EQ(got, fresh);
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/SMALL.TXT"), text("small"));
}

// Between create and commit the directory is renamed, one target deleted and another name taken. A
// commit has to go by the state it finds and not by what create saw.
TEST(FatStream, ACommitFindsTheDirectoryAsItIsThen) {
  Scratch tmp;
  fs::path p = tmp / "late.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  auto img = open_image(p);
  ASSERT_EQ(img->make_directory("SUB"), Error::ok);
  ASSERT_EQ(img->write_file("SUB\\OLD.TXT", text("old")), Error::ok);
  std::unique_ptr<fat::Writer> moved, replaced, taken;
  ASSERT_EQ(img->create("SUB\\NEW.TXT", {}, moved), Error::ok);
  ASSERT_EQ(img->create("SUB\\OLD.TXT", {.replace = true}, replaced), Error::ok);
  ASSERT_EQ(img->create("SUB\\TAKEN.TXT", {}, taken), Error::ok);
  for (auto* w : {&moved, &replaced, &taken}) ASSERT_EQ((*w)->write(text("new")), Error::ok);
  // Its directory renamed, the file it replaces deleted, its name taken.
  ASSERT_EQ(img->rename("SUB", "OTHER"), Error::ok);
  ASSERT_EQ(img->remove("OTHER\\OLD.TXT"), Error::ok);
  // The name is taken by way of a rename, because creating TAKEN.TXT directly would meet the live
  // writer that holds it.
  ASSERT_EQ(img->write_file("OTHER\\T.TXT", text("first")), Error::ok);
  ASSERT_EQ(img->rename("OTHER\\T.TXT", "OTHER\\TAKEN.TXT"), Error::ok);
  // Fill the directory's cluster, so the commits grow it.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(img->write_file("OTHER\\P" + std::to_string(i), {}), Error::ok);
  // A directory cluster of 512 bytes holds 16 entries. With the two dot entries, TAKEN.TXT and the
  // twelve P files 15 are in use, so the two commits that succeed need a seventeenth and the
  // directory must grow.
  EXPECT_EQ(moved->commit(), Error::ok);
  EXPECT_EQ(replaced->commit(), Error::ok);
  // This writer was not opened for replacing, so the file that took the name in the meantime wins
  // and keeps its contents.
  EXPECT_EQ(taken->commit(), Error::file_exists);
  Bytes got;
  ASSERT_EQ(img->read_file("OTHER\\NEW.TXT", got), Error::ok);
  EXPECT_EQ(got, text("new"));
  ASSERT_EQ(img->read_file("OTHER\\OLD.TXT", got), Error::ok);
  EXPECT_EQ(got, text("new"));
  ASSERT_EQ(img->read_file("OTHER\\TAKEN.TXT", got), Error::ok);
  EXPECT_EQ(got, text("first"));
  img.reset();
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
}

TEST(FatStream, ThirtyTwoMegabytesOntoFat16) {
  Scratch tmp;
  fs::path p = tmp / "big.img";
  ASSERT_EQ(sh("mkfs.fat -C -F 16 " + q(p) + " 32768").status, 0);
  auto img = open_image(p);
  const fat::Figures f = img->figures();
  // As much as the disk holds, less a little: a megabyte at a time.
  const std::uint64_t size = f.free_bytes() - 3 * f.cluster_bytes - 123;
  const Bytes mb = pattern(1 << 20, 9);
  // Gives the byte expected at file offset i. The pattern repeats each megabyte but is mixed with
  // the megabyte's number, so a stretch read from the right place in the wrong megabyte is
  // noticed, and the whole file need not be held in memory.
  auto at = [&](std::uint64_t i) { return static_cast<std::uint8_t>(mb[i % mb.size()] ^ (i >> 20)); };
  std::unique_ptr<fat::Writer> w;
  ASSERT_EQ(img->create("HUGE.BIN", {}, w), Error::ok);
  Bytes piece;
  for (std::uint64_t done = 0; done < size;) {
    std::uint64_t n = std::min<std::uint64_t>(mb.size(), size - done);
    piece.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) piece[i] = at(done + i);
    ASSERT_EQ(w->write(piece), Error::ok);
    done += n;
  }
  ASSERT_EQ(w->commit(), Error::ok);
  // Three clusters were left out of the size; the further 123 bytes only leave the last cluster
  // partly filled.
  EXPECT_EQ(img->figures().free_clusters, 3u);
  std::unique_ptr<fat::Reader> r;
  ASSERT_EQ(img->open_read("HUGE.BIN", r), Error::ok);
  ASSERT_EQ(r->size(), size);
  Bytes buf(300000);
  std::uint64_t pos = 0;
  std::size_t got = 0;
  // Ends on an error as well as at the end of the file, so the comparison of pos with the size
  // afterwards is what catches a read that stops early.
  while (r->read(buf, got) == Error::ok && got > 0) {
    for (std::size_t i = 0; i < got; ++i)
      if (buf[i] != at(pos + i)) FAIL() << "byte " << pos + i;
    pos += got;
  }
  EXPECT_EQ(pos, size);
  img.reset();
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
  Ran m = sh("mdir -i " + q(p) + " ::");
  EXPECT_NE(m.out.find("HUGE"), std::string::npos) << m.out;
}
