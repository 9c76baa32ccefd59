// The per-adapter question of the update mode: asked on the console, answered on
// standard input, logged with its answer.
#pragma once

#include <cstdio>
#include <string>

struct RunContext;

// What the operator answered (ask_yes_no).
enum class Answer {
  kYes,          // flash this adapter
  kNo,           // skip it
  kQuit,         // cancel the run
  kCurrent,      // flash this adapter and ask about no other
  kInterrupted,  // an interrupt cut the question short: end the run
};

// Answers longer than this are logged shortened (see ask_yes_no).
constexpr size_t kMaxLoggedAnswer = 499;

// The question asked before an adapter is flashed: "Would you like to flash the firmware?\n".
std::string fw_version_message();

// Turns one answer, without its line end, into a result: "y", "yes", "Y", "Yes", "YES"
// give Answer::kYes; "q", "Q", "Quit", "QUIT", "quit" Answer::kQuit; "c", "C"
// Answer::kCurrent; the empty answer gives `def_ans`; any other text (of any length,
// blanks and case count) Answer::kNo.
Answer classify_answer(const std::string& answer, Answer def_ans);

// Asks `prompt` (logging into the run's event log) with the default `yorn` ("y" or "n")
// shown, and returns the answer as above. Whether to ask at all is the flash decision's
// (decide_flash: -s and -y never ask). Prints "<prompt> y/n/q (<yorn>):", reads one
// whole line of any length from `in` and logs "<prompt line> <answer as read>\n" with
// the INFO tag; an answer longer than kMaxLoggedAnswer characters is logged as its first
// kMaxLoggedAnswer characters, "... (<n> characters)" and its line end; control bytes of
// the answer (NUL included, tab excepted) are logged as "\xNN". A line holding only its
// line end gives `def_ans`; an answer cut off by the end of input is classified like the
// same text with a line end. When nothing can be read: prints "Unknown input
// problem!\nQuit...\n", logs nothing and returns Answer::kQuit.
// When an interrupt has been recorded (see interrupt_signal), before the question or
// while it waits for the answer: returns Answer::kInterrupted, nothing more printed or
// logged.
Answer ask_yes_no(RunContext& ctx, const std::string& prompt, Answer def_ans, const char* yorn, FILE* in = stdin);
