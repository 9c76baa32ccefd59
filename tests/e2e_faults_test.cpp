// Faults and hostile neighbours, end to end on the simulated server: image names that
// leave the package, reports that do not match the hardware, planted links, a console or
// an event log that goes away, flash tools that read their input or leave children
// behind, forged text, and the read-back after a flash.
#include "e2e_hostile.h"
#include "e2e_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace hostile;

const std::string kOther = "0000:05:00.0";

// base() with a second outdated adapter at kOther.
void second_adapter(sim::Machine& m) {
  // The added function differs from the base adapter in PSID and MAC. The catalogue gets a
  // matching offer with its own image name, fw-18.bin, so the two burns can be told apart.
  m.functions.push_back(adapter(kOther));
  m.functions.back().psid = "VLX0000000018";
  m.functions.back().mac = "02:5e:a7:a1:05:00";
  m.catalogue.push_back(offer("16.35.2000", "fw-18.bin"));
  m.catalogue.back().psid = "VLX0000000018";
}

// Keeps the lines that begin with tag and are longer than tag plus 28 characters, returning what
// follows those characters. For "[ERROR]    " the cut is at 39: the rest of the level field, which
// is 12 columns wide, a bracketed time such as "[Sat Dec 12 14:23:08 2026]" and one space. Only
// the message remains. The length test keeps substr in range.
std::vector<std::string> entries(const std::string& log, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(tag, 0) == 0 && line.size() > tag.size() + 28) out.push_back(line.substr(tag.size() + 28));
  return out;
}

std::vector<std::string> errors(const sim::Run& r) { return entries(r.log, "[ERROR]    "); }
std::vector<std::string> warnings(const sim::Run& r) { return entries(r.log, "[WARNING]  "); }

