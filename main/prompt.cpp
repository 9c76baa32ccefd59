#include "prompt.h"

#include "output.h"
#include "run_context.h"
#include "signals.h"
#include "text.h"

namespace {

// Reads one line including its line feed, whatever its length (NUL bytes kept).
// Returns false when nothing could be read.
bool read_answer_line(FILE* in, std::string* line) {
  line->clear();
  int c;
  while ((c = getc(in)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

// The answer as it goes into the log: whole up to kMaxLoggedAnswer characters,
// shortened beyond, control bytes shown as "\xNN", the line end kept either way.
std::string logged_answer(const std::string& answer, bool had_line_end) {
  std::string shown = escape_controls(answer);
  if (answer.size() > kMaxLoggedAnswer)
    shown = escape_controls(answer.substr(0, kMaxLoggedAnswer)) + strformat("... (%zu characters)", answer.size());
  if (had_line_end) shown += '\n';
  return shown;
}

}  // namespace

std::string fw_version_message() { return "Would you like to flash the firmware?\n"; }

Answer classify_answer(const std::string& answer, Answer def_ans) {
  static const char* const kYes[] = {"y", "yes", "Y", "Yes", "YES"};
  static const char* const kQuit[] = {"q", "Q", "Quit", "QUIT", "quit"};
  static const char* const kCurrent[] = {"c", "C"};
  if (answer.empty()) return def_ans;
  for (const char* a : kYes)
    if (answer == a) return Answer::kYes;
  for (const char* a : kQuit)
    if (answer == a) return Answer::kQuit;
  for (const char* a : kCurrent)
    if (answer == a) return Answer::kCurrent;
  return Answer::kNo;
}

Answer ask_yes_no(RunContext& ctx, const std::string& prompt, Answer def_ans, const char* yorn, FILE* in) {
  if (interrupt_signal() != 0) return Answer::kInterrupted;

  const std::string prompt_line = prompt + " y/n/q (" + yorn + "):";
  print_message(prompt_line);
  fflush(stdout);

  std::string line;
  const bool read = read_answer_line(in, &line);
  if (interrupt_signal() != 0) return Answer::kInterrupted;  // the read ended with EINTR
  if (!read) {
    print_message("Unknown input problem!\nQuit...\n");
    return Answer::kQuit;
  }
  const bool had_line_end = line.back() == '\n';
  if (had_line_end) line.pop_back();
  ctx.log.add(kTagInfo, prompt_line + " " + logged_answer(line, had_line_end) + "\n");
  return classify_answer(line, def_ans);
}
