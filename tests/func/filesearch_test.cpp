// The file search: the path order, the list with its size texts and the
// overflow entry, the running count, and searches over the drives of a
// temporary machine, with and without sub-directories.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;
using qx::test::TempMachine;
using Texts = std::vector<std::string>;

// A text padded with blanks to a field of width 50 with its terminator.
std::string Field(const std::string& s) {
  std::string f = s.substr(0, 50);
  f.resize(50, ' ');
  return f;
}

// Entry i of the list, padding cut.
std::string Entry(int i) {
  std::string s(showarr[i], strnlen(showarr[i], 50));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

Texts Entries() {
  Texts out;
  for (int i = 0; i < 299 && !Entry(i).empty(); ++i) out.push_back(Entry(i));
  return out;
}

std::string Size(int i) { return std::string(showsize[i], 8); }

// len characters of a row from a column, both 1-based.
std::string Cells(int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= 80; ++c) out += static_cast<char>(qx::video::grid_cell(row - 1, c - 1).ch);
  return out;
}

void ClearList() {
  for (int i = 0; i < kListRows; ++i) {
    StrBlank(showarr[i], 1, 50);
    StrBlank(showsize[i], 1, 8);
    showsize_bytes[i] = 0;
  }
  over_files = 0;
  for (auto& r : over_round) r = 0;
  file_count = 0;
}

// The model in this process, the colours and the attribute class "All Files".
class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::form_screen(46)) << "mode 18 needs a console font";
    qx::test::form_colours();
    dos_attr_type[0] = ' ';
    DosAttrCheck(&dos_pos, &dos_start, &dos_end);
    ClearList();
  }
};

// ---------------------------------------------------------------- the path order

TEST(StrCompHLTest, PathOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
    const char* why;
  };
  const Case cases[] = {
      {"C:\\A\\Z.TXT", "C:\\AB.TXT", -1, "the backslash sorts before every other character"},
      {"C:\\AB.TXT", "C:\\A\\Z.TXT", 1, "and the other way round"},
      {"c:\\dos\\x", "C:\\DOS\\X", 0, "letters compare without regard to case"},
      {"C:\\DOS\\X", "c:\\dos\\x", 0, "both ways"},
      {"C:\\DOS", "C:\\DOS2", -1, "a shorter text sorts before a longer one that begins with it"},
      {"C:\\DOS2", "C:\\DOS", 1, "a blank in the second text sorts low"},
      {"C:\\DOS", "C:\\DOS\\X", 1, "but a backslash sorts first, even against the other text's end"},
      {"C:\\DOS\\X", "C:\\DOS", 1, "and a blank in the second text sorts low"},
      {"C:\\DOS\\X", "C:\\DOS2", -1, "a directory's files come before a sibling that continues its name"},
      {"A.TXT", "AB", -1, "a special character decides by its code: '.' below 'B'"},
      {"A;B", "A.B", -1, "a semicolon in the first text sorts first"},
      {"A.B", "A\\B", 1, "a backslash in the second text sorts first"},
      {"A1", "AA", -1, "a digit and a letter by their codes"},
      {"Aa", "AB", -1, "a and B as A and B"},
      {"a_", "A_", 0, "the same upper-case forms"},
      {"b", "_", 1, "a letter and a non-letter by code: b (98) after _ (95)"},
      {"B", "_", -1, "B (66) before _ (95)"},
      {"\x80", "A", -1, "codes above 127 are negative"},
      {"ABC", "ABC", 0, "equal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.a + " / " + c.b);
    const std::string a = Field(c.a), b = Field(c.b);
    comp_HL_result = 99;
    StrCompHL(a.c_str(), b.c_str(), 1, 50, 1);
    EXPECT_EQ(comp_HL_result, c.expect);
  }
}