// Counts occurrences that do not overlap, because the search resumes just past each match.
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = 0; (at = hay.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// ---- Image names stay inside nic_fw/ -----------------------------------------------

TEST(Faults, ImageNamesOutsideThePackageAreNeverFlashed) {
  // Writes an image whose content names the PSID and target version the other test images in this
  // file use. Only the path check can then keep it from being flashed.
  const auto evil_image = [](sim::Server& s) {
    std::ofstream(s.tmp_dir() + "/evil.bin") << "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n";
  };
  // Builds the check for a refused image. The run ends with status 2, the refusal is followed by
  // "Upgrade failed" as the only errors, no SUCCESS is logged, and the adapter keeps 16.33.1048.
  const auto refused = [](const std::string& name) {
    return [name](sim::Server& s, const sim::Run& r) {
      EXPECT_EQ(2, r.status);
      // Refused, and counted as a failed flash.
      EXPECT_EQ((std::vector<std::string>{"Image " + name + " is outside nic_fw/, not flashed", "Upgrade failed"}),
                errors(r))
          << r.log;
      EXPECT_FALSE(contains(r.log, "SUCCESS"));
      EXPECT_EQ("16.33.1048", s.fw_version(kAddr));
    };
  };
  // The catalogue names Pellam_one.bin, so the image comes from the lookup program, whose answer
  // for kAddr climbs four levels to the planted file.
  const auto pellam = [](sim::Machine& m) {
    m.catalogue[0].fwFile = "Pellam_one.bin";
    m.getvltxinfo_answer = {{kAddr, "srv1#../../../../tmp/evil.bin"}};
  };
  const Case cases[] = {
      {"an absolute catalogue image", [](sim::Machine& m) { m.catalogue[0].fwFile = "/tmp/evil.bin"; }, evil_image,
       {"-s"}, "", {}, refused("/tmp/evil.bin"), ""},
      {"a catalogue image climbing out", [](sim::Machine& m) { m.catalogue[0].fwFile = "../../../tmp/evil.bin"; },
       evil_image, {"-y"}, "", {}, refused("../../../tmp/evil.bin"), ""},
      {"a looked-up image climbing out", pellam, [&](sim::Server& s) {
         evil_image(s);
         s.write_pkg_file("r.xml", report(device("03")));
       }, {"-u", "r.xml"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_TRUE(contains(r.log, "Image ../../../../tmp/evil.bin is outside nic_fw/, not flashed")) << r.log;
         EXPECT_EQ("16.33.1048", s.fw_version(kAddr));
       }, ""},
      {"an image in a subdirectory stays allowed", [](sim::Machine& m) { m.catalogue[0].fwFile = "sub/fw.bin"; },
       [](sim::Server& s) {
         // A relative name that stays below nic_fw/ is still flashed. The check only stops names
         // that leave the package.
         fs::create_directories(s.pkg_dir() + "/nic_fw/sub");
         s.write_pkg_file("nic_fw/sub/fw.bin", "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n");
       }, {"-s"}, "", {burn(kAddr, "sub/fw.bin", true)}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
       }, ""},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- -u checks the report against the hardware --------------------------------------

TEST(Faults, ReportDuplicatesAndForeignDevicesAreNotFlashed) {
  const auto machine = [](sim::Machine& m) {
    m.functions.push_back(e2e::foreign("0000:07:00.0"));
  };
  const Case cases[] = {
      {"one adapter three times, another vendor's NIC and a missing function", machine,
       [](sim::Server& s) {
         // The report lists 03 three times, a foreign function at 07, and 09, which is not on the
         // server. Counted from 1, devices 2 and 4 are the repeats.
         s.write_pkg_file("r.xml", report(device("03") + device("03") + device("07") + device("03") + device("09")));
       },
       {"-u", "r.xml"}, "", {burn(kAddr, kImage, true)}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         // Repeats are only warned about, and 0000:03:00.0 is still burned exactly once.
         EXPECT_EQ((std::vector<std::string>{
                       "read_discovery_report: device 2 (eth03) lists 0000:03:00.0 again; it is flashed once",
                       "read_discovery_report: device 4 (eth03) lists 0000:03:00.0 again; it is flashed once"}),
                   warnings(r));
         const std::vector<std::string> errs = errors(r);
         // The per-device errors come in report order, with the summary error last. The status is
         // 2 even though one burn is expected.
         ASSERT_EQ(3u, errs.size()) << r.log;
         EXPECT_EQ("read_discovery_report: a firmware flash failed", errs[2]);
         EXPECT_EQ("read_discovery_report: device 3 (eth07): PCI function 0000:07:00.0 is not a Veltrix device "
                   "(vendor 8086); not flashed",
                   errs[0]);
         // An address with no PCI function is refused and does not stop the run.
         EXPECT_EQ("read_discovery_report: device 5 (eth09): no PCI function 0000:09:00.0 on this server; not flashed",
                   errs[1]);
       }, ""},
      {"a report that is a FIFO fails at once", nullptr,
       [](sim::Server& s) { ASSERT_EQ(0, mkfifo((s.pkg_dir() + "/r.xml").c_str(), 0644)); }, {"-u", "r.xml"}, "", {},
       [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_EQ(std::vector<std::string>{"read_discovery_report: Failed to open r.xml"}, errors(r));
       }, ""},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- Planted links and a log that cannot be written ---------------------------------

TEST(Faults, PlantedLinksAreNeverFollowed) {
  const Case cases[] = {
      {"an event log that is a link", nullptr, [](sim::Server& s) {
         std::ofstream(s.tmp_dir() + "/victim") << "keep\n";
         // The link points at /tmp/victim as the server sees it, which is the file the test wrote
         // under tmp_dir(). The run must stop with status 1 and leave that file's content
         // unchanged.
         fs::create_symlink("/tmp/victim", s.pkg_dir() + "/vxtflint.log");
       }, {"-s"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(1, r.status);
         EXPECT_TRUE(contains(r.err, "could not open vxtflint.log")) << r.err;
         EXPECT_EQ("keep\n", e2e::slurp(s.tmp_dir() + "/victim"));
       }, ""},
      {"a report path that is a link", nullptr, [](sim::Server& s) {
         std::ofstream(s.tmp_dir() + "/victim") << "keep\n";
         fs::create_symlink("/tmp/victim", s.pkg_dir() + "/out.xml");
       }, {"-d", "out.xml"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         // Refusing to write the -d report through a link gives status 2. The linked file keeps
         // its content.
         EXPECT_EQ(2, r.status);
         EXPECT_EQ("xml_discovery_report: out.xml is a symbolic link; the report is not written", errors(r).back());
         EXPECT_EQ("keep\n", e2e::slurp(s.tmp_dir() + "/victim"));
       }, ""},
      {"another user's file in /tmp", nullptr, [](sim::Server& s) {
         std::ofstream(s.tmp_dir() + "/r.xml") << "theirs\n";
         // Hands the file to another owner inside the shared /tmp. The report must not overwrite
         // it.
         ASSERT_EQ(0, chown((s.tmp_dir() + "/r.xml").c_str(), 65534, 65534));
       }, {"-d", "/tmp/r.xml"}, "", {}, [](sim::Server& s, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_EQ("xml_discovery_report: /tmp/r.xml belongs to another user in a directory that others can "
                   "write; the report is not written",
                   errors(r).back());
         EXPECT_EQ("theirs\n", e2e::slurp(s.tmp_dir() + "/r.xml"));
       }, ""},
      {"a full disk under the event log", second_adapter, nullptr, {}, "",
       {burn(kAddr, kImage, true), burn(kOther, "fw-18.bin", true)}, [](sim::Server& s, const sim::Run& r) {
         // /dev/full fails every write with "No space left on device". The message appears exactly
         // once on standard error, and both adapters are still burned.
         EXPECT_EQ(2, r.status);
         EXPECT_EQ("event log vxtflint.log could not be written (No space left on device); further entries may be "
                   "lost\n",
                   r.err);
         EXPECT_EQ("16.35.2000", s.fw_version(kOther));
       }, ": > vxtflint.log && mount --bind /dev/full vxtflint.log && exec \"$Q\" -s"},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- Neither the console nor a child can cut or hang a flash --------------------------

TEST(Faults, ClosedConsoleAndMisbehavingToolsNeverCutOrHangAFlash) {
  const auto both_flashed = [](sim::Server& s, const sim::Run& r) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(2, count_of(r.log, "Upgrade SUCCESS")) << r.log;
    EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
    EXPECT_EQ("16.35.2000", s.fw_version(kOther));
  };
  // Both cases with a second adapter expect the same two burns, one per adapter, each with its own
  // image.
  const std::vector<Argv> two_burns = {burn(kAddr, kImage, true), burn(kOther, "fw-18.bin", true)};
  const Case cases[] = {
      {"stdout closed by the reader during the burns", second_adapter, nullptr, {}, "", two_burns,
       [&](sim::Server& s, const sim::Run& r) {
         // sed quits at the first line holding "Burning", which closes the run's standard output
         // mid-flash. The exit status written by the subshell must still be 0, and both burns must
         // finish.
         EXPECT_EQ("0\n", e2e::slurp(s.tmp_dir() + "/rc"));
         EXPECT_EQ(2, count_of(r.log, "Upgrade SUCCESS")) << r.log;
         EXPECT_EQ("16.35.2000", s.fw_version(kOther));
       }, "(\"$Q\" -s; echo $? > /tmp/rc) | sed '/Burning/q' > /dev/null"},
      {"a burn that reads its input", second_adapter,
       [](sim::Server& s) { replace_flash_tool(s, "read -r line; " + kRealBurn); }, {}, "",
       two_burns, both_flashed, "mkfifo /tmp/in && exec 3<>/tmp/in && exec \"$Q\" -s <&3"},
      {"a burn that leaves a child holding its output", second_adapter,
       [](sim::Server& s) { replace_flash_tool(s, "(sleep 300 &); " + kRealBurn); }, {"-s"}, "",
       two_burns, both_flashed, ""},
  };
  for (const Case& c : cases) run_case(c);
}

// ---- No descriptor leaks into a child ----------------------------------------------------

TEST(Faults, ChildrenGetOnlyTheirStandardDescriptorsAndTheBurnTheLock) {
  // fd_census records which descriptors each child held. Both the -d and the -u runs are checked
  // on one server.
  sim::Machine m = base();
  m.fd_census = true;
  m.catalogue[0].fwFile = "Pellam_one.bin";
  m.getvltxinfo_answer = {{kAddr, "srv1#" + kImage}};
  sim::Server s(m);
  s.write_pkg_file("nic_fw/" + kImage, "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n");
  s.write_pkg_file("r.xml", report(device("03")));
  const std::vector<int> standard{0, 1, 2};
  for (const Argv& args : {Argv{"-d"}, Argv{"-u", "r.xml"}}) {
    SCOPED_TRACE(args[0]);
    const sim::Run r = s.run(args);
    EXPECT_EQ(0, r.status) << r.log;
    // Each flash tool call has its own descriptor list, so the indexes below stay in range.
    ASSERT_EQ(r.flint_calls.size(), r.flint_fds.size());
    for (size_t i = 0; i < r.flint_calls.size(); ++i) {
      // A call whose last argument is "b" is a burn. Every other call is a query and must hold
      // only descriptors 0, 1 and 2.
      if (r.flint_calls[i].back() != "b") {
        EXPECT_EQ(standard, r.flint_fds[i]) << "query " << i;
        continue;
      }
      // The burn holds the flashing lock as well, and nothing else.
      ASSERT_EQ(4u, r.flint_fds[i].size());
      // The burn's fourth descriptor is counted but not compared, since its number is not fixed.
      EXPECT_EQ(standard, std::vector<int>(r.flint_fds[i].begin(), r.flint_fds[i].begin() + 3));
    }
    for (const auto& fds : r.getvltxinfo_fds) EXPECT_EQ(standard, fds);
  }
  EXPECT_EQ("16.35.2000", s.fw_version(kAddr));
}

// ---- What reaches the log and the console is never forged ------------------------------

TEST(Faults, ControlCharactersFromOutsideAreShownEscaped) {
  const Case cases[] = {
      {"a carriage return in a catalogue name", [](sim::Machine& m) {
         // "&#13;" is an XML carriage return. Left raw, it would let the rest of the name pass as
         // a separate INFO line claiming success. It must show up as "\x0d" instead.
         m.catalogue_xml =
             catalogue(fitting_element("Meridian&#13;[INFO]      [Sat Dec 12 14:23:08 2026] MAC forged Upgrade SUCCESS"));
       }, nullptr, {"-s"}, "", {burn(kAddr, kImage, true)}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         EXPECT_FALSE(contains(r.log, "\r")) << r.log;
         EXPECT_FALSE(contains(r.out, "\r"));
         EXPECT_TRUE(contains(r.log, "Selecting Meridian\\x0d[INFO]")) << r.log;
       }, ""},
      {"a carriage return in a catalogue name, -c", [](sim::Machine& m) {
         m.catalogue_xml = catalogue(fitting_element("Meridian&#13;x"));
       }, nullptr, {"-c"}, "", {}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         EXPECT_FALSE(contains(r.out, "\r")) << r.out;
         EXPECT_TRUE(contains(r.out, "Meridian\\x0dx")) << r.out;
       }, ""},
      {"a carriage return in a report's interface name", nullptr,
       [](sim::Server& s) {
         std::string d = device("03", "value=\"upgrade\"");
         // The same device appears twice in the report, so the forged interface name also reaches
         // the log through the duplicate warning.
         d.replace(d.find("eth03"), 5, "eth&#13;[ERROR]");
         s.write_pkg_file("r.xml", report(d + d));
       }, {"-u", "r.xml"}, "", {burn(kAddr, kImage, true)}, [](sim::Server&, const sim::Run& r) {
         EXPECT_FALSE(contains(r.log, "\r")) << r.log;
         EXPECT_TRUE(contains(r.log, "(eth\\x0d[ERROR])")) << r.log;
       }, ""},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(Faults, InterfaceNamesAreNeverExpandedByTheShell) {
  sim::Machine m = base();
  // An unquoted "*" passed to a shell would expand to file names. The report must hold it
  // literally.
  m.functions[0].ifnames = {"*"};
  sim::Server s(m);
  const sim::Run r = s.run({"-d", "out.xml"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(contains(s.read_pkg_file("out.xml"), "<device_id value=\"*\"/>")) << s.read_pkg_file("out.xml");
}

// ---- The image lookup cannot hang the run or swell its memory ---------------------------

// base() with its image named by the lookup program, which `script` replaces.
Case lookup_case(const std::string& name, const std::string& script, const std::string& shell, bool flashed,
                 const std::string& error) {
  // The lookup program is replaced by a script that only its owner can read, write and run. The
  // package holds the real image, and the report lists 0000:03:00.0. With flashed set, one burn
  // and status 0 are expected; otherwise no burn and status 2. An empty error skips the log check.
  return Case{name, [](sim::Machine& m) { m.catalogue[0].fwFile = "Pellam_one.bin"; },
              [script](sim::Server& s) {
                s.write_pkg_file("nic_fw/" + kImage, "VELTRIX-SIM-IMAGE\nPSID=VLX0000000017\nFW=16.35.2000\n");
                s.write_pkg_file("getvltxinfo", "#!/bin/bash\n" + script + "\n");
                fs::permissions(s.pkg_dir() + "/getvltxinfo", fs::perms::owner_all);
                s.write_pkg_file("r.xml", report(device("03")));
              },
              {"-u", "r.xml"}, "", flashed ? std::vector<Argv>{burn(kAddr, kImage, true)} : std::vector<Argv>{},
              [flashed, error](sim::Server&, const sim::Run& r) {
                EXPECT_EQ(flashed ? 0 : 2, r.status);
                if (!error.empty()) {
                  EXPECT_TRUE(contains(r.log, error)) << r.log;
                }
              },
              shell};
}

TEST(Faults, TheImageLookupIsBoundedInInputTimeAndSize) {
  const std::string not_found = "read_discovery_report: Error in finding the image for Pellam/Tarrow2";
  // A lookup that reads its input gets a FIFO that never ends, as in the burn case above. printf's
  // %0100000d prints 100,000 zeros. After an image name and a space they are ignored, but as the
  // whole value they exceed 64 KiB and name no image. The sleeping script must be stopped after 60
  // seconds, long before its 300-second sleep ends.
  const Case cases[] = {
      lookup_case("a lookup that reads its input", "read -r line; echo 'srv1#" + kImage + "'",
                  "mkfifo /tmp/in && exec 3<>/tmp/in && exec \"$Q\" -u r.xml <&3", true, ""),
      lookup_case("a long line: the first value counts", "printf 'srv1#" + kImage + " %0100000d\\n' 0", "", true,
                  ""),
      lookup_case("a value longer than 64 KiB names no image", "printf 'srv1#%0100000d\\n' 0", "", false,
                  not_found),
      lookup_case("a lookup that never answers", "sleep 300", "", false,
                  "(no answer after 60 seconds; stopped)\n"),
  };
  for (const Case& c : cases) run_case(c, 120);
}

// ---- Verification after flashing ------------------------------------------------------

TEST(Faults, EveryFlashIsReadBack) {
  const Case cases[] = {
      {"the adapter reports another version", [](sim::Machine& m) { m.catalogue[0].image_fw = "16.35.1999"; },
       nullptr, {"-y"}, "", {burn(kAddr, kImage, false)}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(2, r.status);
         EXPECT_EQ(std::vector<std::string>{"Verification failed: 0000:03:00.0 reports firmware 16.35.1999, "
                                            "expected 16.35.2000"},
                   errors(r));
         EXPECT_TRUE(contains(r.log, "Upgrade SUCCESS")) << r.log;
         EXPECT_FALSE(contains(r.out, "Please Reboot")) << r.out;
       }, ""},
      {"the read-back query fails", nullptr, [](sim::Server& s) {
         // The wrapper runs the real tool under the name vxtflint, then removes its execute bit.
         // The burn works, but every query after it fails.
         replace_flash_tool(s, "(exec -a vxtflint \"$real\" \"$@\"); rc=$?; chmod -x \"$real\"; "
                               "exit $rc");
       }, {"-y"}, "", {burn(kAddr, kImage, false)}, [](sim::Server&, const sim::Run& r) {
         // A read-back that cannot be made is only a warning. The status stays 0 and the reboot
         // prompt is still shown.
         EXPECT_EQ(0, r.status);
         EXPECT_EQ(std::vector<std::string>{"Could not verify 0000:03:00.0: the flash tool query failed"},
                   warnings(r));
         EXPECT_TRUE(contains(r.out, "Please Reboot")) << r.out;
       }, ""},
      {"-u reads back as well", nullptr, [](sim::Server& s) { s.write_pkg_file("r.xml", report(device("03"))); },
       {"-u", "r.xml"}, "", {burn(kAddr, kImage, true)}, [](sim::Server&, const sim::Run& r) {
         EXPECT_EQ(0, r.status);
         // In -u mode, the verification entry follows the SUCCESS entry and the blank line after
         // it.
         EXPECT_TRUE(contains(r.log, "MAC 02:5e:a7:a1:03:00 Upgrade SUCCESS\n\n[INFO]      ")) << r.log;
         EXPECT_TRUE(contains(r.log, "] Verified: 0000:03:00.0 reports firmware 16.35.2000 after the flash\n"));
       }, ""},
  };
  for (const Case& c : cases) run_case(c);
}

}  // namespace
