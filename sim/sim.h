// The simulated server: a declarative description of a machine (PCI functions, network
// interfaces, catalogue, Secure Boot state, which vendor tools exist) from which a
// package directory, a fake /sys/bus/pci tree, a fake /sys/class/net, a PCI ID database
// and the stand-in tools' state are generated. `Server::run` starts the real quillex
// binary in a private mount namespace with these laid over the real paths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// One PCI function of the fake machine.
struct Function {
  std::string addr;                                // "0000:03:00.0"
  uint16_t vendor = 0x15b3, device = 0x7a17, subvendor = 0x15b3, subdevice = 0x7a06;
  uint32_t pci_class = 0x020000;                   // 0x020000 Ethernet, 0x020700 IB, 0x0c0600
  std::vector<std::string> ifnames;                // interfaces in /sys/class/net for it
  bool flint_knows = true;                         // the flash tool knows the address (set false
                                                   // for other vendors' NICs)
  std::string psid = "VLX0000000001";
  std::string fw = "16.35.2000";
  std::string mac = "02:5e:a7:00:00:01";           // base MAC, colon form
  std::optional<std::string> raw_query;            // whole query output, verbatim
};

// One <Firmware .../> record of nic_fw/NICFWData.xml.
struct CatalogueEntry {
  std::string name, venid = "15B3", devid, subvenid = "15B3", subdevid = "7A06", psid, rom,
      fwFile;
  bool write_image = true;                         // create nic_fw/<fwFile> as an image
  std::optional<std::string> image_psid;           // PSID stated in the image (default psid)
  std::optional<std::string> image_fw;             // version stated in the image (default rom)
};

struct Machine {
  std::vector<Function> functions;                 // the vendor's and other vendors' NICs
  std::vector<CatalogueEntry> catalogue;
  std::optional<std::string> catalogue_xml;        // verbatim catalogue text instead
  bool catalogue_present = true;
  std::optional<std::string> vendor_name = "Veltrix Technologies";  // 15b3 in pci.ids
  std::optional<std::string> mokutil_line;         // first line of mokutil --sb-state; nullopt: no mokutil
  bool vxt_present = false;
  int vxt_status_rc = 0, vxt_start_rc = 0;
  bool system_flint_present = false;               // /usr/bin/flint
  bool packaged_flint_present = true;              // ./nic_fw/vxtflint
  int burn_delay_ms = 0;
  std::set<std::string> burn_fail;                 // addresses whose burn fails (exit 1)
  int query_delay_ms = 0;                          // how long a query (-d ADDR q) takes
  bool query_fail_when_concurrent = false;         // a query that starts while another runs
                                                   // fails at once (exit 1)
  bool burn_reads_stdin = false;                   // a burn reads a line from stdin first
                                                   // (what it read: Run::burn_stdin)
  int lingering_child_ms = 0;                      // queries and burns leave a background child
                                                   // holding their stdout for this long
  bool fd_census = false;                          // the flash tool and the lookup record their
                                                   // open descriptors (Call::fds, Run::*_fds)
  long long burn_output_bytes = 0;                 // > 0: a burn prints this many bytes of
                                                   // filler lines, half before its checks and
                                                   // half after its last word
  std::set<std::string> probe_hangs;               // Secure Boot probe commands that never end:
                                                   // "mokutil", "vxt status", "vxt start",
                                                   // "flint --help"
  bool getvltxinfo_present = true;
  int getvltxinfo_rc = 0;
  std::map<std::string, std::string> getvltxinfo_answer;  // address -> first answer line;
                                                          // other addresses: "0"
  int getvltxinfo_delay_ms = 0;                    // the lookup answers after this long
  long long getvltxinfo_answer_bytes = 0;          // > 0: the answer line is padded with 'x'
                                                   // to this many bytes (the line feed aside)
};

// The server that `make demo` uses.
Machine demo_machine();

// One call of the flash tool. Times are seconds on the monotonic clock, the one of
// std::chrono::steady_clock (see seconds_now()); end is 0 for a call that did not end
// (killed) or whose record came from elsewhere.
struct Call {
  std::vector<std::string> argv;                   // argv[0] first
  double start = 0, end = 0;
  std::vector<int> fds;                            // open at its start (Machine::fd_census)
  bool overlaps(const Call& o) const { return start < o.end && o.start < end; }
};

