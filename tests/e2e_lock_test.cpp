// The flashing lock on the simulated server: it outlives a killed run while the burn
// goes on, no other user can plant, take or hold it, and read-only runs share it.
#include "e2e_hostile.h"
#include "e2e_support.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace hostile;
using e2e::burns_per_adapter;

const std::string kOther = "0000:05:00.0";
const std::string kLock = "/run/quillex/quillex.lock";

// Two outdated adapters whose burns take `delay_ms` each.
sim::Machine two_slow(int delay_ms) {
  // A separate PSID and its own catalogue offer make the second adapter a second outdated one, so
  // a -s run has two burns. The delay keeps each burn running long enough for the scripts to act
  // while it goes on.
  sim::Machine m = base();
  m.functions.push_back(adapter(kOther));
  m.functions.back().psid = "VLX0000000018";
  m.catalogue.push_back(offer("16.35.2000", "fw-18.bin"));
  m.catalogue.back().psid = "VLX0000000018";
  m.burn_delay_ms = delay_ms;
  return m;
}

// Reads a file that a script wrote under /tmp, which the simulated server keeps in its tmp
// directory.
std::string tmp_file(const sim::Server& s, const std::string& name) { return e2e::slurp(s.tmp_dir() + "/" + name); }

// Shell prefix that sets Q to the quillex binary, so scripts can run "$Q".
const std::string kQ = std::string("Q='") + QUILLEX_BIN + "'\n";
const std::string kRefusedFlash =
    "FWUPG_ERROR: another quillex run is using the adapters of this server (lock /run/quillex/quillex.lock is "
    "held); nothing was flashed. Run again once it has ended.\n";
const std::string kRefusedRead =
    "quillex: a firmware flash is in progress on this server (lock /run/quillex/quillex.lock is held); nothing was "
    "queried\n";

TEST(FlashLock, AKilledRunKeepsTheLockUntilItsBurnHasEnded) {
  sim::Server s(two_slow(3000));
  const std::string script = kQ +
      "\"$Q\" -s > /tmp/o1 2>&1 & p=$!\n"
      "until grep -q Burning /tmp/o1 2>/dev/null; do sleep 0.05; done\n"
      "kill -KILL $p; wait $p\n"
      // At once: the orphaned burn still holds the lock.
      "\"$Q\" -s > /tmp/o2 2> /tmp/e2; echo $? > /tmp/rc2\n"
      "while pgrep -x vxtflint > /dev/null; do sleep 0.05; done\n"
      // Once it has ended: accepted, and only the other adapter is left to flash.
      "\"$Q\" -s > /tmp/o3 2> /tmp/e3; echo $? > /tmp/rc3\n";
  const sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 120);
  ASSERT_EQ(0, r.status) << r.err;
  // The second run starts while the orphaned burn is still going, so it is refused. The third
  // run's status 0, one burn per adapter and both new versions show that the orphaned burn of
  // kAddr completed and the third run flashed only kOther.
  EXPECT_EQ("1\n", tmp_file(s, "rc2"));
  EXPECT_EQ(kRefusedFlash, tmp_file(s, "e2"));
  EXPECT_EQ("0\n", tmp_file(s, "rc3")) << tmp_file(s, "e3");
  EXPECT_EQ((std::map<std::string, int>{{kAddr, 1}, {kOther, 1}}), burns_per_adapter(s));
  EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
  EXPECT_EQ("16.35.2000", s.fw_version(kOther));
}

TEST(FlashLock, NoOtherUserCanPlantTakeOrHoldIt) {
  sim::Server s(base());
  const std::string nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
  // The first -c run creates the lock directory and file; exit 9 marks a failure there. Each of
  // the eight attempts then runs as uid and gid 65534 with no groups and appends its status.
  const std::string script = kQ +
      "\"$Q\" -c > /dev/null || exit 9\n"
      "stat -c '%a %U %F' /run/quillex " + kLock + " > /tmp/modes\n"
      "for try in 'flock -n " + kLock + " true' 'flock -s -n " + kLock + " true' "
      "'flock -n /run/quillex true' 'flock -s -n /run/quillex true' "
      "'ln -s /tmp/x /run/quillex/x.lock' 'rm -f " + kLock + "' 'mv /run/quillex /run/q2' 'touch " + kLock + "'; do\n"
      "  " + nobody + "sh -c \"$try\" 2>/dev/null; echo $? >> /tmp/nobody\n"
      "done\n";
  const sim::Run r = s.run_command({"/bin/sh", "-c", script});
  ASSERT_EQ(0, r.status) << r.err;
  // The lock directory is root-owned with mode 700, and the lock file is empty, root-owned and
  // mode 600.
  EXPECT_EQ("700 root directory\n600 root regular empty file\n", tmp_file(s, "modes"));
  std::istringstream statuses(tmp_file(s, "nobody"));
  int n = 0;
  for (int st; statuses >> st; ++n) EXPECT_NE(0, st) << "attempt " << n;
  // Counting the statuses catches a loop that ran fewer than eight attempts, which the per-attempt
  // check alone would let pass.
  EXPECT_EQ(8, n);
}

