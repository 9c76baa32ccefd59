// Image-name lookup through the package's image-lookup program ./getvltxinfo.
#pragma once

#include <cstdint>
#include <string>

#include "adapter.h"
#include "process.h"

struct RunContext;

// The longest answer line read; a longer one names no image.
inline constexpr size_t kMaxAnswerLine = 64 * 1024;

// True when `bdf` is a PCI address of the form domain:bus:device.function in
// hexadecimal ("0000:03:00.0": 4, 2 and 2 hex digits, function 0-7) that the PCI
// address parser accepts as well. Only such text is put on a shell command line or
// handed to the flash tool.
bool is_pci_address(const std::string& bdf);

// Cuts `line` at the first `delimiter` character that follows a non-delimiter, as
// strtok does: what remains is any leading delimiters and the first token. A text made
// only of delimiters comes back unchanged.
std::string cut_first_token(const std::string& line, const char* delimiter);

// What the image-lookup program answered.
struct ImageAnswer {
  bool no_image = false;  // the answer begins with "0": no image known
  text server;            // first "#" field, when there is one
  text image;             // second "#" field without line end, when there is a non-empty one
};

// Classifies the first line of an answer (after cut_first_token). Fields are separated
// by "#", empty fields skipped; line feeds and carriage returns are removed first.
ImageAnswer parse_image_answer(const std::string& answer);

// Runs `cmd` with do_command, then reads the first line of `answer_path` (line feed kept)
// into `*data` and cuts it with cut_first_token(`delimiter`). Returns 0 on success, the
// command's exit status when it is not 0 ("command failed: %s\n" logged), or 2 when
// `answer_path` cannot be opened ("unable to open file %s\n" logged). The command reads
// /dev/null; it is stopped after kToolTimeLimitSeconds (2, "command failed: ... (no
// answer after 60 seconds; stopped)" logged) or when an interrupt is pending (2,
// nothing logged: the interrupt's handler speaks for the run).
int32_t run_image_lookup(RunContext& ctx, const std::string& cmd, std::string* data, const std::string& answer_path,
                         const char* delimiter);

// Asks "./getvltxinfo imgfile <tool_address> > dataXXXXXX" for the image of `record`. The
// answer file in the current directory is removed on every path. Returns:
//   0  the program answered; *image holds the answer's image name (absent when the
//      answer has no image field); `servername`, when given, gets the first field;
//   1  the answer begins with "0" (no image known); *image is unchanged;
//   2  the answer file could not be made or read, or tool_address is not a PCI address
//      (nothing run); otherwise the command's non-zero exit status. *image unchanged.
int look_up_image_name(RunContext& ctx, const AdapterRecord& record, text* image, std::string* servername);
