// Line reading, tally conversion and tally formatting, without files.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/text.h"

namespace portpulse {
namespace {

// Feeds the chunks in order to one reader and stops as soon as Add returns true, so what follows
// is not handed over. Finish is called on an rvalue and uses the reader up, which is why each call
// makes a new one.
std::optional<std::string> FirstLineOf(const std::vector<std::string>& chunks) {
  FirstLineReader reader;
  for (const std::string& chunk : chunks) {
    if (reader.Add(chunk)) break;
  }
  return std::move(reader).Finish(/*reached_end=*/true).line;
}

TEST(FirstLineReaderTest, Table) {
  struct Case {
    std::vector<std::string> chunks;
    // Empty and absent differ: a lone CR gives "", while input without a single character gives
    // nullopt.
    std::optional<std::string> line;
  };
  // Where a line is split over several chunks, the result must not depend on where the cuts fall,
  // even inside a byte order mark. Strings holding NULs are built with an explicit length, since a
  // plain literal would end at the first NUL.
  const Case cases[] = {
      {{"7\r\nmore\r\n"}, "7"},
      {{"12"}, "12"},
      {{"\r\nx"}, ""},
      {{"\r"}, ""},
      {{"4\rnext"}, "4"},  // a CR alone ends the line too
      {{"2\n"}, "2"},      // and so does a LF alone (echo, Unix editors)
      {{"2\n3\n"}, "2"},
      {{"a\n\r\nb"}, "a"},
      {{"a\r\n\nb"}, "a"},
      // A power cut while the file grew: its new length, but not its new bytes, reached the disk.
      {{std::string("41\n\0\0\0", 6)}, "41"},
      {{std::string("41\0\0\0", 5)}, "41"},
      {{std::string("41", 2), std::string("\0\0", 2)}, "41"},
      {{std::string("\0\0", 2)}, ""},
      {{std::string("4\0"
                    "1",
                    3)},
       std::string("4\0"
                   "1",
                   3)},  // only NULs at the very end
      {{" 7 \r\n"}, " 7 "},
      {{"ab", "c", "d\re", "never read"}, "abcd"},
      {{"ab", "\r"}, "ab"},
      {{}, std::nullopt},  // no characters: no first line
      {{std::string("\0\r", 2)}, std::string("\0", 1)},
      {{"\xef\xbb\xbf"
        "7\r\n"},
       "7"},  // a UTF-8 byte order mark is no part of the text
      {{"\xef", "\xbb", "\xbf 7 \r"}, " 7 "},
      {{"\xef\xbb\xbf"}, ""},
      {{"\xef\xbb"
        "7"},
       "\xef\xbb"
       "7"},  // not a mark: kept as it stands
      {{"7\xef\xbb\xbf"}, "7\xef\xbb\xbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstLineOf(c.chunks), c.line) << ::testing::PrintToString(c.chunks);
  }
}

TEST(FirstLineReaderTest, RefusesUTF16) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded zeros in the length. The literals are split because a digit
  // right after \xfe or \0 would be taken into the escape.
  for (std::string_view file : {"\xff\xfe"
                                "1\0\r\0\n\0"sv,
                                "\xfe\xff\0"
                                "1"sv,
                                "\xff\xfe"sv}) {
    FirstLineReader reader;
    reader.Add(file);
    FirstLineReader::Result result = std::move(reader).Finish(/*reached_end=*/true);
    EXPECT_TRUE(result.utf16) << ::testing::PrintToString(file);
    // Even a file of nothing but the mark has no line here, whereas a UTF-8 mark alone gives an
    // empty one.
    EXPECT_FALSE(result.line.has_value());
  }
}

TEST(ParseTallyTest, AcceptsDecimalForms) {
  struct Case {
    const char* line;
    double value;
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so it rounds to 2^53. 0e999 is
  // accepted because a zero stays zero whatever its exponent.
  const Case cases[] = {
      {"41", 41},
      {" 42 ", 42},
      {"\t41\t", 41},
      {"-3", -3},
      {"+5", 5},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"25e-1", 2.5},
      {"007", 7},
      {" -0 ", 0},
      {"9007199254740993", 9007199254740992},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"0e999", 0},
  };
  for (const Case& c : cases) {
    std::optional<double> value = ParseTally(c.line, ".");
    // An assertion, not an expectation, so that the test ends before an empty optional is
    // dereferenced.
    ASSERT_TRUE(value.has_value()) << c.line;
    EXPECT_EQ(*value, c.value) << c.line;
  }
}

TEST(ParseTallyTest, RefusesWhatIsNotADecimalNumber) {
  // 1e400 is too large for a double and 1e-400 too small even for a denormal; both are refused
  // instead of becoming infinity or zero. Blanks and tabs may surround a number, but a vertical
  // tab or a CR may not.
  const char* const lines[] = {"",      " ",        "\t\n", "4x",    " 4x",    "x4", "inf",
                               "-inf",  "nan",      "NaN",  "0x10",  "1,5",    "1e", "e5",
                               "--1",   "+-1",      "1 2",  "1e400", "1e-400", ".",  "-",
                               "1.2.3", "\xd9\xa1", "\v1",  "1\r"};
  for (const char* line : lines) {
    EXPECT_FALSE(ParseTally(line, ".").has_value()) << ::testing::PrintToString(line);
  }
}

TEST(ParseTallyTest, UsesTheLocalesSeparator) {
  EXPECT_EQ(ParseTally("2,5", ","), 2.5);
  // The given separator replaces the point; it is not accepted beside it.
  EXPECT_FALSE(ParseTally("2.5", ",").has_value());
  // A separator of more than one byte (U+066B in UTF-8).
  EXPECT_EQ(ParseTally("2\xd9\xab"
                       "5",
                       "\xd9\xab"),
            2.5);
  // Half of a two-byte separator does not count as one.
  EXPECT_FALSE(ParseTally("2\xd9"
                          "5",
                          "\xd9\xab")
                   .has_value());
}

TEST(NextTallyTest, GoesUpByExactlyOneOrNotAtAll) {
  EXPECT_EQ(NextTally(41), 42);
  EXPECT_EQ(NextTally(-3), -2);
  EXPECT_EQ(NextTally(2.5), 3.5);
  EXPECT_EQ(NextTally(9007199254740991), 9007199254740992);
  EXPECT_EQ(NextTally(-9007199254740991), -9007199254740990);
  // At 2^53 one more is the same double; beyond it the value read was already rounded.
  for (double tally : {9007199254740992.0, 9007199254740994.0, 1e20, -9007199254740992.0,
                       std::numeric_limits<double>::max()}) {
    // Adding one to 9007199254740994 would round to 9007199254740996, a step of two.
    // -9007199254740992 is refused although its successor is exact, because the line may have said
    // -9007199254740993 and been rounded on reading.
    EXPECT_FALSE(NextTally(tally).has_value()) << tally;
  }
}

TEST(FormatTallyLineTest, Table) {
  struct Case {
    double value;
    const char* separator;
    std::string line;
  };
  // A blank takes the place of the minus sign, another follows the number, and CR LF ends the
  // line. Negative zero loses its sign.
  const Case cases[] = {
      {42, ".", " 42 \r\n"},
      {0, ".", " 0 \r\n"},
      {-0.0, ".", " 0 \r\n"},
      {-2, ".", "-2 \r\n"},
      {3.5, ".", " 3.5 \r\n"},
      {3.5, ",", " 3,5 \r\n"},
      {-0.25, "\xd9\xab",
       "-0\xd9\xab"
       "25 \r\n"},
      {1000000, ".", " 1000000 \r\n"},
      {9007199254740991, ".", " 9007199254740991 \r\n"},
      // The shortest form: no plus sign and no leading zeros in an exponent.
      {1e20, ".", " 1e20 \r\n"},
      {1.1, ".", " 1.1 \r\n"},
      {1e-7, ".", " 1e-7 \r\n"},
      {-1.5e-300, ",", "-1,5e-300 \r\n"},
      {1152921504606846976.0, ".", " 1.152921504606847e18 \r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTallyLine(c.value, c.separator), c.line) << c.value;
  }
}

TEST(FormatTallyLineTest, ReadsBackAsTheSameValue) {
  // 0.1 + 0.2 needs 17 digits, 0.30000000000000004, so a formatter that cut digits would fail
  // here.
  const double values[] = {1,
                           -1,
                           0.1 + 0.2,
                           1.0 / 3,
                           123456789.125,
                           9007199254740992,
                           1e300,
                           5e-324,
                           -1e-300,
                           2.5,
                           std::numeric_limits<double>::max()};
  for (const char* separator : {".", ","}) {
    for (double value : values) {
      std::string line = FormatTallyLine(value, separator);
      FirstLineReader reader;
      reader.Add(line);
      // The reader has to come first: it takes off the CR LF, which ParseTally would refuse, and
      // leaves the surrounding blanks for ParseTally to skip.
      EXPECT_EQ(ParseTally(*std::move(reader).Finish(/*reached_end=*/true).line, separator), value)
          << line;
    }
  }
}

}  // namespace
}  // namespace portpulse
