/*
 * Formats a time as ISO 8601 UTC, or "" when conversion fails.
 */
#include "utc_time.h"

std::string iso8601_utc(time_t when) {
  struct tm tmv;
  char buf[32] = {0};
  if (!gmtime_r(&when, &tmv) || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv) == 0) return "";
  return buf;
}
