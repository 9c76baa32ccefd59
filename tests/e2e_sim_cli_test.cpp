// quillex-sim: a server described in a JSON file that stays between commands.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds one quillex-sim invocation; status stays -1 when the shell did not exit normally (for
// example killed by a signal), so a crash never passes for an exit code.
struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Wraps `s` in single quotes for /bin/sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen); for example, it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class SimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's and creates the directory itself; state_ is only a path inside
    // it, so `up` is what creates the state directory.
    char templ[] = "/var/tmp/quillex-sim-cli.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
    state_ = dir_ / "server";
  }
  // Removes the state directory too when a test failed before `down` ran.
  void TearDown() override { fs::remove_all(dir_); }

  // quillex-sim with `args`, `input` on its stdin, `env` ("NAME=value ...") before it.
  Result cli(const std::vector<std::string>& args, const std::string& input = "", const std::string& env = "") {
    // stdin, stdout and stderr go through files in dir_, so each call overwrites the previous
    // call's captures; copy what you need from a Result before calling again.
    spit(dir_ / "in", input);
    // `env` comes first so the shell treats NAME=value words as assignments for this one command;
    // an empty env only leaves a leading space.
    std::string cmd = env + " " + quote(QUILLEX_SIM_CLI);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " < " + quote(dir_ / "in") + " > " + quote(dir_ / "out") + " 2> " + quote(dir_ / "err");
    Result r;
    int st = system(cmd.c_str());
    // system() returns a wait status, not an exit code; only a normal exit is decoded, anything
    // else becomes -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir_ / "out");
    r.err = slurp(dir_ / "err");
    return r;
  }

  fs::path dir_, state_;
};

// The catalogue entry matches the first function's PSID with a newer rom, so the first run burns;
// the second function (vendor 8086) is what the lspci check in the exec step prints as 8086:1521.
const char kMachine[] = R"({
  "functions": [
    {"addr": "0000:03:00.0", "device": "0x7a17", "subdevice": 7, "ifnames": ["ens3f0"],
     "psid": "VLX0000000017", "fw": "16.33.1048"},
    {"addr": "0000:01:00.0", "vendor": "8086", "device": "1521", "subvendor": "8086"}
  ],
  "catalogue": [
    {"name": "Meridian", "devid": "7A17", "subdevid": "7A07", "psid": "VLX0000000017",
     "rom": "16.35.2000", "fwFile": "new.bin"}
  ],
  "mokutil_line": "SecureBoot disabled",
  "files": {"notes/hello.txt": "from the machine file\n"}
})";

