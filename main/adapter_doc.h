// The adapter documents of --plan and -c --json: each adapter's facts and, in a plan,
// what the run would do with it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter.h"
#include "flash_history_state.h"

struct Inventory;
struct RunContext;

// One adapter (inventory) or report device.
struct PlannedAdapter {
  AdapterRecord nic;                     // the record as the run would have it
  std::string address;                   // its PCI address text
  std::vector<std::string> interfaces;   // network interface names
  std::string model;                     // catalogue name (inventory) or the report's
  bool installed_known = false;          // nic.installed was read
  bool ids_known = true;                 // the PCI ids in nic were read
  std::vector<Offer> offered;            // every offer, ascending by version
  std::string action;                    // what -d would write for it
  std::string plan;                      // "flash", "ask", "skip", "refuse"; "" for -c
  std::string reason;                    // see plan.h; "" for -c
  std::optional<std::string> image;      // image file name it would flash
  std::optional<std::string> target_version;
};

struct PlanDoc {
  std::string mode;  // "interactive", "silent", "silent-force", "assume-yes", "report"; "" for -c
  std::vector<PlannedAdapter> adapters;                              // inventory or report order
  std::vector<std::pair<std::string, std::string>> other_functions;  // address, vendor name
  std::vector<std::string> problems;  // what the run could not look at, one line each
  std::vector<UnfinishedFlash> unfinished;  // --plan: earlier flashes that never recorded their end
  int parallel = 0;  // --plan --parallel N: N; 0 when not given
  std::vector<std::vector<std::string>> waves;  // then the flashes' addresses, wave by wave
};

// The facts every document shows, from a.nic's offers as they stand: the offers
// ascending, the action, the image and version of the highest offer.
void fill_facts(PlannedAdapter& a);

// The facts of every vendor function (no plan): the inventoried adapters, the functions
// whose query failed, the second functions and the other functions of a listed device,
// in address order; other vendors' functions apart.
void inventory_facts(const Inventory& inv, PlanDoc* doc);

// What the run could not look at, for the document's problems: the run's noted failure
// (the packaged flash tool missing), each function whose query failed ("ADDRESS: query
// failed: ..."), the catalogue's gaps.
std::vector<std::string> run_problems(const RunContext& ctx, const PlanDoc& doc);
