// CHKDSK /F on images mkfs.fat and mtools made, damaged in fixed, seeded
// ways. Whatever the damage, /F either leaves a disk a second CHKDSK (and
// fsck.fat) finds clean and ends 0, or ends non-zero and names everything the
// second CHKDSK still finds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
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
using qx::test::fat::mread;
using qx::test::fat::pattern;
using qx::test::fat::q;
using qx::test::fat::sh;
using qx::test::fat::slurp;
using qx::test::fat::spill;

const char* const kLeft = "These errors could not be corrected:";

// What the image is made of: a tree of directories and files, or a root of
// few entries filled with files, and what else fills it.
struct Shape {
  bool fat16 = false;
  int root_entries = 0; // 0: as mkfs.fat gives them
  int root_files = 0;   // files in the root besides the tree (no tree when root_entries is set)
  bool d2_full = false; // \D2 fills its one cluster to the last entry
  bool disk_full = false;
};

void make_image(const fs::path& img, const Shape& s) {
  fs::remove(img);
  std::string mkfs = s.fat16 ? "mkfs.fat -C -F 16 -s 4 --invariant -i 1234ABCD " : "mkfs.fat -C -F 12 --invariant -i 1234ABCD ";
  if (s.root_entries) mkfs += "-r " + std::to_string(s.root_entries) + " ";
  ASSERT_EQ(sh(mkfs + q(img) + (s.fat16 ? " 16384" : " 1440")).status, 0);
  fs::path src = img.parent_path() / "src";
  fs::remove_all(src);
  fs::create_directories(src);
  // One directory at a time, its files in a fixed order: the same clusters
  // and entries every run.
  auto copy = [&](const std::string& dir, const std::vector<std::pair<std::string, std::size_t>>& files) {
    std::string line = "mcopy -i " + q(img);
    for (const auto& [name, size] : files) {
      spill(src / name, pattern(size, static_cast<unsigned>(name.size() * 31 + size)));
      line += " " + q(src / name);
    }
    ASSERT_EQ(sh(line + " " + q("::" + dir + "/")).status, 0);
  };
  static const std::size_t kSizes[] = {600, 1500, 100, 3000, 0, 2100};
  int n = 0;
  auto files = [&](int count, const char* prefix) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (int k = 0; k < count; ++k, ++n) out.emplace_back(prefix + std::to_string(n) + ".TXT", kSizes[n % 6]);
    return out;
  };
  if (!s.root_entries) {
    ASSERT_EQ(sh("mmd -i " + q(img) + " ::/D1 ::/D2 ::/D1/D3 ::/D1/D3/D4").status, 0);
    for (const char* d : {"", "/D1", "/D2", "/D1/D3", "/D1/D3/D4"}) copy(d, files(3, "F"));
    // 512-byte clusters hold 16 entries: "." and "..", the three, and these.
    if (s.d2_full) {
      auto empty = files(11, "E");
      for (auto& f : empty) f.second = 0;
      copy("/D2", empty);
    }
  }
  if (s.root_files) copy("", files(s.root_files, "R"));
  if (s.disk_full) {
    auto image = qx::test::fat::open_image(img);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->write_file("FILL.BIN", pattern(image->figures().free_bytes(), 9)), fat::Error::ok);
    ASSERT_EQ(image->figures().free_clusters, 0u);
  }
  ASSERT_EQ(fsck(img).status, 0) << fsck(img).out;
}

// Where the parts of an image lie and what it holds, read from its bytes
// alone: the boot sector, the FAT and a walk of the directories.
struct Layout {
  struct Item {
    std::string path;      // "\D1\D3"
    std::size_t entry = 0; // byte offset of its directory entry
    std::uint32_t first = 0;
    bool dir = false;
  };
  bool fat16 = false;
  std::uint32_t bps = 0, cb = 0, fats = 0, fat_bytes = 0, clusters = 0;
  std::size_t fat_at = 0, root_at = 0, root_slots = 0, data_at = 0;
  std::vector<Item> items;

