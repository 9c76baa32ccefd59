// run_queries on plain shell commands: the device rule, the cut values, the retry rule
// and the time limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "query_pool.h"

namespace {

// A command that prints its start and end times (nanoseconds) around a sleep.
std::string timed(const char* sleep_s) {
  return std::string("echo \"start: $(date +%s%N)\"; sleep ") + sleep_s + "; echo \"end: $(date +%s%N)\"";
}

struct Span {
  long long start, end;
  bool overlaps(const Span& o) const { return start < o.end && o.start < end; }
};

Span span_of(const QueryOutcome& q) {
  EXPECT_TRUE(q.values[0].found && q.values[1].found);
  return Span{atoll(q.values[0].value.c_str()), atoll(q.values[1].value.c_str())};
}

TEST(QueryPool, JobsOfOneDeviceNeverOverlapJobsOfOthersDo) {
  const std::vector<QueryJob> jobs = {{timed("0.3"), "0000:03:00"}, {timed("0.3"), "0000:03:00"},
                                      {timed("0.3"), "0000:04:00"}, {timed("0.3"), "0000:04:00"},
                                      {timed("0.3"), "0000:05:00"}};
  const auto out = run_queries(jobs, {"start", "end"});
  ASSERT_EQ(jobs.size(), out.size());
  std::vector<Span> s;
  for (const auto& q : out) {
    EXPECT_FALSE(query_failed(q));
    EXPECT_FALSE(q.retried);
    s.push_back(span_of(q));
  }
  EXPECT_FALSE(s[0].overlaps(s[1]));
  EXPECT_FALSE(s[2].overlaps(s[3]));
  EXPECT_TRUE(s[0].overlaps(s[2]));
  EXPECT_TRUE(s[0].overlaps(s[4]));
}

TEST(QueryPool, FailureBesideOthersIsRunAgainAloneAndItsSecondOutcomeCounts) {
  char dir[] = "/tmp/quillex-pool.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string flag = std::string(dir) + "/ran";
  // Fails the first time (no value, status 1), answers the second.
  const std::string flaky = "if [ -e " + flag + " ]; then echo 'start: 1'; echo 'end: 2'; else touch " + flag +
                            "; exit 1; fi";
  const auto out = run_queries({{flaky, "a"}, {timed("0.2"), "b"}, {"exit 3", "c"}}, {"start", "end"});
  EXPECT_TRUE(out[0].overlapped);
  EXPECT_TRUE(out[0].retried);
  EXPECT_FALSE(query_failed(out[0]));
  EXPECT_EQ("1", out[0].values[0].value);
  EXPECT_FALSE(out[1].retried);
  EXPECT_TRUE(out[2].retried);  // retried once, fails again: counts as failed
  EXPECT_TRUE(query_failed(out[2]));
  EXPECT_EQ(3, out[2].exit_status);

  // Alone it is not retried: the failure stands.
  std::remove(flag.c_str());
  const auto alone = run_queries({{flaky, "a"}}, {"start", "end"});
  EXPECT_FALSE(alone[0].retried);
  EXPECT_TRUE(query_failed(alone[0]));
  std::remove(flag.c_str());
  rmdir(dir);
}

TEST(QueryPool, TimeLimitKillsTheWholeProcessGroup) {
  QueryLimits limits;
  limits.timeout_ms = 300;
  // The shell and a background child of it hold the pipe; both must go.
  const auto out = run_queries({{"echo 'start: 1'; sleep 30 & sleep 30", "a"}}, {"start", "end"}, limits);
  EXPECT_TRUE(out[0].timed_out);
  EXPECT_TRUE(query_failed(out[0]));
  EXPECT_TRUE(out[0].values[0].found);  // what came before is cut all the same; the caller drops it
}

TEST(QueryPool, QueryStoppedByItsTimeLimitIsNotRunAgain) {
  QueryLimits limits;
  limits.timeout_ms = 300;
  // Two hanging queries side by side and one that fails beside them: only the failure
  // that was not a hang is run again.
  const auto out = run_queries({{"sleep 30", "a"}, {"sleep 30", "b"}, {"exit 1", "c"}}, {"start"}, limits);
  for (size_t j : {0u, 1u}) {
    EXPECT_TRUE(out[j].overlapped) << j;
    EXPECT_TRUE(out[j].timed_out) << j;
    EXPECT_FALSE(out[j].retried) << j;
  }
  EXPECT_TRUE(out[2].retried);
}

TEST(QueryPool, OverLongLineKeepsItsHeadAndCountsTheRest) {
  const auto out = run_queries({{"printf 'PSID: '; head -c 200000 /dev/zero | tr '\\0' P; printf ' \\nend: x\\n'", "a"}},
                               {"PSID", "end"});
  ASSERT_TRUE(out[0].values[0].found);
  EXPECT_EQ(200000u, out[0].values[0].length);
  EXPECT_GE(kMaxQueryLine, out[0].values[0].value.size());
  EXPECT_EQ("x", out[0].values[1].value);
}

}  // namespace

namespace {

TEST(QueryPool, LastLineOfTheWholeOutputAfterTheValuesToo) {
  const auto out = run_queries({{"echo 'start: 1'; echo 'end: 2'; sleep 0.2; echo; echo 'error: device busy'; exit 1", "a"},
                                {"printf 'start: 1\\nnothing after'", "b"},
                                {"true", "c"}},
                               {"start", "end"});
  EXPECT_EQ("error: device busy", out[0].last_line);
  EXPECT_EQ("nothing after", out[1].last_line);
  EXPECT_EQ("", out[2].last_line);
}

}  // namespace
