// The answers typed at the per-adapter question.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "prompt.h"
#include "run_context.h"

namespace {
char g_dir[] = "/dev/shm/quillex-fuzz-answer.XXXXXX";
void remove_dir() {
  std::string d = g_dir;
  unlink((d + "/" + kEventLogName).c_str());
  rmdir(d.c_str());
}
RunContext* g_ctx = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) abort();  // the prompt line is not of interest
  if (!mkdtemp(g_dir) || chdir(g_dir) != 0) abort();
  atexit(remove_dir);
  g_ctx = new RunContext;  // each exchange is logged into the run's event log
  if (g_ctx->log.open(__LINE__)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (classify_answer(text, Answer::kNo) > Answer::kCurrent) abort();
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!in) return 0;  // fmemopen refuses an empty buffer
  // Several questions in a row, as in a run over several adapters.
  for (int i = 0; i < 3; ++i)
    if (ask_yes_no(*g_ctx, fw_version_message(), i % 2 ? Answer::kNo : Answer::kYes, i % 2 ? "n" : "y", in) >
        Answer::kCurrent)
      abort();
  fclose(in);
  // The log grows with every exchange: start it afresh now and then.
  if (ftell(g_ctx->log.get()) > (1 << 20) && ftruncate(fileno(g_ctx->log.get()), 0) != 0) abort();
  return 0;
}
