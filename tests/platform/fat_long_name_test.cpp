// Long names the engine writes, judged by mtools (which shows and finds them)
// and fsck.fat, on diskettes mkfs.fat made.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/platform/fat_support.h"

// Options are given by the fields that matter to a case; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;

namespace {

// A shell variable assignment put in front of a command, so it holds for that one command; the
// trailing space keeps it apart from the tool's name. The long names tested here include accents,
// CJK and emoji, which mtools can take and print as UTF-8 only under such a locale.
const std::string kUtf8 = "LC_ALL=C.UTF-8 ";

// The size is in blocks of 1024 bytes, so the image is 1440 * 1024 = 1474560 bytes. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value; a failed mkfs.fat shows
// its output and the test goes on.
fs::path fresh_1440(const Scratch& tmp, const std::string& name = "lfn.img") {
  fs::path p = tmp / name;
  Ran r = sh("mkfs.fat -C " + q(p) + " 1440");
  EXPECT_EQ(r.status, 0) << r.out;
  return p;
}

// mdir's listing, long names as the locale shows them.
std::string mdir(const fs::path& img, const std::string& dir = "::") {
  return sh(kUtf8 + "mdir -i " + q(img) + " " + q(dir), false).out;
}

// Each path mdir prints, for the whole tree and with hidden entries, as a set. Order does not
// matter, so a test can compare the whole disk with what it expects, and a left-over name fails as
// surely as a missing one. Directories end in "/".
std::set<std::string> mdir_bare(const fs::path& img) {
  Ran r = sh(kUtf8 + "mdir -b -/ -a -i " + q(img) + " ::", false);
  std::set<std::string> out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    // A last line without a newline still counts; empty lines are left out by the test below.
    if (nl == std::string::npos) nl = r.out.size();
    if (nl > at) out.insert(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The path starts with "/" and gets mtools' drive prefix here, so "/a.txt" becomes "::/a.txt". The
// target "-" sends the file to standard output, which is where the bytes come from.
Bytes mread_utf8(const fs::path& img, const std::string& path) {
  Ran r = sh(kUtf8 + "mcopy -n -i " + q(img) + " " + q("::" + path) + " -", false);
  return Bytes(r.out.begin(), r.out.end());
}

// Two independent judges, fsck.fat and the engine's own check, must both find no errors. The
// ASSERTs leave only this helper, so a calling test runs on after a failure.
void expect_sound(const fs::path& p) {
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
  auto img = open_image(p, false);
  ASSERT_TRUE(img);
  fat::CheckResult r;
  ASSERT_EQ(fat::check(*img, r), Error::ok);
  EXPECT_FALSE(r.errors());
}

// A failed stat is reported with its path and a default entry comes back, so the caller's own
// comparison still runs.
fat::Entry entry(fat::Image& img, const std::string& path) {
  fat::Entry e;
  EXPECT_EQ(img.stat(path, e), Error::ok) << path;
  return e;
}

// Each emoji is four bytes in UTF-8 but two units in UTF-16, which is what the length limit and
// the on-disk pieces count.
std::string emoji_name() { return "smile \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89.txt"; } // U+1F600, U+1F389

// One name to write and what each reader should make of it. The two mtools fields start as copies
// of long_name, so they must stay declared after it: members are initialised in the order of
// declaration.
struct NameCase {
  const char* what;
  std::string long_name;
  std::string short_name;
  bool has_long;
  // mtools 4.0 takes no character past FFFFh: it shows each unit of a
  // surrogate pair as '_', so such a name is shown so and read by its 8.3 one.
  std::string mtools_name = long_name;
  // The path mcopy is given to read the file back. It differs from mtools_name where the shown
  // form has '_' in place of characters and so names nothing on the disk.
  std::string mtools_path = long_name;
};

// Lengths are chosen at the edges of the 13-unit piece: 251 + 4 = 255 units is the longest name
// and takes 20 pieces, while "thirteen.char" fills one piece exactly and leaves no room for an end
// mark. "readme.txt" needs a long name only to keep its lower case.
std::vector<NameCase> name_cases() {
  return {
      {"accents", "fichier num\xC3\xA9ro 12.dat", "FICHIE~1.DAT", true},
      {"a space, no extension", "Photos 2024", "PHOTOS~1", true},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "JAPAN.TXT", true},
      {"surrogate pairs", emoji_name(), "SMILE~1.TXT", true, "smile __ __.txt", "SMILE~1.TXT"},
      {"255 units", std::string(251, 'n') + ".txt", "NNNNNN~1.TXT", true},
      {"13 units, one whole piece", "thirteen.char", "THIRTE~1.CHA", true},
      {"case only", "readme.txt", "README.TXT", true},
      {"its own 8.3 name", "README.TXT", "README.TXT", false},
  };
}

} // namespace

// Each name gets a disk of its own, so the root must hold exactly that file and nothing from an
// earlier case can hide a fault.
TEST(FatLongNameWrite, EachNameIsShownFoundAndCleanByTheJudges) {
  for (const NameCase& c : name_cases()) {
    SCOPED_TRACE(c.what);
    Scratch tmp;
    fs::path p = fresh_1440(tmp);
    // Size and pattern both follow the name's length in bytes: "README.TXT" gives 710 bytes. All
    // cases exceed one 512-byte sector, so the data spans more than a single sector.
    Bytes data = pattern(700 + c.long_name.size(), static_cast<unsigned>(c.long_name.size()));
    {
      auto img = open_image(p);
      ASSERT_EQ(img->write_file(c.short_name, data, {.long_name = c.long_name}), Error::ok);
      fat::Entry e = entry(*img, c.short_name);
      EXPECT_EQ(e.has_long_name, c.has_long);
      // A name equal to its 8.3 name is stored without long entries, so long_name reads back
      // empty.
      EXPECT_EQ(e.long_name, c.has_long ? c.long_name : "");
      std::vector<fat::Entry> root;
      ASSERT_EQ(img->list("", root), Error::ok);
      // The long pieces are directory slots too, but must not be listed as files of their own.
      ASSERT_EQ(root.size(), 1u);
      EXPECT_EQ(root[0].name, c.short_name);
    }
    expect_sound(p);
    std::string listing = mdir(p);
    // mdir pads an 8.3 name into columns, as in "README   TXT", so only a long name can be looked
    // for as it was written.
    if (c.has_long) {
      EXPECT_NE(listing.find(c.mtools_name), std::string::npos) << listing;
    }
    EXPECT_EQ(mdir_bare(p), std::set<std::string>{"::/" + c.mtools_name});
    EXPECT_EQ(mread_utf8(p, "/" + c.mtools_path), data);
  }
}

// Reads the raw directory bytes instead of asking a tool, since mtools does not show these
// characters.
TEST(FatLongNameWrite, CharactersPastFFFFhAreWrittenAsSurrogatePairs) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("SMILE~1.TXT", text("x"), {.long_name = emoji_name()}), Error::ok);
  }
  // "smile 😀 🎉.txt" is 15 units: two pieces, the second (42h) on disk
  // first, then the first (01h), then the 8.3 entry.
  const Bytes b = slurp(p);
  // The root starts after the boot sector and two FATs of 9 sectors each: 1 + 2 * 9 = 19.
  const std::uint8_t* root = b.data() + 19 * 512;
  const std::uint8_t *second = root, *first = root + 32, *entry = root + 64;
  // Units are stored low byte first: the bytes 3Dh D8h give D83Dh.
  auto unit = [](const std::uint8_t* e, int at) { return e[at] | e[at + 1] << 8; };
  std::uint8_t sum = 0;
  // The checksum that ties the pieces to their 8.3 entry: rotate the sum right by one bit, then
  // add the next of the 11 name bytes, modulo 256. After 'S' the sum is 53h; rotated it is A9h,
  // and adding 'M' (4Dh) gives F6h.
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  // The 8.3 name is stored without its dot, each part padded with spaces: seven characters, one
  // space, then the extension.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), 11), "SMILE~1 TXT");
  // What every piece has in common: the attribute byte that marks it as part of a long name, a
  // zero type byte, the checksum, and zero where a file would have its first cluster.
  for (const std::uint8_t* e : {first, second}) {
    EXPECT_EQ(e[11], 0x0F);
    EXPECT_EQ(e[12], 0);
    EXPECT_EQ(e[13], sum);
    EXPECT_EQ(unit(e, 26), 0);
  }
  EXPECT_EQ(first[0], 0x01);
  // 42h is piece number 2 with the 40h flag that marks the last piece of the name.
  EXPECT_EQ(second[0], 0x42);
  // Units 7 and 8 (offsets 16, 18) and 10 and 11 (22, 24) are the pairs.
  EXPECT_EQ(unit(first, 1), 's');
  EXPECT_EQ(unit(first, 14), ' ');
  // U+1F600 less 10000h is F600h: its upper ten bits, 3Dh, are added to D800h, and its lower ten,
  // 200h, to DC00h.
  EXPECT_EQ(unit(first, 16), 0xD83D);
  EXPECT_EQ(unit(first, 18), 0xDE00);
  EXPECT_EQ(unit(first, 20), ' ');
  EXPECT_EQ(unit(first, 22), 0xD83C);
  EXPECT_EQ(unit(first, 24), 0xDF89);
  EXPECT_EQ(unit(first, 28), '.');
  EXPECT_EQ(unit(first, 30), 't');
  // "xt", the 0000h end, then FFFFh to the end of the piece.
  EXPECT_EQ(unit(second, 1), 'x');
  EXPECT_EQ(unit(second, 3), 't');
  EXPECT_EQ(unit(second, 5), 0);
  // A piece holds 13 units and three are used, so these are the other ten. The offsets jump
  // because a piece keeps its units in three runs, at 1, 14 and 28.
  for (int at : {7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) EXPECT_EQ(unit(second, at), 0xFFFF) << at;
  expect_sound(p);
}