  explicit Layout(const Bytes& b) {
    bps = fat::get16(&b[11]);
    cb = bps * b[13];
    std::uint32_t reserved = fat::get16(&b[14]);
    fats = b[16];
    root_slots = fat::get16(&b[17]);
    std::uint32_t total = fat::get16(&b[19]) ? fat::get16(&b[19]) : fat::get32(&b[32]);
    std::uint32_t spf = fat::get16(&b[22]);
    fat_bytes = spf * bps;
    fat_at = std::size_t(reserved) * bps;
    root_at = fat_at + std::size_t(fats) * fat_bytes;
    data_at = root_at + root_slots * 32;
    clusters = static_cast<std::uint32_t>((total * std::uint64_t(bps) - data_at) / cb);
    fat16 = clusters >= 4085;
    walk(b, 0, "");
  }
  std::size_t cluster(std::uint32_t c) const { return data_at + std::size_t(c - 2) * cb; }
  std::uint32_t eoc() const { return fat16 ? 0xFFFF : 0xFFF; }
  std::uint32_t bad() const { return fat16 ? 0xFFF7 : 0xFF7; }
  std::uint32_t get(const Bytes& b, std::uint32_t n) const {
    if (fat16) return fat::get16(&b[fat_at + n * 2]);
    std::size_t at = fat_at + n + n / 2;
    std::uint32_t v = b[at] | b[at + 1] << 8;
    return n & 1 ? v >> 4 : v & 0xFFF;
  }
  void set(Bytes& b, std::uint32_t n, std::uint32_t v) const {
    for (std::uint32_t i = 0; i < fats; ++i) {
      if (fat16) {
        fat::put16(&b[fat_at + i * fat_bytes + n * 2], static_cast<std::uint16_t>(v));
      } else {
        qx::test::fat::set_fat12(b, fat_at + i * fat_bytes, n, v);
      }
    }
  }
  std::vector<std::uint32_t> chain(const Bytes& b, std::uint32_t c) const {
    std::vector<std::uint32_t> out;
    while (c >= 2 && c < clusters + 2 && out.size() <= clusters) {
      out.push_back(c);
      c = get(b, c);
    }
    return out;
  }
  std::vector<std::uint32_t> free_clusters(const Bytes& b) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = 2; c < clusters + 2; ++c)
      if (get(b, c) == 0) out.push_back(c);
    return out;
  }
  std::vector<const Item*> select(bool dirs, bool with_clusters) const {
    std::vector<const Item*> out;
    for (const Item& i : items)
      if (i.dir == dirs && (!with_clusters || i.first != 0)) out.push_back(&i);
    return out;
  }

 private:
  void walk(const Bytes& b, std::uint32_t dir, const std::string& path) {
    std::vector<std::size_t> slots;
    if (dir == 0) {
      for (std::size_t i = 0; i < root_slots; ++i) slots.push_back(root_at + i * 32);
    } else {
      for (std::uint32_t c : chain(b, dir))
        for (std::size_t i = 0; i < cb / 32; ++i) slots.push_back(cluster(c) + i * 32);
    }
    for (std::size_t at : slots) {
      const std::uint8_t* e = &b[at];
      if (e[0] == 0) break;
      if (e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x08)) continue;
      std::string name(reinterpret_cast<const char*>(e), 8);
      name.erase(name.find_last_not_of(' ') + 1);
      std::string ext(reinterpret_cast<const char*>(e + 8), 3);
      ext.erase(ext.find_last_not_of(' ') + 1);
      if (!ext.empty()) name += "." + ext;
      Item it{path + "\\" + name, at, fat::get16(e + 26), (e[11] & 0x10) != 0};
      items.push_back(it);
      if (it.dir) walk(b, it.first, it.path);
    }
  }
};

