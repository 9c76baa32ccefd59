// --plan: what a run of the chosen update form would do with each adapter, decided by
// the same steps that flash (the flash decision plan_flash, the same offer ordering,
// inventory and report checks), without flashing, asking or writing a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter.h"

struct RunContext;
struct Inventory;

// One adapter (inventory) or report device, with what the run would do with it.
struct PlannedAdapter {
  nic_info nic;                          // the record as the run would have it
  std::string address;                   // its PCI address text
  std::vector<std::string> interfaces;   // network interface names
  std::string model;                     // catalogue name (inventory) or the report's
  bool installed_known = false;          // nic.installed was read
  bool ids_known = true;                 // the PCI ids in nic were read
  std::vector<Offer> offered;            // every offer, ascending by version
  std::string action;                    // what -d would write for it
  std::string plan;                      // "flash", "ask", "skip", "refuse"; "" for -c
  std::string reason;                    // see below; "" for -c
  std::optional<std::string> image;      // image file name it would flash
  std::optional<std::string> target_version;
};
// Reasons: "upgrade" / "rewrite" / "downgrade" (flash); "default y: flashes IMAGE
// (VERSION)" / "default n: ..." (ask); "up to date", "nothing offered", "duplicate",
// "not asked by the report" (skip); the flash decision's short refusal (refuse).

struct PlanDoc {
  std::string mode;  // "interactive", "silent", "silent-force", "assume-yes", "report"; "" for -c
  std::vector<PlannedAdapter> adapters;                          // inventory or report order
  std::vector<std::pair<std::string, std::string>> other_functions;  // address, vendor name
  std::vector<std::string> problems;  // what the run could not look at, one line each
};

// The mode name of the update form in the option bits.
std::string plan_mode_name(int32_t options);

// The facts of every vendor function (no plan): the inventoried adapters, the functions
// whose query failed and the second functions, in listing order; the other listed
// functions apart.
void inventory_facts(const Inventory& inv, PlanDoc* doc);

// What the run could not look at, for the document's problems: the run's noted failure
// (the packaged flash tool missing), each function whose query failed ("ADDRESS: query
// failed: ..."), the catalogue's gaps.
std::vector<std::string> run_problems(const RunContext& ctx, const PlanDoc& doc);

// Builds the plan of the run's mode (no option, -s, -s -f, -y or -u FILE) under a
// shared lock, and puts the human table, or with `json` the JSON document, into *out.
// Returns 0 when the plan was made, 1 when the event log or the shared lock cannot be
// had (a flash in progress), 2 when the inventory or the report failed (*out empty,
// one line on stderr says why).
int32_t make_plan(RunContext& ctx, bool json, std::string* out);

// The human table: a header line, one block per adapter (refusals first), then one line
// per "skip: duplicate".
std::string plan_text(const PlanDoc& doc);
