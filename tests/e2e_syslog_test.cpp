// Every event-log entry also reaches the system log, on the simulated server: a
// datagram socket bound over /dev/log collects what a run sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "sim.h"

namespace {

using e2e::adapter;
using e2e::offer;

using Message = std::pair<int, std::string>;  // syslog priority (facility included), text

// The entries of an event log as the system log should get them: the tag's priority
// under LOG_DAEMON (3 << 3) and the text with its line feeds as blanks, trimmed.
std::vector<Message> expected_messages(const std::string& log) {
  static const std::regex kEntry(R"((\[INFO\]     |\[WARNING\]  |\[ERROR\]    ) \[[^\]]*\] )");
  std::vector<Message> out;
  std::vector<std::pair<size_t, std::smatch>> starts;
  for (std::sregex_iterator it(log.begin(), log.end(), kEntry), end; it != end; ++it) {
    const size_t at = static_cast<size_t>(it->position(0));
    if (at == 0 || log[at - 1] == '\n') starts.push_back({at, *it});
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t from = starts[i].first + static_cast<size_t>(starts[i].second.length(0));
    const size_t to = i + 1 < starts.size() ? starts[i + 1].first : log.size();
    std::string text = log.substr(from, to - from - 1);  // without the entry's final line feed
    for (char& c : text)
      if (c == '\n') c = ' ';
    const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
    text = a == std::string::npos ? "" : text.substr(a, b - a + 1);
    const std::string tag = starts[i].second.str(1);
    const int prio = tag[1] == 'E' ? 3 : tag[1] == 'W' ? 4 : 6;
    out.push_back({3 * 8 + prio, text});
  }
  return out;
}

// The datagrams as (priority, text); the ident must be "quillex" with the process id.
std::vector<Message> received(const std::vector<std::string>& datagrams) {
  static const std::regex kLine(R"(<(\d+)>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d quillex\[\d+\]: (.*))");
  std::vector<Message> out;
  for (const std::string& d : datagrams) {
    std::smatch m;
    if (!std::regex_match(d, m, kLine)) {
      ADD_FAILURE() << "not a quillex datagram: " << d;
      continue;
    }
    out.push_back({std::stoi(m.str(1)), m.str(2)});
  }
  return out;
}

TEST(SystemLog, EveryEventLogEntryWithThePriorityOfItsTag) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  // 03 fails (ERROR), 05 is up to date (WARNING), 08 is flashed (INFO).
  m.functions = {adapter("0000:03:00.0", "16.33.1048"), adapter("0000:05:00.0", "14.32.1010"),
                 adapter("0000:08:00.0", "16.33.1048")};
  m.catalogue = {offer("0000:03:00.0", "16.35.2000"), offer("0000:05:00.0", "14.32.1010"),
                 offer("0000:08:00.0", "16.35.2000")};
  m.burn_fail = {"0000:03:00.0"};
  sim::Server s(m);
  const sim::Run r = s.run({"-s"});
  ASSERT_EQ(2, r.status) << r.err;

  const std::vector<Message> got = received(r.syslog);
  EXPECT_EQ(expected_messages(r.log), got);
  const std::vector<Message> some{
      {30, "The Firmware Upgrade will take several minutes.  Please be patient."},
      {27, "Upgrade failed  ./nic_fw/vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/fw-3.bin b"},
      {28, "*** WARNING *** - Installed firmware is the latest firmware"},
      {30, "MAC 025ea7000008 Upgrade SUCCESS"},
      {30, "Verified: 0000:08:00.0 reports firmware 16.35.2000 after the flash"}};
  for (const Message& want : some) EXPECT_NE(got.end(), std::find(got.begin(), got.end(), want)) << want.second;

  // A second run appends to the log; the system log gets only the new entries.
  const sim::Run r2 = s.run({"-s"});
  ASSERT_EQ(2, r2.status) << r2.err;  // 03 fails again
  EXPECT_EQ(expected_messages(r2.log.substr(r.log.size())), received(r2.syslog));
  EXPECT_FALSE(r2.syslog.empty());
}

}  // namespace