// Each bad name goes through every call that takes a long name: write, create, make a directory,
// rename in place and rename into another directory. All must refuse it with the same error.
TEST(FatLongNameWrite, NamesLongNamesMayNotHoldAreRefusedAndNothingIsWritten) {
  struct Bad {
    const char* what;
    std::string name;
  };
  // Malformed UTF-8, names one unit too long, and characters or whole names not allowed. The
  // literal with \x01 is split in two because the 'b' after it would otherwise be read as another
  // hex digit.
  const Bad cases[] = {
      {"a byte no UTF-8 starts with", "bad\xFF.txt"},
      {"a sequence cut short", "cut\xE6\x97"},
      {"an overlong slash", "over\xC0\xAFlong"},
      {"an encoded surrogate", "half\xED\xA0\x80.txt"},
      {"past U+10FFFF", "far\xF4\x90\x80\x80"},
      {"a lone continuation byte", "lone\x80"},
      {"256 units", std::string(252, 'n') + ".txt"},
      {"128 characters past FFFFh: 256 units", [] {
         std::string s;
         // 128 characters of two units each make 256, one over the limit, so counting characters
         // instead of units would let this name through.
         for (int i = 0; i < 128; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }()},
      {"backslash", "a\\b.txt"},
      {"slash", "a/b.txt"},
      {"colon", "a:b.txt"},
      {"star", "a*b.txt"},
      {"question mark", "a?b.txt"},
      {"quote", "a\"b.txt"},
      {"less", "a<b.txt"},
      {"greater", "a>b.txt"},
      {"bar", "a|b.txt"},
      {"tab", "a\tb.txt"},
      {"a control character", "a\x01" "b.txt"},
      {"dot", "."},
      {"dot dot", ".."},
  };
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    // The directory and the old file give the renames and the replacement real targets, so the
    // name is the only thing wrong with each call.
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    ASSERT_EQ(img->write_file("OLD.TXT", text("old")), Error::ok);
  }
  Bytes before = slurp(p);
  auto img = open_image(p);
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(img->write_file("NEW.TXT", text("x"), {.long_name = b.name}), Error::invalid_name);
    std::unique_ptr<fat::Writer> w;
    // The refusal has to come from create itself, before a writer could take any data.
    EXPECT_EQ(img->create("OLD.TXT", {.replace = true, .long_name = b.name}, w), Error::invalid_name);
    EXPECT_EQ(img->make_directory("NEWDIR", {}, b.name), Error::invalid_name);
    EXPECT_EQ(img->rename("OLD.TXT", "RENAMED.TXT", b.name), Error::invalid_name);
    EXPECT_EQ(img->rename("OLD.TXT", "SUB\\OLD.TXT", b.name), Error::invalid_name);
  }
  img.reset();
  // Comparing the whole image shows that the refused calls left the FATs and data area as they
  // were, not just the directory.
  EXPECT_EQ(slurp(p), before);
  // 255 units made of pairs and one more is the most there may be.
  std::string most;
  // 127 * 2 + 1 = 255 units.
  for (int i = 0; i < 127; ++i) most += "\xF0\x9F\x98\x80";
  most += "x";
  img = open_image(p);
  ASSERT_EQ(img->write_file("MOST.TXT", text("most"), {.long_name = most}), Error::ok);
  EXPECT_EQ(entry(*img, "MOST.TXT").long_name, most);
  img.reset();
  expect_sound(p);
}

