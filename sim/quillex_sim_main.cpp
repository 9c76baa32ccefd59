// quillex-sim: a simulated server that stays between commands (see sim/README.md).
//   quillex-sim up demo|MACHINE.json [--state DIR]
//   quillex-sim run [--state DIR] [--bin PATH] -- ARGS...
//   quillex-sim exec [--state DIR] -- PROGRAM ARGS...
//   quillex-sim calls [--state DIR]
//   quillex-sim down [--state DIR]
//   quillex-sim --help
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine_json.h"
#include "sim.h"
#include "trusted_path.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: quillex-sim up demo|MACHINE.json [--state DIR]\n"
    "       quillex-sim run [--state DIR] [--bin PATH] -- ARGS...\n"
    "       quillex-sim exec [--state DIR] -- PROGRAM ARGS...\n"
    "       quillex-sim calls [--state DIR]\n"
    "       quillex-sim down [--state DIR]\n"
    "       quillex-sim --help\n";

const char kDescription[] =
    "\nA simulated server that stays between commands, for rehearsing quillex command\n"
    "lines (see sim/README.md). Needs root.\n"
    "  up      make the server in DIR from the demo machine or a machine file\n"
    "  run     run quillex ARGS (the build's, or --bin PATH) in its package directory\n"
    "  exec    run any program there\n"
    "  calls   the flash tool's calls, one a line; each run or exec that followed\n"
    "          begins with a line \"--- run N: ARGS ---\"\n"
    "  down    remove it\n"
    "DIR defaults to $XDG_RUNTIME_DIR/quillex-sim, else /var/tmp/quillex-sim-current.\n";

// quillex-sim's own failures; a run's status passes through as it is (125 as well when
// the server could not be set up for it).
constexpr int kOwnFailure = 125;

struct Options {
  std::string command, state, bin, machine;
  std::vector<std::string> rest;  // after "--"
};

// Where `up` makes a server when no --state names one, and where the path of that
// server is kept for the commands that follow.
std::string runtime_dir() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  return xdg && *xdg ? xdg : "";
}
std::string current_pointer() { return (runtime_dir().empty() ? "/run" : runtime_dir()) + "/quillex-sim-current"; }

// A state directory runs programs as root: refused unless it and every directory on
// the way to it are root's and writable by nobody else (see check_root_only).
void check_state_dir(const std::string& dir) {
  if (const auto problem = check_root_only(dir).problem) throw std::runtime_error("state directory refused: " + *problem);
}

// The server the last `up` without --state made.
std::string current_state() {
  const std::string pointer = current_pointer();
  if (!fs::exists(fs::symlink_status(pointer)))
    throw std::runtime_error("no simulated server: run quillex-sim up first, or name one with --state DIR");
  if (const auto problem = check_root_only(pointer).problem) throw std::runtime_error(*problem);
  std::ifstream in(pointer);
  std::string dir;
  std::getline(in, dir);
  return dir;
}

// A fresh state directory made with mkdtemp, recorded as the current server.
std::string fresh_state() {
  const std::string base = runtime_dir().empty() ? "/var/tmp" : runtime_dir();
  std::string templ = base + "/quillex-sim.XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a state directory in " + base);
  return templ;
}

Options parse(int argc, char** argv) {
  if (argc < 2) throw std::invalid_argument("a command is needed");
  Options o;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o.rest.assign(argv + i + 1, argv + argc);
      break;
    }
    if ((a == "--state" || a == "--bin") && i + 1 < argc) {
      (a == "--state" ? o.state : o.bin) = argv[++i];
    } else if (o.command == "up" && o.machine.empty() && a.rfind("--", 0) != 0) {
      o.machine = a;
    } else {
      throw std::invalid_argument("unexpected argument " + a);
    }
  }
  if (!o.state.empty()) {
    o.state = fs::absolute(o.state).lexically_normal().string();
    if (o.state.size() > 1 && o.state.back() == '/') o.state.pop_back();
  }
  const bool takes_rest = o.command == "run" || o.command == "exec";
  if (o.command == "up" && o.machine.empty()) throw std::invalid_argument("up needs demo or a machine file");
  if (o.command == "exec" && o.rest.empty()) throw std::invalid_argument("exec needs a program after --");
  if (!takes_rest && !o.rest.empty()) throw std::invalid_argument(o.command + " takes no arguments after --");
  if (!o.bin.empty() && o.command != "run") throw std::invalid_argument("--bin goes with run");
  return o;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int up(const Options& o) {
  sim::MachineFile mf;
  if (o.machine == "demo")
    mf.machine = sim::demo_machine();
  else
    mf = sim::machine_from_json(read_file(o.machine));
  const bool named = !o.state.empty();
  if (!named && fs::exists(fs::symlink_status(current_pointer()))) {
    const std::string current = current_state();
    if (fs::exists(current + "/state"))
      throw std::runtime_error("a simulated server is up in " + current + " (quillex-sim down first)");
  }
  const std::string state = named ? o.state : fresh_state();
  if (named && fs::exists(state)) {
    check_state_dir(state);  // made beforehand by someone else: never taken over
    if (!fs::is_empty(state))
      throw std::runtime_error(state + " is in use (quillex-sim down --state " + state + " first)");
  }
  sim::Server server(mf.machine, state);  // made, or emptied again on failure
  check_state_dir(state);
  for (const auto& [rel, content] : mf.files) server.write_pkg_file(rel, content);
  if (!named) std::ofstream(current_pointer(), std::ios::trunc) << state << "\n";
  server.keep_root();  // from here on it stays (an exception above removes it)
  printf("root: %s\npackage: %s\n", server.root().c_str(), server.pkg_dir().c_str());
  return 0;
}