TEST(StrCompHLTest, Ranges) {
  struct Case {
    const char* a;
    const char* b;
    std::int16_t a_first, a_last, b_first;
    int expect;
  };
  const Case cases[] = {
      {"XXABC", "ABC", 3, 5, 1, 0},   // a from its third position
      {"ABC", "XABC", 1, 3, 2, 0},    // b from its second
      {"AB", "ABC", 1, 2, 1, 0},      // every position of a compared: equal
      {"ABD", "ABC", 1, 2, 1, 0},     // the third is not looked at
      {"ABD", "ABC", 1, 3, 1, 1},
      {"AB", "ABC", 2, 1, 1, 0},      // nothing to compare
      {"A;", "A;", 1, 2, 1, 1},       // a semicolon in b ends it before equality is seen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    StrCompHL(c.a, c.b, c.a_first, c.a_last, c.b_first);
    EXPECT_EQ(comp_HL_result, c.expect);
  }
}

TEST(DosChkTest, SpecialCharacters) {
  const char specials[] = {':', '\\', '=', ';', '>', '*', '.', '?'};
  for (std::int16_t i = 0; i < 8; ++i) {
    std::int16_t out = 99;
    EXPECT_EQ(DosChk(specials[i], &out), i) << specials[i];
    EXPECT_EQ(out, i);
  }
  for (char c : {'A', 'z', '0', ' ', '\0', '/', '_'}) {
    std::int16_t out = 99;
    EXPECT_EQ(DosChk(c, &out), -1) << static_cast<int>(c);
    EXPECT_EQ(out, -1);
  }
}

// ---------------------------------------------------------------- size texts and the count

