// Output read from a shell pipe (the Secure Boot probe's mokutil) is read to its end
// before the pipe is closed: a command still writing into a closed pipe would fail its
// writes (or die of SIGPIPE) and might complain on the console.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "sim.h"

namespace {

TEST(ShellPipes, OutputBeyondWhatIsNeededIsDrainedBeforeTheClose) {
  sim::Machine m = sim::demo_machine();
  m.mokutil_line = "SecureBoot disabled";
  sim::Server s(m);
  // Only the first line counts; a megabyte follows from a program that reports write
  // errors.
  const std::string mokutil = s.root() + "/bin/mokutil";
  std::ofstream(mokutil, std::ios::trunc) << "#!/bin/sh\necho 'SecureBoot disabled'\n"
                                             "head -c 1048576 /dev/zero | tr '\\0' x\necho\n";
  ASSERT_EQ(0, chmod(mokutil.c_str(), 0755));
  const sim::Run r = s.run({"-c"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("SecureBoot is disabled.\n")) << r.out.substr(0, 2000);
  EXPECT_EQ("", r.err);
}

}  // namespace
