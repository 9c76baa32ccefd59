// The answers typed at the per-adapter question.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "globals.h"
#include "prompt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) abort();  // the prompt line is not of interest
  pvxtflint_fout = fopen("/dev/null", "w");           // each exchange is logged
  if (!pvxtflint_fout) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (classify_answer(text, kAnswerNo) > kAnswerCurrent) abort();
  g_iFlag = 0;
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!in) return 0;  // fmemopen refuses an empty buffer
  // Several questions in a row, as in a run over several adapters.
  for (int i = 0; i < 3; ++i)
    if (nfwu_yesno(fw_version_message(), i % 2, i % 2 ? "n" : "y", in) > kAnswerCurrent) abort();
  fclose(in);
  return 0;
}
