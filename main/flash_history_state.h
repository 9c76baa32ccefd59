// The flash history's part of a run's state (see flash_history.h), kept apart so that
// the run's state does not carry the history's functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

// An earlier flash that never recorded its end, as a later run finds it.
struct UnfinishedFlash {
  std::string id;
  std::string address;
  std::string psid;
  std::optional<std::string> installed_before;
  std::optional<std::string> image;
  std::string target_version;
  std::string started;        // ISO 8601, UTC
  std::string package_dir;
  long long pid = 0;
  std::optional<std::string> now_reports;  // the adapter's version now; nothing when its query failed
};

// The history's part of a run's state.
struct FlashHistoryState {
  bool trouble_said = false;              // a journal that cannot be used is said once a run
  std::vector<UnfinishedFlash> reported;  // what this run reported
};
