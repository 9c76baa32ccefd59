// write_file_safely and open_for_append against what others plant on the way: FIFOs,
// links in the last component and in the directories, files it must not replace.
#include "safe_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string, since the stream then
// yields nothing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SafeWrite : public ::testing::Test {
 public:
  // A directory that everyone may write, sticky as /tmp is.
  fs::path sticky(const std::string& name) {
    // Created inside dir_, so TearDown removes it with the rest.
    const fs::path d = dir_ / name;
    fs::create_directory(d);
    // The mode is set after creation so the process umask cannot strip the world-write and sticky
    // bits.
    chmod(d.c_str(), 01777);
    return d;
  }

 protected:
  void SetUp() override {
    // The cases hand entries to uid 65534 with lchown, which only root may do; a skipped test
    // leaves dir_ empty, so TearDown removes nothing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root (files of another user)";
    char templ[] = "/tmp/quillex-safe-write.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override {
    // remove_all deletes symbolic links themselves, never what they lead to, so /dev/null and the
    // target directories outside stay untouched.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

struct Expect {
  enum { kWritten, kRefused, kFailed } outcome;
  std::string why;  // with "D" standing for the test's directory
};

std::string with_dir(std::string text, const fs::path& dir) {
  // Each "D/" becomes the directory followed by "/": only the "D" is replaced, and the search
  // resumes on that "/", so an inserted path containing "D/" is never rewritten again.
  for (size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += dir.string().size())
    text.replace(at, 1, dir.string());
  return text;
}

void expect(const std::optional<WriteFailure>& got, const Expect& e, const fs::path& dir) {
  if (e.outcome == Expect::kWritten) {
    // The streamed message runs only when the check fails, that is when got holds a failure, so
    // got->why is never read from an empty optional.
    EXPECT_FALSE(got) << got->why;
    return;
  }
  ASSERT_TRUE(got);
  // A refusal (the target or a link on the way is not acceptable) and a plain failure (such as a
  // wrong file type) must be reported apart, with the exact reason text.
  EXPECT_EQ(e.outcome == Expect::kRefused, got->refused) << got->why;
  EXPECT_EQ(with_dir(e.why, dir), got->why);
}

TEST_F(SafeWrite, WhatIsPlantedAtThePathOrOnTheWay) {
  const struct {
    const char* name;
    std::function<fs::path(SafeWrite&, const fs::path&)> plant;  // returns the path to write
    Expect expect;
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"a FIFO without a reader fails at once", [](SafeWrite&, const fs::path& d) {
         mkfifo((d / "f").c_str(), 0666);
         return d / "f";
       }, {Expect::kFailed, "D/f is not a regular file"}, nullptr},
      {"a FIFO with a reader gets nothing", [](SafeWrite&, const fs::path& d) {
         mkfifo((d / "g").c_str(), 0666);
         return d / "g";
       }, {Expect::kFailed, "D/g is not a regular file"}, nullptr},
      {"our link to a device is written through", [](SafeWrite&, const fs::path& d) {
         fs::create_symlink("/dev/null", d / "null");
         return d / "null";
       }, {Expect::kWritten, ""}, [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "null")); }},
      {"another user's link to a device in a sticky directory", [](SafeWrite& t, const fs::path&) {
         const fs::path s = t.sticky("s1");
         fs::create_symlink("/dev/null", s / "null");
         // In a world-writable sticky directory, a link belonging to someone else must not be
         // followed.
         EXPECT_EQ(0, lchown((s / "null").c_str(), 65534, 65534));
         return s / "null";
       }, {Expect::kRefused, "D/s1/null is a symbolic link"}, nullptr},
      {"another user's link on the way", [](SafeWrite& t, const fs::path& d) {
         const fs::path s = t.sticky("s2");
         fs::create_directory(d / "target");
         fs::create_symlink(d / "target", s / "via");
         EXPECT_EQ(0, lchown((s / "via").c_str(), 65534, 65534));
         return s / "via" / "out";
       }, {Expect::kRefused, "D/s2/via is a symbolic link"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d / "target")); }},
      {"our own link on the way is followed", [](SafeWrite&, const fs::path& d) {
         fs::create_directory(d / "real");
         // A relative link owned by root, resolved against d, so the file lands in d/real.
         fs::create_symlink("real", d / "alias");
         return d / "alias" / "out";
       }, {Expect::kWritten, ""}, [](const fs::path& d) { EXPECT_EQ("text\n", slurp(d / "real" / "out")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.plant(*this, dir_);
    // Holds a reader on the FIFO "g", so that a writer could open it.
    const int reader = fs::exists(dir_ / "g") ? open((dir_ / "g").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    expect(write_file_safely(path.string(), "text\n"), c.expect, dir_);
    if (reader >= 0) {
      char buf[16];
      // read returns 0 or -1 (nothing available) when the FIFO is empty; any positive count means
      // bytes went into it.
      EXPECT_GE(0, read(reader, buf, sizeof buf)) << "something was written into the FIFO";
      close(reader);
    }
    if (c.check) c.check(dir_);
    // Removing "g" after every case keeps later cases from opening a reader on it again.
    fs::remove(dir_ / "g");
  }
}

TEST_F(SafeWrite, AReplaceRuleIsAskedAboutExistingFilesOnly) {
  std::ofstream(dir_ / "old") << "keep\n";
  int asked = 0;
  const ReplaceRule no = [&asked](int fd) -> std::optional<std::string> {
    ++asked;
    char c;
    // The rule gets a descriptor for the existing file, open for reading, with the first byte of
    // "keep\n" readable.
    EXPECT_EQ(1, read(fd, &c, 1));  // the file itself, open for reading
    return std::string("not ours");
  };
  expect(write_file_safely((dir_ / "old").string(), "new\n", ".q-", no), {Expect::kRefused, "not ours"}, dir_);
  EXPECT_EQ("keep\n", slurp(dir_ / "old"));
  expect(write_file_safely((dir_ / "fresh").string(), "new\n", ".q-", no), {Expect::kWritten, ""}, dir_);
  // One call only: the rule was not consulted for the fresh path, which did not exist yet.
  EXPECT_EQ(1, asked);
  EXPECT_EQ("new\n", slurp(dir_ / "fresh"));
}

TEST_F(SafeWrite, AppendingTakesRegularFilesOnly) {
  for (int round = 0; round < 2; ++round) {
    UniqueFd fd;
    // An empty result means success; the second round must append to the file made in the first,
    // not truncate it.
    ASSERT_FALSE(open_for_append((dir_ / "list").string(), 0644, &fd));
    ASSERT_EQ(5, write(fd.get(), "line\n", 5));
  }
  EXPECT_EQ("line\nline\n", slurp(dir_ / "list"));

  mkfifo((dir_ / "fifo").c_str(), 0666);
  UniqueFd fd;
  expect(open_for_append((dir_ / "fifo").string(), 0644, &fd), {Expect::kFailed, "D/fifo is not a regular file"},
         dir_);
  fs::create_symlink(dir_ / "list", dir_ / "link");
  // A link in the last component is not followed, even one owned by root that leads into dir_; the
  // expected reason carries the text of ELOOP.
  expect(open_for_append((dir_ / "link").string(), 0644, &fd), {Expect::kFailed,
         "could not open D/link (Too many levels of symbolic links)"}, dir_);
  // Neither failed call may leave an open descriptor in fd.
  EXPECT_FALSE(fd.ok());
}

}  // namespace
