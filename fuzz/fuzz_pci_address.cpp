// The PCI address parser.
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <pci/pci.h>
}

#include "pci_enum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copying into a std::string gives the parser a NUL-terminated text.
  std::string text(reinterpret_cast<const char*>(data), size);
  struct pci_filter f;
  // Each input gets a freshly initialised filter, so nothing carries over between inputs.
  pci_filter_init(nullptr, &f);
  (void)pci_filter_parse_pciid(&f, text.c_str());
  return 0;
}
