/*
 * Builds and owns the simulated server's directory tree from a Machine description. The
 * constructor creates an empty root with package, tmp, state and run directories, then apply()
 * writes everything that depends on the Machine: the catalogue and image files in nic_fw, copies
 * of the compiled flash tool and lookup program, shell scripts for mokutil and vxt (or whiteouts
 * that hide host copies), per-adapter state and option files for the flash tool, a fake PCI sysfs
 * tree, class/net links and pci.ids. apply() deletes each piece it owns before rewriting it, so it
 * can be called again after machine() is edited. The state/adapters files hold the adapters'
 * firmware versions: fw_version reads them, and runs copy them back into the Machine. The
 * destructor deletes the root unless keep_ is set.
 */
#include "sim.h"
#include "sim_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUILLEX_SIM_FLINT
#error "QUILLEX_SIM_FLINT (path of the flash-tool stand-in) must be defined"
#endif
#ifndef QUILLEX_SIM_GETVLTXINFO
#error "QUILLEX_SIM_GETVLTXINFO (path of the image-lookup stand-in) must be defined"
#endif

namespace fs = std::filesystem;

namespace sim {
namespace detail {

// Parent directories are created first. chmod runs after writing, so the final mode is exactly
// `mode` and is not reduced by the umask; its result is not checked.
void write_text(const std::string& path, const std::string& content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // The stream is closed before its state is tested, so a failed flush at close also throws.
  if (!out) throw std::runtime_error("sim: cannot write " + path);
  chmod(path.c_str(), mode);
}

// A missing or unreadable file gives "", the same as an empty one.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace detail

namespace {

using detail::read_text;
using detail::write_text;

// Zero-padded lowercase hex: hex(0x7a17, 4) gives "7a17" and hex(0x020700, 6) gives "020700".
std::string hex(unsigned v, int width) {
  char buf[16];
  snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

// Quotes a text for the shell (single quotes).
std::string sh_quote(const std::string& s) {
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Only the characters that matter inside a double-quoted attribute are escaped; single quotes pass
// unchanged because every attribute is written in double quotes.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// 256 bytes of type-0 configuration space that agree with the sysfs identity files.
std::string config_space(const Function& f) {
  // Fields are little-endian. Class 0x020700 is stored as 0x00 at 0x09, 0x07 at 0x0a and 0x02 at
  // 0x0b. Every other byte stays zero, so no BARs are set.
  std::string c(256, '\0');
  auto put16 = [&c](size_t off, unsigned v) {
    c[off] = static_cast<char>(v & 0xff);
    c[off + 1] = static_cast<char>((v >> 8) & 0xff);
  };
  put16(0x00, f.vendor);
  put16(0x02, f.device);
  put16(0x04, 0x0406);  // memory space, bus master, interrupt disable
  put16(0x06, 0);       // status: no capability list
  c[0x08] = 0;  // revision
  c[0x09] = static_cast<char>(f.pci_class & 0xff);
  c[0x0a] = static_cast<char>((f.pci_class >> 8) & 0xff);
  c[0x0b] = static_cast<char>((f.pci_class >> 16) & 0xff);
  c[0x0e] = 0;  // header type 0
  put16(0x2c, f.subvendor);
  put16(0x2e, f.subdevice);
  c[0x3c] = 16;  // interrupt line
  c[0x3d] = 1;   // INTA
  return c;
}

// Names that the fake PCI ID database gives to devices the kit uses.
struct KnownName {
  uint16_t vendor, device;
  const char* name;
};
const KnownName kDeviceNames[] = {
    {0x15b3, 0x7a15, "Corvane Family [Corvane 10G]"},
    {0x15b3, 0x7a17, "Meridian Family [Meridian 25G]"},
    {0x15b3, 0x7a1b, "Streamline Family [Streamline 600]"},
    {0x15b3, 0x7a1d, "Streamline Plus Family [Streamline 700]"},
    {0x8086, 0x1521, "Gigabit Network Connection"},
    {0x14e4, 0x16d7, "25Gb Ethernet Controller"},
};
const struct {
  uint16_t id;
  const char* name;
} kOtherVendors[] = {{0x8086, "Intel Corporation"}, {0x14e4, "Broadcom Inc. and subsidiaries"},
                     {0x1af4, "Red Hat, Inc."}};

// Builds one block per vendor, each with the kDeviceNames entries for that id, and then fixed
// class lines. When vendor_name is empty, vendor 15b3 and its devices are left out entirely.
std::string pci_ids(const Machine& m) {
  std::string out = "# PCI ID database of the simulated server\n";
  auto vendor_block = [&](uint16_t id, const std::string& name) {
    out += hex(id, 4) + "  " + name + "\n";
    for (const auto& d : kDeviceNames)
      if (d.vendor == id) out += "\t" + hex(d.device, 4) + "  " + d.name + "\n";
  };
  std::vector<std::pair<uint16_t, std::string>> vendors;
  if (m.vendor_name) vendors.emplace_back(0x15b3, *m.vendor_name);
  for (const auto& v : kOtherVendors) vendors.emplace_back(v.id, v.name);
  // Sorting the pairs puts the vendor lines in ascending id order: 14e4, 15b3, 1af4, 8086.
  std::sort(vendors.begin(), vendors.end());
  for (const auto& [id, name] : vendors) vendor_block(id, name);
  out +=
      "C 02  Network controller\n"
      "\t00  Ethernet controller\n"
      "\t07  Infiniband controller\n"
      "\t80  Network controller\n"
      "C 06  Bridge\n"
      "\t00  Host bridge\n"
      "\t04  PCI bridge\n"
      "C 0c  Serial bus controller\n"
      "\t03  USB controller\n"
      "\t06  InfiniBand\n";
  return out;
}

// A verbatim catalogue_xml replaces the generated one. Otherwise each entry becomes one
// self-closing Firmware element with every attribute escaped.
std::string catalogue_text(const Machine& m) {
  if (m.catalogue_xml) return *m.catalogue_xml;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NICFWData>\n";
  for (const auto& e : m.catalogue) {
    out += "  <Firmware name=\"" + xml_escape(e.name) + "\" venid=\"" + xml_escape(e.venid) +
           "\" devid=\"" + xml_escape(e.devid) + "\" subvenid=\"" + xml_escape(e.subvenid) +
           "\" PSID=\"" + xml_escape(e.psid) + "\" subdevid=\"" + xml_escape(e.subdevid) +
           "\" rom=\"" + xml_escape(e.rom) + "\" fwFile=\"" + xml_escape(e.fwFile) + "\"/>\n";
  }
  return out + "</NICFWData>\n";
}

// The parent path of a function in the device tree, as /sys/class/net links show it.
std::string device_path(const std::string& addr) {
  // Takes the first four characters as the domain, so "0000:03:00.0" gives
  // "../../devices/pci0000:00/0000:00:03.0/0000:03:00.0". Every function appears under the same
  // bridge at 00:03.0.
  std::string domain = addr.substr(0, 4);
  return "../../devices/pci" + domain + ":00/" + domain + ":00:03.0/" + addr;
}

// The start of a stand-in script: it records what its standard input is, as the
// compiled stand-ins do (state/stdin, Run::child_stdin).
std::string script_header(const char* what, const char* name) {
  // When QUILLEX_SIM_STATE is set, appends "<name> <$1>\t<fd 0 target or closed>" to state/stdin.
  // For example, vxt status started with /dev/null as input adds "vxt status\t/dev/null".
  return std::string("#!/bin/sh\n# quillex simulated server: stand-in ") + what + "\n" +
         "[ -z \"$QUILLEX_SIM_STATE\" ] || printf '%s %s\\t%s\\n' " + name +
         " \"$1\" \"$(readlink /proc/$$/fd/0 || echo closed)\" >> \"$QUILLEX_SIM_STATE/stdin\"\n";
}

// What a probe command's script does first when the machine has it hang.
std::string hang_if(const Machine& m, const char* command) {
  // The hour-long sleep goes at the front of that option's branch, so the probe outlasts the
  // default 120 s run timeout.
  return m.probe_hangs.count(command) ? "sleep 3600; " : "";
}

// "<length>:<bytes>\n" for each text: any bytes survive.
std::string length_prefixed(const std::vector<std::string>& texts) {
  // {"a", "x:y"} gives "1:a\n3:x:y\n". The length lets a reader take colons and line feeds inside
  // a value as data.
  std::string out;
  for (const auto& t : texts) out += std::to_string(t.size()) + ":" + t + "\n";
  return out;
}

// Places a whiteout for `tool` in the overlay's top layer, hiding the host's copy.
void hide_host_tool(const std::string& bin_dir, const std::string& tool) {
  // Acts only when the host has the tool in /usr/bin. A 0/0 character device in the upper layer is
  // how overlayfs marks a name as removed. unlink clears any earlier entry, because mknod fails on
  // an existing path.
  if (access(("/usr/bin/" + tool).c_str(), F_OK) != 0) return;
  std::string p = bin_dir + "/" + tool;
  unlink(p.c_str());
  mknod(p.c_str(), S_IFCHR | 0000, makedev(0, 0));
}

}  // namespace

// A burn is any call with more than one word whose last argument is "b".
std::vector<std::vector<std::string>> Run::burns() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : flint_calls)
    if (c.size() > 1 && c.back() == "b") out.push_back(c);
  return out;
}

// The two 7a17 ports share psid, firmware and MAC, because f is reused and only addr and ifnames
// change. The catalogue offers that device 16.34.1002 and 16.35.2000. The 7a1b adapter is already
// at its catalogue's 20.38.1002. The 8086 function has flint_knows false, so it gets no state
// file.
Machine demo_machine() {
  Machine m;
  Function f;
  // A dual-port Ethernet adapter: two functions of one device, behind one base MAC.
  f.addr = "0000:03:00.0";
  f.device = 0x7a17;
  f.subdevice = 0x7a07;
  f.psid = "VLX0000000017";
  f.fw = "16.33.1048";
  f.mac = "02:5e:a7:a1:03:00";
  f.ifnames = {"ens3f0np0"};
  m.functions.push_back(f);
  f.addr = "0000:03:00.1";
  f.ifnames = {"ens3f1np1"};
  m.functions.push_back(f);
  // An InfiniBand adapter that already runs the offered firmware.
  f = Function{};
  f.addr = "0000:5e:00.0";
  f.device = 0x7a1b;
  f.subdevice = 0x7a08;
  f.pci_class = 0x020700;
  f.psid = "VLX0000000021";
  f.fw = "20.38.1002";
  f.mac = "02:5e:a7:a1:5e:00";
  f.ifnames = {"ib0"};
  m.functions.push_back(f);
  // A single-port adapter one version behind.
  f = Function{};
  f.addr = "0000:af:00.0";
  f.device = 0x7a15;
  f.subdevice = 0x7a03;
  f.psid = "VLX0000000015";
  f.fw = "14.31.1014";
  f.mac = "02:5e:a7:a1:af:00";
  f.ifnames = {"ens7f0"};
  m.functions.push_back(f);
  // The onboard NIC of another vendor.
  f = Function{};
  f.addr = "0000:01:00.0";
  f.vendor = 0x8086;
  f.device = 0x1521;
  f.subvendor = 0x8086;
  f.subdevice = 0x0001;
  f.flint_knows = false;
  f.ifnames = {"eno1"};
  m.functions.push_back(f);

  // venid and subvenid keep their 15B3 defaults and write_image stays true, so apply() writes an
  // image file for every entry.
  auto entry = [](const char* name, const char* devid, const char* subdevid, const char* psid,
                  const char* rom, const std::string& file) {
    CatalogueEntry e;
    e.name = name;
    e.devid = devid;
    e.subdevid = subdevid;
    e.psid = psid;
    e.rom = rom;
    e.fwFile = file;
    return e;
  };
  m.catalogue = {
      entry("Veltrix Meridian 2x25GbE", "7A17", "7A07", "VLX0000000017", "16.34.1002",
            "fw-Meridian-rel-16_34_1002-VLX0000000017.bin"),
      entry("Veltrix Meridian 2x25GbE", "7A17", "7A07", "VLX0000000017", "16.35.2000",
            "fw-Meridian-rel-16_35_2000-VLX0000000017.bin"),
      entry("Veltrix Streamline 600 100G", "7A1B", "7A08", "VLX0000000021", "20.38.1002",
            "fw-Streamline-rel-20_38_1002-VLX0000000021.bin"),
      entry("Veltrix Corvane 10GbE", "7A15", "7A03", "VLX0000000015", "14.32.1010",
            "fw-Corvane-rel-14_32_1010-VLX0000000015.bin"),
  };
  // Only mokutil is set. vxt and the system flint stay absent, so apply() hides any host copies.
  m.mokutil_line = "SecureBoot disabled";
  return m;
}

namespace {

std::string fresh_root() {
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer. It
  // creates the directory as 0700, and the constructor widens that to 0755.
  std::string templ = "/var/tmp/quillex-sim.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("sim: mkdtemp failed");
  return buf.data();
}

}  // namespace

Server::Server(const Machine& m) : Server(m, fresh_root()) {}

// The root must be new or empty, so a run never mixes with an older tree. 0755 on the root lets
// other users (run_as) traverse it, and 01777 makes tmp world-writable with the sticky bit.
Server::Server(const Machine& m, const std::string& root) : m_(m), root_(fs::absolute(root).string()) {
  fs::create_directories(root_);
  if (!fs::is_empty(root_)) throw std::runtime_error("sim: " + root_ + " is not empty");
  chmod(root_.c_str(), 0755);
  for (const char* d : {"pkg/nic_fw", "tmp", "sysrun/lock", "state/adapters", "run"})
    fs::create_directories(root_ + "/" + d);
  // A package as an installation leaves it: root's, and writable by nobody else.
  chmod((root_ + "/pkg").c_str(), 0755);
  chmod((root_ + "/pkg/nic_fw").c_str(), 0755);
  chmod((root_ + "/tmp").c_str(), 01777);
  write_text(root_ + "/empty", "");
  apply();
}

// m_ stays a default Machine and keep_ is true, so this object only runs and reads, and never
// deletes another process's tree.
Server::Server(Existing, const std::string& root) : root_(fs::absolute(root).string()), keep_(true) {
  if (!fs::is_directory(root_ + "/state") || !fs::is_directory(root_ + "/pkg"))
    throw std::runtime_error("sim: no simulated server in " + root_);
}

Server::~Server() {
  if (keep_) return;
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(root_, ec);
}

void Server::keep_root() { keep_ = true; }

std::string Server::root() const { return root_; }
std::string Server::pkg_dir() const { return root_ + "/pkg"; }
std::string Server::tmp_dir() const { return root_ + "/tmp"; }
Machine& Server::machine() { return m_; }

std::string Server::read_pkg_file(const std::string& rel) const {
  return read_text(pkg_dir() + "/" + rel);
}

void Server::write_pkg_file(const std::string& rel, const std::string& content) {
  write_text(pkg_dir() + "/" + rel, content);
}

std::string Server::read_run_file(const std::string& rel) const {
  return read_text(root_ + "/sysrun/" + rel);
}

// Returns the value of the first "fw=" line in the address's state file. It gives "" when the file
// is absent (an unknown address, or flint_knows false) or has no such line.
std::string Server::fw_version(const std::string& addr) const {
  std::istringstream in(read_text(root_ + "/state/adapters/" + addr));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("fw=", 0) == 0) return line.substr(3);
  return "";
}

void Server::apply() {
  const std::string pkg = pkg_dir();
  const std::string fwdir = pkg + "/nic_fw";

  // Package directory: catalogue, images, packaged flash tool, image-lookup program.
  fs::remove(fwdir + "/NICFWData.xml");
  if (m_.catalogue_present) write_text(fwdir + "/NICFWData.xml", catalogue_text(m_));
  for (const auto& e : m_.catalogue) {
    // Skips entries with write_image false, an empty fwFile or a '/' in it, so images stay
    // directly in nic_fw. Image files of entries dropped from the catalogue are not removed.
    if (!e.write_image || e.fwFile.empty() || e.fwFile.find('/') != std::string::npos) continue;
    // image_psid and image_fw let an image disagree with its own catalogue record.
    write_text(fwdir + "/" + e.fwFile, "VELTRIX-SIM-IMAGE\nPSID=" + e.image_psid.value_or(e.psid) +
                                           "\nFW=" + e.image_fw.value_or(e.rom) + "\n");
  }
  fs::remove(fwdir + "/vxtflint");
  if (m_.packaged_flint_present) {
    fs::copy_file(QUILLEX_SIM_FLINT, fwdir + "/vxtflint", fs::copy_options::overwrite_existing);
    chmod((fwdir + "/vxtflint").c_str(), 0755);
  }
  fs::remove(pkg + "/getvltxinfo");
  if (m_.getvltxinfo_present) {
    fs::copy_file(QUILLEX_SIM_GETVLTXINFO, pkg + "/getvltxinfo", fs::copy_options::overwrite_existing);
    chmod((pkg + "/getvltxinfo").c_str(), 0755);
  }

  // System tools laid over /usr/bin.
  const std::string bin = root_ + "/bin";
  // bin is rebuilt from empty, so turning a tool off removes its script.
  fs::remove_all(bin);
  fs::create_directories(bin);
  if (m_.mokutil_line) {
    std::string s = script_header("mokutil", "mokutil");
    s += "case \"$1\" in\n  --sb-state) " + hang_if(m_, "mokutil") + "printf '%s\\n' " + sh_quote(*m_.mokutil_line) +
         "; echo 'SecureBoot validation state of the simulated server' ;;\n"
         "  *) echo \"mokutil: unsupported option\" >&2; exit 1 ;;\nesac\n";
    write_text(bin + "/mokutil", s, 0755);
  } else {
    hide_host_tool(bin, "mokutil");
  }
  if (m_.vxt_present) {
    std::string s = script_header("vxt service tool", "vxt");
    // The status and start branches exit with vxt_status_rc and vxt_start_rc; any other argument
    // exits 1.
    s += "case \"$1\" in\n  status) " + hang_if(m_, "vxt status") + "echo 'vxt: service state of the simulated server'; exit " +
         std::to_string(m_.vxt_status_rc) + " ;;\n  start) " + hang_if(m_, "vxt start") + "echo 'vxt: starting service'; exit " +
         std::to_string(m_.vxt_start_rc) + " ;;\n  *) exit 1 ;;\nesac\n";
    write_text(bin + "/vxt", s, 0755);
  } else {
    hide_host_tool(bin, "vxt");
  }
  if (m_.system_flint_present) {
    fs::copy_file(QUILLEX_SIM_FLINT, bin + "/flint", fs::copy_options::overwrite_existing);
  } else {
    hide_host_tool(bin, "flint");
  }

  // Flash-tool state: one file per address it knows.
  const std::string state = root_ + "/state";
  // Rewrites every known adapter's fw from the Machine. Versions burned by runs survive only
  // because launch() copied them into m_.
  fs::remove_all(state + "/adapters");
  fs::create_directories(state + "/adapters");
  for (const auto& f : m_.functions) {
    if (!f.flint_knows) continue;
    // Each file holds fw=, mac= and psid= lines; fw_version reads the fw line back.
    write_text(state + "/adapters/" + f.addr, "fw=" + f.fw + "\nmac=" + f.mac + "\npsid=" + f.psid + "\n");
    if (f.raw_query) write_text(state + "/adapters/" + f.addr + ".query", *f.raw_query);
  }
  write_text(state + "/burn_delay_ms", std::to_string(m_.burn_delay_ms) + "\n");
  // One address per line.
  std::string fails;
  for (const auto& a : m_.burn_fail) fails += a + "\n";
  write_text(state + "/burn_fail", fails);
  // Booleans print as 0 or 1. help_hangs is 1 when "flint --help" is in probe_hangs.
  write_text(state + "/options",
             "query_delay_ms=" + std::to_string(m_.query_delay_ms) +
                 "\nquery_fail_when_concurrent=" + std::to_string(m_.query_fail_when_concurrent) +
                 "\nburn_reads_stdin=" + std::to_string(m_.burn_reads_stdin) +
                 "\nlingering_child_ms=" + std::to_string(m_.lingering_child_ms) +
                 "\nfd_census=" + std::to_string(m_.fd_census) +
                 "\nburn_output_bytes=" + std::to_string(m_.burn_output_bytes) +
                 "\nhelp_hangs=" + std::to_string(m_.probe_hangs.count("flint --help")) +
                 "\ngetvltxinfo_rc=" + std::to_string(m_.getvltxinfo_rc) +
                 "\ngetvltxinfo_delay_ms=" + std::to_string(m_.getvltxinfo_delay_ms) +
                 "\ngetvltxinfo_answer_bytes=" + std::to_string(m_.getvltxinfo_answer_bytes) + "\n");
  // Address and answer alternate, and the length prefixes keep answers that contain line feeds
  // intact.
  std::vector<std::string> answers;
  for (const auto& [addr, answer] : m_.getvltxinfo_answer) {
    answers.push_back(addr);
    answers.push_back(answer);
  }
  write_text(state + "/getvltxinfo_answers", length_prefixed(answers));

  // /sys/bus/pci, /sys/class/net and the PCI ID database.
  const std::string pci = root_ + "/pcibus";
  const std::string net = root_ + "/classnet";
  // Both trees are removed and rebuilt, so functions dropped from the Machine disappear.
  fs::remove_all(pci);
  fs::remove_all(net);
  fs::create_directories(pci + "/devices");
  fs::create_directories(pci + "/drivers");
  fs::create_directories(net);
  for (const auto& f : m_.functions) {
    const std::string d = pci + "/devices/" + f.addr + "/";
    write_text(d + "vendor", "0x" + hex(f.vendor, 4) + "\n");
    write_text(d + "device", "0x" + hex(f.device, 4) + "\n");
    write_text(d + "subsystem_vendor", "0x" + hex(f.subvendor, 4) + "\n");
    write_text(d + "subsystem_device", "0x" + hex(f.subdevice, 4) + "\n");
    write_text(d + "class", "0x" + hex(f.pci_class, 6) + "\n");
    write_text(d + "revision", "0x00\n");
    write_text(d + "irq", "16\n");
    std::string res;
    for (int i = 0; i < 13; ++i)
      res += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    write_text(d + "resource", res);
    write_text(d + "config", config_space(f));
    // Each interface gets a directory under the function's net/, and a class/net link whose target
    // is built by device_path.
    for (const auto& ifname : f.ifnames) {
      fs::create_directories(d + "net/" + ifname);
      fs::create_symlink(device_path(f.addr) + "/net/" + ifname, net + "/" + ifname);
    }
  }
  write_text(root_ + "/pci.ids", pci_ids(m_));
}

}  // namespace sim
