// FAT images under faults: writes stopped part-way (a crash), and corrupt
// media, which give errors and never a crash or an endless walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "platform/dos/fat/layout.h"
#include "tests/platform/fat_support.h"

// Options are given by the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;

namespace {

// Lets the first `allowed` writes through and fails every one after: the
// bytes are what a disk holds when the machine stops there.
class CrashingDevice : public fat::Device {
 public:
  CrashingDevice(Bytes bytes, std::size_t allowed) : mem_(std::move(bytes)), allowed_(allowed) {}
  std::uint64_t size() const override { return mem_.size(); }
  bool writable() const override { return true; }
  bool read(std::uint64_t o, std::span<std::uint8_t> out) override { return mem_.read(o, out); }
  bool write(std::uint64_t o, std::span<const std::uint8_t> in) override {
    ++writes_;
    if (writes_ > allowed_) return false;
    return mem_.write(o, in);
  }
  std::size_t writes() const { return writes_; }
  const Bytes& bytes() const { return mem_.bytes(); }

 private:
  fat::MemoryDevice mem_;
  std::size_t allowed_;
  std::size_t writes_ = 0;
};

struct Crashed {
  Error result;
  std::size_t writes;
  Bytes bytes;
};

Crashed run_with_crash(const Bytes& base, std::size_t allowed, const std::function<Error(fat::Image&)>& op) {
  auto dev = std::make_unique<CrashingDevice>(base, allowed);
  CrashingDevice* raw = dev.get();
  std::unique_ptr<fat::Image> img;
  EXPECT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
  Error e = op(*img);
  return {e, raw->writes(), raw->bytes()};
}

// A file written through a writer in pieces, some past what it holds back.
Error streamed(fat::Image& img, const char* path, const fat::WriteOptions& options, const Bytes& data) {
  std::unique_ptr<fat::Writer> w;
  if (Error e = img.create(path, options, w); e != Error::ok) return e;
  for (std::size_t at = 0; at < data.size(); at += 70000)
    if (Error e = w->write(std::span(data).subspan(at, std::min<std::size_t>(70000, data.size() - at))); e != Error::ok)
      return e;
  return w->commit();
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

const std::string kNothing = "<nothing>";
const std::string kDirectory = "<directory>";

// What an image holds at an mtools path, as the engine and mtools both read
// it: kNothing, kDirectory, or a file's bytes ("<engine and mtools differ>"
// when they disagree).
std::string Held(const fs::path& image, const std::string& path) {
  std::string dos = path.substr(1);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  auto img = open_image(image);
  if (!img) return "<no image>";
  fat::Entry e;
  Error st = img->stat(dos, e);
  if (st == Error::file_not_found || st == Error::path_not_found) return kNothing;
  if (st != Error::ok) return "<stat failed>";
  if (e.attr & fat::kDirectory) return kDirectory;
  Bytes got;
  if (img->read_file(dos, got) != Error::ok) return "<unreadable>";
  return mread(image, path) == got ? str(got) : "<engine and mtools differ>";
}

// For a message: a marker as it is, bytes by their count.
std::string Shown(const std::string& held) {
  return held.starts_with("<") ? held : std::to_string(held.size()) + " bytes";
}

} // namespace

TEST(FatCrash, AnyStopLeavesTheOldFilesWholeAndFsckAbleToMend) {
  Scratch tmp;
  fs::path basep = tmp / "base.img";
  ASSERT_EQ(fat::format(basep, fat::DisketteFormat::k1440), Error::ok);
  const Bytes keep = pattern(3000, 1), old = pattern(7000, 2), inner = text("inner");
  {
    auto img = open_image(basep);
    ASSERT_EQ(img->write_file("KEEP.BIN", keep), Error::ok);
    ASSERT_EQ(img->write_file("OLD.BIN", old), Error::ok);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    ASSERT_EQ(img->write_file("SUB\\IN.TXT", inner), Error::ok);
    ASSERT_EQ(img->make_directory("EMPTYDIR"), Error::ok);
    // Fill SUB's first cluster, so a new entry there grows it.
    for (int i = 0; i < 13; ++i) ASSERT_EQ(img->write_file("SUB\\P" + std::to_string(i), {}), Error::ok);
  }
  const Bytes base = slurp(basep);

  const std::string old_s = str(old);
  struct Op {
    const char* what;
    std::function<Error(fat::Image&)> run;
    const char* in_flight; // the mtools path of what it changes, whole before or after
    std::string before, after; // what stands there (see Held)
  } ops[] = {
      {"replace", [](fat::Image& i) { return i.write_file("OLD.BIN", pattern(9000, 3), {.replace = true}); },
       "/OLD.BIN", old_s, str(pattern(9000, 3))},
      {"create", [](fat::Image& i) { return i.write_file("NEW.BIN", pattern(4000, 4)); }, "/NEW.BIN", kNothing,
       str(pattern(4000, 4))},
      {"create in a growing directory", [](fat::Image& i) { return i.write_file("SUB\\NEW.BIN", pattern(600, 5)); },
       "/SUB/NEW.BIN", kNothing, str(pattern(600, 5))},
      {"delete", [](fat::Image& i) { return i.remove("OLD.BIN"); }, "/OLD.BIN", old_s, kNothing},
      {"move", [](fat::Image& i) { return i.rename("OLD.BIN", "SUB\\MOVED.BIN"); }, "/OLD.BIN", old_s, kNothing},
      {"mkdir", [](fat::Image& i) { return i.make_directory("NEWDIR"); }, "/NEWDIR", kNothing, kDirectory},
      {"rename", [](fat::Image& i) { return i.rename("OLD.BIN", "RENAMED.BIN"); }, "/OLD.BIN", old_s, kNothing},
      {"rmdir", [](fat::Image& i) { return i.remove_directory("SUB\\..\\EMPTYDIR"); }, "/EMPTYDIR", kDirectory,
       kNothing},
      {"stream", [](fat::Image& i) { return streamed(i, "SUB\\BIG.BIN", {}, pattern(200000, 6)); }, "/SUB/BIG.BIN",
       kNothing, str(pattern(200000, 6))},
      {"stream a replacement",
       [](fat::Image& i) { return streamed(i, "OLD.BIN", {.replace = true}, pattern(150000, 7)); }, "/OLD.BIN", old_s,
       str(pattern(150000, 7))},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    fs::path p = tmp / "crashed.img";
    EXPECT_TRUE(Held(basep, op.in_flight) == op.before) << Shown(Held(basep, op.in_flight));
    Crashed whole = run_with_crash(base, SIZE_MAX, op.run);
    ASSERT_EQ(whole.result, Error::ok);
    ASSERT_GT(whole.writes, 0u);
    spill(p, whole.bytes);
    EXPECT_TRUE(Held(p, op.in_flight) == op.after) << "not stopped: " << Shown(Held(p, op.in_flight));
    for (std::size_t n = 0; n < whole.writes; ++n) {
      SCOPED_TRACE("stopped after " + std::to_string(n) + " of " + std::to_string(whole.writes) + " writes");
      Crashed c = run_with_crash(base, n, op.run);
      EXPECT_EQ(c.result, Error::write_fault);
      spill(p, c.bytes);
      // What was there before is whole, to the engine and to mtools.
      EXPECT_EQ(mread(p, "/KEEP.BIN"), keep);
      EXPECT_EQ(mread(p, "/SUB/IN.TXT"), inner);
      auto img = open_image(p);
      ASSERT_TRUE(img);
      Bytes got;
      ASSERT_EQ(img->read_file("KEEP.BIN", got), Error::ok);
      EXPECT_EQ(got, keep);
      img.reset();
      // What is in flight is its old self or its new self, never between;
      // moved, it is in one place or both.
      const std::string now = Held(p, op.in_flight);
      EXPECT_TRUE(now == op.before || now == op.after) << Shown(now);
      std::string what = op.what;
      if (what == "move") {
        EXPECT_TRUE(now == old_s || Held(p, "/SUB/MOVED.BIN") == old_s);
      } else if (what == "rename") {
        EXPECT_TRUE(now == old_s || Held(p, "/RENAMED.BIN") == old_s);
      } else if (std::string(op.in_flight) != "/OLD.BIN") {
        EXPECT_TRUE(Held(p, "/OLD.BIN") == old_s);
      }
      // fsck.fat names nothing but the file in flight, and mends the rest.
      Ran ck = fsck(p);
      for (const char* name : {"KEEP.BIN", "IN.TXT"}) EXPECT_EQ(ck.out.find(name), std::string::npos) << ck.out;
      Ran fix = sh("fsck.fat -a " + q(p));
      Ran again = fsck(p);
      EXPECT_EQ(again.status, 0) << ck.out << fix.out << again.out;
      EXPECT_EQ(mread(p, "/KEEP.BIN"), keep);
    }
  }
}

TEST(FatCrash, AFailedWriteLeavesTheImageUsable) {
  Scratch tmp;
  fs::path basep = tmp / "base.img";
  ASSERT_EQ(fat::format(basep, fat::DisketteFormat::k720), Error::ok);
  Bytes base = slurp(basep);
  // The data's write passes, then the FATs' (both in one write) fails once
  // and the device comes back: the engine's idea of the FAT is the disk's again.
  class Flaky : public fat::MemoryDevice {
   public:
    using MemoryDevice::MemoryDevice;
    bool write(std::uint64_t o, std::span<const std::uint8_t> in) override {
      if (++n_ == 2) return false;
      return MemoryDevice::write(o, in);
    }
    int n_ = 0;
  };
  auto dev = std::make_unique<Flaky>(base);
  Flaky* raw = dev.get();
  std::unique_ptr<fat::Image> img;
  ASSERT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
  std::uint64_t free_before = img->figures().free_clusters;
  EXPECT_EQ(img->write_file("A.BIN", pattern(5000, 1)), Error::write_fault);
  // Neither FAT holds the chain: the engine reads the FAT as it is.
  EXPECT_EQ(img->write_file("B.BIN", pattern(3000, 2)), Error::ok);
  Bytes got;
  ASSERT_EQ(img->read_file("B.BIN", got), Error::ok);
  EXPECT_EQ(got, pattern(3000, 2));
  EXPECT_LT(img->figures().free_clusters, free_before);
  fs::path p = tmp / "after.img";
  spill(p, raw->bytes());
  sh("fsck.fat -a " + q(p));
  EXPECT_EQ(fsck(p).status, 0) << fsck(p).out;
  EXPECT_EQ(mread(p, "/B.BIN"), pattern(3000, 2));
}

TEST(FatCrash, EachStepReachesTheMediumBeforeTheStepThatReliesOnIt) {
  // For a power cut the order must hold on the medium itself where an older
  // file or directory relies on it: a flush between the new chain and an
  // entry rewritten, between the entry and the freeing of the old chain, and
  // before a directory's entry points at its new cluster. A new file needs
  // none: its data, FAT entries and entry go into free places, so whatever
  // order a cut leaves, what was there before is untouched.
  class Recording : public fat::MemoryDevice {
   public:
    using MemoryDevice::MemoryDevice;
    bool write(std::uint64_t o, std::span<const std::uint8_t> in) override {
      // 1.44M: FATs in sectors 1-9 and 10-18, the root in 19-32, data after.
      // An F for each FAT a write reaches (both go in one write).
      if (o >= 512 && o < 19 * 512) {
        bool first = o < 10 * 512, second = o + in.size() > 10 * 512;
        if (first) log += 'F';
        if (second) log += 'F';
        lone_fat = lone_fat || !(first && second);
      } else {
        log += o >= 33 * 512 ? 'D' : o >= 19 * 512 ? 'R' : 'B';
      }
      return MemoryDevice::write(o, in);
    }
    bool sync() override {
      log += '|';
      return true;
    }
    std::string log;
    bool lone_fat = false; // a write reached one FAT alone: a kill could part them
  };
  Scratch tmp;
  fs::path p = tmp / "o.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("OLD.BIN", pattern(3000, 1)), Error::ok);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    // Free clusters that still hold a deleted file's bytes, first in line.
    ASSERT_EQ(img->write_file("GONE.BIN", pattern(3000, 9)), Error::ok);
    ASSERT_EQ(img->remove("GONE.BIN"), Error::ok);
    // A directory whose cluster is full, to grow into clean clusters after them.
    ASSERT_EQ(img->make_directory("FULL"), Error::ok);
    for (int i = 0; i < 14; ++i) ASSERT_EQ(img->write_file("FULL\\E" + std::to_string(i), {}), Error::ok);
  }
  struct Case {
    const char* what;
    std::function<Error(fat::Image&)> op;
    const char* order;
  } cases[] = {
      {"create", [](fat::Image& i) { return i.write_file("NEW.BIN", pattern(3000, 2)); }, "DFFR"},
      {"replace", [](fat::Image& i) { return i.write_file("OLD.BIN", pattern(3000, 2), {.replace = true}); },
       "DFF|R|FF"},
      {"delete", [](fat::Image& i) { return i.remove("OLD.BIN"); }, "R|FF"},
      // Into a cluster with a deleted file's bytes, "." and ".." must be there
      // before the entry: stale bytes read as entries would claim others' clusters.
      {"mkdir", [](fat::Image& i) { return i.make_directory("NEW"); }, "DFF|R"},
      // Into clusters that hold zeros already, no flush is needed.
      {"mkdir on a clean cluster",
       [](fat::Image& i) {
         Error e = i.write_file("TAKE.BIN", pattern(3000, 4));
         return e == Error::ok ? i.make_directory("NEW") : e;
       },
       "DFFRDFFR"},
      {"grow a directory into a used cluster", [](fat::Image& i) { return i.write_file("FULL\\NEW.BIN", {}); },
       "D|FFD"},
      {"grow a directory into a clean cluster",
       [](fat::Image& i) {
         Error e = i.write_file("TAKE.BIN", pattern(3000, 4));
         return e == Error::ok ? i.write_file("FULL\\NEW.BIN", {}) : e;
       },
       "DFFRFFD"},
      {"rename", [](fat::Image& i) { return i.rename("SUB", "NEWSUB"); }, "R"},
      {"move", [](fat::Image& i) { return i.rename("OLD.BIN", "SUB\\OLD.BIN"); }, "D|R"},
      // Streamed: the data as it comes (in three runs: the hole GONE.BIN left,
      // then past FULL), and only then the FATs and the entry.
      {"stream a replacement",
       [](fat::Image& i) { return streamed(i, "OLD.BIN", {.replace = true}, pattern(100000, 3)); }, "DDDFF|R|FF"},
  };
  for (const Case& c : cases) {
    auto dev = std::make_unique<Recording>(slurp(p));
    Recording* raw = dev.get();
    std::unique_ptr<fat::Image> img;
    ASSERT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
    ASSERT_EQ(c.op(*img), Error::ok) << c.what;
    EXPECT_EQ(raw->log, c.order) << c.what;
    EXPECT_FALSE(raw->lone_fat) << c.what;
  }
}