TEST(FatLongNameWrite, AReplacementTakesTheNameItIsGivenAndKeepsItsOwnWithoutOne) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  // 18 units make two pieces and 44 make four, so with the 8.3 entry the file needs three slots
  // for the first name and five for the second.
  const std::string first = "The first name.txt", second = "A second name, longer than the first one.txt";
  {
    auto img = open_image(p);
    // BEFORE.TXT and AFTER.TXT stand directly on either side of FILE.TXT, so its longer name
    // cannot spread over neighbouring slots. Both are checked for later, to show that the move did
    // not harm them.
    ASSERT_EQ(img->write_file("BEFORE.TXT", text("before")), Error::ok);
    ASSERT_EQ(img->write_file("FILE.TXT", text("one"), {.long_name = first}), Error::ok);
    ASSERT_EQ(img->write_file("AFTER.TXT", text("after")), Error::ok);
    // More pieces than the old name had: the entry moves to free slots.
    ASSERT_EQ(img->write_file("FILE.TXT", text("two"), {.replace = true, .long_name = second}), Error::ok);
    EXPECT_EQ(entry(*img, "FILE.TXT").long_name, second);
  }
  expect_sound(p);
  // An exact match: neither the first name nor the bare 8.3 name may be left behind at the old
  // place.
  EXPECT_EQ(mdir_bare(p), (std::set<std::string>{"::/BEFORE.TXT", "::/AFTER.TXT", "::/" + second}));
  EXPECT_EQ(mread_utf8(p, "/" + second), text("two"));
  {
    auto img = open_image(p);
    // Fewer pieces: where it stands.
    ASSERT_EQ(img->write_file("FILE.TXT", text("three"), {.replace = true, .long_name = first}), Error::ok);
    // None given: the name stays.
    ASSERT_EQ(img->write_file("FILE.TXT", text("four"), {.replace = true}), Error::ok);
    EXPECT_EQ(entry(*img, "FILE.TXT").long_name, first);
    std::unique_ptr<fat::Writer> w;
    // The same replacement through a writer, where the new name is given at create and looked for
    // once commit has returned.
    ASSERT_EQ(img->create("FILE.TXT", {.replace = true, .long_name = second}, w), Error::ok);
    ASSERT_EQ(w->write(text("five")), Error::ok);
    ASSERT_EQ(w->commit(), Error::ok);
    EXPECT_EQ(entry(*img, "FILE.TXT").long_name, second);
  }
  expect_sound(p);
  EXPECT_EQ(mdir_bare(p), (std::set<std::string>{"::/BEFORE.TXT", "::/AFTER.TXT", "::/" + second}));
  EXPECT_EQ(mread_utf8(p, "/" + second), text("five"));
  {
    // Its own 8.3 name drops the long one.
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("FILE.TXT", text("six"), {.replace = true, .long_name = "FILE.TXT"}), Error::ok);
    EXPECT_FALSE(entry(*img, "FILE.TXT").has_long_name);
  }
  expect_sound(p);
  EXPECT_EQ(mdir_bare(p), (std::set<std::string>{"::/BEFORE.TXT", "::/AFTER.TXT", "::/FILE.TXT"}));
  EXPECT_EQ(mread(p, "/FILE.TXT"), text("six"));
}