// ROOT/runs: one line per run or exec, "CALLS_BEFORE<TAB>ARGS", so that `calls` can
// show where each run began.
std::string runs_file(const sim::Server& server) { return server.root() + "/runs"; }

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  for (char& c : line)
    if (c == '\n' || c == '\t') c = ' ';
  return line;
}

void note_run(const sim::Server& server, const std::vector<std::string>& argv) {
  std::ofstream(runs_file(server), std::ios::app) << server.all_calls().size() << '\t' << joined(argv) << '\n';
}

int calls(const sim::Server& server) {
  std::vector<std::pair<size_t, std::string>> runs;
  std::ifstream in(runs_file(server));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) runs.emplace_back(std::stoul(line.substr(0, tab)), line.substr(tab + 1));
  }
  const auto all = server.all_flint_calls();
  size_t next = 0;
  auto mark_runs_before = [&](size_t call) {
    for (; next < runs.size() && runs[next].first <= call; ++next)
      printf("--- run %zu: %s ---\n", next + 1, runs[next].second.c_str());
  };
  for (size_t i = 0; i < all.size(); ++i) {
    mark_runs_before(i);
    printf("%s\n", joined(all[i]).c_str());
  }
  mark_runs_before(all.size());
  return 0;
}

// What the run sent to /dev/log, appended to ROOT/syslog, one datagram a line.
void keep_syslog(const sim::Server& server, const sim::Run& r) {
  if (r.syslog.empty()) return;
  std::ofstream out(server.root() + "/syslog", std::ios::binary | std::ios::app);
  for (std::string d : r.syslog) {
    while (!d.empty() && d.back() == '\n') d.pop_back();
    for (char& c : d)
      if (c == '\n') c = ' ';
    out << d << '\n';
  }
}

int down(const std::string& state) {
  fs::remove_all(state);
  std::error_code ec;
  std::string current;
  if (fs::exists(current_pointer(), ec)) std::getline(std::ifstream(current_pointer()), current);
  if (current == state) fs::remove(current_pointer(), ec);
  return 0;
}

int dispatch(const Options& o) {
  if (o.command == "up") return up(o);
  const std::string state = o.state.empty() ? current_state() : o.state;
  sim::Server server(sim::Server::Existing{}, state);  // refuses a directory that is no server
  check_state_dir(state);
  if (o.command == "down") return down(state);
  if (o.command == "calls") return calls(server);
  if (o.command == "run" || o.command == "exec") {
    if (!o.bin.empty()) server.set_quillex_bin(o.bin);
    std::vector<std::string> shown = o.rest;
    if (o.command == "run") shown.insert(shown.begin(), "quillex");
    note_run(server, shown);
    const sim::Run r = server.run_attached(o.command == "run" ? server.quillex_command(o.rest) : o.rest);
    keep_syslog(server, r);
    return r.status;
  }
  throw std::invalid_argument("unknown command " + o.command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" || std::string(argv[1]) == "help")) {
    printf("%s%s", kUsage, kDescription);
    return 0;
  }
  Options o;
  try {
    o = parse(argc, argv);
  } catch (const std::invalid_argument& e) {
    fprintf(stderr, "quillex-sim: %s\n%s", e.what(), kUsage);
    return kOwnFailure;
  }
  if (geteuid() != 0 && o.command != "calls") {
    fprintf(stderr, "quillex-sim: the simulated server needs root (mount namespaces)\n");
    return kOwnFailure;
  }
  try {
    return dispatch(o);
  } catch (const std::exception& e) {
    fprintf(stderr, "quillex-sim: %s\n", e.what());
    return kOwnFailure;
  }
}
