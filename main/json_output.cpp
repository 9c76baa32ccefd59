/*
 * Writes the run's JSON report. json_document builds the top-level fields and one object per
 * planned adapter through adapter_json. Plan fields (mode, plan, reason, unfinished flashes,
 * parallel waves) are added only when doc.mode is non-empty. ordered_json keeps keys in insertion
 * order, so the output follows the order of the assignments below. current_json supplies the
 * document for the current-state report: it reads the inventory, derives facts and problems, and
 * then the exit status.
 */
#include "json_output.h"

#include <climits>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "adapter_doc.h"
#include "current_table.h"
#include "flash_history.h"
#include "inventory.h"
#include "quillex_version.h"
#include "run_context.h"
#include "run_start.h"
#include "secure_boot.h"
#include "text.h"

namespace {

using json = nlohmann::ordered_json;

// An absent text becomes JSON null rather than an empty string.
json text_or_null(const text& t) { return t ? json(*t) : json(nullptr); }

// Zero-padded lowercase hex: 0x15B3 gives "15b3", and 3 gives "0003".
std::string hex4(int32_t v) { return strformat("%04x", static_cast<unsigned>(v)); }

std::string host_name() {
  // The buffer is zero-filled and one byte is held back, so the name stays null-terminated even
  // when gethostname truncates it. If the call fails, the host is an empty string.
  char name[HOST_NAME_MAX + 1] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

json adapter_json(const PlannedAdapter& a, bool with_plan) {
  json offered = json::array();
  for (const Offer& o : a.offered)
    offered.push_back({{"version", o.version.str()}, {"image", text_or_null(o.image)}, {"name", text_or_null(o.name)}});
  // When ids_known is false, all four identifiers become null.
  const auto id = [&a](int32_t v) { return a.ids_known ? json(hex4(v)) : json(nullptr); };
  json j = {
      {"address", a.address},
      {"interfaces", a.interfaces},
      {"vendor_id", id(a.nic.vendor_id)},
      {"device_id", id(a.nic.device_id)},
      {"subsystem_vendor_id", id(a.nic.subsystem_vendor_id)},
      {"subsystem_device_id", id(a.nic.subsystem_device_id)},
      {"psid", text_or_null(a.nic.psid)},
      {"mac", text_or_null(a.nic.base_mac)},
      {"model", a.model},
      {"installed", a.installed_known ? json(a.nic.installed.str()) : json(nullptr)},
      {"offered", offered},
      {"action", a.action.empty() ? json(nullptr) : json(a.action)},
  };
  // These keys come after "action" because ordered_json appends them.
  if (a.nic.second_function_of) j["second_function_of"] = *a.nic.second_function_of;
  if (a.nic.query_failure) {
    j["query"] = "failed";
    if (!with_plan) j["reason"] = *a.nic.query_failure;
  }
  if (with_plan) {
    j["plan"] = a.plan;
    // With a plan, the plan's reason takes the "reason" key, so the query failure text appears
    // only in reports without a plan.
    j["reason"] = a.reason;
  }
  // image and target_version always close the object, even when null.
  j["image"] = text_or_null(a.image);
  j["target_version"] = text_or_null(a.target_version);
  return j;
}

}  // namespace

std::string json_document(const RunContext& ctx, const PlanDoc& doc) {
  const bool with_plan = !doc.mode.empty();
  json j = {{"schema", 1},
            {"tool", "quillex"},
            {"version", QUILLEX_VERSION},
            {"host", host_name()},
            {"secure_boot", ctx.boot == kBootOff ? "disabled" : "enabled"}};
  if (with_plan) j["mode"] = doc.mode;
  json adapters = json::array();
  for (const PlannedAdapter& a : doc.adapters) adapters.push_back(adapter_json(a, with_plan));
  j["adapters"] = adapters;
  json others = json::array();
  for (const auto& [address, vendor] : doc.other_functions) others.push_back({{"address", address}, {"vendor", vendor}});
  j["other_functions"] = others;
  if (with_plan) j["unfinished_flashes"] = unfinished_json(doc.unfinished);
  // A parallel value of 0 leaves out both parallel and waves.
  if (with_plan && doc.parallel != 0) {
    j["parallel"] = doc.parallel;
    j["waves"] = doc.waves;
  }
  j["problems"] = doc.problems;
  // Indent of 2 with non-ASCII kept. Invalid UTF-8 is replaced with U+FFFD instead of throwing.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int32_t current_json(RunContext& ctx, std::string* out) {
  // Both this failure and a fatal inventory return 1.
  if (!start_reading_run(ctx)) return 1;
  Inventory inv;
  const InventoryResult built = build_inventory(ctx, &inv);
  if (built == InventoryResult::kFatal) return 1;
  PlanDoc doc;
  inventory_facts(inv, &doc);
  doc.problems = run_problems(ctx, doc);
  *out = json_document(ctx, doc);
  return current_status(ctx, built, inv);
}
