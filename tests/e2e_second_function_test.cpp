// The second-function test of the inventory: a listed function whose PSID and base MAC
// equal an earlier one's belongs to the same adapter and is skipped. An empty base MAC
// says nothing about the adapter, so functions without one are never skipped.
#include <gtest/gtest.h>

#include <string>

#include "sim.h"

namespace {

sim::Function answering(const std::string& addr, const std::string& mac_line) {
  sim::Function f;
  f.addr = addr;
  f.raw_query = "FW Version:            16.33.1048\n" + mac_line + "PSID:                  VLX0000000017\n";
  return f;
}

TEST(SecondFunction, EmptyBaseMacNeverMarksASecondFunction) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {answering("0000:03:00.0", "Base MAC:              \n"),
                 answering("0000:04:00.0", "Base MAC:              \n"),
                 answering("0000:05:00.0", "Base MAC:              02:5e:a7:a1:05:00\n"),
                 answering("0000:06:00.0", "Base MAC:              02:5e:a7:a1:05:00\n")};
  sim::Server s(m);
  const sim::Run r = s.run({"-c"});
  ASSERT_EQ(0, r.status) << r.err;
  for (const char* addr : {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"})
    EXPECT_NE(std::string::npos, r.out.find(std::string("Veltrix card info for ") + addr + " =")) << addr << r.out;
  // Only the function sharing a non-empty MAC with an earlier one is skipped.
  EXPECT_EQ(std::string::npos, r.out.find("Skipping interface 0000:04:00.0")) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Skipping interface 0000:06:00.0 as it is the second device of Veltrix adapter with PSID "
                       "VLX0000000017.\n"))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Veltrix card info for 0000:06:00.0 =")) << r.out;
}

}  // namespace