TEST(SizeStrTest, FitsItsField) {
  struct Case {
    std::uint64_t value;
    std::int16_t width;
    const char* text;
  };
  const Case cases[] = {
      {0, 8, "        "},
      {1, 8, "       1"},
      {12345678, 8, "12345678"},
      {99999999, 8, "99999999"},
      {100000000, 8, "  97657K"},          // 97,656.25 K, rounded up
      {102400000, 8, " 100000K"},          // exactly 100,000 K
      {5ull << 30, 8, "5242880K"},
      {(5ull << 30) + 1, 8, "5242881K"},
      {10240000000ull, 8, "   9766M"},     // 10,000,000 K does not fit: M
      {1ull << 40, 8, "1048576M"},
      {~0ull, 8, "  16384P"},
      {0, 9, "         "},
      {999999999, 9, "999999999"},
      {1000000000, 9, "  976563K"},
      {7, 1, "7"},
      {10, 1, "*"},                        // no form fits one character
      {1024, 4, "1024"},
      {10000, 4, " 10K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
    char text[16];
    std::memset(text, '#', sizeof text);
    SizeStr(c.value, text, c.width, ' ');
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(text[c.width], '\0');
    EXPECT_EQ(text[c.width + 1], '#') << "written past the field";
  }
}

TEST_F(FileListTest, FileShowWritesTheSizeAndTheCount) {
  struct Case {
    std::uint64_t size;
    std::uint64_t accepted; // files accepted before this one
    const char* size_text;
    const char* count;      // columns 71 to 76
  };
  const Case cases[] = {
      {0, 0, "        ", "  1   "},         // a 0-byte file gets a blank size text
      {1, 4, "       1", "  5   "},
      {4096, 298, "    4096", "299   "},
      {123456789, 998, " 120564K", "999   "},
      {5ull << 30, 999, "5242880K", " 1000 "}, // wider counts stay inside the search line
      {1, 99998, "       1", "99999 "},
      {1, 123455, "       1", " 123K "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size_text);
    qx::video::clear_screen();
    file_size = c.size;
    file_count = c.accepted;
    showsize[7][8] = '#'; // the byte past the text's terminator stays
    FileShow(7);
    EXPECT_EQ(Size(7), c.size_text);
    EXPECT_EQ(showsize[7][8], '\0');
    EXPECT_EQ(showsize_bytes[7], c.size);
    EXPECT_EQ(Cells(29, 71, 6), c.count);
    EXPECT_EQ(qx::video::grid_cell(28, 72).fg, hwin);
  }
}

TEST_F(FileListTest, TheOverflowEntryAddsUp) {
  const std::uint64_t sizes[] = {1, 0, 4095, 4096, 4097, 6ull << 30};
  std::uint64_t sum = 0;
  std::uint64_t files = 0;
  for (std::uint64_t s : sizes) {
    file_size = s;
    FileShow(299);
    sum += s;
    if (s != 0) ++files;
    EXPECT_EQ(showsize_bytes[299], sum);
  }
  EXPECT_EQ(over_files, files);
  for (int b : {0, 9, 12, 20}) {
    const std::uint64_t unit = 1ull << b;
    std::uint64_t rounded = 0;
    for (std::uint64_t s : sizes) rounded += (s + unit - 1) / unit * unit;
    EXPECT_EQ(over_round[b], rounded) << "unit " << unit;
  }
  char expect[16];
  SizeStr(sum, expect, 8, ' ');
  EXPECT_EQ(Size(299), expect);
  EXPECT_EQ(Entry(299), "") << "the overflow entry has no path";
}

// ---------------------------------------------------------------- the list

TEST_F(FileListTest, EnvArrayJoinsDirectoryAndName) {
  struct Case {
    const char* dir;
    const char* name;
    std::int16_t width;
    std::string entry; // the whole field, width characters
  };
  const std::string deep = "C:\\" + std::string(40, 'D') + "\\SUB";
  const Case cases[] = {
      {"C:\\DOS", "X.COM", 50, Field("C:\\DOS\\X.COM")},
      {"C:\\", "X.COM", 50, Field("C:\\X.COM")},
      {"C:\\DOS      ", "X.COM", 50, Field("C:\\DOS\\X.COM")},
      {"C:\\DOS", "            ", 50, Field("C:\\DOS")},
      {deep.c_str(), "LONGNAME.TXT", 50, (deep + "\\LONGNAME.TXT").substr(0, 50)},
      {"C:\\DOS", "X.COM", 8, "C:\\DOS\\X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    ClearList();
    std::int16_t count = 0;
    file_size = 3;
    EnvArray(c.dir, c.name, c.width, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(showarr[0], static_cast<std::size_t>(c.width)), c.entry);
    EXPECT_EQ(Size(0), "       3");
  }
}

TEST_F(FileListTest, ArrInsertKeepsPathOrder) {
  struct Item {
    const char* path;
    std::uint64_t size;
  };
  const Item items[] = {
      {"C:\\AB.TXT", 1}, {"C:\\A\\Z.TXT", 2}, {"C:\\B", 3}, {"C:\\A", 4}, {"c:\\ab.txt", 5}, {"C:\\AB.TXT", 6},
  };
  std::int16_t count = 0;
  for (const Item& it : items) {
    file_size = it.size;
    const std::string entry = Field(it.path);
    ArrInsert(entry.c_str(), 50, &count);
    ++count;
  }
  // Equal paths are all kept, the later one in front.
  EXPECT_EQ(Entries(), (Texts{"C:\\A\\Z.TXT", "C:\\A", "C:\\AB.TXT", "c:\\ab.txt", "C:\\AB.TXT", "C:\\B"}));
  const std::uint64_t sizes[] = {2, 4, 6, 5, 1, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(showsize_bytes[i], sizes[i]) << "row " << i << ": the sizes move with their rows";
    EXPECT_EQ(Size(i), "       " + std::to_string(sizes[i]));
  }
}

TEST_F(FileListTest, AFullListNeverTouchesTheOverflowEntry) {
  std::int16_t count = 0;
  for (int i = 0; i < 299; ++i) {
    file_size = static_cast<std::uint64_t>(i) + 1;
    char name[16];
    std::snprintf(name, sizeof name, "F%03d", 500 - i); // each one sorts first
    EnvArray("C:\\", name, 50, &count);
  }
  ASSERT_EQ(count, 299);
  file_size = 77;
  FileShow(299);
  // One more than the list holds, sorting first: the last row gives way.
  file_size = 1000;
  ArrInsert(Field("C:\\A").c_str(), 50, &count);
  EXPECT_EQ(Entry(0), "C:\\A");
  EXPECT_EQ(Entry(298), "C:\\F499");
  EXPECT_EQ(Entry(299), "");
  EXPECT_EQ(showsize_bytes[299], 77u);
}

// ---------------------------------------------------------------- searches on a machine

class SearchTest : public FileListTest {
 protected:
  void SetUp() override {
    FileListTest::SetUp();
    qx::dos::set_default_drive(3);
  }

  // FuncFile on dir as the executor calls it; the list's entries come back.
  Texts Search(const std::string& dir, int mode, const char* pattern = "*.*") {
    std::memset(dir_path, 0, sizeof dir_path);
    std::memcpy(dir_path, dir.data(), dir.size());
    type_switch = static_cast<std::int16_t>(mode);
    char keep[52];
    std::memcpy(keep, dir_path, sizeof keep);
    FuncFile(pattern);
    EXPECT_EQ(std::memcmp(keep, dir_path, 50), 0) << "dir_path is given back";
    EXPECT_EQ(env_page_num, 300);
    EXPECT_EQ(env_down, 0);
    EXPECT_EQ(Cells(29, 4, 72), std::string(72, ' ')) << "the search line is cleared";
    return Entries();
  }

  TempMachine machine_{{{'C', ""}, {'D', ""}}};
};

TEST_F(SearchTest, PatternsAreCompleted) {
  struct Case {
    const char* pattern;
    const char* completed;
  };
  const Case cases[] = {
      {"ABC", "ABC*.*"},  {"ABC.", "ABC.*"}, {"*.TXT", "*.TXT"},    {"", "*.*"},
      {"   ", "*.*"},     {"*.*", "*.*"},    {"C:\\DATA\\", "C:\\DATA\\*.*"},
      {"C:\\DATA.OLD\\X", "C:\\DATA.OLD\\X"}, // any "." counts, also one in a directory
      {"ABC   ", "ABC*.*"},
  };
  machine_.file('C', "ABCD.TXT", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Search("C:\\", 1, c.pattern);
    EXPECT_EQ(std::string(work_str), c.completed);
  }
  // A pattern that fills the work field gets nothing appended past it.
  const std::string full(128, 'A');
  Search("C:\\", 1, full.c_str());
  EXPECT_EQ(std::string(work_str), full);
}

TEST_F(SearchTest, WhichDirectoriesAreSearched) {
  machine_.file('C', "TOP.TXT", "t");
  machine_.file('C', "DATA/A.TXT", "a");
  machine_.file('C', "DATA/Z.TXT", "z");
  machine_.file('C', "DATA/OLD/B.TXT", "b");
  machine_.file('C', "DATA/OLD/DEEP/C.DOC", "c");
  machine_.file('C', "DATA2/N.TXT", "n");
  machine_.file('C', "A/Z.TXT", "z");
  machine_.file('C', "AB.TXT", "ab");
  machine_.file('D', "DATA/OTHER.TXT", "o");
  SetDosPath("C:\\*.*");

  struct Case {
    const char* dir;
    int mode;
    const char* pattern;
    Texts found;
    const char* left_in = nullptr; // the searched drive's current directory after it: the last one entered
  };
  const Case cases[] = {
      {"C:\\DATA", 1, "*.*", {"C:\\DATA\\A.TXT", "C:\\DATA\\Z.TXT"}, "C:\\DATA"},
      {"C:\\DATA", 0, "*.*",
       {"C:\\DATA\\A.TXT", "C:\\DATA\\OLD\\B.TXT", "C:\\DATA\\OLD\\DEEP\\C.DOC", "C:\\DATA\\Z.TXT"},
       "C:\\DATA\\OLD\\DEEP"},
      {"c:\\data", 0, "*.*",
       {"C:\\DATA\\A.TXT", "C:\\DATA\\OLD\\B.TXT", "C:\\DATA\\OLD\\DEEP\\C.DOC", "C:\\DATA\\Z.TXT"},
       "C:\\DATA\\OLD\\DEEP"},
      {"C:\\DATA", 0, "*.TXT", {"C:\\DATA\\A.TXT", "C:\\DATA\\OLD\\B.TXT", "C:\\DATA\\Z.TXT"}, "C:\\DATA\\OLD\\DEEP"},
      {"C:\\DATA\\OLD", 0, "*.*", {"C:\\DATA\\OLD\\B.TXT", "C:\\DATA\\OLD\\DEEP\\C.DOC"}, "C:\\DATA\\OLD\\DEEP"},
      {"C:\\", 1, "*.*", {"C:\\AB.TXT", "C:\\TOP.TXT"}, "C:\\"},
      {"C:\\", 0, "*.*",
       {"C:\\A\\Z.TXT", "C:\\AB.TXT", "C:\\DATA\\A.TXT", "C:\\DATA\\OLD\\B.TXT", "C:\\DATA\\OLD\\DEEP\\C.DOC",
        "C:\\DATA\\Z.TXT", "C:\\DATA2\\N.TXT", "C:\\TOP.TXT"},
       "C:\\DATA\\OLD\\DEEP"}, // DATA2 is walked before DATA, as the table sorts them
      {"C:\\", 0, "A*", {"C:\\AB.TXT", "C:\\DATA\\A.TXT"}, "C:\\DATA\\OLD\\DEEP"}, // sub-directory A is walked, Z.TXT not taken
      {"D:\\DATA", 0, "*.*", {"D:\\DATA\\OTHER.TXT"}, "D:\\DATA"},
      {"C:\\NOPE", 1, "*.*", {}, "C:\\"}, // a directory that cannot be entered adds nothing,
      {"C:\\NOPE", 0, "*.*", {}, "C:\\"}, // and its files are not looked for where the search stood
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " mode " + std::to_string(c.mode) + " " + c.pattern);
    qx::dos::set_default_drive(3);
    qx::dos::change_directory("C:\\");
    EXPECT_EQ(Search(c.dir, c.mode, c.pattern), c.found);
    EXPECT_EQ(show_num, static_cast<std::int16_t>(c.found.size()) - 1);
    EXPECT_EQ(file_count, c.found.size());
    std::string here;
    ASSERT_EQ(qx::dos::current_directory(c.left_in[0] - 'A' + 1, here), 0);
    EXPECT_EQ(here, c.left_in);
  }
}

TEST_F(SearchTest, EveryDirectoryBelowTheSourceCountsWhateverItsAttributes) {
  // The tree table leaves out directories with other attribute bits and
  // everything below them; the totals must not.
  machine_.file('C', "SRC/A.TXT", "a");
  machine_.file('C', "SRC/.hidden/H.TXT", "h");
  machine_.file('C', "SRC/RO/INSIDE/R.TXT", "r");
  machine_.file('C', "SRC/.dotfile", "d"); // a hidden file
  fs::permissions(machine_.host('C', "SRC/RO"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  SetDosPath("C:\\*.*");
  const Texts found = Search("C:\\SRC", 0);
  EXPECT_EQ(found.size(), 4u);
  EXPECT_TRUE(std::find(found.begin(), found.end(), "C:\\SRC\\A.TXT") != found.end());
  EXPECT_TRUE(std::find(found.begin(), found.end(), "C:\\SRC\\RO\\INSIDE\\R.TXT") != found.end());
  EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const std::string& s) { return s.ends_with("\\H.TXT"); }),
            1);
  fs::permissions(machine_.host('C', "SRC/RO"), fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(SearchTest, ALinkBackUpTheTreeIsFollowedOnce) {
  // The link leads to the root, not walked yet: its files count once, under
  // the link's name, and the way back down into LOOP is not taken again.
  machine_.file('C', "LOOP/A.TXT", "a");
  machine_.file('C', "R.TXT", "r");
  fs::create_directory_symlink("..", machine_.host('C', "LOOP/UP"));
  EXPECT_EQ(Search("C:\\LOOP", 0), (Texts{"C:\\LOOP\\A.TXT", "C:\\LOOP\\UP\\R.TXT"}));
  EXPECT_EQ(file_count, 2u);
}

// The search runs in a child with a deadline: a walk round the links would fail, not hang.
TEST_F(SearchTest, TwoLinksBackToTheRootCountEachFileOnce) {
  machine_.file('C', "TOP.TXT", "top");
  machine_.file('C', "X/F.TXT", "f");
  fs::create_directory_symlink("..", machine_.host('C', "X/A"));
  fs::create_directory_symlink("..", machine_.host('C', "X/B"));
  struct Case {
    const char* dir;
    const char* found;
  };
  const Case cases[] = {
      {"C:\\", "C:\\TOP.TXT;C:\\X\\F.TXT;"},
      // From X the root lies behind the first link, walked once; X is not entered again.
      {"C:\\X", "C:\\X\\A\\TOP.TXT;C:\\X\\F.TXT;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto run = qx::test::in_headless_child("", [&](std::ostream& out) {
      out << "found=";
      for (const std::string& f : Search(c.dir, 0)) out << f << ';';
      out << "\ncount=" << file_count << "\nbytes=" << showsize_bytes[0] + showsize_bytes[1] << '\n';
    });
    EXPECT_EQ(run.values["found"], c.found);
    EXPECT_EQ(run.values["count"], "2");
    EXPECT_EQ(run.values["bytes"], "4");
  }
}

// A tree deeper than any DOS path names: the search's total is what XCOPY
// copies, byte for byte, and both say that the deepest directories are left out.
TEST_F(SearchTest, PastTheDirectoryLimitTheTotalIsWhatXcopyCopies) {
  // Level k lies at "C:\" + k names of 8 and k - 1 backslashes: 9k + 2
  // characters, so levels 1 to 7 are within 66 and 8 and 9 are not.
  std::string rel;
  for (int k = 1; k <= 9; ++k) {
    rel += "D1234567/";
    machine_.file('C', rel + "F.TXT", std::string(static_cast<std::size_t>(100 * k), 'x'));
  }
  auto run = qx::test::in_headless_child("", [&](std::ostream& out) {
    Search("C:\\D1234567", 0);
    std::uint64_t bytes = 0;
    for (std::uint64_t b : showsize_bytes) bytes += b;
    out << "count=" << file_count << "\nbytes=" << bytes << "\ntoo_deep=" << search_too_deep << '\n';
  });
  EXPECT_EQ(run.values["count"], "7"); // levels 1 to 7
  EXPECT_EQ(run.values["bytes"], "2800");
  std::string out;
  const int status = machine_.run_program("XCOPY", {"C:\\D1234567", "D:\\", "/S"}, out);
  EXPECT_NE(status, 0) << out;
  std::string deep = "C:";
  for (int k = 1; k <= 8; ++k) deep += "\\D1234567";
  EXPECT_NE(out.find("Path too long - " + deep), std::string::npos) << out;
  std::uint64_t copied = 0;
  for (const auto& e : fs::recursive_directory_iterator(machine_.root('D')))
    if (e.is_regular_file()) copied += e.file_size();
  EXPECT_EQ(run.values["bytes"], std::to_string(copied)) << out;
  EXPECT_EQ(run.values["too_deep"], "1");
}

TEST_F(SearchTest, ZeroByteFilesGetBlankSizes) {
  machine_.file('C', "D/EMPTY.TXT", "");
  machine_.file('C', "D/ONE.TXT", "1");
  EXPECT_EQ(Search("C:\\D", 1), (Texts{"C:\\D\\EMPTY.TXT", "C:\\D\\ONE.TXT"}));
  EXPECT_EQ(Size(0), "        ");
  EXPECT_EQ(Size(1), "       1");
}

// The 299th accepted file still gets its entry; from the 300th on the sizes
// go into entry 299, whose path stays blank, and the count goes on.
TEST_F(SearchTest, TheOverflowEntry) {
  struct Case {
    int files;
    int listed;
    std::uint64_t overflow; // bytes in entry 299
  };
  const Case cases[] = {{298, 298, 0}, {299, 299, 0}, {300, 299, 300}, {305, 299, 300 + 301 + 302 + 303 + 304 + 305}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files");
    fs::remove_all(machine_.host('C', "MANY"));
    // File i has i + 1 bytes; the names sort in the order they are found.
    for (int i = 0; i < c.files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "MANY/F%04d.DAT", i);
      machine_.file('C', name, static_cast<std::size_t>(i) + 1);
    }
    const Texts found = Search("C:\\MANY", 1);
    ASSERT_EQ(static_cast<int>(found.size()), c.listed);
    char last[40];
    std::snprintf(last, sizeof last, "C:\\MANY\\F%04d.DAT", c.listed - 1);
    EXPECT_EQ(found.back(), last);
    EXPECT_EQ(show_num, c.files - 1);
    EXPECT_EQ(file_count, static_cast<std::uint64_t>(c.files));
    EXPECT_EQ(Entry(299), "");
    EXPECT_EQ(showsize_bytes[299], c.overflow);
    EXPECT_EQ(showsize_bytes[298], c.files >= 299 ? 299u : 0u);
    // Its size text says its bytes once the search is over.
    char text[10] = {};
    if (c.overflow != 0) SizeStr(c.overflow, text, 8, static_cast<char>(blkchr));
    else StrBlank(text, 1, 8);
    EXPECT_EQ(Size(299), std::string(text, 8));
  }
}

