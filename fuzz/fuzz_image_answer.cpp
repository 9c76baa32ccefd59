// The first line that the image-lookup program answers, and the address check that
// guards what reaches its command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ImageAnswer a = parse_image_answer(cut_first_token(text, " "));
  if (a.image && a.image->find_first_of("\r\n") != std::string::npos) abort();
  if (is_pci_address(text) && text.size() != 12) abort();
  return 0;
}
