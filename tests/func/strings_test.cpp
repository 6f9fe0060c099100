// The fixed-width string routines, case by case. Buffers are prefilled with a
// guard byte so that every write outside the expected range shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "func/func.h"

namespace {

using namespace std::string_literals;

// Runs the string routines on small buffers and compares the bytes in and behind the field, so a
// misplaced terminator or a write past the end shows. StrCopy, StrBlank and StrComp take 1-based
// ranges in which a zero byte is ordinary data, while ToUpCase in text mode, BumpChar and SortRet
// take texts that end at it. Results come back in the buffer, through a pointer, as a return value
// or in the global comp_result; the checked result variables are preset to a wrong value, so a
// routine that sets nothing fails.
constexpr char kGuard = '#';

// A buffer of size bytes: text first, guard bytes after it.
std::vector<char> Buffer(const std::string& text, std::size_t size = 16) {
  // Adds no zero byte after the text, so tests of routines that need a terminator write it
  // themselves. The text must not be longer than size, as the copy is not bounded.
  std::vector<char> b(size, kGuard);
  std::memcpy(b.data(), text.data(), text.size());
  return b;
}

std::string Bytes(const std::vector<char>& b) { return std::string(b.begin(), b.end()); }

// Expected buffer content: the given bytes, then guard bytes up to size.
std::string Expect(const std::string& bytes, std::size_t size = 16) {
  // bytes must not be longer than size: the unsigned difference would wrap to a huge count.
  return bytes + std::string(size - bytes.size(), kGuard);
}

// ---------------------------------------------------------------- StrCopy

TEST(StrCopyTest, CopiesRangeAndTerminatesAfterIt) {
  struct Case {
    const char* what;
    std::string source;
    std::int16_t first, last, at;
    std::string target_after;
  };
  // The range lands at index at - 1 with the zero byte right after it: XYZ 2..3 at 5 puts YZ in
  // indexes 4 and 5 and the zero in 6. An empty range still writes the terminator, so 3..2 at 4
  // puts it in index 3.
  const Case cases[] = {
      {"drive and colon", "C:\\UTIL", 1, 2, 1, "C:\0"s},
      {"middle to later position", "XYZ", 2, 3, 5, "####YZ\0"s},
      {"zero bytes inside the range are copied", "AB\0CD"s, 1, 5, 1, "AB\0CD\0"s},
      {"blanks are copied", "A  B", 1, 4, 2, "#A  B\0"s},
      {"last below first copies nothing", "ABC", 3, 2, 4, "###\0"s},
      {"single position", "ABC", 2, 2, 1, "B\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> target = Buffer("");
    StrCopy(target.data(), c.source.data(), c.first, c.last, c.at);
    EXPECT_EQ(Bytes(target), Expect(c.target_after));
  }
}

TEST(StrCopyTest, WholeFieldOfFifty) {
  std::string src(50, 'Q');
  // A zero byte inside the field must not end the copy; the comparison below passes a length of 50
  // so that it does not stop there either.
  src[10] = '\0';
  std::vector<char> target(51, kGuard);
  StrCopy(target.data(), src.c_str(), 1, 50, 1);
  EXPECT_EQ(std::string(target.data(), 50), src);
  EXPECT_EQ(target[50], '\0');
}

// ---------------------------------------------------------------- StrBlank

TEST(StrBlankTest, BlanksRangeAndTerminatesAtLast) {
  struct Case {
    std::int16_t first, last;
    std::string after;
  };
  // The terminator goes to index last: 3..6 blanks indexes 2 to 5 and puts the zero in 6. The
  // buffer therefore needs last + 1 bytes.
  const Case cases[] = {
      {1, 5, "     \0"s},
      {3, 6, "##    \0"s},
      {5, 4, "####\0"s}, // nothing blanked, only the zero byte at index 4
      {1, 1, " \0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    std::vector<char> field = Buffer("");
    StrBlank(field.data(), c.first, c.last);
    EXPECT_EQ(Bytes(field), Expect(c.after));
  }
}

TEST(StrBlankTest, FieldOfFiftyFitsItsBuffer) {
  std::vector<char> field(51, 'x'); // exactly 51 bytes: ASan sees any write past it
  StrBlank(field.data(), 1, 50);
  EXPECT_EQ(std::string(field.data(), 50), std::string(50, ' '));
  EXPECT_EQ(field[50], '\0');
}

// ---------------------------------------------------------------- StrTerm / UnTerm

struct TermCase {
  const char* what;
  std::string field; // exactly width bytes
  std::string text;  // what remains
  // Index of the last remaining character, one less than the length of text, hence -1 when nothing
  // remains.
  std::int16_t index;
};

const TermCase kTermCases[] = {
    {"two letters and three blanks", "AB   ", "AB", 1},
    {"all blank", "     ", "", -1},
    {"two letters and zero bytes", "AB\0\0\0"s, "AB", 1},
    {"blanks and zeros mixed", "AB \0 "s, "AB", 1},
    {"inner blank stays", "A B  ", "A B", 2},
    {"full field", "ABCDE", "ABCDE", 4},
    {"all zero bytes", "\0\0\0\0\0"s, "", -1},
};

TEST(StrTermTest, CutsTrailingBlanksAndZeros) {
  for (const TermCase& c : kTermCases) {
    SCOPED_TRACE(c.what);
    std::vector<char> field = Buffer(c.field);
    std::int16_t index = 99;
    StrTerm(field.data(), 5, &index);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(std::string(field.data()), c.text);
    // Nothing beyond the terminator's place is touched.
    EXPECT_EQ(field[c.index + 1], '\0');
    // Starts at 6 because a full field of five gets its terminator in index 5, one byte beyond the
    // width; a caller's buffer needs room for it.
    for (std::size_t i = 6; i < field.size(); ++i) EXPECT_EQ(field[i], kGuard) << i;
  }
}

TEST(StrTermTest, WidthZeroGivesEmptyText) {
  std::vector<char> field = Buffer("AB");
  std::int16_t index = 99;
  // Width 0 still writes the zero byte at index 0, so even an empty field needs one byte.
  StrTerm(field.data(), 0, &index);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(field[0], '\0');
  EXPECT_EQ(field[1], 'B');
}

// The zero byte that StrTerm puts over the padding becomes a blank again, so blank-padded fields
// survive the round trip. A field padded with zero bytes would come back with blanks instead.
TEST(UnTermTest, UndoesStrTerm) {
  const std::string padded[] = {"AB   ", "     ", "A B  ", "ABCDE", "X    "};
  for (const std::string& p : padded) {
    SCOPED_TRACE(p);
    std::vector<char> field = Buffer(p);
    std::int16_t index = 0;
    StrTerm(field.data(), 5, &index);
    UnTerm(field.data(), 5);
    EXPECT_EQ(std::string(field.data(), 5), p);
  }
}

TEST(UnTermTest, TurnsEveryZeroWithinWidthIntoBlankAndLeavesIndexWidth) {
  // Six bytes with width 5: the zeros at indexes 0, 2 and 4 become blanks, while the one at index
  // 5 lies outside the width and stays.
  std::vector<char> field = Buffer("\0A\0B\0\0"s);
  UnTerm(field.data(), 5);
  EXPECT_EQ(Bytes(field), Expect(" A B \0"s));
}

// ---------------------------------------------------------------- StrBlankCheck

TEST(StrBlankCheckTest, OneOnlyForAllBlanks) {
  struct Case {
    std::string field;
    std::int16_t width;
    std::int16_t flag;
  };
  const Case cases[] = {
      {"   ", 3, 1},
      {"  \0"s, 3, 0}, // a zero byte is not a blank
      {"", 0, 1},
      {"A  ", 3, 0},
      {"  A", 3, 0},
      {"  A", 2, 1}, // only the first width characters count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.field << "\" width " << c.width);
    std::vector<char> field = Buffer(c.field);
    std::int16_t flag = 7;
    StrBlankCheck(field.data(), c.width, &flag);
    EXPECT_EQ(flag, c.flag);
  }
}

// ---------------------------------------------------------------- FindLength

TEST(FindLengthTest, IndexOfLastCharacter) {
  struct Case {
    std::string field;
    std::int16_t index;
  };
  // A single character and a blank field both give 0, so the result does not tell them apart,
  // unlike the -1 of StrTerm. Zero bytes count as padding at the end but not inside the text,
  // which is why the last case gives 4.
  const Case cases[] = {
      {"A    ", 0},
      {"     ", 0},
      {"AB   ", 1},
      {"ABCDE", 4},
      {"AB\0\0\0"s, 1},
      {"A \0 B"s, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<char> field = Buffer(c.field);
    std::int16_t index = 99;
    FindLength(field.data(), &index, 5);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(Bytes(field), Expect(c.field)); // unchanged
  }
}

// ---------------------------------------------------------------- StrComp

TEST(StrCompTest, ComparesRangesWithAndWithoutCase) {
  // first..last are positions in text1, and at is where the comparison starts in text2: with 1..3
  // and at 4, BIN is held against indexes 3 to 5 of the second text. A result of 0 means equal, 1
  // different.
  struct Case {
    const char* what;
    std::string text1, text2;
    std::int16_t first, last, at, ignore;
    std::int16_t result;
  };
  // Several pairs differ by just 20h, the distance between upper and lower case: 1 and Q are 31h
  // and 51h, backslash and bar 5Ch and 7Ch. Ignoring case must therefore test for letters and not
  // merely mask that bit.
  const Case cases[] = {
      {"lower against upper, ignoring case", "util", "UTIL", 1, 4, 1, 1, 0},
      {"upper against lower, ignoring case", "UTIL", "util", 1, 4, 1, 1, 0},
      {"mixed case", "UtIl", "uTiL", 1, 4, 1, 1, 0},
      {"case counts without ignore", "util", "UTIL", 1, 4, 1, 0, 1},
      {"equal without ignore", "C:\\DOS", "C:\\DOS", 1, 6, 1, 0, 0},
      {"digit matches only itself", "1", "Q", 1, 1, 1, 1, 1},
      {"colon matches only itself", ":", "\x1a", 1, 1, 1, 1, 1},
      {"backslash is not the upper case of a bar", "\\", "|", 1, 1, 1, 1, 1},
      {"bar is not the lower case of a backslash", "|", "\\", 1, 1, 1, 1, 1},
      {"at sign and grave accent differ", "@", "`", 1, 1, 1, 1, 1},
      {"digits equal", "C:\\DIR2", "c:\\dir2", 1, 7, 1, 1, 0},
      {"first above last is equal", "ABC", "XYZ", 3, 2, 1, 0, 0},
      {"offset into the second text", "BIN", "C:\\BIN", 1, 3, 4, 0, 0},
      {"range inside the first text", "C:\\BIN", "bin", 4, 6, 1, 1, 0},
      {"zero bytes compared like characters", "A\0B"s, "A\0B"s, 1, 3, 1, 0, 0},
      {"comparison goes past a zero byte", "A\0B"s, "A\0C"s, 1, 3, 1, 0, 1},
      {"zero against letter", "A\0"s, "AB", 1, 2, 1, 1, 1},
      {"codes above 127 are not letters", "\xe9", "\xc9", 1, 1, 1, 1, 1},
      {"difference outside the range is not seen", "ABCX", "ABCY", 1, 3, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    comp_result = c.result == 0 ? 1 : 0; // the routine must set it either way
    StrComp(c.text1.data(), c.text2.data(), c.first, c.last, c.at, c.ignore);
    EXPECT_EQ(comp_result, c.result);
  }
}

// ---------------------------------------------------------------- ToUpCase

TEST(ToUpCaseTest, TextModeConvertsLettersOnly) {
  struct Case {
    std::string text, after;
  };
  const Case cases[] = {
      {"", ""},
      {"c:\\util\\bin 2", "C:\\UTIL\\BIN 2"},
      {"C:\\DOS", "C:\\DOS"},
      {"a b  z", "A B  Z"},
      {"x{}[]`@~1", "X{}[]`@~1"},
      {"\xe9t\xe9", "\xe9T\xe9"},
      {"ab\0cd"s, "AB\0cd"s}, // stops at the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    std::vector<char> text = Buffer(c.text);
    text[c.text.size()] = '\0';
    // In text mode the character argument comes back unconverted, while the text changes in place
    // up to its zero byte.
    EXPECT_EQ(ToUpCase(text.data(), 'q', 0), 'q');
    EXPECT_EQ(std::string(text.data(), c.after.size()), c.after);
    EXPECT_EQ(text[c.text.size()], '\0');
  }
}

TEST(ToUpCaseTest, AnyModeButOneWorksOnTheText) {
  char text[] = "abc";
  EXPECT_EQ(ToUpCase(text, 'x', 2), 'x');
  EXPECT_STREQ(text, "ABC");
}

TEST(ToUpCaseTest, ModeOneConvertsTheCharacterAndLeavesTheText) {
  struct Case {
    char in, out;
  };
  const Case cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'5', '5'},
                        {':', ':'}, {'{', '{'}, {'\0', '\0'}, {'\xe9', '\xe9'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    char text[] = "abc";
    EXPECT_EQ(ToUpCase(text, c.in, 1), c.out);
    EXPECT_STREQ(text, "abc");
    // The null pointer shows that mode 1 must work without reading the text.
    EXPECT_EQ(ToUpCase(nullptr, c.in, 1), c.out);
  }
}

// ---------------------------------------------------------------- CharDec

TEST(CharDecTest, CodeOfLettersZeroOtherwise) {
  struct Case {
    char ch;
    std::int16_t code;
  };
  // The at sign, the opening bracket, the grave accent and the opening brace are the neighbours of
  // A, Z, a and z in the code table, so a range off by one would give a code instead of 0.
  const Case cases[] = {{'a', 97}, {'Z', 90}, {'A', 65}, {'z', 122}, {'5', 0},
                        {'@', 0},  {'[', 0},  {'`', 0},  {'{', 0},   {'\0', 0}, {'\xe9', 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    std::int16_t out = -7;
    EXPECT_EQ(CharDec(c.ch, &out), c.code);
    EXPECT_EQ(out, c.code);
  }
}

// ---------------------------------------------------------------- BumpChar / DecStr

TEST(BumpCharTest, RightJustifies) {
  struct Case {
    const char* what;
    std::string text;
    std::int16_t width;
    char fill;
    std::string after; // bytes 0..width
  };
  // The text 0 is an exception: it shows as fill alone, three blanks for width 3, or 00 when the
  // fill is 0. The text 00 is not, and keeps both digits. A text longer than the width keeps its
  // first characters, so 12345 in 3 gives 123.
  const Case cases[] = {
      {"two digits in four", "12", 4, ' ', "  12\0"s},
      {"zero shows as fill", "0", 3, ' ', "   \0"s},
      {"zero with zero fill", "0", 2, '0', "00\0"s},
      {"exact width stays", "123", 3, ' ', "123\0"s},
      {"empty text is all fill", "", 3, '*', "***\0"s},
      {"two zeros are not the zero value", "00", 3, ' ', " 00\0"s},
      {"leading zero fill", "7", 2, '0', "07\0"s},
      {"width zero", "", 0, ' ', "\0"s},
      {"longer than width is cut to it", "12345", 3, ' ', "123\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> text = Buffer(c.text);
    text[c.text.size()] = '\0';
    BumpChar(text.data(), c.width, c.fill);
    EXPECT_EQ(std::string(text.data(), c.after.size()), c.after);
    // Past the field only what was there before (text and its zero byte).
    for (std::size_t i = static_cast<std::size_t>(c.width) + 1; i < text.size(); ++i) {
      // When 12345 is cut to 3, the new zero byte sits in index 3, while the 5 in index 4 and the
      // old zero in index 5 stay as they were.
      const char before = i < c.text.size() ? c.text[i] : i == c.text.size() ? '\0' : kGuard;
      EXPECT_EQ(text[i], before) << i;
    }
  }
}

TEST(BumpCharTest, FitsAFieldOfExactSize) {
  std::vector<char> text(9, '\0'); // width 8 and its zero byte, nothing more
  text[0] = '4';
  text[1] = '2';
  // The shift must end at index 8: the digits move to indexes 6 and 7 behind six blanks, and the
  // zero byte takes the ninth byte.
  BumpChar(text.data(), 8, ' ');
  EXPECT_EQ(std::string(text.data()), "      42");
}

TEST(DecStrTest, DecimalRightJustified) {
  struct Case {
    std::int64_t value;
    std::int16_t width;
    char fill;
    std::string text;
  };
  // Zero in a blank-filled field shows as blanks alone, the same rule as in BumpChar. 5000000000
  // is past the 32-bit range and must keep all its digits.
  const Case cases[] = {
      {0, 1, '0', "0"},        {0, 2, '0', "00"},
      {7, 2, '0', "07"},       {15, 2, '0', "15"},
      {0, 8, ' ', "        "}, {1234, 8, ' ', "    1234"},
      {-5, 3, ' ', " -5"},     {5000000000LL, 10, ' ', "5000000000"},
      {5000000000LL, 12, ' ', "  5000000000"},
      {12345, 3, ' ', "123"}, // too long for the field: cut to it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.width);
    // Exactly width + 1 bytes, so that ASan reports any write past the field.
    std::vector<char> text(static_cast<std::size_t>(c.width) + 1, kGuard);
    // For 12345 in width 3 the buffer has 4 bytes, so the five digits cannot be built in it and
    // cut afterwards.
    DecStr(c.value, text.data(), c.width, c.fill);
    EXPECT_EQ(std::string(text.data()), c.text);
  }
}

// ---------------------------------------------------------------- SortRet

TEST(SortRetTest, ByteWiseOrder) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const Case cases[] = {
      {"A", "B", -1},
      {"C:\\DOS", "C:\\DOS", 0},
      {"C:\\", "C:\\DOS\\", -1},
      {"C:\\DOS\\", "C:\\DOS-X\\", 1}, // backslash 5Ch after hyphen 2Dh
      {"\xe9", "z", 1},                  // unsigned: 0E9h after 'z'
      {"a", "B", 1},
      {"AB\0Z"s, "AB\0A"s, 0}, // only the terminated texts count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const int r = SortRet(c.a.data(), c.b.data());
    // What counts is the sign of the result, not its size, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(SortRetTest, SortsFixedRows) {
  char rows[5][51] = {"C:\\UTIL", "C:\\", "C:\\DOS\\BIN", "C:\\DOS", "C:\\AB"};
  // qsort moves whole rows of 51 bytes and hands SortRet the addresses of the rows themselves, so
  // the comparator reads the text directly and not through a pointer to a pointer. A text that is
  // the start of another sorts first, which puts C:\DOS before C:\DOS\BIN.
  std::qsort(rows, 5, sizeof rows[0], SortRet);
  EXPECT_STREQ(rows[0], "C:\\");
  EXPECT_STREQ(rows[1], "C:\\AB");
  EXPECT_STREQ(rows[2], "C:\\DOS");
  EXPECT_STREQ(rows[3], "C:\\DOS\\BIN");
  EXPECT_STREQ(rows[4], "C:\\UTIL");
}

} // namespace
