#include "sim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <time.h>

#ifndef QUILLEX_SIM_FLINT
#error "QUILLEX_SIM_FLINT (path of the flash-tool stand-in) must be defined"
#endif
#ifndef QUILLEX_SIM_GETVLTXINFO
#error "QUILLEX_SIM_GETVLTXINFO (path of the image-lookup stand-in) must be defined"
#endif
#ifndef QUILLEX_SIM_LAUNCHER
#error "QUILLEX_SIM_LAUNCHER (path of launch.sh) must be defined"
#endif
#ifndef QUILLEX_SIM_DEFAULT_BIN
#define QUILLEX_SIM_DEFAULT_BIN ""
#endif

namespace fs = std::filesystem;

namespace sim {
namespace {

void write_text(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw std::runtime_error("sim: cannot write " + path);
  chmod(path.c_str(), mode);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hex(unsigned v, int width) {
  char buf[16];
  snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

// Quotes a text for the shell (single quotes).
std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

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
    {0x15b3, 0x1015, "VX-4 Lx Family [Kestrel-4 Lx]"},
    {0x15b3, 0x1017, "VX-5 Family [Kestrel-5]"},
    {0x15b3, 0x101b, "VX-6 Family [Kestrel-6]"},
    {0x15b3, 0x101d, "VX-6 Dx Family [Kestrel-6 Dx]"},
    {0x8086, 0x1521, "I350 Gigabit Network Connection"},
    {0x14e4, 0x16d7, "BCM57414 NetXtreme-E 10Gb/25Gb RDMA Ethernet Controller"},
};
const struct {
  uint16_t id;
  const char* name;
} kOtherVendors[] = {{0x8086, "Intel Corporation"}, {0x14e4, "Broadcom Inc. and subsidiaries"},
                     {0x1af4, "Red Hat, Inc."}};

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
  std::string domain = addr.substr(0, 4);
  return "../../devices/pci" + domain + ":00/" + domain + ":00:03.0/" + addr;
}

std::string script_header(const char* what) {
  return std::string("#!/bin/sh\n# quillex simulated server: stand-in ") + what + "\n";
}

std::vector<int> parse_fds(const std::string& list) {
  std::vector<int> fds;
  std::istringstream in(list);
  std::string n;
  while (std::getline(in, n, ','))
    if (!n.empty()) fds.push_back(atoi(n.c_str()));
  return fds;
}

// The call log (see flint_standin.cpp): "<argc>[ <id> <start>[ <fds>]]\n" and per argument
// "<length>:<bytes>\n"; the ends come from "<id> <end>" lines.
std::vector<Call> parse_calls(const std::string& data, const std::string& ends_data) {
  std::map<std::string, double> ends;
  std::istringstream ends_in(ends_data);
  std::string id;
  double end = 0;
  while (ends_in >> id >> end) ends[id] = end;
  std::vector<Call> calls;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;
    std::istringstream header(data.substr(pos, nl - pos));
    long n = 0;
    std::string call_id, fds;
    Call call;
    header >> n >> call_id >> call.start >> fds;
    if (auto it = ends.find(call_id); !call_id.empty() && it != ends.end()) call.end = it->second;
    call.fds = parse_fds(fds);
    pos = nl + 1;
    for (long i = 0; i < n && pos < data.size(); ++i) {
      size_t colon = data.find(':', pos);
      if (colon == std::string::npos) return calls;
      size_t len = strtoul(data.substr(pos, colon - pos).c_str(), nullptr, 10);
      call.argv.push_back(data.substr(colon + 1, len));
      pos = colon + 1 + len + 1;  // value and its line feed
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "<length>:<bytes>\n" for each text: any bytes survive.
std::string length_prefixed(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += std::to_string(t.size()) + ":" + t + "\n";
  return out;
}

// The datagram socket that launch.sh lays over /dev/log; collects what a run sends there.
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string& dir) {
    static int seq = 0;
    name_ = "devlog." + std::to_string(getpid()) + "." + std::to_string(++seq);
    path_ = dir + "/" + name_;
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Bound through /proc/self/fd so that a long directory name cannot exceed sun_path.
    const std::string short_path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name_;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || dir_fd < 0 || short_path.size() >= sizeof addr.sun_path)
      throw std::runtime_error("sim: cannot make the syslog socket in " + dir);
    memcpy(addr.sun_path, short_path.c_str(), short_path.size() + 1);
    int rc = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(dir_fd);
    if (rc != 0) throw std::runtime_error("sim: cannot bind " + path_ + ": " + strerror(errno));
    chmod(path_.c_str(), 0666);  // other users log too
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~SyslogSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  SyslogSocket(const SyslogSocket&) = delete;
  SyslogSocket& operator=(const SyslogSocket&) = delete;
  const std::string& path() const { return path_; }
  void drain(std::vector<std::string>& into) {
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) return;
      into.emplace_back(buf.data(), static_cast<size_t>(n));
    }
  }

