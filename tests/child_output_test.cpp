// The tail kept of a child's output and the scan for a text in it, fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_output.h"

namespace {

TEST(OutputTail, KeepsTheLastBytesInABufferNoLargerThanItsLimit) {
  struct Case {
    const char* name;
    size_t limit;
    std::vector<std::string> pieces;
    std::string kept;
  };
  const Case cases[] = {
      {"nothing", 4, {}, ""},
      {"less than the limit", 8, {"ab", "cd"}, "abcd"},
      {"exactly the limit", 4, {"ab", "cd"}, "abcd"},
      {"one byte over", 4, {"ab", "cde"}, "bcde"},
      {"wrapping several times", 5, {"abc", "defg", "hi", "jklmnop", "q"}, "mnopq"},
      {"one piece longer than the limit", 3, {"a", "bcdefgh"}, "fgh"},
      {"a long piece, then short ones", 4, {"abcdefgh", "i", "jk"}, "hijk"},
      {"limit 0 keeps nothing", 0, {"abc"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputTail tail(c.limit);
    size_t total = 0;
    for (const auto& p : c.pieces) {
      tail.append(p);
      total += p.size();
    }
    EXPECT_EQ(c.kept, tail.str());
    EXPECT_EQ(total, tail.total());
  }
}

TEST(OutputTail, MemoryStaysAtTheLimitWhateverFlowsThrough) {
  const size_t limit = 64 * 1024;
  for (size_t piece : {size_t{1000}, size_t{65536}, size_t{100000}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    OutputTail tail(limit);
    std::string chunk(piece, 'x');
    for (int i = 0; i < 100; ++i) {
      chunk[0] = static_cast<char>('a' + i % 26);
      tail.append(chunk);
      ASSERT_LE(tail.bytes_held(), limit);
    }
    EXPECT_EQ(limit, tail.str().size());
    EXPECT_EQ(100 * piece, tail.total());
  }
}

TEST(TextScan, FindsTheTextWhereverPiecesCutIt) {
  const std::string needle = "PSID Mismatch";
  const std::string text = "-E- psid MISMATCH: the image is built for another board\n";
  // Every cut into two pieces, and every cut into three with a middle piece shorter than
  // the text.
  for (size_t a = 0; a <= text.size(); ++a) {
    TextScan two(needle);
    two.feed(text.substr(0, a));
    two.feed(text.substr(a));
    EXPECT_TRUE(two.seen()) << "cut at " << a;
    for (size_t len = 1; len < needle.size() && a + len <= text.size(); ++len) {
      TextScan three(needle);
      three.feed(text.substr(0, a));
      three.feed(text.substr(a, len));
      three.feed(text.substr(a + len));
      EXPECT_TRUE(three.seen()) << "cuts at " << a << " and " << a + len;
    }
  }
  // Byte by byte.
  TextScan bytes(needle);
  for (char ch : text) bytes.feed(std::string(1, ch));
  EXPECT_TRUE(bytes.seen());
}

TEST(TextScan, NearMissesAreNotSeen) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"one letter short", {"PSID Mis", "matc"}},
      {"a byte between the pieces' parts", {"PSID Mis", "-", "match"}},
      {"the text's halves in the wrong order", {"match", "PSID Mis"}},
      {"another text", {"PSID matches"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScan scan("PSID Mismatch");
    for (const auto& p : c.pieces) scan.feed(p);
    EXPECT_FALSE(scan.seen());
  }
  TextScan empty("");
  empty.feed("anything");
  EXPECT_FALSE(empty.seen());
}

TEST(ContainsIgnoringCase, WhereverTheTextLies) {
  struct Case {
    std::string hay, needle;
    bool found;
  };
  const Case cases[] = {
      {"PSID Mismatch", "psid mismatch", true},
      {"xx psid MISMATCH", "PSID Mismatch", true},                      // at the very end
      {"pppp PSID Mismatc", "PSID Mismatch", false},                    // cut at the end
      {"p P ps PS psid psid Mismatch", "PSID Mismatch", true},          // after false starts of both cases
      {std::string("PSID\0Mismatch PSID Mismatch", 27), "PSID Mismatch", true},  // NUL bytes are bytes
      {"-e- psid", "-E- PSID", true},                                   // no letter first
      {"PSI", "PSID", false},                                           // shorter than the text
      {"anything", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, contains_ignoring_case(c.hay, c.needle)) << c.hay << " / " << c.needle;
}

// A relayed output under a prefix: every line whole under one prefix, however the
// pieces cut it; a line longer than the limit in pieces of the limit, each under its
// prefix and ended; the last line without a line feed ended at the finish.
TEST(LineRelay, WholeLinesUnderThePrefixWhereverPiecesCutThem) {
  std::vector<std::string> got;
  LineRelay relay("[A] ", 8, [&](std::string_view text) { got.emplace_back(text); });
  for (std::string_view piece : {"one\ntw", "o\n", "\n", "three", "\nfour\nfive", "56789abcdefghij", "k\nend"})
    relay.feed(piece);
  EXPECT_EQ((std::vector<std::string>{"[A] one\n", "[A] two\n", "[A] \n", "[A] three\n", "[A] four\n",
                                      "[A] five5678\n", "[A] 9abcdefg\n", "[A] hijk\n"}),
            got);
  got.clear();
  relay.finish();
  EXPECT_EQ((std::vector<std::string>{"[A] end\n"}), got);
  got.clear();
  relay.finish();  // nothing left
  relay.feed(std::string(8, 'x'));  // exactly the limit: one piece, at once
  EXPECT_EQ((std::vector<std::string>{"[A] xxxxxxxx\n"}), got);
}

}  // namespace