const Layout::Item& item(const Layout& l, const std::string& path) {
  for (const Layout::Item& i : l.items)
    if (i.path == path) return i;
  ADD_FAILURE() << "no " << path << " in the image";
  return l.items.front();
}

// The lines of a section of CHKDSK's output: those after the line that opens
// it, up to the first blank one.
std::vector<std::string> section(const std::string& out, const std::string& opens) {
  std::vector<std::string> all = lines(out), got;
  auto it = std::find(all.begin(), all.end(), opens);
  if (it == all.end()) return got;
  for (++it; it != all.end() && !it->empty(); ++it) got.push_back(*it);
  return got;
}

// What CHKDSK without /F finds: its lines after "Corrections will not be
// written to disk", up to the question or the report.
std::vector<std::string> still_found(const std::string& out) {
  std::vector<std::string> got;
  for (const std::string& l : section(out, "Corrections will not be written to disk")) {
    if (l.rfind("Convert lost chains", 0) == 0) break;
    got.push_back(l);
  }
  return got;
}

// A disk after CHKDSK /F, and what it said.
struct Mended {
  int status = -1;
  std::string out, again; // /F's output, a second CHKDSK's
  std::vector<std::string> left, found;
};

// CHKDSK A: /F with the answer given, then CHKDSK A: again; the outcome is
// sound when /F ended 0 over a disk the second finds clean (and fsck.fat, as
// judge), or ended non-zero naming, in order, every line the second finds.
::testing::AssertionResult sound(const TempMachine& m, const fs::path& img, const std::string& answer, bool judge,
                                 Mended& r) {
  r.status = m.run_program("CHKDSK", {"A:", "/F"}, r.out, answer + "\n");
  m.run_program("CHKDSK", {"A:"}, r.again, "N\n");
  r.left = section(r.out, kLeft);
  r.found = still_found(r.again);
  bool clean = r.again.find("Errors found") == std::string::npos;
  auto fail = [&] {
    auto shown = [](const std::vector<std::string>& v) {
      std::string s;
      for (const std::string& l : v) s += "\n  " + l;
      return s;
    };
    return ::testing::AssertionFailure() << "\n/F ended " << r.status << ", naming as left:" << shown(r.left)
                                         << "\nthen CHKDSK found:" << shown(r.found);
  };
  if (r.status == 0) {
    if (!clean || !r.left.empty()) return fail() << "\n/F ended 0 with errors left";
    if (judge) {
      auto ck = fsck(img);
      if (ck.status != 0) return fail() << "\nfsck.fat -n:\n" << ck.out;
    }
    return ::testing::AssertionSuccess();
  }
  if (r.out.find(kLeft) == std::string::npos) return fail() << "\n/F ended non-zero without naming what is left";
  std::size_t at = 0;
  for (const std::string& l : r.found) {
    while (at < r.left.size() && r.left[at] != l) ++at;
    if (at == r.left.size()) return fail() << "\n/F did not name \"" << l << "\"";
    ++at;
  }
  if (clean) return fail() << "\n/F ended non-zero over a disk found clean";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- damage

using Rng = std::mt19937; // its output is fixed by the standard; the distributions are not, so none is used
std::uint32_t pick(Rng& r, std::size_t n) { return static_cast<std::uint32_t>(r() % n); }

// "." (slot 0) or ".." (slot 1) of a sub-directory spoiled in one of six ways.
std::string spoil_dots(Bytes& b, const Layout& l, const Layout::Item& d, int slot, int how, Rng& r) {
  std::size_t at = l.cluster(d.first) + std::size_t(slot) * 32;
  std::string what = d.path + (slot ? " \"..\"" : " \".\"");
  switch (how) {
    case 0: b[at + 2 + pick(r, 9)] = static_cast<std::uint8_t>('A' + pick(r, 26)); return what + " name spoiled";
    case 1: b[at + 11] = 0x20; return what + " not a directory";
    case 2: fat::put16(&b[at + 26], static_cast<std::uint16_t>(fat::get16(&b[at + 26]) + 1 + pick(r, 40))); return what + " wrong cluster";
    case 3: {
      // The entry after them moved into their place.
      std::size_t next = l.cluster(d.first) + 2 * 32;
      if (b[next] == 0) break;
      std::memcpy(&b[at], &b[next], 32);
      b[next] = 0xE5;
      return what + " holds the entry after it";
    }
    case 4: b[at] = 0xE5; return what + " deleted";
    default: break;
  }
  b[at + 1] = static_cast<std::uint8_t>('A' + pick(r, 26));
  return what + " its second letter spoiled";
}

std::string cross_link(Bytes& b, const Layout& l, Rng& r) {
  auto files = l.select(false, true);
  std::size_t ia = pick(r, files.size()), io = (ia + 1 + pick(r, files.size() - 1)) % files.size();
  const Layout::Item* a = files[ia];
  const Layout::Item* o = files[io];
  std::vector<std::uint32_t> ca = l.chain(b, a->first), co = l.chain(b, o->first);
  std::uint32_t into = co[pick(r, co.size())];
  l.set(b, ca[pick(r, ca.size())], into);
  return a->path + " runs on into " + o->path + " at " + std::to_string(into);
}

std::string lose_chains(Bytes& b, const Layout& l, Rng& r, std::uint32_t chains) {
  std::vector<std::uint32_t> free = l.free_clusters(b);
  std::uint32_t lost = 0;
  for (std::uint32_t k = 0; k < chains; ++k) {
    std::uint32_t len = 1 + pick(r, 3);
    std::uint32_t at = free[pick(r, free.size() - len)];
    std::uint32_t n = 0;
    for (; n < len && l.get(b, at + n) == 0; ++n) l.set(b, at + n, l.eoc());
    for (std::uint32_t i = 0; i + 1 < n; ++i) l.set(b, at + i, at + i + 1);
    lost += n;
  }
  return std::to_string(chains) + " chains lost (" + std::to_string(lost) + " clusters)";
}

std::string spoil_fat(Bytes& b, const Layout& l, Rng& r) {
  auto owners = l.select(r() & 1, true);
  const Layout::Item* o = owners[pick(r, owners.size())];
  std::vector<std::uint32_t> c = l.chain(b, o->first);
  std::uint32_t at = c[pick(r, c.size())];
  const std::uint32_t values[] = {0, l.bad(), l.clusters + 2 + pick(r, 100), 2 + pick(r, l.clusters)};
  std::uint32_t v = values[pick(r, 4)];
  l.set(b, at, v);
  return o->path + " cluster " + std::to_string(at) + " leads to " + std::to_string(v);
}

// A file's or directory's entry spoiled; judged tells whether fsck.fat may
// still judge the repair (a file taken for a directory has names of noise).
std::string spoil_entry(Bytes& b, const Layout& l, Rng& r, bool& judged) {
  const Layout::Item& it = l.items[pick(r, l.items.size())];
  switch (pick(r, 3)) {
    case 0:
      fat::put32(&b[it.entry + 28], fat::get32(&b[it.entry + 28]) + 1 + pick(r, 5000));
      return it.path + " size spoiled";
    case 1:
      fat::put16(&b[it.entry + 26], static_cast<std::uint16_t>(2 + pick(r, l.clusters + 50)));
      return it.path + " first cluster spoiled";
    default:
      b[it.entry + 11] ^= 0x10;
      judged = judged && it.dir;
      return it.path + (it.dir ? " taken for a file" : " taken for a directory");
  }
}

// One or two kinds of damage, chosen by the seed.
std::string damage(Bytes& b, const Layout& l, std::uint32_t seed, bool& judged) {
  Rng r(seed);
  std::string what;
  judged = true;
  for (std::uint32_t n = 1 + pick(r, 2); n > 0; --n) {
    if (!what.empty()) what += "; ";
    switch (pick(r, 5)) {
      case 0: {
        auto dirs = l.select(true, true);
        what += spoil_dots(b, l, *dirs[pick(r, dirs.size())], static_cast<int>(pick(r, 2)), static_cast<int>(pick(r, 6)), r);
        break;
      }
      case 1: what += cross_link(b, l, r); break;
      case 2: what += lose_chains(b, l, r, 1 + pick(r, 4)); break;
      case 3: what += spoil_fat(b, l, r); break;
      default: what += spoil_entry(b, l, r, judged); break;
    }
  }
  return what;
}

// Whether the engine's own check finds anything: the damage is real.
bool damaged(const fs::path& img) {
  auto image = qx::test::fat::open_image(img, false);
  fat::CheckResult r;
  return image && fat::check(*image, r) == fat::Error::ok && r.errors();
}

// ---------------------------------------------------------------- cases

TEST(ChkdskRepair, SeededDamageIsMendedOrNamed) {
  for (bool fat16 : {false, true}) {
    TempMachine m({{'C', ""}, {'A', "", true, "a.img"}});
    fs::path img = m.base() / "a.img";
    make_image(img, {.fat16 = fat16});
    const Bytes clean = slurp(img);
    const Layout l(clean);
    ASSERT_EQ(l.fat16, fat16);
    ASSERT_EQ(l.select(true, true).size(), 4u);
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
      Bytes b = clean;
      bool judged = true;
      std::string what = damage(b, l, seed, judged);
      SCOPED_TRACE((fat16 ? "FAT16, seed " : "FAT12, seed ") + std::to_string(seed) + ": " + what);
      spill(img, b);
      ASSERT_TRUE(damaged(img)) << "the damage is real";
      Mended r;
      EXPECT_TRUE(sound(m, img, seed & 1 ? "Y" : "N", judged, r));
    }
  }
}