 private:
  std::string name_, path_;
  int fd_ = -1;
};

// Places a whiteout for `tool` in the overlay's top layer, hiding the host's copy.
void hide_host_tool(const std::string& bin_dir, const std::string& tool) {
  if (access(("/usr/bin/" + tool).c_str(), F_OK) != 0) return;
  std::string p = bin_dir + "/" + tool;
  unlink(p.c_str());
  mknod(p.c_str(), S_IFCHR | 0000, makedev(0, 0));
}

}  // namespace

double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::vector<std::string>> Run::burns() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : flint_calls)
    if (c.size() > 1 && c.back() == "b") out.push_back(c);
  return out;
}

Machine demo_machine() {
  Machine m;
  Function f;
  // A dual-port Ethernet adapter: two functions of one device, behind one base MAC.
  f.addr = "0000:03:00.0";
  f.device = 0x1017;
  f.subdevice = 0x0007;
  f.psid = "VLX0000000017";
  f.fw = "16.33.1048";
  f.mac = "b8:59:9f:a1:03:00";
  f.ifnames = {"ens3f0np0"};
  m.functions.push_back(f);
  f.addr = "0000:03:00.1";
  f.ifnames = {"ens3f1np1"};
  m.functions.push_back(f);
  // An InfiniBand adapter that already runs the offered firmware.
  f = Function{};
  f.addr = "0000:5e:00.0";
  f.device = 0x101b;
  f.subdevice = 0x0008;
  f.pci_class = 0x020700;
  f.psid = "VLX0000000021";
  f.fw = "20.38.1002";
  f.mac = "b8:59:9f:a1:5e:00";
  f.ifnames = {"ib0"};
  m.functions.push_back(f);
  // A single-port adapter one version behind.
  f = Function{};
  f.addr = "0000:af:00.0";
  f.device = 0x1015;
  f.subdevice = 0x0003;
  f.psid = "VLX0000000015";
  f.fw = "14.31.1014";
  f.mac = "b8:59:9f:a1:af:00";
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
      entry("VX-5 dual-port 25GbE SFP28", "1017", "0007", "VLX0000000017", "16.34.1002",
            "fw-VX5-rel-16_34_1002-VLX0000000017.bin"),
      entry("VX-5 dual-port 25GbE SFP28", "1017", "0007", "VLX0000000017", "16.35.2000",
            "fw-VX5-rel-16_35_2000-VLX0000000017.bin"),
      entry("VX-6 HDR100 InfiniBand", "101B", "0008", "VLX0000000021", "20.38.1002",
            "fw-VX6-rel-20_38_1002-VLX0000000021.bin"),
      entry("VX-4 Lx 10GbE SFP+", "1015", "0003", "VLX0000000015", "14.32.1010",
            "fw-VX4Lx-rel-14_32_1010-VLX0000000015.bin"),
  };
  m.mokutil_line = "SecureBoot disabled";
  return m;
}

namespace {

std::string fresh_root() {
  std::string templ = "/var/tmp/quillex-sim.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("sim: mkdtemp failed");
  return buf.data();
}

}  // namespace