TEST_F(SimCli, UpRunExecCallsDownKeepOneServerBetweenCommands) {
  spit(dir_ / "m.json", kMachine);
  const std::string S = state_.string();
  Result r = cli({"up", (dir_ / "m.json").string(), "--state", S});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("root: " + S + "\npackage: " + S + "/pkg\n", r.out);

  r = cli({"run", "--state", S, "--", "-s"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Burning image: 100%")) << r.out;
  // The burn persisted: the next run finds nothing newer.
  r = cli({"run", "--state", S, "--", "-s"});
  // After the persisted burn there is nothing newer to flash, and the run ends 1.
  EXPECT_EQ(1, r.status) << r.out << r.err;

  // Any program, in the package directory; stdin, stdout, stderr and status pass through,
  // and the package is reachable by its host path.
  r = cli({"exec", "--state", S, "--", "/bin/sh", "-c",
           "pwd; cat; cat " + S + "/pkg/notes/hello.txt; lspci -n -s 01:00.0 | cut -d' ' -f3; "
           "logger -t rehearsal noted; echo oops >&2; exit 3"},
          "typed\n");
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(S + "/pkg\ntyped\nfrom the machine file\n8086:1521\n", r.out);
  EXPECT_EQ("oops\n", r.err);
  EXPECT_NE(std::string::npos, slurp(state_ / "syslog").find("rehearsal: noted\n"));

  r = cli({"calls", "--state", S});
  EXPECT_EQ(0, r.status) << r.err;
  // Each run begins with a line of its own: the first run queries and burns, the
  // second only queries, the exec calls no flash tool.
  std::istringstream lines(r.out);
  std::string line, shape;
  // Folds the call log into a short shape: B for each burn, one q for a run of consecutive
  // queries, and "|" plus the header for each run; run 1's query, burn, query becomes "qBq".
  while (std::getline(lines, line)) {
    if (line == "vxtflint -s -y -d 0000:03:00.0 -i ./nic_fw/new.bin b")
      shape += "B";
    else if (line == "./nic_fw/vxtflint -d 0000:03:00.0 q")
      shape += !shape.empty() && shape.back() == 'q' ? "" : "q";
    else if (line.rfind("--- run ", 0) == 0)
      shape += "|" + line;
    else
      ADD_FAILURE() << "unexpected call: " << line;
  }
  EXPECT_EQ("|--- run 1: quillex -s ---qBq|--- run 2: quillex -s ---q|--- run 3: /bin/sh -c pwd; cat; cat " + S +
                "/pkg/notes/hello.txt; lspci -n -s 01:00.0 | cut -d' ' -f3; logger -t rehearsal noted; echo oops "
                ">&2; exit 3 ---",
            shape);

  // 125 is the status quillex-sim uses for its own refusals throughout these tests, kept apart
  // from the statuses of the programs it runs.
  r = cli({"up", "demo", "--state", S});  // one server per state directory
  EXPECT_EQ(125, r.status);
  EXPECT_NE(std::string::npos, r.err.find("is in use")) << r.err;

  r = cli({"down", "--state", S});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(fs::exists(state_));
  r = cli({"run", "--state", S, "--", "-c"});
  EXPECT_EQ(125, r.status);
  EXPECT_EQ("quillex-sim: sim: no simulated server in " + S + "\n", r.err);
}

// A state directory runs programs as root: one that another user made or can write is
// refused, whoever made it and whenever it changed hands, and nothing is run from it.
TEST_F(SimCli, StateDirectoriesThatOthersCouldChangeAreRefused) {
  const std::string S = state_.string();
  // Each case builds the state path with a shell snippet and names the exact reason `up` must
  // give.
  const struct {
    const char* what;
    std::string prepare;  // shell, before `up`
    std::string problem;
  } cases[] = {
      {"made beforehand by another user", "mkdir -m 777 " + S + " && chown 65534 " + S,
       S + " belongs to user 65534, not root"},
      {"open to all", "mkdir -m 777 " + S, S + " is writable by group or others (mode 0777)"},
      {"below another user's directory", "mkdir -p " + S + "/.. && chown 65534 " + dir_.string(),
       dir_.string() + " belongs to user 65534, not root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets before each case: S is removed and dir_ goes back to root, because the third case
    // chowns dir_ and would otherwise taint the cases after it.
    ASSERT_EQ(0, system(("rm -rf " + quote(S) + " && chown 0 " + quote(dir_) + " && " + c.prepare).c_str()));
    const Result r = cli({"up", "demo", "--state", S});
    EXPECT_EQ(125, r.status);
    EXPECT_EQ("quillex-sim: state directory refused: " + c.problem + "\n", r.err);
    // A refused `up` may leave S as the case made it, but never with anything written inside it.
    EXPECT_TRUE(!fs::exists(S) || fs::is_empty(S));
  }
  ASSERT_EQ(0, system(("chown 0 " + quote(dir_) + " && rm -rf " + quote(S)).c_str()));

  // A server that changed hands after it was made: nothing runs in it.
  ASSERT_EQ(0, cli({"up", "demo", "--state", S}).status);
  // The ownership change happens after a successful `up`, so the check must run again on each
  // later command, not only at creation.
  ASSERT_EQ(0, chown(S.c_str(), 65534, 65534));
  const Result r = cli({"exec", "--state", S, "--", "/bin/sh", "-c", "echo ran"});
  EXPECT_EQ(125, r.status);
  EXPECT_EQ("quillex-sim: state directory refused: " + S + " belongs to user 65534, not root\n", r.err);
  EXPECT_EQ("", r.out);
}

// Without --state, up makes a fresh directory (mkdtemp) and the commands after it find it.
TEST_F(SimCli, WithoutAStateDirectoryUpMakesAFreshOne) {
  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  // Without --state the fresh directory is made under XDG_RUNTIME_DIR, so pointing it into dir_
  // keeps the test's directory out of the real runtime directory.
  const std::string env = "XDG_RUNTIME_DIR=" + quote(runtime);
  Result r = cli({"up", "demo"}, "", env);
  ASSERT_EQ(0, r.status) << r.err;
  std::smatch m;
  // Six alphanumerics are mkdtemp's suffix; the \1 back-reference requires the package line to sit
  // under that same root.
  const std::regex made("root: (" + runtime.string() + "/quillex-sim\\.[A-Za-z0-9]{6})\npackage: \\1/pkg\n");
  ASSERT_TRUE(std::regex_match(r.out, m, made)) << r.out;
  const std::string root = m[1];
  struct stat st;
  ASSERT_EQ(0, stat(root.c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  // Only permission bits are compared (& 07777), so the file-type bits in st_mode do not matter.
  EXPECT_EQ(0755u, st.st_mode & 07777);

  r = cli({"exec", "--", "/bin/pwd"}, "", env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(root + "/pkg\n", r.out);
  r = cli({"up", "demo"}, "", env);  // one current server at a time
  EXPECT_EQ(125, r.status);
  EXPECT_EQ("quillex-sim: a simulated server is up in " + root + " (quillex-sim down first)\n", r.err);
  r = cli({"down"}, "", env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(fs::exists(root));
  // `down` removes the directory it made and leaves the runtime directory itself in place, now
  // empty.
  EXPECT_TRUE(fs::is_empty(runtime));

  // A runtime directory of another user is no place for it.
  ASSERT_EQ(0, chown(runtime.c_str(), 65534, 65534));
  r = cli({"up", "demo"}, "", env);
  EXPECT_EQ(125, r.status);
  // find(...) == 0 checks that stderr begins with this message while allowing more text after it.
  EXPECT_EQ(0u, r.err.find("quillex-sim: state directory refused: " + runtime.string() +
                           " belongs to user 65534, not root\n"))
      << r.err;
  EXPECT_TRUE(fs::is_empty(runtime));
}

TEST_F(SimCli, MachineFilesWithUnknownKeysOrBadIdsAreRefused) {
  const struct {
    std::string json, error;
  } cases[] = {
      {R"({"functions": [{"addr": "0000:03:00.0", "fww": "1.2.3"}]})", "machine.functions[0].fww: unknown key"},
      {R"({"functions": [{"addr": "0000:03:00.0", "device": "10x7"}]})",
       "machine.functions[0].device: not a hexadecimal number: \"10x7\""},
      {R"({"burn_delay_ms": "slow"})", "machine.burn_delay_ms: wrong type (string)"},
      {R"({"functions": [)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    spit(dir_ / "bad.json", c.json);
    Result r = cli({"up", (dir_ / "bad.json").string(), "--state", state_.string()});
    EXPECT_EQ(125, r.status) << c.json;
    EXPECT_EQ(0u, r.err.find("quillex-sim: " + c.error)) << r.err;
    // Passes when the state directory was never made or is empty, so a rejected machine file
    // leaves no half-built server behind.
    EXPECT_FALSE(fs::exists(state_) && !fs::is_empty(state_)) << c.json;
  }
}

TEST_F(SimCli, HelpPrintsTheUsageAndEndsZero) {
  // All three spellings must print the same usage on stdout, end 0 and write nothing to stderr.
  for (const char* arg : {"--help", "-h", "help"}) {
    const Result r = cli({arg});
    EXPECT_EQ(0, r.status) << arg;
    EXPECT_EQ(0u, r.out.find("usage: quillex-sim up demo|MACHINE.json [--state DIR]\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n  calls   ")) << r.out;
    EXPECT_EQ("", r.err);
  }
}

}  // namespace
