// The order of offered versions, the highest offer and "newer than installed".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "versions.h"

namespace {

// One adapter with these offered versions, in catalogue order, images img0, img1, ...
AdapterRecord offering(const std::vector<Version>& versions, Version installed = {}) {
  AdapterRecord nic;
  nic.installed = installed;
  // Every offer gets the same second field "VX" and an image name from its catalogue index, so
  // only the version tells the offers apart.
  for (size_t i = 0; i < versions.size(); ++i) nic.offers.push_back(Offer{versions[i], "VX", "img" + std::to_string(i)});
  return nic;
}

TEST(SortFw, AscendingByNumbersStableOnEqualVersions) {
  struct Case {
    const char* what;
    std::vector<Version> offered;
    std::vector<std::string> rows;
    // Catalogue indexes of the offers, listed in the order of rows.
    std::vector<size_t> order;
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
    const AdapterRecord nic = offering(c.offered);
    // Both outputs start filled, so the test checks that offers_in_order replaces their contents
    // instead of appending.
    std::vector<std::string> rows = {"stale"};
    std::vector<size_t> order = {99};
    offers_in_order(nic, &rows, &order);
    EXPECT_EQ(c.rows, rows);
    EXPECT_EQ(c.order, order);
  }
}

TEST(HighestOffer, HighestVersionFirstInCatalogueOrderAmongEquals) {
  struct Case {
    const char* what;
    std::vector<Version> offered;
    // nullopt when there is nothing to choose from.
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"nothing offered", {}, std::nullopt},
      {"one offer", {{1, 0, 0}}, 0},
      {"highest by numbers, not text", {{2, 9, 1000}, {2, 10, 700}, {2, 10, 69}}, 1},
      {"first of equal highest", {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 1},
      {"highest first in the catalogue", {{9, 0, 0}, {1, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.chosen, highest_offer(offering(c.offered).offers));
  }
}

TEST(OffersNewer, AnyOfferAboveTheInstalledVersion) {
  EXPECT_TRUE(offers_newer(offering({{16, 9, 1000}, {16, 35, 2000}}, {16, 33, 1048})));
  EXPECT_TRUE(offers_newer(offering({{16, 0, 0}}, {2, 42, 5000})));
  // Only a strictly higher version counts: an equal offer gives false.
  EXPECT_FALSE(offers_newer(offering({{16, 33, 1048}}, {16, 33, 1048})));
  // 2.9.1000 is below 2.10.700 because the minor numbers 9 and 10 compare as numbers.
  EXPECT_FALSE(offers_newer(offering({{2, 9, 1000}}, {2, 10, 700})));
  EXPECT_FALSE(offers_newer(offering({}, {0, 0, 0})));
  // 2147483648 exceeds 2147483647 only when compared unsigned, so the major number decides even
  // against the 9.9 that follows.
  EXPECT_TRUE(offers_newer(offering({{2147483648u, 0, 0}}, {2147483647u, 9, 9})));
}

}  // namespace
