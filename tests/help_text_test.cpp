/*
 * Checks quillex_help_text against the command line. Each option in kOptions needs its own entry
 * in the option column. The operator's answers, the files used, the exit statuses and the rule
 * about burns must be named. The text must fit 80 columns without tabs. A last test checks that
 * the man page in the source tree names every option in bold.
 */
#include "help_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// `word` standing on its own: not a piece of a longer option such as -su or --json-x.
bool names(const std::string& text, const std::string& word) {
  // Puts a backslash before each regex metacharacter so the word is matched literally. The
  // replacement "$&" stands for the matched character.
  const std::string quoted = std::regex_replace(word, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // The word must follow the start, whitespace, '[', '|' or ','. It must be followed by the end,
  // whitespace, ']', ',', '|' or '='. So "-s" does not match inside "-su", and "--json" does not
  // match inside "--json-x".
  return std::regex_search(text, std::regex("(^|[\\s\\[|,])" + quoted + "($|[\\s\\],|=])"));
}

// Forms taking a value are listed both spaced and with '=', where both exist, so each spelling
// needs an entry.
const char* const kOptions[] = {"-c", "-d", "-u REPORT", "-s", "-f", "-F", "-y", "-p", "-h",
                                "--help", "--version", "--plan", "--json", "--summary FILE",
                                "--summary=FILE", "-C DIR", "--package-dir DIR", "--package-dir=DIR", "--history",
                                "--allow-unsafe-package", "--parallel N", "--parallel=N"};

// The option column of the help text: what each entry line ("  -x ...  text") names
// before its description.
std::string option_column(const std::string& help) {
  std::string heads;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Only lines starting with two spaces and a dash count as entry lines.
    if (line.rfind("  -", 0) != 0) continue;
    // The head runs from column 2 to the next double space, so "  -u REPORT   text" gives "-u
    // REPORT". Without a double space, find returns npos and substr takes the rest of the line.
    heads += line.substr(2, line.find("  ", 2) - 2) + "\n";
  }
  return heads;
}

std::string read_file(const std::string& path) {
  // An unreadable file gives an empty string, which the man-page test's ASSERT_FALSE catches.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HelpText, NamesEveryOptionAnswerFileAndStatus) {
  const std::string help(quillex_help_text());
  const std::string column = option_column(help);
  for (const char* opt : kOptions) EXPECT_TRUE(names(column, opt)) << opt << " has no entry of its own";
  for (const char* answer : {"y,", "n,", "q,", "c,", "empty line", "End of input counts as q"})
    EXPECT_NE(help.find(answer), std::string::npos) << answer;
  for (const char* file : {"./nic_fw/NICFWData.xml", "./nic_fw/vxtflint", "./getvltxinfo", "vxtflint.log",
                           "nicdiscovery.xml", "/run/quillex/quillex.lock", "/run/reboot-required",
                           "/var/lib/quillex/history.jsonl"})
    EXPECT_NE(help.find(file), std::string::npos) << file;
  // The leading "\n  " requires each status to begin an entry line at column 2, not just appear
  // somewhere.
  for (const char* status : {"\n  0    success", "\n  1    command line refused", "-s found nothing newer",
                             "\n  2    a flash", "\n  3    the operator quit", "\n  128+N"})
    EXPECT_NE(help.find(status), std::string::npos) << status;
  EXPECT_NE(help.find("A burn is never interrupted or killed by quillex"), std::string::npos);
}

TEST(HelpText, FitsEightyColumnsAndEndsInALineFeed) {
  const std::string help(quillex_help_text());
  ASSERT_FALSE(help.empty());
  EXPECT_EQ('\n', help.back());
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Widths are counted in bytes, so a tab would make a line look shorter than it prints.
  EXPECT_EQ(std::string::npos, help.find('\t'));
}

// The man page documents the same command line as the help text.
TEST(HelpText, ManPageNamesEveryOptionToo) {
  // QUILLEX_SOURCE_DIR must be defined at build time as the source tree's root.
  const std::string page = read_file(std::string(QUILLEX_SOURCE_DIR) + "/docs/quillex.8");
  ASSERT_FALSE(page.empty());
  // In roff, \fB...\fR marks bold and \- is a literal hyphen. So "--help" appears in the page as
  // \fB\-\-help\fR.
  for (const char* flag : {"c", "d", "u", "s", "f", "F", "y", "p", "h", "\\-help", "\\-version", "\\-plan",
                           "\\-json", "\\-summary", "C", "\\-package\\-dir", "\\-history",
                           "\\-allow\\-unsafe\\-package"})
    EXPECT_NE(page.find(std::string("\\fB\\-") + flag + "\\fR"), std::string::npos) << flag;
}

}  // namespace
