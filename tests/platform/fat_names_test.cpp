// The names an open image keeps of its directories against what a fresh
// open of the same file finds: after every change, each name is found (or
// not) alike, by its 8.3 name and by the names a listing shows.
#include <gtest/gtest.h>

#include <set>

#include "tests/platform/fat_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qx::test::fat;
namespace fat = qx::dos::fat;
using fat::Error;

namespace {

fs::path fresh_1440(const Scratch& tmp) {
  fs::path p = tmp / "names.img";
  Ran r = sh("mkfs.fat -C " + q(p) + " 1440");
  EXPECT_EQ(r.status, 0) << r.out;
  return p;
}

// A short name and a long one for number n; some long names are another
// entry's 8.3 name in other case, some differ from another's only in case.
std::string short_of(unsigned n) { return "F" + std::to_string(n) + ".DAT"; }
std::string long_of(unsigned n) {
  switch (n % 5) {
    case 0: return "file number " + std::to_string(n) + " of a long list.dat";
    case 1: return "f" + std::to_string(n + 1) + ".dat";
    case 2: return "FILE NUMBER " + std::to_string(n - 2) + " OF A LONG LIST.DAT";
    case 3: return "";
    default: return "Report " + std::to_string(n) + " \xC3\xA9t\xC3\xA9.txt";
  }
}

std::set<std::string> probes(unsigned upto) {
  std::set<std::string> out{"SUB", "INNER", "nothing here.txt"};
  for (unsigned n = 0; n < upto; ++n) {
    out.insert(short_of(n));
    out.insert(long_of(n));
    out.insert("f" + std::to_string(n) + ".dat");
    out.insert("inner dir " + std::to_string(n));
  }
  out.erase("");
  return out;
}

void expect_alike(fat::Image& held, const fs::path& p, const std::string& dir, const std::set<std::string>& names,
                  const std::string& after) {
  SCOPED_TRACE(after);
  auto fresh = open_image(p, false);
  ASSERT_TRUE(fresh);
  fat::Image::Names a, b;
  ASSERT_EQ(held.names(dir, a), Error::ok);
  ASSERT_EQ(fresh->names(dir, b), Error::ok);
  for (const std::string& n : names) {
    EXPECT_EQ(a.find(n), b.find(n)) << n;
    fat::Entry ea, eb;
    Error sa = held.stat(dir + "\\" + n, ea), sb = fresh->stat(dir + "\\" + n, eb);
    EXPECT_EQ(sa, sb) << n;
    if (sa == Error::ok && sb == Error::ok) {
      EXPECT_EQ(ea.first_cluster, eb.first_cluster) << n;
      EXPECT_EQ(ea.long_name, eb.long_name) << n;
    }
  }
  // The lowest number free in a series, with the numbers the held image
  // remembers as taken.
  auto series = [](unsigned n) { return short_of(n); };
  EXPECT_EQ(a.first_free(series, 1000), b.first_free(series, 1000));
  std::vector<fat::Entry> la, lb;
  ASSERT_EQ(held.list(dir, la), Error::ok);
  ASSERT_EQ(fresh->list(dir, lb), Error::ok);
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) EXPECT_EQ(la[i].name, lb[i].name);
}

} // namespace

