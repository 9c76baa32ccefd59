// The last non-empty line of a tool's output, as reasons quote it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

TEST(LastLine, TakesTheLastNonEmptyLineTrimmedAndEscaped) {
  const struct {
    std::string output, expected;
  } cases[] = {
      {"", ""},
      {"\n \t\r\n", ""},
      {"Burning image: 100%\nerror: burning failed: flash write verification failed at 0x00a40000\n",
       "error: burning failed: flash write verification failed at 0x00a40000"},
      {"first\nlast line\n\n  \r\n", "last line"},
      {"first\n   no line feed at the end  ", "no line feed at the end"},
      {"done\r\n", "done"},
      {"Burning image: 25%\rBurning image: 50%\r", "Burning image: 50%"},
      {"bell\a and \x1b[31mcolour\x7f\n", "bell\\x07 and \\x1b[31mcolour\\x7f"},
      {std::string("nul\0byte\n", 9), "nul\\x00byte"},
      {"\ttabbed\tinside\n", "tabbed\tinside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(c.expected, last_line_of(c.output));
  }
}

TEST(LastLine, PiecesCutAnywhereGiveTheSameLine) {
  const std::string output = "query\nerror: device busy: try again later\r\n\n";
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    LastLine l;
    l.feed(std::string_view(output).substr(0, cut));
    l.feed(std::string_view(output).substr(cut));
    EXPECT_EQ("error: device busy: try again later", l.text()) << cut;
  }
}

TEST(LastLine, CutToItsBoundNeverInsideAnEscapeOrACharacter) {
  // A long line, and a longer one after it: the second is quoted, its start only.
  EXPECT_EQ(std::string(kMaxQuotedLine, 'b'), last_line_of(std::string(500, 'a') + "\n" + std::string(100000, 'b')));
  // 299 characters, then an escape that would not fit whole.
  EXPECT_EQ(std::string(299, 'x'), last_line_of(std::string(299, 'x') + "\x01\x01"));
  // 299 characters, then a two-byte character that would not fit whole.
  EXPECT_EQ(std::string(299, 'x'), last_line_of(std::string(299, 'x') + "\xc3\xa9\xc3\xa9"));
  EXPECT_EQ(std::string(298, 'x') + "\xc3\xa9", last_line_of(std::string(298, 'x') + "\xc3\xa9\xc3\xa9"));
  // Leading blanks take no room.
  EXPECT_EQ(std::string(kMaxQuotedLine, 'c'), last_line_of(std::string(1000, ' ') + std::string(400, 'c')));
}

}  // namespace
