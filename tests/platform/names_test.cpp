// Host names with the letters of code page 437: the DOS names and aliases
// they get, the host names DOS makes, and the text between the two.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console/screen.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "platform/video/vga.h"
#include "shell/shell.h"
#include "tests/platform/fat_support.h"
#include "tests/support/headless.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using namespace qx::dos;
using qx::test::TempMachine;
using qx::test::lines;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(list_directory(dir, entries), kOk) << dir;
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.name != "." && e.name != "..") out.push_back(e.name);
  return out;
}

std::string host_name_of(const std::string& dos_path) {
  std::string host;
  EXPECT_EQ(host_path(dos_path, host), kOk) << dos_path;
  return fs::path(host).filename().string();
}

std::vector<std::string> host_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return {names.begin(), names.end()};
}

} // namespace

// Each host name alone in its directory: the DOS name it is seen by (code
// page 437 bytes), and by that name DOS reaches it.
TEST(CodePageNames, HostNamesSeenByTheirLetters) {
  struct Case {
    const char* host;
    const char* dos;
  } table[] = {
      // An 8.3 name once its letters are mapped is that name, in either case.
      {"CAFÉ.TXT", "CAF\x90.TXT"},
      {"café.txt", "CAF\x90.TXT"},
      {"über.c", "\x9A" "BER.C"},
      {"ÆBLE.TXT", "\x92" "BLE.TXT"},
      {"Straße.txt", "STRA\xE1" "E.TXT"},
      {"µC.TXT", "\xE6" "C.TXT"},
      // A small letter whose capital the code page lacks loses its accent,
      // and so does that capital the host may have.
      {"Ñandú.doc", "\xA5" "ANDU.DOC"},
      {"pâte.txt", "PATE.TXT"},
      {"PÂTE.TXT", "PATE.TXT"},
      // Aliases keep the letters too; what the code page lacks is '_'.
      {"Été 2024 résumé.txt", "\x90T\x90" "202~1.TXT"},
      {"long ångström name.txt", "LONG\x8FN~1.TXT"},
      {"smørrebrød.txt", "SM_RRE~1.TXT"},
      {"€uro.txt", "_URO~1.TXT"},
      // Bytes that are no UTF-8 (a Latin-1 name) are each '_', as before.
      {"caf\xe9.txt", "CAF_~1.TXT"},
  };
  TempMachine m;
  int n = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.host);
    std::string dir = "D" + std::to_string(++n);
    m.file('C', dir + "/" + c.host, c.host);
    EXPECT_EQ(names_in("C:\\" + dir), std::vector<std::string>{c.dos});
    EXPECT_EQ(host_name_of("C:\\" + dir + "\\" + c.dos), c.host);
  }
}

// In one directory: an exact capital spelling keeps its name and its twins
// are aliased, the same on every reading; each alias leads to its own file.
TEST(CodePageNames, TwinsAreAliasedStablyAndUniquely) {
  TempMachine m;
  for (const char* n : {"café.txt", "CAFÉ.TXT", "Café.txt", "PATE.TXT", "pâte.txt", "Été 2024 a.txt", "Été 2024 b.txt"})
    m.file('C', n, n);
  const std::set<std::string> want = {"CAF\x90.TXT", "CAF\x90~1.TXT", "CAF\x90~2.TXT", "PATE.TXT",
                                      "PATE~1.TXT",  "\x90T\x90" "202~1.TXT", "\x90T\x90" "202~2.TXT"};
  for (int reading = 0; reading < 2; ++reading) {
    std::vector<std::string> got = names_in("C:\\");
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(host_name_of("C:\\CAF\x90.TXT"), "CAFÉ.TXT");
    EXPECT_EQ(host_name_of("C:\\PATE.TXT"), "PATE.TXT");
    EXPECT_EQ(host_name_of("C:\\PATE~1.TXT"), "pâte.txt");
    std::set<std::string> hosts;
    for (const std::string& d : got) hosts.insert(host_name_of("C:\\" + d));
    EXPECT_EQ(hosts.size(), want.size());
    m.reboot();
  }
}