struct Named {
  const char* name;
  Shape shape;
  std::function<void(Bytes&, const Layout&)> spoil;
  const char* answer;
  bool judged;                       // fsck.fat sees the damage (and may judge the repair)
  bool mended;                       // /F ends 0 over a clean disk
  std::vector<std::string> left;     // else these lines, in order, after kLeft
  std::vector<std::string> readable; // mtools paths of files that read as before after /F
};

void PrintTo(const Named& c, std::ostream* os) { *os << c.name; }

class ChkdskRepairNamed : public ::testing::TestWithParam<Named> {};

TEST_P(ChkdskRepairNamed, MendedOrNamed) {
  const Named& c = GetParam();
  TempMachine m({{'C', ""}, {'A', "", true, "a.img"}});
  fs::path img = m.base() / "a.img";
  make_image(img, c.shape);
  Bytes b = slurp(img);
  const Layout l(b);
  std::vector<Bytes> were;
  for (const std::string& f : c.readable) were.push_back(mread(img, f));
  c.spoil(b, l);
  spill(img, b);
  ASSERT_TRUE(damaged(img)) << "the damage is real";
  if (c.judged) {
    ASSERT_NE(fsck(img).status, 0) << "and the judge sees it";
  }
  Mended r;
  EXPECT_TRUE(sound(m, img, c.answer, c.judged, r));
  if (c.mended) {
    EXPECT_EQ(r.status, 0) << r.out;
  } else {
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.left, c.left) << r.out;
  }
  for (std::size_t i = 0; i < c.readable.size(); ++i) {
    EXPECT_FALSE(were[i].empty()) << c.readable[i];
    EXPECT_EQ(mread(img, c.readable[i]), were[i]) << c.readable[i];
  }
}

