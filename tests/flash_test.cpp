#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "flash.h"

namespace {

TEST(FormatMac, TwelveDigitsOrTextUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"00:02:c9:12:34:56", "0002c9123456"},
      {"b8:59:9f:00:00:01", "b8599f000001"},
      {"b8:59:9f:00:00:01:ff", "b8599f000001"},  // only the first 17 characters count
      {"b8:59:9f:00:00:0", "b8:59:9f:00:00:0"},  // 16 characters: unchanged
      {"b8599f000001", "b8599f000001"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, format_mac(in)) << in;
}

}  // namespace