TEST(FatNames, TheNamesKeptAreTheNamesOnTheMediumAfterEveryChange) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  auto img = open_image(p);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->make_directory("SUB"), Error::ok);
  constexpr unsigned kNames = 90;
  const std::set<std::string> names = probes(kNames);
  std::uint32_t x = 7;
  auto next = [&](unsigned m) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % m;
  };
  // Creates (new and replacing, long names and none, some refused as taken),
  // removals that leave holes, renames within and out of the directory, and
  // directories made and removed: the slots of the directory are taken,
  // freed, moved and grown past its clusters.
  std::size_t refused = 0, done = 0;
  for (int step = 0; step < 400; ++step) {
    const unsigned n = next(kNames), m = next(kNames);
    const std::string path = "SUB\\" + short_of(n);
    std::string what;
    Error e = Error::ok;
    switch (next(8)) {
      case 0:
      case 1:
      case 2:
        what = "write " + path + " as '" + long_of(n) + "'";
        e = img->write_file(path, pattern(100 + n * 7, n), {.replace = next(2) == 0, .long_name = long_of(n)});
        break;
      case 3:
        what = "remove " + path;
        e = img->remove(path);
        break;
      case 4:
        what = "rename " + path + " to " + short_of(m) + " as '" + long_of(m) + "'";
        e = img->rename(path, "SUB\\" + short_of(m), long_of(m));
        break;
      case 5:
        what = "move " + path + " out and back";
        e = img->rename(path, short_of(n));
        if (e == Error::ok) e = img->rename(short_of(n), path);
        break;
      case 6:
        what = "make directory INNER" + std::to_string(n % 10);
        e = img->make_directory("SUB\\INNER" + std::to_string(n % 10), {}, "inner dir " + std::to_string(n % 10));
        break;
      default:
        what = "remove directory INNER" + std::to_string(n % 10);
        e = img->remove_directory("SUB\\INNER" + std::to_string(n % 10));
        break;
    }
    (e == Error::ok ? done : refused) += 1;
    expect_alike(*img, p, "SUB", names, "step " + std::to_string(step) + ": " + what + " gave " + fat::error_text(e));
    if (HasFailure()) break;
  }
  // Both kinds of outcome were met, not only one.
  EXPECT_GT(done, 100u);
  EXPECT_GT(refused, 20u);
  img.reset();
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
}

// A name another entry shows is refused however the directory came to hold
// it: by the names kept from before, patched by the engine's own writes.
TEST(FatNames, ANameTakenSinceTheNamesWereKeptIsRefused) {
  Scratch tmp;
  fs::path p = fresh_1440(tmp);
  auto img = open_image(p);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->make_directory("SUB"), Error::ok);
  fat::Image::Names names;
  ASSERT_EQ(img->names("SUB", names), Error::ok);
  EXPECT_FALSE(names.find("Quarterly Report.doc"));
  ASSERT_EQ(img->write_file("SUB\\QUARTE~1.DOC", text("q"), {.long_name = "Quarterly Report.doc"}), Error::ok);
  EXPECT_EQ(names.find("QUARTERLY REPORT.DOC"), std::optional<std::string>("QUARTE~1.DOC"));
  EXPECT_EQ(names.find("quarte~1.doc"), std::optional<std::string>("QUARTE~1.DOC"));
  EXPECT_EQ(img->write_file("SUB\\OTHER.DOC", text("o"), {.long_name = "quarterly report.DOC"}), Error::file_exists);
  ASSERT_EQ(img->rename("SUB\\QUARTE~1.DOC", "SUB\\ANNUAL.DOC", "Annual Report.doc"), Error::ok);
  EXPECT_FALSE(names.find("Quarterly Report.doc"));
  EXPECT_EQ(names.find("annual report.doc"), std::optional<std::string>("ANNUAL.DOC"));
  EXPECT_EQ(img->write_file("SUB\\OTHER.DOC", text("o"), {.long_name = "quarterly report.DOC"}), Error::ok);
  ASSERT_EQ(img->remove("SUB\\ANNUAL.DOC"), Error::ok);
  EXPECT_FALSE(names.find("Annual Report.doc"));
  EXPECT_FALSE(names.find("ANNUAL.DOC"));
  // A series of aliases: the lowest number free, again after one goes.
  auto alias = [](unsigned n) { return "REPORT~" + std::to_string(n) + ".TXT"; };
  for (unsigned n = 1; n <= 3; ++n) {
    EXPECT_EQ(names.first_free(alias, 100), n);
    ASSERT_EQ(img->write_file("SUB\\" + alias(n), text("r"), {.long_name = "report " + std::to_string(n) + ".txt"}), Error::ok);
  }
  EXPECT_EQ(names.first_free(alias, 100), 4u);
  ASSERT_EQ(img->remove("SUB\\" + alias(2)), Error::ok);
  EXPECT_EQ(names.first_free(alias, 100), 2u);
  EXPECT_EQ(names.first_free(alias, 2), 2u); // none below the limit
  img.reset();
  Ran ck = fsck(p);
  EXPECT_EQ(ck.status, 0) << ck.out;
}
