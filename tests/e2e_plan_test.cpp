// --plan in every update form and --json for -c and --plan, through the real binary on
// the simulated server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output.h"
#include "sim.h"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

sim::Function adapter(const std::string& addr, const std::string& psid, const std::string& fw,
                      const std::string& mac, std::vector<std::string> ifnames) {
  sim::Function f;
  f.addr = addr;
  f.psid = psid;
  f.fw = fw;
  f.mac = mac;
  f.ifnames = std::move(ifnames);
  return f;
}

sim::CatalogueEntry entry(const std::string& name, const std::string& psid, const std::string& rom,
                          const std::string& file) {
  sim::CatalogueEntry e;
  e.name = name;
  e.devid = "1017";
  e.psid = psid;
  e.rom = rom;
  e.fwFile = file;
  return e;
}

// One adapter per kind of plan: one behind (03), one on the offered version (04), one
// ahead of it (05), one without an offer (0a), one whose image lies outside nic_fw
// (0c); and another vendor's NIC (0b).
sim::Machine planned_machine() {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  m.functions = {adapter("0000:03:00.0", "VLX0000000001", "16.35.1000", "b8:59:9f:00:00:01", {"eth2", "eth3"}),
                 adapter("0000:04:00.0", "VLX0000000002", "16.35.2000", "b8:59:9f:00:00:02", {}),
                 adapter("0000:05:00.0", "VLX0000000003", "20.1.0", "b8:59:9f:00:00:03", {"eth5"}),
                 adapter("0000:0a:00.0", "VLX0000000009", "16.35.2000", "b8:59:9f:00:00:09", {"eth9"}),
                 adapter("0000:0c:00.0", "VLX0000000012", "16.35.1000", "b8:59:9f:00:00:0c", {"eth12"})};
  sim::Function other = adapter("0000:0b:00.0", "", "", "", {"eth10"});
  other.vendor = other.subvendor = 0x8086;
  other.device = 0x1572;
  other.flint_knows = false;
  m.functions.push_back(other);
  sim::CatalogueEntry outside = entry("Adapter Twelve", "VLX0000000012", "16.35.2000", "../twelve.bin");
  outside.write_image = false;
  m.catalogue = {entry("Adapter One", "VLX0000000001", "16.9.100", "one_old.bin"),
                 entry("Adapter One", "VLX0000000001", "16.35.2000", "one_new.bin"),
                 entry("Adapter Two", "VLX0000000002", "16.35.2000", "two.bin"),
                 entry("Adapter Three", "VLX0000000003", "20.0.5", "three.bin"),
                 outside};
  return m;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST(E2ePlan, Explore) {
  sim::Server s(planned_machine());
  for (const Args& a : {Args{"--plan"}, Args{"--plan", "-s"}, Args{"-s", "-f", "--plan"}, Args{"--plan", "-y"},
                        Args{"-c", "--json"}, Args{"--plan", "--json", "-s"}}) {
    sim::Run r = s.run(a);
    printf("=== %s: %d\n--- out\n%s--- err\n%s", a[0].c_str(), r.status, r.out.c_str(), r.err.c_str());
  }
}

}  // namespace