// Where the place of "." (slot 0) or ".." (slot 1) of a sub-directory lies.
std::size_t dots_of(const Layout& l, const std::string& dir, int slot) {
  return l.cluster(item(l, dir).first) + std::size_t(slot) * 32;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChkdskRepairNamed,
    ::testing::Values(
        Named{"DotNameSpoiled", {}, [](Bytes& b, const Layout& l) { b[dots_of(l, "\\D1\\D3", 0) + 1] = 0xCB; }, "Y",
              true, true, {}, {"/D1/D3/F9.TXT", "/D1/D3/D4/F12.TXT"}},
        Named{"DotDotNameSpoiled", {}, [](Bytes& b, const Layout& l) { b[dots_of(l, "\\D1\\D3", 1) + 4] = 'X'; }, "Y",
              true, true, {}, {"/D1/D3/F9.TXT", "/D1/D3/D4/F12.TXT"}},
        Named{"AnEntryInTheDotDotPlace", {},
              [](Bytes& b, const Layout& l) {
                std::size_t at = dots_of(l, "\\D1\\D3", 1), next = dots_of(l, "\\D1\\D3", 2);
                std::memcpy(&b[at], &b[next], 32);
                b[next] = 0xE5;
              },
              "Y", true, true, {}, {"/D1/D3/D4/F12.TXT", "/D1/D3/F9.TXT"}},
        Named{"CrossLinked", {},
              [](Bytes& b, const Layout& l) {
                auto a = l.chain(b, item(l, "\\F1.TXT").first);
                l.set(b, a.back(), item(l, "\\D1\\D3\\F9.TXT").first);
              },
              "Y", true, true, {}, {"/F1.TXT", "/D1/D3/F9.TXT"}},
        Named{"LostChainsRootFull", {.root_entries = 16, .root_files = 16},
              [](Bytes& b, const Layout& l) {
                for (std::uint32_t k = 0; k < 13; ++k) l.set(b, 100 + 3 * k, l.eoc());
              },
              "Y", true, false,
              {"        13 lost allocation units found in 13 chains.", "13 lost chains left: the root directory is full"},
              {}},
        Named{"LostChainsRootAlmostFull", {.root_entries = 16, .root_files = 14},
              [](Bytes& b, const Layout& l) {
                for (std::uint32_t k = 0; k < 13; ++k) l.set(b, 100 + 3 * k, l.eoc());
              },
              "Y", true, false,
              {"        11 lost allocation units found in 11 chains.", "11 lost chains left: the root directory is full"},
              {}},
        Named{"LostChainsRootFullFreed", {.root_entries = 16, .root_files = 16},
              [](Bytes& b, const Layout& l) {
                for (std::uint32_t k = 0; k < 13; ++k) l.set(b, 100 + 3 * k, l.eoc());
              },
              "N", true, true, {}, {}},
        Named{"DotPlaceTakenInAFullDirectoryOnAFullDisk", {.d2_full = true, .disk_full = true},
              [](Bytes& b, const Layout& l) {
                // An empty file's entry where "." belongs: it has nowhere else to go.
                std::size_t at = dots_of(l, "\\D2", 0);
                std::memcpy(&b[at], "ZERO    TXT", 11);
                b[at + 11] = 0x20;
                fat::put16(&b[at + 26], 0);
              },
              // fsck.fat can place it nowhere either, and says nothing of it in its status.
              "Y", false, false, {"A:\\D2", "   Invalid current or parent directory entry."}, {"/D2/F6.TXT"}},
        // The same, but FILL.BIN's clusters, past its size, are freed, and
        // only at the end of the first round: the second has room to grow \D2.
        Named{"DotPlaceTakenOnAFullDiskMendedOnceRoomIsFreed", {.d2_full = true, .disk_full = true},
              [](Bytes& b, const Layout& l) {
                std::size_t at = dots_of(l, "\\D2", 0);
                std::memcpy(&b[at], "ZERO    TXT", 11);
                b[at + 11] = 0x20;
                fat::put16(&b[at + 26], 0);
                fat::put32(&b[item(l, "\\FILL.BIN").entry + 28], 0);
              },
              "Y", true, true, {}, {"/D2/F6.TXT"}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