// Every byte of code page 437 past ASCII as a name DOS makes: the letters make
// a host file spelled in UTF-8 (small ones as DOS's capitals), which is listed
// back under the same DOS name; no other byte makes a file.
TEST(CodePageNames, NamesMadeByDosRoundTripThroughTheHost) {
  TempMachine m;
  std::set<int> letters;
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    char dir[8];
    std::snprintf(dir, sizeof dir, "D%02X", b);
    m.dir('C', dir);
    std::string typed = std::string("C:\\") + dir + "\\N" + std::string(1, static_cast<char>(b)) + ".TXT";
    std::string full;
    if (full_path(typed, full) != kOk) {
      File f;
      EXPECT_NE(create_file(typed, f), kOk);
      EXPECT_TRUE(host_names(m.root('C') / dir).empty());
      continue;
    }
    letters.insert(b);
    File f;
    ASSERT_EQ(create_file(full, f), kOk);
    ASSERT_EQ(f.write(std::string_view("x")), kOk);
    ASSERT_EQ(f.commit(), kOk);
    std::string dos = full.substr(full.rfind('\\') + 1);
    std::string spelled;
    for (unsigned char c : dos) spelled += qx::con::cp437_to_utf8(c);
    EXPECT_EQ(host_names(m.root('C') / dir), std::vector<std::string>{spelled});
    EXPECT_EQ(names_in(std::string("C:\\") + dir), std::vector<std::string>{dos});
    m.reboot(); // read afresh, not from what the layer noted when it made it
    EXPECT_EQ(names_in(std::string("C:\\") + dir), std::vector<std::string>{dos});
  }
  std::set<int> want;
  for (int b = 0x80; b <= 0x9A; ++b) want.insert(b);
  for (int b = 0xA0; b <= 0xA5; ++b) want.insert(b);
  for (int b = 0xE0; b <= 0xEB; ++b) want.insert(b);
  want.insert({0xED, 0xEE});
  EXPECT_EQ(letters, want);
}

TEST(CodePageNames, HostTextInCodePage437) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  } table[] = {
      {"ASCII", "COPY A.TXT B", "COPY A.TXT B"},
      {"letters", "Été ñ ß", "\x90t\x82 \xA4 \xE1"},
      {"lines", "┌─┐", "\xDA\xC4\xBF"},
      {"no-break space", "\u00a0", "\xFF"},
      // Never a wildcard, a separator or a letter in the host's stead.
      {"not in the code page", "ø€x", "\xA8\xA8x"},
      {"four bytes", "\U0001F600.TXT", "\xA8.TXT"},
      {"cut short", "\xC3x", "\xA8x"},
      {"stray continuation", "\xA9\xA9", "\xA8\xA8"},
      {"cut at the end", "a\xE2\x94", "a\xA8"},
  };
  for (const Case& c : table) EXPECT_EQ(qx::con::utf8_to_cp437(c.utf8), c.cp437) << c.name;
}

// The interpreter from the host's shell: names typed in UTF-8 make and find
// host files spelled in UTF-8, and its output shows them in UTF-8.
TEST(CodePageNames, TheInterpreterTakesAndShowsUtf8) {
  TempMachine m;
  m.file('C', "X.TXT", "hello");
  m.file('C', "Été 2024 résumé.txt", "summer");
  m.file('C', "A.TXT", "a");
  std::string out;
  EXPECT_EQ(m.run("COPY X.TXT café.txt", out), 0) << out;
  EXPECT_TRUE(fs::exists(m.host('C', "CAFÉ.TXT")));
  EXPECT_EQ(m.run("MD Données", out), 0) << out;
  EXPECT_EQ(m.run("COPY CAFÉ.TXT DONNÉES\\Noël.txt", out), 0) << out;
  EXPECT_EQ(m.read('C', "DONNÉES/NOEL.TXT"), "hello");
  // The names it shows as typed are in DOS's upper case too.
  EXPECT_EQ(m.run("COPY données\\*.* C:\\", out), 0) << out;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"DONNÉES\\NOEL.TXT", "        1 file(s) copied"}));
  fs::remove(m.host('C', "NOEL.TXT"));
  EXPECT_EQ(m.run("DIR /B", out), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"A.TXT", "CAFÉ.TXT", "DONNÉES", "X.TXT", "ÉTÉ202~1.TXT"}));
  EXPECT_EQ(m.run("TYPE été202~1.txt", out), 0);
  EXPECT_EQ(out, "summer");
  // At the prompt too, and REN and DEL by those names.
  EXPECT_EQ(m.run("", out, "CD données\nREN noël.txt ÑU.TXT\nDEL \\café.TXT\nCD\nEXIT\n"), 0);
  EXPECT_NE(out.find("C:\\DONNÉES>C:\\DONNÉES"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(m.host('C', "DONNÉES/ÑU.TXT")));
  EXPECT_FALSE(fs::exists(m.host('C', "CAFÉ.TXT")));
  // A DOS program hands its child the names in code page 437, read as such.
  m.dir('C', "DOS");
  fs::copy_file(QX_QXCOMMAND, m.host('C', "DOS/XCOPY.EXE"));
  EXPECT_EQ(m.run("C:\\DOS\\XCOPY données C:\\Été\\ /S", out), 0) << out;
  EXPECT_NE(out.find("C:\\DONNÉES\\ÑU.TXT"), std::string::npos) << out;
  EXPECT_EQ(m.read('C', "ÉTÉ/ÑU.TXT"), "hello");
  // A character the code page lacks names no file: not A.TXT by a wildcard.
  EXPECT_NE(m.run("DEL ø.TXT", out), 0);
  EXPECT_TRUE(fs::exists(m.host('C', "A.TXT")));
  EXPECT_TRUE(fs::exists(m.host('C', "X.TXT")));
}

