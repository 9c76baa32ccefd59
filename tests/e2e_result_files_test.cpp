// The files a run writes when it ends, against what others plant at their paths, on the
// simulated server: a FIFO never holds up the run (nor the lock with it), and a summary
// replaces nothing but an earlier summary. What was flashed stays flashed either way.
#include "e2e_hostile.h"
#include "e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace hostile;

const std::string kMarker = "*** System restart required ***\n";

// A FIFO at `rel` under the server's /tmp, made by another user.
std::function<void(sim::Server&)> their_fifo(const std::string& rel) {
  return [rel](sim::Server& s) {
    const std::string path = s.tmp_dir() + "/" + rel;
    ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
  };
}

bool is_fifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The adapter was flashed and the server asks for a reboot, whatever became of the file.
void flashed(sim::Server& s) {
  EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
  EXPECT_EQ(kMarker, s.read_run_file("reboot-required"));
}

TEST(ResultFiles, AFifoIsRefusedAtOnce) {
  const Case cases[] = {
      {"a summary path", nullptr, their_fifo("s.json"), {"-s", "--summary", "/tmp/s.json"}, "",
       {burn(kAddr, kImage, true)}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_EQ("quillex: summary /tmp/s.json could not be written (/tmp/s.json is not a regular file)\n", r.err);
         EXPECT_TRUE(is_fifo(s.tmp_dir() + "/s.json"));
         flashed(s);
       }, ""},
      {"a report path", nullptr, their_fifo("r.xml"), {"-d", "/tmp/r.xml"}, "", {},
       [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_EQ("quillex: report /tmp/r.xml could not be written; see vxtflint.log\n", r.err);
         EXPECT_TRUE(contains(r.log, "[ERROR]    ")) << r.log;
         EXPECT_TRUE(contains(r.log, "] xml_discovery_report: Failed to write /tmp/r.xml\n")) << r.log;
         EXPECT_TRUE(is_fifo(s.tmp_dir() + "/r.xml"));
       }, ""},
      // Taken away again before the harness reads the log, even after a hang.
      {"the event log", nullptr, nullptr, {}, "", {}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         EXPECT_TRUE(contains(r.out, "rc=1\n")) << r.out;
         EXPECT_TRUE(std::regex_match(r.err, std::regex("FWUPG_ERROR: could not open vxtflint\\.log \\(6\\), "
                                                        "vxtflint,[0-9]+\n")))
             << r.err;
       }, "mkfifo vxtflint.log; timeout 20 \"$Q\" -s > /dev/null; echo rc=$?; exec rm vxtflint.log"},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(ResultFiles, ASummaryReplacesNothingButAnEarlierSummary) {
  const auto report_in = [](sim::Server& s) { s.write_pkg_file("in.xml", report(device("03"))); };
  struct Row {
    std::string name;
    std::function<void(sim::Server&)> prepare;
    Argv args;
    std::string path;  // package-relative
    std::string why;
  };
  const Row rows[] = {
      {"the event log", nullptr, {"-s", "--summary", "vxtflint.log"}, "vxtflint.log", "vxtflint.log is the event log"},
      {"the report being read", report_in, {"-u", "in.xml", "--summary", "in.xml"}, "in.xml",
       "in.xml is the report of this run"},
      {"the report, by another name", [&](sim::Server& s) {
         report_in(s);
         ASSERT_EQ(0, link((s.pkg_dir() + "/in.xml").c_str(), (s.pkg_dir() + "/alias.json").c_str()));
       }, {"-u", "in.xml", "--summary", "alias.json"}, "alias.json", "alias.json is the report of this run"},
      {"another file", [](sim::Server& s) { s.write_pkg_file("notes.json", "{\"tool\": \"other\", \"schema\": 1}\n"); },
       {"-s", "--summary", "notes.json"}, "notes.json", "notes.json is not a summary of quillex"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Server s(base());
    if (row.prepare) row.prepare(s);
    ASSERT_EQ(0, s.run({"-c"}).status);  // the event log has entries of its own
    const std::string before = s.read_pkg_file(row.path);
    const sim::Run r = s.run(row.args, "", kTimeout);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("quillex: summary " + row.path + " could not be written (" + row.why + ")\n", r.err);
    EXPECT_TRUE(contains(r.log, "] quillex: summary " + row.path + " could not be written (" + row.why + ")\n"))
        << r.log;
    if (row.path != "vxtflint.log") EXPECT_EQ(before, s.read_pkg_file(row.path));
    else EXPECT_TRUE(r.log.size() > before.size() && r.log.rfind(before, 0) == 0) << r.log;  // only appended to
    EXPECT_EQ(1u, r.burns().size());
    flashed(s);
  }

  // An earlier summary is replaced.
  sim::Server s(base());
  ASSERT_EQ(0, s.run({"-s", "--summary", "s.json"}).status);
  s.machine().functions[0].fw = "16.33.1048";
  s.apply();
  const sim::Run again = s.run({"-s", "--summary", "s.json"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(1u, again.burns().size());
  EXPECT_TRUE(contains(s.read_pkg_file("s.json"), "\"tool\": \"quillex\"")) << s.read_pkg_file("s.json");
}

}  // namespace