TEST_F(SearchTest, TheRunningCountOfTheThreeHundredthFile) {
  // What the search line shows when the 300th file arrives.
  for (int i = 0; i < 299; ++i) {
    file_size = 1;
    std::int16_t count = static_cast<std::int16_t>(file_count);
    char name[16];
    std::snprintf(name, sizeof name, "F%04d", i);
    EnvArray("C:\\", name, 50, &count);
    ++file_count;
  }
  EXPECT_EQ(Cells(29, 71, 3), "299");
  file_size = 5;
  FileShow(299);
  EXPECT_EQ(Cells(29, 71, 3), "300");
  EXPECT_EQ(Entry(299), "");
  EXPECT_EQ(Size(299), "       5");
}

TEST_F(SearchTest, TheWalkKeepsTheTablesOrder) {
  // AB1 comes before AB in the table (as if each name ended in a backslash),
  // so with more files than the list holds, AB1's are the ones listed whole.
  for (int i = 0; i < 200; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "AB/F%03d.TXT", i);
    machine_.file('C', name, "x");
    std::snprintf(name, sizeof name, "AB1/G%03d.TXT", i);
    machine_.file('C', name, "y");
  }
  SetDosPath("C:\\*.*");
  ASSERT_EQ(std::string(filepath[1], 6), "C:\\AB1");
  const Texts found = Search("C:\\", 0);
  ASSERT_EQ(found.size(), 299u);
  EXPECT_EQ(found.front(), "C:\\AB\\F000.TXT");
  EXPECT_EQ(found[98], "C:\\AB\\F098.TXT");
  EXPECT_EQ(found[99], "C:\\AB1\\G000.TXT");
  EXPECT_EQ(found.back(), "C:\\AB1\\G199.TXT");
  EXPECT_EQ(showsize_bytes[299], 101u) << "AB's files from F099 on";
  EXPECT_EQ(file_count, 400u);
}

TEST_F(SearchTest, ManyFilesDoNotWrapTheCounter) {
  // More files than a 16-bit counter holds; the list stays at 299 entries.
  constexpr int kFiles = 33000;
  const fs::path dir = machine_.host('C', "BIG");
  fs::create_directories(dir);
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.DAT", i);
    std::ofstream(dir / name) << "z";
  }
  const Texts found = Search("C:\\BIG", 1);
  EXPECT_EQ(found.size(), 299u);
  EXPECT_EQ(file_count, static_cast<std::uint64_t>(kFiles));
  EXPECT_EQ(show_num, 32766) << "the 16-bit counter stops at its largest value";
  EXPECT_EQ(showsize_bytes[299], static_cast<std::uint64_t>(kFiles - 299));
}

} // namespace
