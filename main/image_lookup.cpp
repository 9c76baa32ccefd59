/*
 * Looks up the firmware image of one adapter. It checks the adapter's PCI address, runs the lookup
 * command with its output sent to a temporary answer file, and reads that file's first line. It
 * then splits the line into a server field and an image field. look_up_image_name drives the whole
 * sequence: is_pci_address guards the text before it reaches the shell command line,
 * run_image_lookup runs the command and reads and trims the answer, and parse_image_answer
 * classifies the result.
 */
#include "image_lookup.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <pci/pci.h>
}

#include "pci_enum.h"
#include "output.h"
#include "process.h"
#include "run_context.h"
#include "text.h"

namespace {
// The caller must ensure that pos + n does not pass the end of s; is_pci_address checks the length
// of 12 before any call.
bool hex_digits(const std::string& s, size_t pos, size_t n) {
  for (size_t i = pos; i < pos + n; ++i)
    if (!isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The '\0' test is needed because strchr also matches the terminating null, which would otherwise
// make a NUL byte count as a delimiter.
bool is_delimiter(char c, const char* delimiter) { return c != '\0' && strchr(delimiter, c) != nullptr; }
}  // namespace

bool is_pci_address(const std::string& bdf) {
  // dddd:bb:ss.f
  if (bdf.size() != 12 || bdf[4] != ':' || bdf[7] != ':' || bdf[10] != '.') return false;
  if (!hex_digits(bdf, 0, 4) || !hex_digits(bdf, 5, 2) || !hex_digits(bdf, 8, 2)) return false;
  // The function number has three bits, so only 0 to 7 is valid.
  if (bdf[11] < '0' || bdf[11] > '7') return false;
  struct pci_filter f;
  pci_filter_init(nullptr, &f);
  return pci_filter_parse_pciid(&f, bdf.c_str()) == nullptr;
}

// Example with delimiter " ": for "  abc def" the first loop skips the two spaces and the second
// stops at index 5, so the result is "  abc".
std::string cut_first_token(const std::string& line, const char* delimiter) {
  size_t i = 0;
  while (i < line.size() && is_delimiter(line[i], delimiter)) ++i;
  while (i < line.size() && !is_delimiter(line[i], delimiter)) ++i;
  return line.substr(0, i);
}

ImageAnswer parse_image_answer(const std::string& answer) {
  ImageAnswer a;
  // Only a '0' in the very first byte counts, and any text after it is ignored; a leading
  // delimiter kept by cut_first_token defeats this test.
  if (!answer.empty() && answer[0] == '0') {
    a.no_image = true;
    return a;
  }
  std::string line;
  for (char c : answer)
    if (c != '\n' && c != '\r') line += c;
  std::vector<std::string> fields;
  size_t start = 0;
  // Empty fields shift later ones forward. For "##img", two empty fields are skipped and "img"
  // becomes the server with no image. For "srv#", only "srv" is kept.
  while (start <= line.size()) {
    size_t end = line.find('#', start);
    if (end == std::string::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (!fields.empty()) a.server = fields[0];
  if (fields.size() > 1) a.image = fields[1];
  return a;
}

int32_t run_image_lookup(RunContext& ctx, const std::string& cmd, std::string* data, const std::string& answer_path,
                         const char* delimiter) {
  data->clear();
  SpawnOptions opt;
  opt.limit = std::chrono::seconds(kToolTimeLimitSeconds);
  opt.stop_on_interrupt = true;  // whoever handles the interrupt ends the run
  const ChildResult r = do_command(cmd, opt);
  // A timeout is checked before an interrupt, and both return 2 without looking at the exit
  // status.
  if (r.timed_out) {
    ctx.log.add(kTagError, strformat("command failed: %s (no answer after %d seconds; stopped)\n",
                                     escape_controls(cmd).c_str(), kToolTimeLimitSeconds));
    return 2;
  }
  if (r.interrupted) return 2;
  // When no exit status can be derived, 255 is used so that the call still fails.
  const int status = shell_status_of(r).value_or(255);
  if (status != 0) {
    ctx.log.add(kTagError, strformat("command failed: %s\n", cmd.c_str()));
    return status;
  }
  File f(fopen(answer_path.c_str(), "r"));
  if (!f) {
    ctx.log.add(kTagError, strformat("unable to open file %s\n", answer_path.c_str()));
    return 2;
  }
  // Only the first line counts, and only its first kMaxAnswerLine bytes are read: a
  // value that runs past them is taken as no answer.
  int c;
  bool cut = false;
  // A line of exactly kMaxAnswerLine bytes followed by a line feed is not cut. Only an extra byte
  // past the limit sets cut.
  while ((c = getc(f.get())) != EOF && c != '\n') {
    if (data->size() == kMaxAnswerLine) {
      cut = true;
      break;
    }
    data->push_back(static_cast<char>(c));
  }
  // The line feed is kept only when the loop stopped on it. After a cut, c holds the extra byte
  // instead.
  if (c == '\n') data->push_back('\n');
  const size_t read = data->size();
  *data = cut_first_token(*data, delimiter);
  // A cut line whose first token fills the whole read is dropped. If a delimiter appeared before
  // the limit, the token in front of it is kept.
  if (cut && data->size() == read) data->clear();
  return 0;
}

int look_up_image_name(RunContext& ctx, const AdapterRecord& record, text* image, std::string* servername) {
  const std::string bdf = record.tool_address.value_or("");
  // The address is checked before any file is made or any command is run.
  if (!is_pci_address(bdf)) return 2;
  TempFile answer_file("dataXXXXXX");
  if (!answer_file.ok()) {
    ctx.log.add(kTagError, "unable to open file dataXXXXXX\n");
    return 2;
  }
  const std::string cmd = "./getvltxinfo imgfile " + bdf + " > " + answer_file.path();
  std::string datastring;
  int result = run_image_lookup(ctx, cmd, &datastring, answer_file.path(), " ");
  if (result != 0) return result;  // answer_file removed on the way out
  ImageAnswer a = parse_image_answer(datastring);
  if (a.no_image) return 1;
  // servername is left unchanged when the answer has no first field.
  if (servername && a.server) *servername = *a.server;
  *image = a.image;
  return 0;
}
