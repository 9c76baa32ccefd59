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

// One adapter (inventory) or report device.
struct PlannedAdapter {
  nic_info nic;                          // the record as the run would have it
  std::string address;                   // its PCI address text
  std::vector<std::string> interfaces;   // network interface names
  std::string model;                     // catalogue name (inventory) or the report's
  bool installed_known = false;          // nic.installed was read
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
  std::vector<UnfinishedFlash> unfinished;  // --plan: earlier flashes that never recorded their end
};

// The facts every document shows, from a.nic's offers as they stand: the offers
// ascending, the action, the image and version of the highest offer.
void fill_facts(PlannedAdapter& a);

// The facts of every inventoried adapter (no plan), and the other listed functions.
void inventory_facts(const Inventory& inv, PlanDoc* doc);