// The image is changed by a chain of renames and then listed whole, so long entries left behind at
// an old place, or lost on the way, would show up as a difference.
TEST(FatLongNameWrite, RenameAndRemoveTakeTheLongEntriesAlong) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->make_directory("PHOTOS~1", {}, "Photos 2024"), Error::ok);
    ASSERT_EQ(img->write_file("NOTE.TXT", text("note"), {.long_name = "A note to self.txt"}), Error::ok);
    ASSERT_EQ(img->write_file("KEEP.TXT", text("keep"), {.long_name = "Kept as it is.txt"}), Error::ok);
    ASSERT_EQ(img->write_file("GONE.TXT", text("gone"), {.long_name = "Soon to be gone.txt"}), Error::ok);
    ASSERT_EQ(img->make_directory("ALBUM"), Error::ok);
    ASSERT_EQ(img->write_file("ALBUM\\A.JPG", text("a"), {.long_name = "In the album.jpg"}), Error::ok);
    ASSERT_EQ(img->write_file("PHOTOS~1\\IMG.JPG", text("jpg"), {.long_name = "Holiday by the sea.jpg"}), Error::ok);
    EXPECT_EQ(entry(*img, "PHOTOS~1").long_name, "Photos 2024");
    EXPECT_TRUE(entry(*img, "PHOTOS~1").attr & fat::kDirectory);
  }
  expect_sound(p);
  // The path goes through a directory's long name as well as the file's.
  EXPECT_EQ(mread_utf8(p, "/Photos 2024/Holiday by the sea.jpg"), text("jpg"));
  {
    auto img = open_image(p);
    // In place, with a longer name than it had.
    ASSERT_EQ(img->rename("NOTE.TXT", "NOTE2.TXT", "A note to self, read again on Monday.txt"), Error::ok);
    // Into a sub-directory under a new long name.
    ASSERT_EQ(img->rename("KEEP.TXT", "PHOTOS~1\\KEEP.TXT", "Kept in the photos.txt"), Error::ok);
    // The same short name, a new long one.
    ASSERT_EQ(img->rename("PHOTOS~1\\IMG.JPG", "PHOTOS~1\\IMG.JPG", "The sea at night.jpg"), Error::ok);
    // A directory renamed keeps its contents and its ".." right.
    ASSERT_EQ(img->rename("PHOTOS~1", "PICS", "Pictures"), Error::ok);
    ASSERT_EQ(img->remove("GONE.TXT"), Error::ok);
    // A directory moved under a long name keeps its ".." right.
    ASSERT_EQ(img->rename("ALBUM", "PICS\\ALBUM", "Summer album"), Error::ok);
    EXPECT_EQ(entry(*img, "NOTE2.TXT").long_name, "A note to self, read again on Monday.txt");
    EXPECT_EQ(entry(*img, "PICS\\KEEP.TXT").long_name, "Kept in the photos.txt");
  }
  expect_sound(p);
  // GONE.TXT's long name must be missing here, and the files inside the renamed and moved
  // directories must be reachable under the new paths.
  EXPECT_EQ(mdir_bare(p), (std::set<std::string>{"::/A note to self, read again on Monday.txt", "::/Pictures/",
                                                "::/Pictures/The sea at night.jpg",
                                                "::/Pictures/Kept in the photos.txt", "::/Pictures/Summer album/",
                                                "::/Pictures/Summer album/In the album.jpg"}));
  EXPECT_EQ(mread_utf8(p, "/A note to self, read again on Monday.txt"), text("note"));
  EXPECT_EQ(mread_utf8(p, "/Pictures/Kept in the photos.txt"), text("keep"));
  EXPECT_EQ(mread_utf8(p, "/Pictures/The sea at night.jpg"), text("jpg"));
  EXPECT_EQ(mread_utf8(p, "/Pictures/Summer album/In the album.jpg"), text("a"));
  {
    // Without a long name, a renamed file loses its own.
    auto img = open_image(p);
    // Compare a replacement through write_file, which keeps the long name when none is given.
    ASSERT_EQ(img->rename("NOTE2.TXT", "PLAIN.TXT"), Error::ok);
    EXPECT_FALSE(entry(*img, "PLAIN.TXT").has_long_name);
  }
  expect_sound(p);
  EXPECT_TRUE(mdir_bare(p).count("::/PLAIN.TXT"));
}

