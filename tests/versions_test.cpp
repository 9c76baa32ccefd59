// The order of offered versions.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "globals.h"
#include "versions.h"

namespace {

using Triple = std::tuple<uint32_t, uint32_t, uint32_t>;

// Puts one adapter with these offered versions (catalogue order) at g_ninfo[0].
void offer(const std::vector<Triple>& versions) {
  g_ninfo.assign(1, nic_info{});
  nic_info& nic = g_ninfo[0];
  nic.fw_count = static_cast<int>(versions.size());
  for (size_t i = 0; i < versions.size(); ++i) {
    std::tie(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]) = versions[i];
    nic.pxmlFwImage[i] = "img" + std::to_string(i);
  }
}

TEST(SortFw, AscendingByNumbersStableOnEqualVersions) {
  struct Case {
    const char* what;
    std::vector<Triple> offered;
    std::vector<std::string> rows;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"minor compared as a number", {{2, 9, 1000}, {2, 10, 700}}, {"2.9.1000", "2.10.700"}, {0, 1}},
      {"major compared as a number", {{16, 35, 2000}, {2, 42, 5000}, {16, 9, 1000}},
       {"2.42.5000", "16.9.1000", "16.35.2000"}, {1, 2, 0}},
      {"release compared as a number", {{2, 42, 5000}, {2, 42, 500}, {2, 40, 7000}},
       {"2.40.7000", "2.42.500", "2.42.5000"}, {2, 1, 0}},
      {"equal versions keep catalogue order", {{1, 0, 0}, {0, 9, 9}, {1, 0, 0}}, {"0.9.9", "1.0.0", "1.0.0"}, {1, 0, 2}},
      {"table of the -c example", {{16, 0, 2}, {12, 4, 6}, {14, 1, 10}}, {"12.4.6", "14.1.10", "16.0.2"}, {1, 2, 0}},
      {"unsigned, printed with %u", {{4294967295u, 0, 0}, {2147483648u, 1, 1}},
       {"2147483648.1.1", "4294967295.0.0"}, {1, 0}},
      {"single row", {{1, 2, 3}}, {"1.2.3"}, {0}},
      {"nothing offered", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.offered);
    std::vector<std::string> rows = {"stale"};
    std::vector<int> order = {99};
    sort_fw(0, &rows, &order);
    EXPECT_EQ(c.rows, rows);
    EXPECT_EQ(c.order, order);
    // The record keeps catalogue order.
    for (size_t i = 0; i < c.offered.size(); ++i) {
      EXPECT_EQ(std::get<0>(c.offered[i]), g_ninfo[0].uFwROMmaj[i]);
      EXPECT_EQ("img" + std::to_string(i), g_ninfo[0].pxmlFwImage[i].value_or(""));
    }
  }
  g_ninfo.clear();
}

TEST(SortFw, IndexOutsideTheTableGivesEmptyTables) {
  g_ninfo.clear();
  std::vector<std::string> rows = {"stale"};
  sort_fw(3, &rows);
  EXPECT_TRUE(rows.empty());
}

TEST(VersionNewer, FieldByFieldUnsigned) {
  EXPECT_TRUE(version_newer(16, 35, 2000, 16, 9, 1000));
  EXPECT_TRUE(version_newer(16, 0, 0, 2, 42, 5000));
  EXPECT_TRUE(version_newer(2, 42, 5000, 2, 42, 500));
  EXPECT_TRUE(version_newer(2147483648u, 0, 0, 2147483647u, 9, 9));
  EXPECT_FALSE(version_newer(2, 42, 5000, 2, 42, 5000));
  EXPECT_FALSE(version_newer(2, 9, 1000, 2, 10, 700));
}

}  // namespace
