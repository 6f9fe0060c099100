// The copy size: the files of the list rounded up to whole clusters of a
// drive, on drives of several cluster sizes and on drives whose figures cannot
// be read; and the totals of whole searches against the host's own count of
// the same tree, on trees larger than the directory table and with files past
// 4 GiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "func/func.h"
#include "platform/dos/dos.h"
#include "platform/video/vga.h"
#include "tests/support/form.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;

constexpr std::int16_t kA = 1, kB = 2, kC = 3, kE = 5;

std::string Cells(int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= 80; ++c) out += static_cast<char>(qx::video::grid_cell(row - 1, c - 1).ch);
  return out;
}

std::uint64_t Unit(int drive) {
  qx::dos::DiskFree f;
  if (qx::dos::get_disk_free(drive, f) != 0) return 0;
  return f.sectors_per_cluster * f.bytes_per_sector;
}

// What the files below a host directory occupy, each rounded up to whole
// clusters: the host's count, independent of the search.
std::uint64_t HostRounded(const fs::path& root, std::uint64_t unit, std::uint64_t* files = nullptr) {
  std::uint64_t sum = 0, n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::uint64_t size = e.file_size();
    sum += (size + unit - 1) / unit * unit;
    ++n;
  }
  if (files) *files = n;
  return sum;
}

class CopySizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::form_screen(46)) << "mode 18 needs a console font";
    qx::test::form_colours();
    dos_attr_type[0] = ' ';
    DosAttrCheck(&dos_pos, &dos_start, &dos_end);
    qx::dos::set_default_drive(3);
  }

  // The list as a search of these sizes leaves it.
  void List(const std::vector<std::uint64_t>& sizes) {
    for (int i = 0; i < 300; ++i) {
      StrBlank(showarr[i], 1, 50);
      StrBlank(showsize[i], 1, 8);
      showsize_bytes[i] = 0;
    }
    over_files = 0;
    for (auto& r : over_round) r = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      file_size = sizes[i];
      file_count = i;
      FileShow(static_cast<std::int16_t>(i < 299 ? i : 299));
    }
  }

  // C: a hard disk; A: 720K (1,024-byte clusters); B: 1.44M (512) without
  // its diskette; D: 1.2M (512).
  TempMachine machine_{{{'C', ""}, {'A', "720K"}, {'B', "1.44M", false}, {'D', "1.2M"}}};
};

TEST_F(CopySizeTest, EachFileTakesWholeClusters) {
  const std::uint64_t c = Unit(kC);
  ASSERT_GT(c, 0u);
  struct Case {
    const char* what;
    std::int16_t drive;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total;
    std::int16_t err;
  };
  const Case cases[] = {
      {"a 1-byte file on 1,024-byte clusters", kA, {1}, 1024, 0},
      {"a 1-byte file on 512-byte clusters", 4, {1}, 512, 0},
      {"a 1-byte file on the hard disk", kC, {1}, c, 0},
      {"exactly 2,048 bytes on 1,024", kA, {2048}, 2048, 0},
      {"exactly 2,048 bytes on 512", 4, {2048}, 2048, 0},
      {"one byte more", kA, {2049}, 3072, 0},
      {"a 0-byte file counts nothing", kA, {0, 0, 1}, 1024, 0},
      {"no files", kA, {}, 0, 0},
      {"files past 4 GiB", kA, {5ull << 30, (4ull << 30) + 1}, (5ull << 30) + (4ull << 30) + 1024, 0},
      // A drive whose figures cannot be read: the default units, and the flag.
      {"a 1-byte file on B: without its diskette: 1,024", kB, {1}, 1024, 1},
      {"a 1-byte file on a drive that does not exist: 2,048", kE, {1}, 2048, 1},
      {"exactly 2,048 on 2,048", kE, {2048}, 2048, 1},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    List(cs.sizes);
    std::uint64_t total = 12345;
    CopySizeRebuild(cs.drive, &total);
    EXPECT_EQ(total, cs.total);
    EXPECT_EQ(copy_size_err, cs.err);
    if (cs.err == 1) {
      EXPECT_NE(copy_size_dos_err, 0);
      EXPECT_EQ(copy_size_unit, cs.drive <= 2 ? 1024u : 2048u);
    }
  }
}

TEST_F(CopySizeTest, TheTotalIsShownInNineCharacters) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    const char* shown; // row 29, columns 66 to 74
  };
  const Case cases[] = {
      {{}, "         "}, // 0 shows as nine blanks
      {{1}, "     1024"},
      {{976562 * 1024ull}, "999999488"},
      {{1000000000}, "  976563K"}, // past nine digits: in K, never past the field
      {{5ull << 40}, " 5242880M"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.shown);
    qx::video::clear_screen();
    qx::video::set_text_position(29, 65);
    WrtStrVarLen("#", tclr, page, 1);
    qx::video::set_text_position(29, 75);
    WrtStrVarLen("#", tclr, page, 1);
    List(cs.sizes);
    std::uint64_t total = 0;
    CopySizeRebuild(kA, &total);
    EXPECT_EQ(Cells(29, 66, 9), cs.shown);
    EXPECT_EQ(Cells(29, 65, 1) + Cells(29, 75, 1), "##") << "written outside the field";
  }
}