TEST(FatLongNameWrite, AFullRootRefusesANameWhoseSlotsAreNotThereTogether) {
  // 1.44M: 224 root entries. 220 taken leave 4 in a row.
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    // Empty files with plain 8.3 names take one root entry each and no clusters, so the root is
    // what runs out and not the disk.
    for (int i = 0; i < 220; ++i) ASSERT_EQ(img->write_file("F" + std::to_string(i), {}), Error::ok);
  }
  // 40 units need four pieces and 39 just three; with the 8.3 entry that is five slots and four.
  const std::string needs5(40, 'x'), needs4(39, 'y');
  Bytes before = slurp(p);
  {
    auto img = open_image(p);
    EXPECT_EQ(img->write_file("LONG.TXT", text("x"), {.long_name = needs5}), Error::directory_full);
    EXPECT_EQ(img->make_directory("LONGDIR", {}, needs5), Error::directory_full);
    std::unique_ptr<fat::Writer> w;
    EXPECT_EQ(img->create("LONG.TXT", {.long_name = needs5}, w), Error::directory_full);
    // The rename would give up F0's own slot, but that one is at the start of the root and does
    // not lengthen the run of four at its end.
    EXPECT_EQ(img->rename("F0", "LONG.TXT", needs5), Error::directory_full);
  }
  EXPECT_EQ(slurp(p), before);
  {
    auto img = open_image(p);
    // This takes the last four slots, so the root is now completely full.
    ASSERT_EQ(img->write_file("LONG.TXT", text("y"), {.long_name = needs4}), Error::ok);
    // Four free now, but apart: a plain name fits where a long one does not.
    for (int i : {10, 20, 30, 40}) ASSERT_EQ(img->remove("F" + std::to_string(i)), Error::ok);
    // Nine units make one piece, which with its 8.3 entry needs two slots side by side. The four
    // freed ones each stand alone.
    EXPECT_EQ(img->write_file("TWO.TXT", text("2"), {.long_name = "two slots"}), Error::directory_full);
    EXPECT_EQ(img->write_file("PLAIN.TXT", text("p")), Error::ok);
  }
  expect_sound(p);
  EXPECT_EQ(mread_utf8(p, "/" + needs4), text("y"));
  EXPECT_EQ(mread(p, "/PLAIN.TXT"), text("p"));
}