// ---------------------------------------------------------------- corrupt media

namespace {

// Opens, lists every directory down to a bounded depth and reads every file;
// the first error, or ok.
Error explore(fat::Image& img, const std::string& dir, int depth = 0) {
  if (depth > 40) return Error::ok;
  std::vector<fat::Entry> entries;
  if (Error e = img.list(dir, entries); e != Error::ok) return e;
  for (const auto& en : entries) {
    if (en.name == "." || en.name == ".." || (en.attr & fat::kVolume)) continue;
    std::string path = dir + "\\" + en.name;
    if (en.attr & fat::kDirectory) {
      if (Error e = explore(img, path, depth + 1); e != Error::ok) return e;
    } else {
      Bytes b;
      if (Error e = img.read_file(path, b); e != Error::ok) return e;
    }
  }
  return Error::ok;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) { qx::dos::fat::put16(&b[at], v); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { qx::dos::fat::put32(&b[at], v); }

struct Layout {
  std::size_t fat1 = 512, fat2 = 512 * 10, root = 512 * 19, data = 512 * 33;
  std::size_t slot(std::size_t dir_at, int i) const { return dir_at + std::size_t(i) * 32; }
  std::size_t cluster(std::uint32_t c) const { return data + (c - 2) * 512; }
};


} // namespace

TEST(FatCorrupt, BadMediaGiveErrorsNeverACrashOrAnEndlessWalk) {
  Scratch tmp;
  fs::path basep = tmp / "base.img";
  ASSERT_EQ(fat::format(basep, fat::DisketteFormat::k1440), Error::ok);
  {
    auto img = open_image(basep);
    // Root: A.TXT (clusters 2-4), SUB (cluster 5) holding IN.TXT (6) and KID (7).
    ASSERT_EQ(img->write_file("A.TXT", pattern(1500, 1)), Error::ok);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    ASSERT_EQ(img->write_file("SUB\\IN.TXT", text("in")), Error::ok);
    ASSERT_EQ(img->make_directory("SUB\\KID"), Error::ok);
  }
  const Bytes base = slurp(basep);
  Layout L;
  {
    // The layout the cases rely on.
    auto img = open_image(basep);
    fat::Entry e;
    ASSERT_EQ(img->stat("A.TXT", e), Error::ok);
    ASSERT_EQ(e.first_cluster, 2u);
    ASSERT_EQ(img->stat("SUB", e), Error::ok);
    ASSERT_EQ(e.first_cluster, 5u);
    ASSERT_EQ(img->stat("SUB\\KID", e), Error::ok);
    ASSERT_EQ(e.first_cluster, 7u);
    ASSERT_EQ(explore(*img, ""), Error::ok);
  }

  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    bool opens; // the boot sector is sound; the fault is found later
  } cases[] = {
      {"0 bytes per sector", [&](Bytes& b) { put16(b, 0x0B, 0); }, false},
      {"256 bytes per sector", [&](Bytes& b) { put16(b, 0x0B, 256); }, false},
      {"768 bytes per sector", [&](Bytes& b) { put16(b, 0x0B, 768); }, false},
      {"8192 bytes per sector", [&](Bytes& b) { put16(b, 0x0B, 8192); }, false},
      {"0 sectors per cluster", [&](Bytes& b) { b[0x0D] = 0; }, false},
      {"3 sectors per cluster", [&](Bytes& b) { b[0x0D] = 3; }, false},
      {"no reserved sector", [&](Bytes& b) { put16(b, 0x0E, 0); }, false},
      {"no FAT", [&](Bytes& b) { b[0x10] = 0; }, false},
      {"three FATs", [&](Bytes& b) { b[0x10] = 3; }, false},
      {"no root entries (FAT32)", [&](Bytes& b) { put16(b, 0x11, 0); }, false},
      {"no sectors per FAT (FAT32)", [&](Bytes& b) { put16(b, 0x16, 0); }, false},
      {"a FAT too small", [&](Bytes& b) { put16(b, 0x16, 1); }, false},
      {"no data sectors", [&](Bytes& b) { put16(b, 0x13, 33); }, false},
      {"no total at all", [&](Bytes& b) { put16(b, 0x13, 0); }, false},
      {"FAT32's cluster count", [&](Bytes& b) { put16(b, 0x13, 0); put32(b, 0x20, 70000 + 33); put16(b, 0x16, 200); }, false},
      {"an unknown media byte", [&](Bytes& b) { b[0x15] = 0x12; }, false},
      {"FATs past the end of the file", [&](Bytes& b) { put16(b, 0x0E, 3000); put16(b, 0x13, 5880); }, false},
      {"a FAT loop", [&](Bytes& b) { set_fats_1440(b, 4, 2); }, true},
      {"a chain to itself", [&](Bytes& b) { set_fats_1440(b, 2, 2); }, true},
      {"a chain past the last cluster", [&](Bytes& b) { set_fats_1440(b, 3, 0xFF0); }, true},
      {"a chain into a free cluster", [&](Bytes& b) { set_fats_1440(b, 3, 0); }, true},
      {"a chain into the reserved cluster 1", [&](Bytes& b) { set_fats_1440(b, 3, 1); }, true},
      {"a file starting at cluster 1", [&](Bytes& b) { put16(b, L.slot(L.root, 0) + 26, 1); }, true},
      {"a file starting past the end", [&](Bytes& b) { put16(b, L.slot(L.root, 0) + 26, 4000); }, true},
      {"a size past its chain", [&](Bytes& b) { put32(b, L.slot(L.root, 0) + 28, 1537); }, true},
      {"a size of 4 GiB less one", [&](Bytes& b) { put32(b, L.slot(L.root, 0) + 28, 0xFFFFFFFF); }, true},
      {"a directory chain that loops", [&](Bytes& b) { set_fats_1440(b, 5, 5); }, true},
      {"a sub-directory pointing to the root", [&](Bytes& b) { put16(b, L.slot(L.root, 1) + 26, 0); }, true},
      {"a sub-directory pointing to itself",
       [&](Bytes& b) { put16(b, L.slot(L.cluster(5), 3) + 26, 5); }, true},
      {"a sub-directory pointing to its parent",
       [&](Bytes& b) { std::memcpy(&b[L.slot(L.cluster(7), 1)], "UP         ", 11); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = base;
    c.spoil(b);
    auto dev = std::make_unique<fat::MemoryDevice>(b, false);
    std::unique_ptr<fat::Image> img;
    std::string why;
    Error e = fat::Image::open(std::move(dev), img, &why);
    if (!c.opens) {
      EXPECT_EQ(e, Error::invalid_medium);
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(img, nullptr);
      continue;
    }
    ASSERT_EQ(e, Error::ok) << why;
    EXPECT_EQ(explore(*img, ""), Error::invalid_medium);
  }

  // Writes over a fault refuse and touch nothing.
  struct WriteCase {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::function<Error(fat::Image&)> op;
  } writes[] = {
      {"delete a looping file", [&](Bytes& b) { set_fats_1440(b, 4, 2); }, [](fat::Image& i) { return i.remove("A.TXT"); }},
      {"replace a looping file", [&](Bytes& b) { set_fats_1440(b, 4, 2); },
       [](fat::Image& i) { return i.write_file("A.TXT", text("x"), {.replace = true}); }},
      {"create in a looping directory", [&](Bytes& b) { set_fats_1440(b, 5, 5); },
       [](fat::Image& i) { return i.write_file("SUB\\NEW.TXT", text("x")); }},
      {"rmdir a looping directory", [&](Bytes& b) { set_fats_1440(b, 7, 7); },
       [](fat::Image& i) { return i.remove_directory("SUB\\KID"); }},
  };
  for (const WriteCase& w : writes) {
    SCOPED_TRACE(w.what);
    Bytes b = base;
    w.spoil(b);
    auto dev = std::make_unique<fat::MemoryDevice>(b, true);
    fat::MemoryDevice* raw = dev.get();
    std::unique_ptr<fat::Image> img;
    ASSERT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
    EXPECT_EQ(w.op(*img), Error::invalid_medium);
    EXPECT_EQ(raw->bytes(), b);
  }
}

TEST(FatCorrupt, ATruncatedImageReadsWhatItHolds) {
  // dd of a diskette that stopped early: the system area is there, the tail
  // is not. Files inside read; a file in the missing part is a read fault.
  Scratch tmp;
  fs::path p = tmp / "short.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("HEAD.TXT", text("head")), Error::ok);
    ASSERT_EQ(img->write_file("FILL.BIN", pattern(100000, 1)), Error::ok);
    ASSERT_EQ(img->write_file("TAIL.TXT", text("tail")), Error::ok);
  }
  fs::resize_file(p, 512 * 33 + 512 * 100);
  auto img = open_image(p, false);
  ASSERT_TRUE(img);
  Bytes b;
  EXPECT_EQ(img->read_file("HEAD.TXT", b), Error::ok);
  EXPECT_EQ(b, text("head"));
  EXPECT_EQ(img->read_file("TAIL.TXT", b), Error::read_fault);
  fs::resize_file(p, 512 * 20);
  std::unique_ptr<fat::Image> none;
  EXPECT_EQ(fat::Image::open(p, false, none), Error::invalid_medium);
}

TEST(FatCorrupt, ANameNoPathCanHoldLeadsToNoOtherEntry) {
  // Found by the fuzzer: an entry with a blank name gave the path "SUB\",
  // which led back to SUB itself, and a walk went round it without end.
  Scratch tmp;
  fs::path p = tmp / "names.img";
  ASSERT_EQ(fat::format(p, fat::DisketteFormat::k1440), Error::ok);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("A.TXT", text("the file a")), Error::ok);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    ASSERT_EQ(img->write_file("SUB\\IN.TXT", text("inner")), Error::ok);
    ASSERT_EQ(img->make_directory("SUB\\KID"), Error::ok);
  }
  Bytes b = slurp(p);
  Layout L;
  // A.TXT named "SUB\IN.TXT" (its bytes), SUB\KID named blank, and two
  // more entries in SUB that would be shown as names of IN.TXT.
  std::memcpy(&b[L.slot(L.root, 0)], "SUB\\IN  TXT", 11);
  std::memcpy(&b[L.slot(L.cluster(3), 3)], "           ", 11);
  for (int i : {4, 5}) std::memcpy(&b[L.slot(L.cluster(3), i)], &b[L.slot(L.cluster(3), 2)], 32);
  std::memcpy(&b[L.slot(L.cluster(3), 4)], "IN.     TXT", 11);
  std::memcpy(&b[L.slot(L.cluster(3), 5)], "IN .       ", 11);
  put32(b, L.slot(L.cluster(3), 4) + 28, 0);
  put32(b, L.slot(L.cluster(3), 5) + 28, 0);
  spill(p, b);
  auto img = open_image(p, false);
  std::vector<fat::Entry> root, sub;
  ASSERT_EQ(img->list("", root), Error::ok);
  ASSERT_EQ(img->list("SUB", sub), Error::ok);
  ASSERT_EQ(root.size(), 2u);
  ASSERT_EQ(sub.size(), 6u);
  EXPECT_EQ(root[0].name, "SUB?IN.TXT");
  EXPECT_EQ(sub[3].name, "");
  EXPECT_EQ(sub[4].name, "IN?.TXT");
  EXPECT_EQ(sub[5].name, "IN ?");
  Bytes got;
  EXPECT_EQ(img->read_file(root[0].name, got), Error::invalid_name);
  EXPECT_EQ(img->read_file("SUB\\" + sub[4].name, got), Error::invalid_name);
  EXPECT_EQ(img->read_file("SUB\\" + sub[5].name, got), Error::invalid_name);
  std::vector<fat::Entry> v;
  for (const char* path : {"SUB\\", "SUB\\\\KID", "\\\\SUB", "SUB//"}) EXPECT_EQ(img->list(path, v), Error::invalid_name) << path;
  // What a path may still be: one leading separator, either kind.
  EXPECT_EQ(img->list("\\SUB", v), Error::ok);
  EXPECT_EQ(img->list("/SUB", v), Error::ok);
  EXPECT_EQ(img->list("\\", v), Error::ok);
  EXPECT_EQ(img->list("", v), Error::ok);
}