TEST_F(CopySizeTest, TheOverflowFilesAreRoundedOneByOne) {
  // 310 files of one byte: each takes a cluster, also the 11 past the list.
  std::vector<std::uint64_t> sizes(310, 1);
  List(sizes);
  EXPECT_EQ(showsize_bytes[299], 11u);
  struct Case {
    std::int16_t drive;
    std::uint64_t total;
  };
  const Case cases[] = {{kA, 310 * 1024ull}, {4, 310 * 512ull}, {kC, 310 * Unit(kC)}, {kE, 310 * 2048ull}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.drive);
    std::uint64_t total = 0;
    CopySizeRebuild(cs.drive, &total);
    EXPECT_EQ(total, cs.total);
  }
}

// ---------------------------------------------------------------- whole searches

class TotalsTest : public CopySizeTest {
 protected:
  // The size check's search: the directory with every directory below it.
  void SearchTree(const char* dir) {
    std::memset(dir_path, 0, sizeof dir_path);
    std::strcpy(dir_path, dir);
    type_switch = 0;
    SetDosPath("C:\\*.*");
    qx::dos::set_default_drive(3);
    FuncFile("*.*");
  }

  void ExpectTotals(const fs::path& host_dir, std::uint64_t expect_files) {
    std::uint64_t files = 0;
    HostRounded(host_dir, Unit(kC), &files);
    ASSERT_EQ(files, expect_files);
    EXPECT_EQ(file_count, files);
    struct Case {
      std::int16_t drive;
      std::uint64_t unit;
    };
    for (const Case& cs : {Case{kC, Unit(kC)}, Case{kA, 1024}, Case{4, 512}}) {
      SCOPED_TRACE("drive " + std::to_string(cs.drive));
      std::uint64_t total = 0;
      CopySizeRebuild(cs.drive, &total);
      EXPECT_EQ(copy_size_err, 0);
      EXPECT_EQ(total, HostRounded(host_dir, cs.unit));
    }
  }
};

TEST_F(TotalsTest, ATreeLargerThanTheDirectoryTable) {
  // 250 directories in three levels, more than the table's 190 and the 126
  // the table walk would read, with files of every size class in them.
  int made = 0;
  std::uint64_t files = 0;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 24; ++b) {
      char rel[64];
      std::snprintf(rel, sizeof rel, "SRC/L%02d/M%02d", a, b);
      machine_.dir('C', rel);
      ++made;
      if (b % 3 == 0) {
        std::snprintf(rel, sizeof rel, "SRC/L%02d/M%02d/DEEP", a, b);
        machine_.dir('C', rel);
        ++made;
      }
      for (int f = 0; f < 2; ++f) {
        std::snprintf(rel, sizeof rel, "SRC/L%02d/M%02d/F%d.DAT", a, b, f);
        machine_.file('C', rel, static_cast<std::size_t>((a * 997 + b * 131 + f * 4099) % 9000));
        ++files;
      }
    }
    ++made;
  }
  machine_.file('C', "SRC/TOP.TXT", 1);
  ++files;
  machine_.file('C', "OUTSIDE/NOT.TXT", 100); // not below the source
  ASSERT_GT(made, 250);
  SearchTree("C:\\SRC");
  EXPECT_EQ(scan_truncated, 1) << "the table could not hold the tree";
  ExpectTotals(machine_.host('C', "SRC"), files);
}

TEST_F(TotalsTest, FilesPastFourGiB) {
  // Sparse files: their sizes count, not the blocks the host gave them.
  machine_.file('C', "BIG/SMALL.TXT", 10);
  const std::uint64_t big[] = {(4ull << 30) + 1, 5ull << 30, (6ull << 30) + 513};
  int i = 0;
  for (std::uint64_t size : big) {
    const fs::path p = machine_.host('C', "BIG/SUB/H" + std::to_string(i++) + ".DAT");
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    fs::resize_file(p, size);
  }
  SearchTree("C:\\BIG");
  ExpectTotals(machine_.host('C', "BIG"), 4);
  // And past the list: 299 small files first, so the large ones overflow.
  for (int n = 0; n < 299; ++n) {
    char rel[32];
    std::snprintf(rel, sizeof rel, "BIG/A/F%03d.TXT", n);
    machine_.file('C', rel, static_cast<std::size_t>(n));
  }
  SearchTree("C:\\BIG");
  EXPECT_GE(showsize_bytes[299], 15ull << 30);
  ExpectTotals(machine_.host('C', "BIG"), 303);
}

TEST_F(TotalsTest, TheSourceAloneCountsOnlyItsOwnFiles) {
  machine_.file('C', "ONE/A.TXT", 1);
  machine_.file('C', "ONE/B.TXT", 5000);
  machine_.file('C', "ONE/SUB/C.TXT", 7);
  std::memset(dir_path, 0, sizeof dir_path);
  std::strcpy(dir_path, "C:\\ONE");
  type_switch = 1;
  FuncFile("*.*");
  std::uint64_t total = 0;
  CopySizeRebuild(kA, &total);
  EXPECT_EQ(total, 1024u + 5120u);
}

} // namespace