TEST(FatLongNameWrite, ASubDirectoryGrowsForALongName) {
  // 512-byte clusters hold 16 entries: "." and ".." and 13 files leave one.
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  // 35 units make three pieces, so four slots are needed where one is left: 15 + 4 = 19 is more
  // than the 16 a cluster holds.
  const std::string name = "A name of three pieces, to grow.txt";
  {
    auto img = open_image(p);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    for (int i = 0; i < 13; ++i) ASSERT_EQ(img->write_file("SUB\\F" + std::to_string(i), {}), Error::ok);
    fat::CheckResult r;
    ASSERT_EQ(fat::check(*img, r), Error::ok);
    // Only sub-directories count here; the root of this disk has its fixed place outside the
    // clusters.
    EXPECT_EQ(r.directory_clusters, 1u);
    ASSERT_EQ(img->write_file("SUB\\GROW.TXT", text("grown"), {.long_name = name}), Error::ok);
    ASSERT_EQ(fat::check(*img, r), Error::ok);
    EXPECT_EQ(r.directory_clusters, 2u);
    EXPECT_EQ(entry(*img, "SUB\\GROW.TXT").long_name, name);
  }
  expect_sound(p);
  EXPECT_EQ(mread_utf8(p, "/SUB/" + name), text("grown"));
  EXPECT_NE(mdir(p, "::/SUB").find(name), std::string::npos);
}

namespace {

// Lets the first `allowed` writes through and fails every one after.
class CrashingDevice : public fat::MemoryDevice {
 public:
  CrashingDevice(Bytes bytes, std::size_t allowed) : MemoryDevice(std::move(bytes)), allowed_(allowed) {}
  bool write(std::uint64_t o, std::span<const std::uint8_t> in) override {
    // Notes writes to the root, sectors 19 to 32: 224 entries of 32 bytes fill 14 sectors. The
    // note is taken before the limit is looked at, so refused writes are in it too.
    if (o >= 19 * 512 && o < 33 * 512) root_writes.push_back({o, in.size()});
    // The count goes up for refused writes as well, so once the limit is passed nothing more gets
    // through. With allowed 2, writes 1 and 2 reach the disk and the third fails. A write is kept
    // whole or dropped whole.
    if (++writes_ > allowed_) return false;
    return MemoryDevice::write(o, in);
  }
  std::size_t writes() const { return writes_; }
  std::vector<std::pair<std::uint64_t, std::size_t>> root_writes;

 private:
  std::size_t allowed_;
  std::size_t writes_ = 0;
};

} // namespace

