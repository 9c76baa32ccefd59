// The event log of an update from a discovery report, entry by entry: the report mode
// logs each flash's outcome and its verification, and none of the update dialogue's
// entries (the long-duration notice, "Selecting ... MAC").
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sim.h"

namespace {

std::string log_without_times(const std::string& log) {
  static const std::regex kTime(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}\])");
  return std::regex_replace(log, kTime, "[T]");
}

TEST(UpdateFromReportLog, ExactEntriesOfASuccessfulRun) {
  sim::Server s(sim::demo_machine());
  ASSERT_EQ(0, s.run({"-d"}).status);
  s.write_pkg_file("vxtflint.log", "");
  const sim::Run r = s.run({"-u", "nicdiscovery.xml"});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(3u, r.burns().size());
  // The MAC is logged as the report states it, colons kept.
  EXPECT_EQ("[INFO]      [T] MAC 02:5e:a7:a1:03:00 Upgrade SUCCESS\n\n"
            "[INFO]      [T] Verified: 0000:03:00.0 reports firmware 16.35.2000 after the flash\n\n"
            "[INFO]      [T] MAC 02:5e:a7:a1:5e:00 Upgrade SUCCESS\n\n"
            "[INFO]      [T] Verified: 0000:5e:00.0 reports firmware 20.38.1002 after the flash\n\n"
            "[INFO]      [T] MAC 02:5e:a7:a1:af:00 Upgrade SUCCESS\n\n"
            "[INFO]      [T] Verified: 0000:af:00.0 reports firmware 14.32.1010 after the flash\n\n",
            log_without_times(r.log));
}

}  // namespace
