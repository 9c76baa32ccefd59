#include <gtest/gtest.h>

#include "cli.h"
#include "globals.h"

namespace {
struct OptionSetCase {
  int32_t flags;
  bool rejected;
  Mode mode;
};

TEST(OptionSet, AcceptsExactlyTheTenSupportedSets) {
  const OptionSetCase cases[] = {
      {0, false, Mode::Update},
      {kOptCurrent, false, Mode::Current},
      {kOptDiscover, false, Mode::Discover},
      {kOptUpdateReport, false, Mode::UpdateFromReport},
      {kOptUpdateReport | kOptSilent, false, Mode::UpdateFromReport},
      {kOptSilent, false, Mode::Update},
      {kOptForce, false, Mode::Update},
      {kOptPlain, false, Mode::Update},
      {kOptAssumeYes, false, Mode::Update},
      {kOptSilent | kOptForce, false, Mode::Update},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rejected, reject_option_set(c.flags) != 0) << std::hex << c.flags;
    EXPECT_EQ(c.mode, select_mode(c.flags)) << std::hex << c.flags;
  }
  int accepted = 0;
  for (int32_t f = 0; f < 0x80; ++f) accepted += reject_option_set(f) == 0;
  EXPECT_EQ(10, accepted);
}
}  // namespace
