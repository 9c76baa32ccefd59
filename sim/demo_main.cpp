// Runs quillex on the demo server and shows what each step printed:
//   quillex_sim_demo [QUILLEX_BINARY]
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim.h"

namespace {

// Prints a banner with the command line, then the run's stdout, its stderr only when non-empty,
// its exit status and one line per burn the run recorded.
void show(sim::Server& server, const std::vector<std::string>& args, const char* what) {
  std::string line = "quillex";
  for (const auto& a : args) line += " " + a;
  printf("\n======== %s: %s\n", what, line.c_str());
  // Flushed so the banner is written out before the run starts.
  fflush(stdout);
  sim::Run r = server.run(args);
  fputs(r.out.c_str(), stdout);
  if (!r.err.empty()) printf("-------- stderr:\n%s", r.err.c_str());
  printf("-------- exit status %d", r.status);
  for (const auto& b : r.burns()) {
    std::string call;
    for (const auto& a : b) call += " " + a;
    printf("\n-------- burned:%s", call.c_str());
  }
  printf("\n");
}

// Walks back newline by newline, not counting a newline that ends the text, and returns what
// follows the first newline that takes the count above `lines`; with fewer newlines it returns the
// whole text.
std::string tail(const std::string& text, size_t lines) {
  size_t pos = text.size();
  size_t n = 0;
  while (pos > 0) {
    size_t nl = text.rfind('\n', pos - 1);
    if (nl == std::string::npos) return text;
    if (nl + 1 < text.size() && ++n > lines) return text.substr(nl + 1);
    pos = nl;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a closed pager must not leave the server root behind
  sim::Server server(sim::demo_machine());
  if (argc > 1) server.set_quillex_bin(argv[1]);
  printf("Simulated server in %s (package directory %s)\n", server.root().c_str(),
         server.pkg_dir().c_str());
  // The steps share one server, so each sees what the one before it left: the silent update
  // changes what the second -c shows, and the file written after -d is the one -u reads.
  show(server, {"-c"}, "current firmware");
  show(server, {"-s"}, "silent update");
  show(server, {"-c"}, "current firmware after the update");
  show(server, {"-d"}, "discovery report");
  std::string report = server.read_pkg_file("nicdiscovery.xml");
  // An empty read is shown as "(not written)" instead of printing nothing.
  printf("-------- nicdiscovery.xml:\n%s", report.empty() ? "(not written)\n" : report.c_str());
  show(server, {"-u", "nicdiscovery.xml"}, "update from the report");
  printf("\n======== tail of vxtflint.log\n%s", tail(server.read_pkg_file("vxtflint.log"), 30).c_str());
  return 0;
}
