// check_root_only: every entry on the way to a file root runs must be root's alone.
#include "trusted_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(CheckRootOnly, EveryEntryOnTheWayIsRootsAlone) {
  // Handing entries to uid 65534 with chown and lchown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root (entries of another user)";
  char templ[] = "/tmp/quillex-trust.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const fs::path d = templ;
  // mkdtemp creates the directory with mode 0700; 0755 keeps d itself from being reported, so only
  // what each case plants can cause a problem.
  chmod(d.c_str(), 0755);
  const struct {
    const char* name;
    std::function<void()> plant;  // below d, before the check of d/pkg/tool
    std::string problem;          // "D" stands for d; "" for none
    std::string resolved;         // when there is no problem
  } cases[] = {
      {"root's directories and file", nullptr, "", "D/pkg/tool"},
      {"a file others can write", [&] { chmod((d / "pkg/tool").c_str(), 0666); },
       "D/pkg/tool is writable by group or others (mode 0666)", ""},
      {"a directory of another user on the way", [&] { EXPECT_EQ(0, chown((d / "pkg").c_str(), 65534, 65534)); },
       "D/pkg belongs to user 65534, not root", ""},
      {"a sticky directory on the way", [&] { chmod((d / "pkg").c_str(), 01777); }, "", "D/pkg/tool"},
      {"a group-writable directory on the way", [&] { chmod((d / "pkg").c_str(), 0775); },
       "D/pkg is writable by group or others (mode 0775)", ""},
      {"a link of another user on the way", [&] {
         fs::rename(d / "pkg", d / "real");
         fs::create_symlink("real", d / "pkg");
         EXPECT_EQ(0, lchown((d / "pkg").c_str(), 65534, 65534));
       }, "D/pkg belongs to user 65534, not root", ""},
      {"root's link, followed to where it leads", [&] {
         fs::rename(d / "pkg", d / "real");
         fs::create_symlink(d / "real", d / "pkg");
       }, "", "D/real/tool"},
      {"a link that leads into a directory others can write", [&] {
         fs::create_directory(d / "open");
         chmod((d / "open").c_str(), 0777);
         fs::rename(d / "pkg/tool", d / "open/tool");
         // The link resolves to d/open/tool, so the reported entry is the open directory it leads
         // into, not the link or d/pkg.
         fs::create_symlink("../open/tool", d / "pkg/tool");
       }, "D/open is writable by group or others (mode 0777)", ""},
  };
  // Only a leading "D" is replaced by d, so reasons and resolved paths can be written in the cases
  // before d is known.
  const auto shown = [&](std::string s) { return s.empty() || s[0] != 'D' ? s : d.string() + s.substr(1); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty d and rebuilds root's pkg/tool at mode 0755, so nothing
    // planted by an earlier case carries over.
    for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    fs::create_directory(d / "pkg");
    chmod((d / "pkg").c_str(), 0755);
    std::ofstream(d / "pkg/tool") << "#!/bin/sh\n";
    chmod((d / "pkg/tool").c_str(), 0755);
    if (c.plant) c.plant();
    const PathTrust t = check_root_only((d / "pkg/tool").string());
    // On a mismatch the resolved path is printed too; resolved is compared only when there is no
    // problem, since the cases leave it empty otherwise.
    EXPECT_EQ(shown(c.problem), t.problem.value_or("")) << t.resolved;
    if (!t.problem) {
      EXPECT_EQ(shown(c.resolved), t.resolved);
    }
  }
  // The last entry gets no sticky exception: others could add to it.
  chmod((d / "pkg").c_str(), 01777);
  // The mode in the reason keeps the sticky bit, as four octal digits.
  EXPECT_EQ(d.string() + "/pkg is writable by group or others (mode 1777)",
            check_root_only((d / "pkg").string()).problem.value_or(""));
  fs::remove_all(d);
}

}  // namespace