// On a disk image the name is written as DOS writes it, in code page 437,
// and other people's tools read it so: dosfstools finds nothing wrong, mtools
// shows the letters.
TEST(CodePageNames, NamesOnAnImageAreCodePage437) {
  TempMachine m({{'C', ""}, {'A', "1.44M", true, "a.img"}});
  ASSERT_EQ(qx::test::fat::sh("mkfs.fat -C " + qx::test::fat::q(m.base() / "a.img") + " 1440 >/dev/null").status, 0);
  m.file('C', "café.txt", "hello");
  std::string out;
  EXPECT_EQ(m.run("COPY café.txt A:\\", out), 0) << out;
  EXPECT_EQ(m.run("MD A:\\Données", out), 0) << out;
  EXPECT_EQ(m.run("DIR A:\\ /B", out), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"CAFÉ.TXT", "DONNÉES"}));
  qx::test::fat::Ran fsck = qx::test::fat::fsck(m.base() / "a.img");
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  std::vector<std::uint8_t> bytes = qx::test::fat::mread(m.base() / "a.img", "CAF\xc3\x89.TXT");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  qx::test::fat::Ran dir = qx::test::fat::sh("LC_ALL=C.UTF-8 mdir -i " + qx::test::fat::q(m.base() / "a.img") + " ::");
  EXPECT_NE(dir.out.find("CAFÉ     TXT"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("DONNÉES"), std::string::npos) << dir.out;
}

// In a session the interpreter writes its names to the screen as the code
// page 437 cells the console shows as those letters.
TEST(CodePageNames, TheScreenHoldsTheLetters) {
  TempMachine m;
  m.file('C', "CAFÉ.TXT", "x");
  m.file('C', "Été 2024 résumé.txt", "x");
  auto run = qx::test::in_headless_child(
      "",
      [&](std::ostream& out) {
        qx::dos::boot("COMMAND");
        qx::video::set_mode(qx::video::kModeColorText80);
        out << "rc=" << qx::shell::run_line("DIR /B") << '\n';
        qx::con::flush();
        std::vector<std::string> rows = lines(qx::video::screen_text());
        for (std::size_t i = 0; i < 2 && i < rows.size(); ++i) {
          out << "row" << i << "=";
          for (unsigned char c : rows[i]) out << static_cast<int>(c) << ' ';
          out << '\n';
        }
      },
      {{"QX_DRIVES", m.drives_value()}});
  auto codes = [](std::string_view text) {
    std::string s;
    for (unsigned char c : text) s += std::to_string(static_cast<int>(c)) + ' ';
    return s;
  };
  EXPECT_EQ(run.values["rc"], "0");
  EXPECT_EQ(run.values["row0"], codes("CAF\x90.TXT"));
  EXPECT_EQ(run.values["row1"], codes("\x90T\x90" "202~1.TXT"));
}

