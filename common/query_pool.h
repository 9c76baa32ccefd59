// Flash-tool queries run side by side: several shell commands at once, their output cut
// as it streams past, each stopped when it takes too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flash_query.h"
#include "process.h"

struct QueryJob {
  std::string command;  // run through /bin/sh
  std::string device;   // jobs of one device never run at the same time
};

struct QueryOutcome {
  bool started = false;     // the shell could be started
  bool timed_out = false;   // killed, with its process group, at the time limit
  bool exited = false;      // the shell ended on its own ...
  int exit_status = -1;     // ... with this status
  bool overlapped = false;  // another query ran at some time beside it (first attempt)
  bool retried = false;     // run a second time on its own
  std::vector<QueryValue> values;  // one per pattern, as QueryCutter cut them
  std::string last_line;           // the output's last non-empty line, as LastLine gives it
};

struct QueryLimits {
  size_t at_once = 16;      // queries running at the same time, at most
  int timeout_ms = kToolTimeLimitSeconds * 1000;  // a query still running after this is killed
  int grace_ms = 1000;      // output read after the shell has ended, at most this long
};

// A query failed when it could not be started, timed out, did not end with status 0,
// or one of the values was not found.
bool query_failed(const QueryOutcome& q);

// Runs every job, at most `limits.at_once` at a time and never two of one device at
// once, jobs started in their order as soon as they may. Each runs through /bin/sh,
// started by the launcher (process.h) with /dev/null as input, its standard output
// piped and its standard error ours. A query that failed while another ran beside it is
// run once more on its own, after the others, and that run's outcome counts; one stopped
// by its time limit is not (a tool that hangs beside others hangs alone). Output is read
// until every value is decided (or the end); what follows is read and dropped, up to
// 64 MiB, the rest cut off.
// Memory per running query is bounded by kMaxQueryLine, whatever the output.
//
// SIGINT, SIGTERM and SIGHUP that arrive meanwhile, or were recorded before, stop every
// running query (killed with its process group and reaped) unless a flash is under way
// (see interrupt_ends_waits), and are then acted on as if they had just arrived: with
// the default disposition the process ends by the signal, as it would have without
// queries running; under a run's InterruptHold it stays recorded and the queries come
// back unfinished.
std::vector<QueryOutcome> run_queries(const std::vector<QueryJob>& jobs, const std::vector<std::string>& patterns,
                                      const QueryLimits& limits = {});

// Runs query_command(boot, pif) through the shell and cuts the value of the
// first output line containing `fw_match_pattern` (case ignored), as cut_query_value
// does. Returns 0 and stores the value in *value when a value was cut, 1 otherwise
// (*value untouched), also for a value cut from an over-long line. The query runs as
// run_queries runs one (stdin /dev/null, stopped after its time limit). When it cannot
// be started, writes kQueryStartFailed to stderr and returns 1.
int32_t query_firmware_value(int32_t boot, const std::string& pif, std::string* value, const char* fw_match_pattern);
