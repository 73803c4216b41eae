// What a report line shows of paths, system messages and data-file bytes.

#include <gtest/gtest.h>

#include <string>

#include "common/report_text.h"

namespace portpulse {
namespace {

TEST(ShownTextTest, Table) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"/opt/relay/Drovik Tally.txt", "/opt/relay/Drovik Tally.txt"},
      {"C:\\portpulse\\Port Number.txt", "C:\\portpulse\\Port Number.txt"},
      {"Relais \xce\xa9 Zo\xc3\xab", "Relais \xce\xa9 Zo\xc3\xab"},  // letters of any script stay
      {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"a\nportpulse: fake", "a\\nportpulse: fake"},  // no second line
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"\xc2\x85", "\\u0085"},      // NEL, a C1 control
      {"\xe2\x80\xa8", "\\u2028"},  // line separator
      {"\xef\xbb\xbf"
       "dir",
       "\\ufeffdir"},  // a byte order mark
      {"abc\xe2\x80\xae"
       "txt.exe",
       "abc\\u202etxt.exe"},                // right-to-left override
      {"\xe2\x80\x8b", "\\u200b"},          // zero-width space
      {"\xf3\xa0\x80\x81", "\\U000e0001"},  // language tag
      {"\xff", "\\xff"},                    // not UTF-8
      {"\xc3", "\\xc3"},                    // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xe9t\xe9", "\\xe9t\\xe9"},         // Latin-1, not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownText(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
}

TEST(QuotedBytesTest, ShowsEveryByteOfTheFileAsASCII) {
  EXPECT_EQ(QuotedBytes(" 4x"), "\" 4x\"");
  EXPECT_EQ(QuotedBytes("\t4\n"), "\"\\t4\\n\"");
  EXPECT_EQ(QuotedBytes("say \"4\" \\"), "\"say \\\"4\\\" \\\\\"");
  // Bytes of the file's code page are no UTF-8 of the report's: 0xe9 is é in Windows-1252.
  EXPECT_EQ(QuotedBytes("caf\xe9 \xc3\xa9"), "\"caf\\xe9 \\xc3\\xa9\"");
  EXPECT_EQ(QuotedBytes("a\x7f"), "\"a\\x7f\"");  // DEL is a control too
  EXPECT_EQ(QuotedBytes(std::string(50, '7')), "\"" + std::string(40, '7') + "\"...");
  EXPECT_EQ(QuotedBytes(std::string(40, '7')), "\"" + std::string(40, '7') + "\"");  // all of it
  EXPECT_EQ(QuotedBytes(std::string(41, '7')), "\"" + std::string(40, '7') + "\"...");
  EXPECT_EQ(QuotedBytes("sk1", 40), "\"sk1\"");
}

}  // namespace
}  // namespace portpulse
