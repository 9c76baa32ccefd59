// Small helpers that several end-to-end test files share: reading a host file, counting
// burns per adapter, and the usual outdated adapters.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim.h"

namespace e2e {

// A whole file; "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Burns per adapter address over the server's whole life.
inline std::map<std::string, int> burns_per_adapter(const sim::Server& s) {
  std::map<std::string, int> n;
  for (const auto& call : s.all_flint_calls())
    if (!call.empty() && call.back() == "b")
      for (size_t i = 0; i + 1 < call.size(); ++i)
        if (call[i] == "-d") ++n[call[i + 1]];
  return n;
}

// An adapter at `addr` ("0000:0N:00.0") running `fw`; its PSID and MAC end in N.
inline sim::Function adapter(const std::string& addr, const std::string& fw) {
  sim::Function f;
  f.addr = addr;
  f.psid = "VLX000000000" + addr.substr(6, 1);
  f.fw = fw;
  f.mac = "02:5e:a7:00:00:0" + addr.substr(6, 1);
  return f;
}

// The catalogue entry that offers `rom` to adapter(addr, ...), image fw-N.bin.
inline sim::CatalogueEntry offer(const std::string& addr, const std::string& rom) {
  sim::CatalogueEntry e;
  e.name = "Meridian";
  e.devid = "7A17";
  e.psid = "VLX000000000" + addr.substr(6, 1);
  e.rom = rom;
  e.fwFile = "fw-" + addr.substr(6, 1) + ".bin";
  return e;
}

// Another maker's NIC at `addr`, unknown to the flash tool.
inline sim::Function foreign(const std::string& addr) {
  sim::Function f;
  f.addr = addr;
  f.vendor = 0x8086;
  f.device = 0x1521;
  f.subvendor = 0x8086;
  f.subdevice = 0x0001;
  f.flint_knows = false;
  return f;
}

// Two adapters at 03 and 05 that both need an update; every burn takes `delay_ms`.
inline sim::Machine two_outdated(int delay_ms) {
  sim::Machine m;
  m.mokutil_line = "SecureBoot disabled";
  for (const char* addr : {"0000:03:00.0", "0000:05:00.0"}) {
    sim::Function f;
    f.addr = addr;
    f.psid = std::string("VLX00000000") + addr[6];
    f.fw = "16.33.1048";
    f.mac = std::string("02:5e:a7:00:00:0") + addr[6];
    m.functions.push_back(f);
    sim::CatalogueEntry e;
    e.name = "Meridian";
    e.devid = "7A17";
    e.psid = f.psid;
    e.rom = "16.35.2000";
    e.fwFile = std::string("fw-") + addr[6] + ".bin";
    m.catalogue.push_back(e);
  }
  m.burn_delay_ms = delay_ms;
  return m;
}

}  // namespace e2e
