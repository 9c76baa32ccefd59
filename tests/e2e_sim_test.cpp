// The simulated server itself: what real tools see of the fake machine, and what the
// stand-in vendor tools answer and record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim.h"

namespace {

// Builds one PCI function with the given address, IDs and class. Any vendor other than 0x15b3 gets
// its own vendor ID as subsystem vendor, subsystem device 0x0001 and flint_knows false, so the
// flash tool does not answer for it. A 0x15b3 function keeps the subsystem IDs and flint_knows
// that sim::Function starts with.
sim::Function fn(const std::string& addr, uint16_t vendor, uint16_t device, uint32_t cls) {
  sim::Function f;
  f.addr = addr;
  f.vendor = vendor;
  f.device = device;
  f.pci_class = cls;
  if (vendor != 0x15b3) {
    f.subvendor = vendor;
    f.subdevice = 0x0001;
    f.flint_knows = false;
  }
  return f;
}

// Two functions of one adapter at bus 03, one with two InfiniBand interfaces at 5e, one of class
// 0c06 with no interface at 81, and an Intel function at 01 that the flash tool does not know.
sim::Machine mixed_machine() {
  sim::Machine m;
  m.functions = {fn("0000:03:00.0", 0x15b3, 0x7a17, 0x020000),
                 fn("0000:03:00.1", 0x15b3, 0x7a17, 0x020000),
                 fn("0000:5e:00.0", 0x15b3, 0x7a1b, 0x020700),
                 fn("0000:81:00.0", 0x15b3, 0x7a1d, 0x0c0600),
                 fn("0000:01:00.0", 0x8086, 0x1521, 0x020000)};
  m.functions[0].ifnames = {"ens3f0"};
  m.functions[1].ifnames = {"ens3f1"};
  m.functions[2].ifnames = {"ib0", "ib1"};
  // Only the first function gets a subsystem device of its own, which the -vmm check below reads
  // back as 7a07.
  m.functions[0].subdevice = 0x7a07;
  return m;
}

// lspci lists by address, so the Intel function at 01 comes first although it is added last. The
// class name follows the top four hex digits of the class: 0200, 0207 and 0c06 each get a name of
// their own.
TEST(SimPciTree, LspciListsTheFunctionsWithIdsClassesAndNames) {
  sim::Server s(mixed_machine());
  sim::Run r = s.run_command({"lspci", "-D", "-nn"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "0000:01:00.0 Ethernet controller [0200]: Intel Corporation Gigabit Network Connection [8086:1521]\n"
      "0000:03:00.0 Ethernet controller [0200]: Veltrix Technologies Meridian Family [Meridian 25G] [15b3:7a17]\n"
      "0000:03:00.1 Ethernet controller [0200]: Veltrix Technologies Meridian Family [Meridian 25G] [15b3:7a17]\n"
      "0000:5e:00.0 Infiniband controller [0207]: Veltrix Technologies Streamline Family [Streamline 600] [15b3:7a1b]\n"
      "0000:81:00.0 InfiniBand [0c06]: Veltrix Technologies Streamline Plus Family [Streamline 700] [15b3:7a1d]\n",
      r.out);
  // The subsystem identifiers come from the configuration space.
  r = s.run_command({"lspci", "-D", "-nn", "-vmm", "-s", "0000:03:00.0"});
  // The -vmm form puts a tab after each field name and ends each field with a line feed.
  EXPECT_NE(std::string::npos, r.out.find("SVendor:\tVeltrix Technologies [15b3]\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("SDevice:\tDevice [7a07]\n")) << r.out;
}

// With the vendor name cleared, the device name goes too: lspci prints "Device" and then only the
// numeric IDs.
TEST(SimPciTree, VendorMissingFromTheIdDatabaseIsShownByNumber) {
  sim::Machine m = mixed_machine();
  m.vendor_name.reset();
  sim::Server s(m);
  sim::Run r = s.run_command({"lspci", "-D", "-nn", "-s", "0000:03:00.0"});
  EXPECT_EQ("0000:03:00.0 Ethernet controller [0200]: Device [15b3:7a17]\n", r.out);
}

// Each sysfs identity file holds 0x and lower-case hex: four digits for the IDs and six for the
// class.
TEST(SimPciTree, SysfsIdentityFilesAndNetLinksLookLikeTheKernels) {
  sim::Server s(mixed_machine());
  sim::Run r = s.run_command(
      {"sh", "-c",
       "cd /sys/bus/pci/devices/0000:03:00.0 && cat vendor device subsystem_vendor subsystem_device class"});
  EXPECT_EQ("0x15b3\n0x7a17\n0x15b3\n0x7a07\n0x020000\n", r.out);

  // The interface-name pipeline of the discovery report, field 11 of `ls -l`.
  const std::string pipeline =
      "echo `ls -l /sys/class/net | grep -i %s | awk '{print $11}' | rev | cut -d / -f1 | rev`";
  // Puts the address where %s stands, once. grep -i lets an upper-case address such as
  // 0000:5E:00.0 match the lower-case sysfs path.
  auto names_of = [&](const std::string& addr) {
    std::string cmd = pipeline;
    cmd.replace(cmd.find("%s"), 2, addr);
    return s.run_command({"sh", "-c", cmd}).out;
  };
  EXPECT_EQ("ens3f0\n", names_of("0000:03:00.0"));
  // echo joins the two interface names of 5e with one space.
  EXPECT_EQ("ib0 ib1\n", names_of("0000:5E:00.0"));
  // A function with no interface gives an empty grep, so echo prints only a line feed.
  EXPECT_EQ("\n", names_of("0000:81:00.0"));
  r = s.run_command({"sh", "-c", "ls -l /sys/class/net | grep ens3f1 | awk '{print $11}'"});
  // Field 11 of ls -l is the symlink target. It runs through the root port 0000:00:03.0 to the
  // function and ends in net/<name>, and that last part is what the pipeline above cuts out.
  EXPECT_EQ("../../devices/pci0000:00/0000:00:03.0/0000:03:00.1/net/ens3f1\n", r.out);
}

TEST(SimFlashTool, QueryPrintsTheAdapterStateOrAnErrorForAnUnknownAddress) {
  sim::Machine m = mixed_machine();
  m.functions[0].fw = "16.33.1048";
  m.functions[0].psid = "VLX0000000017";
  m.functions[0].mac = "02:5e:a7:a1:03:00";
  // raw_query replaces the whole formatted answer of this function. The tool prints it as it is,
  // with no PSID line.
  m.functions[2].raw_query = "FW Version: 1.2.3\nno psid here\n";
  sim::Server s(m);

  sim::Run r = s.run_command({"./nic_fw/vxtflint", "-d", "0000:03:00.0", "q"});
  EXPECT_EQ(0, r.status);
  for (const char* line : {"\nFW Version:            16.33.1048\n", "\nFW Release Date:",
                           "\nBoot images:", "\nPorts:",
                           "\nBase MAC:              02:5e:a7:a1:03:00\n",
                           "\nPSID:                  VLX0000000017\n", "\nSigned image:"})
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in\n" << r.out;
  // The formatted answer begins with "Image type:" at offset 0, with nothing before it.
  EXPECT_EQ(0u, r.out.find("Image type:"));

  r = s.run_command({"./nic_fw/vxtflint", "-d", "0000:5e:00.0", "q"});
  EXPECT_EQ("FW Version: 1.2.3\nno psid here\n", r.out);

  // The Intel function (flint_knows false) and an address with no function both fail, and each
  // error names the address.
  for (const char* addr : {"0000:01:00.0", "0000:09:00.0"}) {  // not the vendor's / absent
    r = s.run_command({"./nic_fw/vxtflint", "-d", addr, "q"});
    EXPECT_NE(0, r.status) << addr;
    EXPECT_EQ(std::string::npos, r.out.find("FW Version")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(addr)) << r.out;
  }
  // all_flint_calls spans every run of the server: 03, 5e, 01 and 09 make four.
  EXPECT_EQ(4u, s.all_flint_calls().size());
}

TEST(SimFlashTool, CallLogKeepsArgumentZeroAndAnyBytes) {
  sim::Server s(mixed_machine());
  // Holds a space, a line feed, a control byte, both quote marks, a backslash and %s, to show that
  // the call log keeps each byte.
  const std::string odd = "a b\n\x1e:\"'\\%s 7:";
  // perl's exec sets argument 0 independently of the path, as execl does.
  sim::Run r = s.run_command(
      {"perl", "-e", "exec {'./nic_fw/vxtflint'} 'vxtflint', '--help', $ARGV[0] or exit 99", odd});
  // --help succeeds, so perl does not reach exit 99.
  EXPECT_EQ(0, r.status) << r.err;
  r = s.run_command({"./nic_fw/vxtflint", "", odd, "q"});
  EXPECT_NE(0, r.status);
  // r.flint_calls holds only this run's call, while the earlier perl call stays in the server-wide
  // log.
  ASSERT_EQ(1u, r.flint_calls.size());  // only this run's calls
  EXPECT_EQ((std::vector<std::string>{"./nic_fw/vxtflint", "", odd, "q"}), r.flint_calls[0]);
  auto all = s.all_flint_calls();
  ASSERT_EQ(2u, all.size());
  // The first call is logged with argument zero as perl set it ("vxtflint"), not with the executed
  // path.
  EXPECT_EQ((std::vector<std::string>{"vxtflint", "--help", odd}), all[0]);
}

TEST(SimFlashTool, BurnChecksImageAndPsidThenSetsTheImagesVersion) {
  sim::Machine m = mixed_machine();
  m.functions[0].psid = "VLX0000000017";
  m.functions[0].fw = "16.33.1048";
  m.functions[2].psid = "VLX0000000021";
  m.functions[2].fw = "20.37.1000";
  m.catalogue.resize(2);
  m.catalogue[0].psid = "VLX0000000017";
  m.catalogue[0].rom = "16.35.2000";
  m.catalogue[0].fwFile = "a.bin";
  m.catalogue[1].psid = "VLX0000000021";
  m.catalogue[1].rom = "20.38.1002";
  m.catalogue[1].fwFile = "b.bin";
  // Every burn of 5e fails whatever the image, even one whose PSID matches.
  m.burn_fail = {"0000:5e:00.0"};
  sim::Server s(m);
  auto burn = [&](const std::string& addr, const std::string& image) {
    return s.run_command({"./nic_fw/vxtflint", "-s", "-y", "-d", addr, "-i", image, "b"});
  };

  // b.bin is listed for PSID ...21 and 03 has ...17, so the tool ends with status 1 and leaves the
  // version alone.
  sim::Run r = burn("0000:03:00.0", "./nic_fw/b.bin");  // wrong PSID
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("PSID Mismatch")) << r.err;
  EXPECT_EQ("16.33.1048", s.fw_version("0000:03:00.0"));

  // An image the catalogue does not list also fails with status 1 and leaves the installed version
  // as it was.
  r = burn("0000:03:00.0", "./nic_fw/missing.bin");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("16.33.1048", s.fw_version("0000:03:00.0"));

  r = burn("0000:5e:00.0", "./nic_fw/b.bin");  // configured to fail
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("20.37.1000", s.fw_version("0000:5e:00.0"));

  // A matching burn prints the progress line and sets the version to the catalogue's rom of that
  // image (16.35.2000).
  r = burn("0000:03:00.0", "./nic_fw/a.bin");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Burning image: 100%")) << r.out;
  EXPECT_EQ("16.35.2000", s.fw_version("0000:03:00.0"));
  // The change also shows in the machine the server exposes.
  EXPECT_EQ("16.35.2000", s.machine().functions[0].fw);
  ASSERT_EQ(1u, r.burns().size());
  // Index 6 of the burn argv is the image: path, -s, -y, -d, address, -i, image.
  EXPECT_EQ("./nic_fw/a.bin", r.burns()[0][6]);

  r = s.run_command({"./nic_fw/vxtflint", "-d", "0000:03:00.0", "q"});
  EXPECT_NE(std::string::npos, r.out.find("FW Version:            16.35.2000\n"));
  // burns() holds only this run's burn calls, so a lone query leaves it empty.
  EXPECT_TRUE(r.burns().empty());
}

TEST(SimTools, ServiceToolsAndImageLookupAnswerAsConfigured) {
  sim::Machine m = mixed_machine();
  m.mokutil_line = "SecureBoot enabled";
  m.vxt_present = true;
  m.vxt_status_rc = 3;
  m.vxt_start_rc = 0;
  m.system_flint_present = true;
  m.getvltxinfo_rc = 0;
  // Only 03 has an answer. A lookup of any other address prints "0", as the second lookup below
  // shows.
  m.getvltxinfo_answer = {{"0000:03:00.0", "srv1#fw_image.bin 2"}};
  sim::Server s(m);

  sim::Run r = s.run_command({"sh", "-c",
                              "/usr/bin/mokutil --sb-state | head -1; /usr/bin/vxt status; echo rc=$?; "
                              "/usr/bin/vxt start; echo rc=$?; /usr/bin/flint --help >/dev/null; echo rc=$?; "
                              "./getvltxinfo imgfile 0000:03:00.0; ./getvltxinfo imgfile 0000:5e:00.0"});
  EXPECT_EQ(
      "SecureBoot enabled\nvxt: service state of the simulated server\nrc=3\nvxt: starting service\n"
      "rc=0\nrc=0\nsrv1#fw_image.bin 2\n0\n",
      r.out);
  // mokutil and vxt are not logged as flash tool calls; the system flint at /usr/bin/flint is.
  ASSERT_EQ(1u, r.flint_calls.size());
  EXPECT_EQ((std::vector<std::string>{"/usr/bin/flint", "--help"}), r.flint_calls[0]);

  // Tools taken away: the shell cannot find them (127).
  s.machine().mokutil_line.reset();
  s.machine().vxt_present = false;
  s.machine().system_flint_present = false;
  s.machine().getvltxinfo_present = false;
  s.machine().packaged_flint_present = false;
  // Changes made through machine() reach the fake server only after apply().
  s.apply();
  r = s.run_command({"sh", "-c",
                     "for t in /usr/bin/mokutil /usr/bin/vxt /usr/bin/flint ./getvltxinfo ./nic_fw/vxtflint; "
                     "do $t >/dev/null 2>&1; echo $?; done"});
  // 127 is the shell's status for a command it cannot find, and each of the five tools gives it.
  EXPECT_EQ("127\n127\n127\n127\n127\n", r.out);
}

TEST(SimRunner, RunsInThePackageDirectoryWithPrivateTmpAndStdin) {
  sim::Server s(mixed_machine());
  sim::Run r = s.run_command({"sh", "-c", "pwd; cat; echo note > /tmp/n.txt; echo oops >&2; exit 7"},
                             "typed answer\n");
  EXPECT_EQ(7, r.status);
  // The run starts in the package directory and gets the given text on stdin.
  EXPECT_EQ(s.pkg_dir() + "\ntyped answer\n", r.out);
  EXPECT_EQ("oops\n", r.err);
  // The private /tmp is the directory beside the package directory, so its file can be read as
  // ../tmp/n.txt.
  EXPECT_EQ("note\n", s.read_pkg_file("../tmp/n.txt"));
  // rfind with position 0 tests for a prefix: the private tmp lies under /var/tmp/.
  EXPECT_EQ(0u, s.tmp_dir().rfind("/var/tmp/", 0));
}

TEST(SimRunner, KillsARunThatOutlivesItsTimeout) {
  sim::Server s(mixed_machine());
  // Timeout of 1 second. The background sleep must die too, or the run would wait for it.
  sim::Run r = s.run_command({"sh", "-c", "sleep 30 & sleep 30"}, "", 1);
  // 137 is 128 + 9, the status of a process killed by SIGKILL.
  EXPECT_EQ(137, r.status);
  EXPECT_NE(std::string::npos, r.err.find("killed")) << r.err;
}

}  // namespace
