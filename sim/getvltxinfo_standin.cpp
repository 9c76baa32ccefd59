// Stand-in for the image-lookup program (./getvltxinfo imgfile ADDR in the package
// directory). It reads the directory named by QUILLEX_SIM_STATE:
//   getvltxinfo_answers    "<length>:<address>\n<length>:<answer>\n" pairs; other addresses
//                          get the answer "0"
//   options                getvltxinfo_rc (exit status), getvltxinfo_delay_ms (answers
//                          after that long), getvltxinfo_answer_bytes (> 0: the answer is
//                          padded with 'x' to that many bytes), fd_census
//   getvltxinfo_fds        appended per call when fd_census is set: the descriptors open
//                          at its start, "0,1,2"
//   stdin                  per call: "getvltxinfo <address>\t<its standard input>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "standin.h"

namespace {

std::map<std::string, std::string> read_answers(const std::string& data) {
  std::map<std::string, std::string> answers;
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t colon = data.find(':', pos);
    if (colon == std::string::npos) break;
    size_t len = strtoul(data.substr(pos, colon - pos).c_str(), nullptr, 10);
    texts.push_back(data.substr(colon + 1, len));
    pos = colon + 1 + len + 1;
  }
  for (size_t i = 0; i + 1 < texts.size(); i += 2) answers[texts[i]] = texts[i + 1];
  return answers;
}

// Writes the answer padded to `bytes` without holding the whole line in memory.
void write_answer(const std::string& answer, long long bytes) {
  fwrite(answer.data(), 1, answer.size(), stdout);
  const std::string pad(65536, 'x');
  for (long long left = bytes - static_cast<long long>(answer.size()); left > 0;) {
    size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(pad.size())));
    if (fwrite(pad.data(), 1, n, stdout) != n) return;
    left -= static_cast<long long>(n);
  }
  fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> fds = standin::open_fds();  // before anything of ours is open
  const std::string state = standin::state_dir();
  const auto opts = standin::read_keys(state + "/options");
  standin::record_stdin(state, argc, argv);
  if (standin::option(opts, "fd_census"))
    standin::append(state + "/getvltxinfo_fds", standin::join_fds(fds, ',') + "\n");
  if (argc < 2 || std::string(argv[1]) != "imgfile") {
    fputs("usage: getvltxinfo imgfile ADDR\n", stderr);
    return 1;
  }
  standin::sleep_ms(standin::option(opts, "getvltxinfo_delay_ms"));
  const auto answers = read_answers(standin::read_text(state + "/getvltxinfo_answers"));
  auto it = answers.find(argc > 2 ? argv[2] : "");
  write_answer(it == answers.end() ? "0" : it->second,
               atoll(opts.count("getvltxinfo_answer_bytes") ? opts.at("getvltxinfo_answer_bytes").c_str() : "0"));
  fflush(stdout);
  return static_cast<int>(standin::option(opts, "getvltxinfo_rc"));
}