// Removing the lock file during a flash does not open the way to a second flashing run,
// nor to a reading one: the lock directory stays locked, by the run or, once it is
// killed, by its burn.
TEST(FlashLock, ALockFileRemovedDuringAFlashLetsNoOtherRunIn) {
  const struct {
    const char* what;
    std::string after_burn_started;
    std::map<std::string, int> burns;
  } cases[] = {
      {"the run goes on", "", {{kAddr, 1}, {kOther, 1}}},
      {"the run was killed, its burn goes on", "kill -KILL $p; wait $p\n", {{kAddr, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Server s(two_slow(3000));
    const std::string script = kQ +
        "\"$Q\" -s > /tmp/o1 2>&1 & p=$!\n"
        "until grep -q Burning /tmp/o1 2>/dev/null; do sleep 0.05; done\n" + c.after_burn_started +
        "rm " + kLock + "\n"
        "\"$Q\" -y > /tmp/o2 2> /tmp/e2; echo $? > /tmp/rc2\n"
        "\"$Q\" -c > /tmp/o3 2> /tmp/e3; echo $? > /tmp/rc3\n"
        "wait $p\n"
        "while pgrep -x vxtflint > /dev/null; do sleep 0.05; done\n";
    const sim::Run r = s.run_command({"/bin/sh", "-c", script}, "", 120);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("1\n", tmp_file(s, "rc2"));
    EXPECT_EQ(kRefusedFlash, tmp_file(s, "e2"));
    EXPECT_EQ("1\n", tmp_file(s, "rc3"));
    EXPECT_EQ(kRefusedRead, tmp_file(s, "e3"));
    // If the run goes on, both adapters are flashed. Once it is killed, only kAddr's burn, which
    // had already started, completes. In both cases the removed file freed the lock for neither
    // the flashing run nor the reading run.
    EXPECT_EQ(c.burns, burns_per_adapter(s));
  }
}

TEST(FlashLock, PlantedOrLooseLocksAreRefusedNeverFollowed) {
  const struct {
    const char* what;
    std::string prepare;
    std::string message;
  } cases[] = {
      {"a link in the lock's place", "mkdir -p /run/quillex && ln -s /tmp/victim " + kLock,
       "FWUPG_ERROR: could not open the flashing lock /run/quillex/quillex.lock (Too many levels of symbolic links); "
       "nothing was flashed.\n"},
      {"a directory of another user", "mkdir -p /run/quillex && chown 65534 /run/quillex",
       "FWUPG_ERROR: /run/quillex is not a directory that only root can write; nothing was flashed.\n"},
      {"a directory that others can write", "mkdir -p /run/quillex && chmod 777 /run/quillex",
       "FWUPG_ERROR: /run/quillex is not a directory that only root can write; nothing was flashed.\n"},
      {"a link in the directory's place", "mkdir -p /tmp/d && ln -s /tmp/d /run/quillex",
       "FWUPG_ERROR: /run/quillex is not a directory that only root can write; nothing was flashed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Server s(base());
    // exec makes quillex's status the command's status. The run must refuse with status 1, burn
    // nothing and leave /tmp/victim uncreated, which shows the link was not followed.
    const sim::Run r = s.run_command({"/bin/sh", "-c", kQ + c.prepare + " && exec \"$Q\" -s"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.message, r.err);
    EXPECT_TRUE(r.burns().empty());
    EXPECT_EQ("", tmp_file(s, "victim"));
    EXPECT_FALSE(fs::exists(s.tmp_dir() + "/victim"));
  }
}

// A holder of the lock in the background, started before quillex runs: `flock MODE`.
std::string held(const std::string& mode, const std::string& run) {
  // mkdir -p creates the lock directory on a fresh server. The holder touches /tmp/held only after
  // flock has the lock, and the script waits for that file, so quillex always starts with the lock
  // held. sleep 30 keeps it held for the whole run.
  return kQ + "mkdir -p /run/quillex && flock " + mode + " " + kLock +
         " -c 'touch /tmp/held; sleep 30' &\n"
         "until [ -e /tmp/held ]; do sleep 0.05; done\n" +
         run + "\n";
}

TEST(FlashLock, ReadOnlyRunsShareItAndStopAtOnceDuringAFlash) {
  // An exclusive holder acts as a flash, and -c and -d stop before any query. A shared holder acts
  // as a reader, so reads go ahead but -s is refused. No case burns anything.
  const struct {
    const char* what;
    std::string holder;  // flock mode of the holder
    std::vector<std::string> args;
    int status;
    std::string err;
    bool queried;
  } cases[] = {
      {"-c during a flash", "-x", {"-c"}, 1, kRefusedRead, false},
      {"-d during a flash", "-x", {"-d"}, 1, kRefusedRead, false},
      {"-c beside another reader", "-s", {"-c"}, 0, "", true},
      {"-d beside another reader", "-s", {"-d"}, 0, "", true},
      {"-s beside a reader", "-s", {"-s"}, 1, kRefusedFlash, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Server s(base());
    std::string args;
    for (const auto& a : c.args) args += " " + a;
    const sim::Run r = s.run_command({"/bin/sh", "-c", held(c.holder, "exec \"$Q\"" + args)});
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.queried, !r.flint_calls.empty());
    EXPECT_TRUE(r.burns().empty());
  }
}

}  // namespace