Server::Server(const Machine& m) : Server(m, fresh_root()) {}

Server::Server(const Machine& m, const std::string& root) : m_(m), root_(fs::absolute(root).string()) {
  fs::create_directories(root_);
  if (!fs::is_empty(root_)) throw std::runtime_error("sim: " + root_ + " is not empty");
  chmod(root_.c_str(), 0755);
  for (const char* d : {"pkg/nic_fw", "tmp", "sysrun/lock", "state/adapters", "run"})
    fs::create_directories(root_ + "/" + d);
  chmod((root_ + "/tmp").c_str(), 01777);
  write_text(root_ + "/empty", "");
  apply();
}

Server::Server(Existing, const std::string& root) : root_(fs::absolute(root).string()), keep_(true) {
  if (!fs::is_directory(root_ + "/state") || !fs::is_directory(root_ + "/pkg"))
    throw std::runtime_error("sim: no simulated server in " + root_);
}

Server::~Server() {
  if (keep_) return;
  std::error_code ec;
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

std::string Server::fw_version(const std::string& addr) const {
  std::istringstream in(read_text(root_ + "/state/adapters/" + addr));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("fw=", 0) == 0) return line.substr(3);
  return "";
}

std::vector<Call> Server::all_calls() const {
  return parse_calls(read_text(root_ + "/state/calls"), read_text(root_ + "/state/call_ends"));
}

std::vector<std::vector<std::string>> Server::all_flint_calls() const {
  std::vector<std::vector<std::string>> out;
  for (auto& c : all_calls()) out.push_back(std::move(c.argv));
  return out;
}

void Server::apply() {
  const std::string pkg = pkg_dir();
  const std::string fwdir = pkg + "/nic_fw";

  // Package directory: catalogue, images, packaged flash tool, image-lookup program.
  fs::remove(fwdir + "/NICFWData.xml");
  if (m_.catalogue_present) write_text(fwdir + "/NICFWData.xml", catalogue_text(m_));
  for (const auto& e : m_.catalogue) {
    if (!e.write_image || e.fwFile.empty() || e.fwFile.find('/') != std::string::npos) continue;
    write_text(fwdir + "/" + e.fwFile, "VELTRIX-SIM-IMAGE\nPSID=" + e.image_psid.value_or(e.psid) +
                                           "\nFW=" + e.image_fw.value_or(e.rom) + "\n");
  }
  fs::remove(fwdir + "/vxtflint");
  if (m_.packaged_flint_present)
    fs::copy_file(QUILLEX_SIM_FLINT, fwdir + "/vxtflint", fs::copy_options::overwrite_existing);
  fs::remove(pkg + "/getvltxinfo");
  if (m_.getvltxinfo_present)
    fs::copy_file(QUILLEX_SIM_GETVLTXINFO, pkg + "/getvltxinfo", fs::copy_options::overwrite_existing);

  // System tools laid over /usr/bin.
  const std::string bin = root_ + "/bin";
  fs::remove_all(bin);
  fs::create_directories(bin);
  if (m_.mokutil_line) {
    std::string s = script_header("mokutil");
    s += "case \"$1\" in\n  --sb-state) printf '%s\\n' " + sh_quote(*m_.mokutil_line) +
         "; echo 'SecureBoot validation state of the simulated server' ;;\n"
         "  *) echo \"mokutil: unsupported option\" >&2; exit 1 ;;\nesac\n";
    write_text(bin + "/mokutil", s, 0755);
  } else {
    hide_host_tool(bin, "mokutil");
  }
  if (m_.vxt_present) {
    std::string s = script_header("vxt service tool");
    s += "case \"$1\" in\n  status) echo 'vxt: service state of the simulated server'; exit " +
         std::to_string(m_.vxt_status_rc) + " ;;\n  start) echo 'vxt: starting service'; exit " +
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
  fs::remove_all(state + "/adapters");
  fs::create_directories(state + "/adapters");
  for (const auto& f : m_.functions) {
    if (!f.flint_knows) continue;
    write_text(state + "/adapters/" + f.addr, "fw=" + f.fw + "\nmac=" + f.mac + "\npsid=" + f.psid + "\n");
    if (f.raw_query) write_text(state + "/adapters/" + f.addr + ".query", *f.raw_query);
  }
  write_text(state + "/burn_delay_ms", std::to_string(m_.burn_delay_ms) + "\n");
  std::string fails;
  for (const auto& a : m_.burn_fail) fails += a + "\n";
  write_text(state + "/burn_fail", fails);
  write_text(state + "/options",
             "query_delay_ms=" + std::to_string(m_.query_delay_ms) +
                 "\nquery_fail_when_concurrent=" + std::to_string(m_.query_fail_when_concurrent) +
                 "\nburn_reads_stdin=" + std::to_string(m_.burn_reads_stdin) +
                 "\nlingering_child_ms=" + std::to_string(m_.lingering_child_ms) +
                 "\nfd_census=" + std::to_string(m_.fd_census) +
                 "\ngetvltxinfo_rc=" + std::to_string(m_.getvltxinfo_rc) +
                 "\ngetvltxinfo_delay_ms=" + std::to_string(m_.getvltxinfo_delay_ms) +
                 "\ngetvltxinfo_answer_bytes=" + std::to_string(m_.getvltxinfo_answer_bytes) + "\n");
  std::vector<std::string> answers;
  for (const auto& [addr, answer] : m_.getvltxinfo_answer) {
    answers.push_back(addr);
    answers.push_back(answer);
  }
  write_text(state + "/getvltxinfo_answers", length_prefixed(answers));

  // /sys/bus/pci, /sys/class/net and the PCI ID database.
  const std::string pci = root_ + "/pcibus";
  const std::string net = root_ + "/classnet";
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
    for (const auto& ifname : f.ifnames) {
      fs::create_directories(d + "net/" + ifname);
      fs::create_symlink(device_path(f.addr) + "/net/" + ifname, net + "/" + ifname);
    }
  }
  write_text(root_ + "/pci.ids", pci_ids(m_));
}