// Runs each operation once to count its writes, then again for every possible cut, and looks at
// what a new open of the disk finds. The old and new names share one 8.3 name and so one checksum,
// which means the checksum cannot tell their pieces apart: only the order of writes can.
TEST(FatLongNameWrite, ACutLeavesNoEntryWithANameThatIsNotItsOwn) {
  // 13 files and then a name of three pieces: its entries at 13 to 16 cross
  // from the root's first sector into the second.
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  const std::string old_name = "The name it had at first.txt", new_name = "The name it has after that.txt";
  {
    auto img = open_image(p);
    for (int i = 0; i < 13; ++i) ASSERT_EQ(img->write_file("F" + std::to_string(i), {}), Error::ok);
  }
  const Bytes empty = slurp(p);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("FILE.TXT", text("old"), {.long_name = old_name}), Error::ok);
  }
  const Bytes with_old = slurp(p);

  struct Op {
    const char* what;
    // A reference, so the image bytes must outlive the operations; both are locals declared before
    // them.
    const Bytes& base;
    std::function<Error(fat::Image&)> run;
    // An empty long name stands for a file seen by its 8.3 name alone, and a pair of empty strings
    // also for no file at all. A replacement may not show the new name with the old contents.
    std::set<std::pair<std::string, std::string>> allowed; // (long name, contents) the file may show
  };
  const Op ops[] = {
      {"a new file", empty,
       [&](fat::Image& i) { return i.write_file("FILE.TXT", text("new"), {.long_name = new_name}); },
       {{"", ""}, {new_name, "new"}}},
      {"a replacement in place", with_old,
       [&](fat::Image& i) {
         return i.write_file("FILE.TXT", text("new"), {.replace = true, .long_name = new_name});
       },
       {{old_name, "old"}, {"", "old"}, {"", "new"}, {new_name, "new"}}},
      {"a rename in place", with_old, [&](fat::Image& i) { return i.rename("FILE.TXT", "FILE.TXT", new_name); },
       {{old_name, "old"}, {"", "old"}, {new_name, "old"}}},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    std::size_t total = 0;
    {
      // A limit far above what one operation should need, so this run goes to its end and gives
      // the number of writes.
      auto dev = std::make_unique<CrashingDevice>(op.base, 1000);
      CrashingDevice* raw = dev.get();
      std::unique_ptr<fat::Image> img;
      ASSERT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
      ASSERT_EQ(op.run(*img), Error::ok);
      total = raw->writes();
      // The entries of one name that share a sector go in one write.
      for (auto [o, n] : raw->root_writes) EXPECT_EQ(o / 512, (o + n - 1) / 512) << o << "+" << n;
      // The entries lie in two sectors, so this leaves room for one of them to be written twice.
      EXPECT_LE(raw->root_writes.size(), 3u);
    }
    // Both ends count: 0 loses every write and total loses none.
    for (std::size_t allowed = 0; allowed <= total; ++allowed) {
      SCOPED_TRACE(allowed);
      auto dev = std::make_unique<CrashingDevice>(op.base, allowed);
      CrashingDevice* raw = dev.get();
      std::unique_ptr<fat::Image> img;
      ASSERT_EQ(fat::Image::open(std::move(dev), img), Error::ok);
      // The result is not looked at, since a cut operation may well fail; what counts is the disk
      // it leaves.
      op.run(*img);
      // Copied before the reset, because the image owns the device and raw is no longer valid
      // after it.
      Bytes after = raw->bytes();
      img.reset();
      fs::path cut = tmp / "cut.img";
      spill(cut, after);
      auto again = open_image(cut, false);
      ASSERT_TRUE(again);
      fat::Entry e;
      // Stays empty if the file is not found.
      std::pair<std::string, std::string> seen{"", ""};
      if (again->stat("FILE.TXT", e) == Error::ok) {
        Bytes b;
        ASSERT_EQ(again->read_file("FILE.TXT", b), Error::ok);
        seen = {e.long_name, std::string(b.begin(), b.end())};
      }
      EXPECT_TRUE(op.allowed.count(seen)) << seen.first << " / " << seen.second;
      // What fsck.fat mends leaves a sound disk.
      sh("fsck.fat -a " + q(cut));
      // fsck.fat exits with 1 when it has corrected something, so the repair's own status says
      // little; this second pass must find nothing left to mend.
      Ran ck = fsck(cut);
      EXPECT_EQ(ck.status, 0) << ck.out;
    }
  }
}

