/*
 * Tests the yes/no question: classify_answer maps the typed text and a default to an Answer, and
 * ask_yes_no reads a line from a given stream, prints the prompt, logs the exchange and returns
 * the classified answer. The ask helper runs each exchange inside a fresh temporary directory so
 * that the event log it reads back holds only that exchange, then restores the working directory
 * and removes the directory. Tests compare the console text exactly and the log entry without its
 * tag and time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "process.h"
#include "prompt.h"
#include "run_context.h"

namespace {

// One row of the table: the typed text, the default passed in and the answer the table expects.
struct AnswerCase {
  const char* answer;  // without its line end
  Answer def_ans;
  Answer expected;
};

// Matching is on the whole text: only the all-lower, all-upper and capitalized forms count, so
// "yEs" or "QUit" give no even with a yes default, and only the empty text falls back to the
// default.
TEST(ClassifyAnswer, TableOfAnswers) {
  const AnswerCase cases[] = {
      {"y", Answer::kNo, Answer::kYes},      {"yes", Answer::kNo, Answer::kYes},
      {"Y", Answer::kNo, Answer::kYes},      {"Yes", Answer::kNo, Answer::kYes},
      {"YES", Answer::kNo, Answer::kYes},    {"yEs", Answer::kYes, Answer::kNo},
      {" y", Answer::kYes, Answer::kNo},     {"y ", Answer::kYes, Answer::kNo},
      {"y\r", Answer::kYes, Answer::kNo},    {"n", Answer::kYes, Answer::kNo},
      {"no", Answer::kYes, Answer::kNo},     {"No", Answer::kYes, Answer::kNo},
      {"q", Answer::kYes, Answer::kQuit},    {"Q", Answer::kYes, Answer::kQuit},
      {"Quit", Answer::kYes, Answer::kQuit}, {"QUIT", Answer::kYes, Answer::kQuit},
      {"quit", Answer::kYes, Answer::kQuit}, {"QUit", Answer::kYes, Answer::kNo},
      {"c", Answer::kYes, Answer::kCurrent}, {"C", Answer::kYes, Answer::kCurrent},
      {"cc", Answer::kYes, Answer::kNo},     {"", Answer::kYes, Answer::kYes},
      {"", Answer::kNo, Answer::kNo},        {"yes please", Answer::kYes, Answer::kNo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, classify_answer(c.answer, c.def_ans))
        << '"' << c.answer << "\" default " << static_cast<int>(c.def_ans);
  // The NUL byte is part of the compared text, so "y\0" is not "y". A 100000-character run of y is
  // also no, not cut down to its first letter.
  EXPECT_EQ(Answer::kNo, classify_answer(std::string("y\0", 2), Answer::kYes));
  EXPECT_EQ(Answer::kNo, classify_answer(std::string(100000, 'y'), Answer::kYes));
}

// Answers the question `count` times from `input` with a private event log; keeps the
// results, the console text and the log.
struct Exchange {
  std::vector<Answer> results;
  Answer result = Answer::kInterrupted;  // the first one
  std::string console, log;
};

// All count questions read the same stream, so a later question starts where the earlier one
// stopped reading.
Exchange ask(const std::string& input, Answer def_ans, const char* yorn, int count = 1) {
  // The run's event log is vxtflint.log in the current directory: a private one.
  char dir[] = "/tmp/quillex_prompt_testXXXXXX";
  EXPECT_NE(nullptr, mkdtemp(dir));
  char cwd[4096];
  EXPECT_NE(nullptr, getcwd(cwd, sizeof cwd));
  EXPECT_EQ(0, chdir(dir));
  RunContext ctx;
  EXPECT_FALSE(ctx.log.open(__LINE__).has_value());

  // The stream reads this copy in place, so buf is declared before in and outlives it. Empty input
  // is given as /dev/null, which reports end of file at once.
  std::string buf = input;
  std::unique_ptr<FILE, decltype(&fclose)> in(
      buf.empty() ? fopen("/dev/null", "r") : fmemopen(buf.data(), buf.size(), "r"), &fclose);
  Exchange e;
  testing::internal::CaptureStdout();
  for (int i = 0; i < count; ++i) e.results.push_back(ask_yes_no(ctx, fw_version_message(), def_ans, yorn, in.get()));
  e.console = testing::internal::GetCapturedStdout();
  e.result = e.results[0];

  read_file("vxtflint.log", &e.log);
  unlink("vxtflint.log");
  EXPECT_EQ(0, chdir(cwd));
  rmdir(dir);
  return e;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The text of a log holding one entry, without its tag and time.
std::string entry_text(const std::string& log) {
  // The log begins "[INFO]      [" with the time's bracket at index 12, so searching from 12 skips
  // the "] " after INFO and finds the one closing the time.
  const size_t p = log.find("] ", 12);  // after the tag
  return p == std::string::npos ? "<no entry>" : log.substr(p + 2);
}

// The answer is not echoed on the console, only in the log, so the console text ends at the colon.
const std::string kPromptLine = "Would you like to flash the firmware?\n y/n/q (y):";

TEST(NfwuYesno, ShowsPromptAndLogsTheExchange) {
  Exchange e = ask("n\nrest\n", Answer::kYes, "y");
  EXPECT_EQ(Answer::kNo, e.result);
  EXPECT_EQ(kPromptLine, e.console);
  EXPECT_EQ(0u, e.log.rfind("[INFO]      [", 0)) << e.log;
  // The entry repeats the prompt, then a blank, the answer and three line ends; "rest" is never
  // read.
  EXPECT_EQ(kPromptLine + " n\n\n\n", entry_text(e.log));
}

TEST(NfwuYesno, LineEndAloneTakesDefaultButCutOffAnswerCounts) {
  EXPECT_EQ(Answer::kYes, ask("\n", Answer::kYes, "y").result);
  EXPECT_EQ(Answer::kNo, ask("\n", Answer::kNo, "n").result);
  // An answer cut off by the end of input is what was typed, not the default.
  Exchange n = ask("n", Answer::kYes, "y");
  EXPECT_EQ(Answer::kNo, n.result);
  EXPECT_EQ(kPromptLine + " n\n\n", entry_text(n.log));
  EXPECT_EQ(Answer::kYes, ask("y", Answer::kNo, "n").result);
}

TEST(NfwuYesno, EndOfInputQuitsWithoutLogging) {
  Exchange e = ask("", Answer::kYes, "y");
  EXPECT_EQ(Answer::kQuit, e.result);
  // End of input gives kQuit even with a yes default, prints the two messages and logs nothing.
  EXPECT_EQ(kPromptLine + "Unknown input problem!\nQuit...\n", e.console);
  EXPECT_EQ("", e.log);
}

TEST(NfwuYesno, LongAnswerIsOneNoLoggedShortened) {
  const std::string typed(5000, 'y');
  Exchange e = ask(typed + "\ny\n", Answer::kNo, "n", 2);
  // The whole long line is one answer; the next question reads the following line.
  EXPECT_EQ((std::vector<Answer>{Answer::kNo, Answer::kYes}), e.results);
  // A logged answer is cut to kMaxLoggedAnswer characters and followed by "..." and the typed
  // length.
  const std::string shown = std::string(kMaxLoggedAnswer, 'y') + "... (5000 characters)\n\n\n";
  EXPECT_TRUE(contains(e.log, " (n): " + shown)) << e.log.size();
  EXPECT_FALSE(contains(e.log, std::string(kMaxLoggedAnswer + 1, 'y')));

  // An answer of exactly kMaxLoggedAnswer characters is logged whole, with no "...".
  const std::string bound(kMaxLoggedAnswer, 'x');
  EXPECT_EQ(kPromptLine + " " + bound + "\n\n\n", entry_text(ask(bound + "\n", Answer::kYes, "y").log));
}

}  // namespace