std::vector<std::string> Server::quillex_argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{quillex_bin_.empty() ? QUILLEX_SIM_DEFAULT_BIN : quillex_bin_};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Run Server::run(const std::vector<std::string>& args, const std::string& stdin_text, int timeout_s) {
  return launch(quillex_argv(args), stdin_text, timeout_s, false);
}

Run Server::run_as(int uid, const std::vector<std::string>& args, const std::string& stdin_text,
                   int timeout_s, int gid) {
  std::vector<std::string> argv{"setpriv", "--reuid", std::to_string(uid), "--regid",
                                std::to_string(gid < 0 ? uid : gid), "--clear-groups"};
  for (auto& a : quillex_argv(args)) argv.push_back(std::move(a));
  return launch(argv, stdin_text, timeout_s, false);
}

void Server::set_quillex_bin(const std::string& path) { quillex_bin_ = fs::absolute(path).string(); }

Run Server::run_command(const std::vector<std::string>& argv, const std::string& stdin_text,
                        int timeout_s) {
  return launch(argv, stdin_text, timeout_s, false);
}

Run Server::run_attached(const std::vector<std::string>& argv) { return launch(argv, "", 0, true); }

// Starts launch.sh in fresh mount and PID namespaces and waits for it, collecting the
// system log datagrams meanwhile. Attached: the caller's stdin/stdout/stderr, the caller's
// process group (a terminal stays usable), no timeout, interrupts go to the run.
Run Server::launch(const std::vector<std::string>& argv, const std::string& stdin_text, int timeout_s,
                   bool attached) {
  const std::string run_dir = root_ + "/run";
  if (!attached) {
    write_text(run_dir + "/stdin", stdin_text);
    write_text(run_dir + "/out", "");
    write_text(run_dir + "/err", "");
  }
  const size_t calls_before = all_calls().size();
  const size_t gfds_before = lines_of(read_text(root_ + "/state/getvltxinfo_fds")).size();
  const size_t stdin_before = lines_of(read_text(root_ + "/state/burn_stdin")).size();
  SyslogSocket syslog(run_dir);

  std::vector<std::string> cmd{"unshare", "--mount", "--pid", "--fork", "--kill-child",
                               "--mount-proc", "/bin/sh", QUILLEX_SIM_LAUNCHER, root_};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& a : cmd) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string env_state = "QUILLEX_SIM_STATE=" + root_ + "/state";
  // Runs get a private /tmp; a build or source tree that lives under /tmp (a fresh
  // clone, say) is laid back over it so the binary and the launcher stay reachable.
  const std::string env_keep = "QUILLEX_SIM_KEEP=" +
                               fs::path(quillex_bin_.empty() ? QUILLEX_SIM_DEFAULT_BIN : quillex_bin_)
                                   .parent_path()
                                   .string() +
                               ":" + fs::path(QUILLEX_SIM_LAUNCHER).parent_path().string();
  const std::string env_devlog = "QUILLEX_SIM_DEVLOG=" + syslog.path();
  const std::string env_attached = std::string("QUILLEX_SIM_ATTACHED=") + (attached ? "1" : "");
  const std::string setup_log = run_dir + "/setup";

  struct sigaction ignore {}, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  if (attached) {  // as system() does: the run gets the terminal's interrupts, we wait
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("sim: fork failed");
  if (pid == 0) {
    if (attached) {
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
    } else {
      setpgid(0, 0);
      int fd = open(setup_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      int nul = open("/dev/null", O_RDONLY);
      if (nul >= 0) dup2(nul, 0);
    }
    close_range(3, ~0U, 0);  // a run starts with the standard descriptors only
    putenv(const_cast<char*>(env_state.c_str()));
    putenv(const_cast<char*>(env_keep.c_str()));
    putenv(const_cast<char*>(env_devlog.c_str()));
    putenv(const_cast<char*>(env_attached.c_str()));
    execvp(cargv[0], cargv.data());
    _exit(126);
  }
  Run r;
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool killed = false;
  for (;;) {
    syslog.drain(r.syslog);
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (!attached && !killed && std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);  // unshare's --kill-child then ends the whole namespace
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  syslog.drain(r.syslog);
  if (attached) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    r.status = 128 + WTERMSIG(st);
  if (!attached) {
    r.out = read_text(run_dir + "/out");
    r.err = read_text(run_dir + "/err");
  }
  if (killed) {
    r.status = 128 + SIGKILL;
    r.err += "\nsim: run killed after " + std::to_string(timeout_s) + " s\n";
  }
  if (!attached) {
    std::string setup = read_text(setup_log);
    if (r.status == 125 || r.status == 126 || !setup.empty()) r.err += setup;
  }
  r.log = read_text(pkg_dir() + "/vxtflint.log");
  auto calls = all_calls();
  r.calls.assign(calls.begin() + static_cast<long>(std::min(calls_before, calls.size())), calls.end());
  for (const auto& c : r.calls) {
    r.flint_calls.push_back(c.argv);
    r.flint_fds.push_back(c.fds);
  }
  auto gfds = lines_of(read_text(root_ + "/state/getvltxinfo_fds"));
  for (size_t i = gfds_before; i < gfds.size(); ++i) r.getvltxinfo_fds.push_back(parse_fds(gfds[i]));
  auto stdin_lines = lines_of(read_text(root_ + "/state/burn_stdin"));
  r.burn_stdin.assign(stdin_lines.begin() + static_cast<long>(std::min(stdin_before, stdin_lines.size())),
                      stdin_lines.end());
  // Keep the description in step with the adapters' state (burns change versions).
  for (auto& f : m_.functions) {
    std::string fw = fw_version(f.addr);
    if (f.flint_knows && !fw.empty()) f.fw = fw;
  }
  return r;
}

}  // namespace sim
