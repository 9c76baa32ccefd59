/*
 * Checks format_mac. Text of at least 17 characters becomes the twelve hex digits in its first 17
 * characters, colons dropped. Shorter text, including the empty string, is returned unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "flash.h"

namespace {

TEST(FormatMac, TwelveDigitsOrTextUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"02:00:0e:12:34:56", "02000e123456"},
      {"02:5e:a7:00:00:01", "025ea7000001"},
      {"02:5e:a7:00:00:01:ff", "025ea7000001"},  // only the first 17 characters count
      {"02:5e:a7:00:00:0", "02:5e:a7:00:00:0"},  // 16 characters: unchanged
      {"025ea7000001", "025ea7000001"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, format_mac(in)) << in;
}

}  // namespace