// The name a medium keeps beside the DOS one comes with each entry: a host
// file's own name, an image's long name; an 8.3 name spelled as DOS spells it
// has none. What DOS sees (the alias) is as before.
TEST(LongNames, ComeWithTheEntriesOfEveryMedium) {
  qx::test::fat::Scratch s;
  fs::path img = s / "a.img";
  ASSERT_EQ(qx::test::fat::sh("mkfs.fat -C " + qx::test::fat::q(img) + " 1440").status, 0);
  std::FILE* f = std::fopen((s / "src.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  auto r = qx::test::fat::sh("mcopy -i " + qx::test::fat::q(img) + " " + qx::test::fat::q(s / "src.txt") +
                             " '::Long Name File.txt' && mcopy -i " + qx::test::fat::q(img) + " " +
                             qx::test::fat::q(s / "src.txt") + " ::PLAIN.TXT");
  ASSERT_EQ(r.status, 0) << r.out;
  TempMachine m({{'C', ""}, {'A', "", true, img.string()}});
  m.dir('C', "Photos 2024");
  m.file('C', "fichier numéro 12.dat", "f");
  m.file('C', "README.TXT", "r");
  m.file('C', "notes.txt", "n");
  auto long_names = [](const std::string& dir) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(list_directory(dir, entries), kOk);
    std::map<std::string, std::string> out;
    for (const DirEntry& e : entries)
      if (!(e.attr & kAttrVolume)) out[e.name] = e.long_name;
    return out;
  };
  EXPECT_EQ(long_names("C:\\"), (std::map<std::string, std::string>{{"FICHIE~1.DAT", "fichier numéro 12.dat"},
                                                                     {"NOTES.TXT", "notes.txt"},
                                                                     {"PHOTOS~1", "Photos 2024"},
                                                                     {"README.TXT", ""}}));
  EXPECT_EQ(long_names("A:\\"), (std::map<std::string, std::string>{{"LONGNA~1.TXT", "Long Name File.txt"}, {"PLAIN.TXT", ""}}));
  DirEntry e;
  ASSERT_EQ(stat_path("C:\\PHOTOS~1", e), kOk);
  EXPECT_EQ(e.long_name, "Photos 2024");
  ASSERT_EQ(stat_path("A:\\LONGNA~1.TXT", e), kOk);
  EXPECT_EQ(e.long_name, "Long Name File.txt");
  ASSERT_EQ(stat_path("C:\\README.TXT", e), kOk);
  EXPECT_EQ(e.long_name, "");
}

// The names of one directory as a listing gives them: host to DOS name, in
// DOS name order, whether every name is a DOS name of its own or some clash.
TEST(ListingNames, EachHostNameItsDosNameInDosOrder) {
  struct Case {
    std::vector<std::string> hosts;
    std::vector<std::pair<std::string, std::string>> want; // DOS name, host name
    const char* why;
  };
  const Case cases[] = {
      {{"b.txt", "A.TXT", "c"}, {{"A.TXT", "A.TXT"}, {"B.TXT", "b.txt"}, {"C", "c"}}, "plain names keep their own"},
      {{"readme.txt", "README.TXT", "z"},
       {{"README.TXT", "README.TXT"}, {"README~1.TXT", "readme.txt"}, {"Z", "z"}},
       "the exact capitals win a clash"},
      {{"a.txt", "A.txt"}, {{"A.TXT", "A.txt"}, {"A~1.TXT", "a.txt"}}, "two spellings: the first by host order wins"},
      {{"x.c", "long name.c"}, {{"LONGNA~1.C", "long name.c"}, {"X.C", "x.c"}}, "a name DOS cannot hold is aliased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<qx::dos::detail::Entry> entries;
    for (const std::string& h : c.hosts) entries.push_back({h, {}, false, false});
    qx::dos::detail::assign_names(entries);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : entries) got.emplace_back(e.dos, e.host);
    EXPECT_EQ(got, c.want);
  }
}

// Which host names are DOS names of their own, and as what: the short ASCII
// ones every walk meets most, and their edges.
TEST(ListingNames, AHostNameIsItsOwnDosNameOnlyIn8Dot3) {
  const std::pair<const char*, const char*> cases[] = {
      {"readme.txt", "README.TXT"}, {"A", "A"},           {"ABCDEFGH.XYZ", "ABCDEFGH.XYZ"}, {"a-b_c$.~1", "A-B_C$.~1"},
      {"ABCDEFGHI", ""},            {"ABC.DEFG", ""},     {"NAME.", ""},                    {".X", ""},
      {"A.B.C", ""},                {"a b.c", ""},        {"a+b.c", ""},                    {"ABCDEFGHI.X", ""},
      {"ABCDEFGH.XYZW", ""},        {"\xc3\xa9t\xc3\xa9.txt", "\x90T\x90.TXT"},            {".", ""},
      {"..", ""},                   {"", ""},             {"abcdefgh", "ABCDEFGH"},         {"x.y", "X.Y"},
  };
  for (const auto& [host, dos] : cases) EXPECT_EQ(qx::dos::detail::as_dos_name(host), dos) << host;
}