// Names are compared without regard to case, against both the long and the 8.3 names of the same
// directory. The error depends on the call: writing a file gives file_exists, making a directory
// or renaming gives access_denied.
TEST(FatLongNameWrite, ANameAnotherFileShowsIsRefused) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("FOO.TXT", text("foo")), Error::ok);
    ASSERT_EQ(img->write_file("BARFIL~1.TXT", text("bar"), {.long_name = "Bar file.txt"}), Error::ok);
    ASSERT_EQ(img->make_directory("SUB"), Error::ok);
    // The same long name is allowed here because it is in another directory. Moving this file up
    // to the root, as tried below, is what makes the two clash.
    ASSERT_EQ(img->write_file("SUB\\BAR.TXT", text("sub"), {.long_name = "Bar file.txt"}), Error::ok);
  }
  Bytes before = slurp(p);
  {
    auto img = open_image(p);
    EXPECT_EQ(img->write_file("X.TXT", text("x"), {.long_name = "foo.txt"}), Error::file_exists);
    EXPECT_EQ(img->write_file("X.TXT", text("x"), {.long_name = "BAR FILE.TXT"}), Error::file_exists);
    // Replacing FOO.TXT is allowed in itself; the refusal is for the long name, which belongs to
    // the other file.
    EXPECT_EQ(img->write_file("FOO.TXT", text("x"), {.replace = true, .long_name = "bar file.txt"}), Error::file_exists);
    EXPECT_EQ(img->make_directory("XDIR", {}, "Bar File.txt"), Error::access_denied);
    EXPECT_EQ(img->rename("FOO.TXT", "X.TXT", "bar file.TXT"), Error::access_denied);
    EXPECT_EQ(img->rename("SUB\\BAR.TXT", "BAR.TXT", "Bar file.txt"), Error::access_denied);
  }
  EXPECT_EQ(slurp(p), before);
  {
    // Its own name in another case is no other file's.
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("BARFIL~1.TXT", text("BAR"), {.replace = true, .long_name = "BAR FILE.txt"}), Error::ok);
    ASSERT_EQ(img->rename("FOO.TXT", "FOO.TXT", "foo.txt"), Error::ok);
  }
  expect_sound(p);
  EXPECT_EQ(mdir_bare(p), (std::set<std::string>{"::/foo.txt", "::/BAR FILE.txt", "::/SUB/", "::/SUB/Bar file.txt"}));
  EXPECT_EQ(mread_utf8(p, "/BAR FILE.txt"), text("BAR"));
}

TEST(FatLongNameWrite, AReplacementThatMustMoveInAFullRootIsRefusedBeforeItsData) {
  // FILE.TXT first, 221 files after it: two entries free, at the end.
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  {
    auto img = open_image(p);
    ASSERT_EQ(img->write_file("FILE.TXT", text("old")), Error::ok);
    for (int i = 0; i < 221; ++i) ASSERT_EQ(img->write_file("F" + std::to_string(i), {}), Error::ok);
  }
  Bytes before = slurp(p);
  // 26 units fill two pieces and 13 fill one, so with the 8.3 entry they need three slots and two.
  // FILE.TXT has no free slot beside it, so either name forces it to move to the end.
  const std::string three_slots(26, 't'), two_slots = "thirteen.char";
  {
    auto img = open_image(p);
    std::unique_ptr<fat::Writer> w;
    EXPECT_EQ(img->create("FILE.TXT", {.replace = true, .long_name = three_slots}, w), Error::directory_full);
    // A refused create hands out no writer, so the caller cannot send data that would have nowhere
    // to go.
    EXPECT_FALSE(w);
  }
  EXPECT_EQ(slurp(p), before);
  {
    auto img = open_image(p);
    std::unique_ptr<fat::Writer> w;
    ASSERT_EQ(img->create("FILE.TXT", {.replace = true, .long_name = two_slots}, w), Error::ok);
    // The two free entries are the writer's while it lives.
    EXPECT_EQ(img->write_file("Z.TXT", text("z")), Error::directory_full);
    ASSERT_EQ(w->write(text("new")), Error::ok);
    ASSERT_EQ(w->commit(), Error::ok);
    EXPECT_EQ(entry(*img, "FILE.TXT").long_name, two_slots);
    // Its old entry is free again.
    EXPECT_EQ(img->write_file("Z.TXT", text("z")), Error::ok);
  }
  expect_sound(p);
  // Read back under the new name, after the later file took the slot it left.
  EXPECT_EQ(mread_utf8(p, "/" + two_slots), text("new"));
  EXPECT_EQ(mread(p, "/Z.TXT"), text("z"));
}