double seconds_now();                              // the clock of Call::start/end

struct Run {
  int status = -1;                                 // exit status (128+signal if killed)
  std::string out, err, log;                       // stdout, stderr, whole vxtflint.log after the run
  std::vector<std::vector<std::string>> flint_calls;  // flash-tool calls of this run, argv[0] first
  std::vector<Call> calls;                         // the same calls, with times (same order)
  std::vector<std::vector<int>> flint_fds;         // per call: descriptors open at its start
                                                   // (Machine::fd_census; same order)
  std::vector<std::vector<int>> getvltxinfo_fds;   // per image lookup, the same
  std::vector<std::string> burn_stdin;             // per burn reading stdin: the line, or "<EOF>"
  std::vector<std::string> child_stdin;            // per stand-in started (flash tool, lookup,
                                                   // mokutil, vxt): "<tool> <last argument>\t<what
                                                   // its standard input is>" ("/dev/null",
                                                   // "pipe:[...]", a path)
  std::vector<std::string> syslog;                 // datagrams sent to /dev/log during the run,
                                                   // raw ("<27>Dec 13 05:00:00 quillex[12]: ...")
  std::vector<std::vector<std::string>> burns() const;  // only the burn calls
};

class Server {
 public:
  explicit Server(const Machine& m);               // generates everything in a fresh root
  Server(const Machine& m, const std::string& root);  // the same in `root` (made; must not
                                                      // exist or be empty)
  struct Existing {};
  Server(Existing, const std::string& root);       // a server made earlier in `root` (by
                                                   // another process): runs only, machine()
                                                   // is empty, nothing is regenerated
  ~Server();                                       // removes the root unless keep_root()
  void keep_root();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs the quillex binary with `args` (argv[1..]) in the package directory, inside a
  // private mount and PID namespace with the simulated server laid over the real paths.
  // Killed after timeout_s seconds (status 137, a note at the end of err).
  Run run(const std::vector<std::string>& args, const std::string& stdin_text = "",
          int timeout_s = 120);
  // The same for any program (argv[0] is looked up in PATH inside the namespace), e.g.
  // {"lspci", "-D", "-nn"} or {"./nic_fw/vxtflint", "-d", addr, "q"}.
  Run run_command(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                  int timeout_s = 120);
  // run() as another user: setpriv --reuid UID --regid GID --clear-groups inside the
  // namespace (gid -1: the same number as uid), e.g. run_as(65534, {"-c"}).
  Run run_as(int uid, const std::vector<std::string>& args, const std::string& stdin_text = "",
             int timeout_s = 120, int gid = -1);
  // Runs with stdin, stdout and stderr of the calling process (no timeout); the result
  // has only the status and what the run recorded (calls, syslog, log).
  Run run_attached(const std::vector<std::string>& argv);
  // The binary that run() starts (default: the build's quillex).
  void set_quillex_bin(const std::string& path);
  std::vector<std::string> quillex_command(const std::vector<std::string>& args) const;  // bin + args

  std::string root() const;                        // the sim root on the host
  std::string pkg_dir() const;                     // the package directory (cwd of runs)
  std::string tmp_dir() const;                     // host path of what /tmp is inside runs
  std::string fw_version(const std::string& addr) const;  // adapter firmware now
  std::string read_pkg_file(const std::string& rel) const;  // "" if missing
  std::string read_run_file(const std::string& rel) const;  // under the private /run; "" if missing
  std::vector<std::vector<std::string>> all_flint_calls() const;  // since the server was made
  std::vector<Call> all_calls() const;             // the same, with times and descriptors
  void write_pkg_file(const std::string& rel, const std::string& content);

  // The description. Runs keep the adapters' firmware versions in it up to date (a burn
  // changes them); change it and call apply() to regenerate the trees, the package files
  // and the tools' state. vxtflint.log, reports and /tmp stay.
  Machine& machine();
  void apply();

 private:
  Machine m_;
  Run launch(const std::vector<std::string>& argv, const std::string& stdin_text, int timeout_s,
             bool attached);

  std::string root_;
  std::string quillex_bin_;
  bool keep_ = false;
};

}  // namespace sim
