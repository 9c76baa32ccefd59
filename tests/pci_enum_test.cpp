// The PCI address parser and the address order.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <pci/pci.h>
}

#include "pci_enum.h"

namespace {

constexpr int kPreset = 0x55;  // filter fields before parsing, to see what is left alone

struct AddressCase {
  const char* text;
  // A row expecting a message also expects any field read before the error to keep its parsed
  // value.
  const char* message;  // nullptr: parsed
  int domain, bus, slot, func;
};

// With "0000:03:20.0", the domain and bus are parsed to 0 and 3, the slot 0x20 is rejected, and
// the slot and function keep the preset. A "*" or an empty part also leaves its field at the
// preset.
TEST(PciFilterParsePciid, TableOfAddresses) {
  const AddressCase cases[] = {
      {"0000:03:00.0", nullptr, 0, 3, 0, 0},
      {"0000:0a:1f.7", nullptr, 0, 0x0a, 0x1f, 7},
      {"00ff:FF:00.1", nullptr, 0xff, 0xff, 0, 1},
      {"0000:03:00.*", nullptr, 0, 3, 0, kPreset},
      {"0000:*:00.1", nullptr, 0, kPreset, 0, 1},
      {"0000:03:.1", nullptr, 0, 3, kPreset, 1},
      {"0000:03:00.", nullptr, 0, 3, 0, kPreset},
      {"0000:03:20.0", "Invalid slot number", 0, 3, kPreset, kPreset},
      {"0000:03:00.8", "Invalid function number", 0, 3, 0, kPreset},
      {"0000:0300", "Invalid input. Either colon or dot missing!", 0, 0x03, kPreset, kPreset},
      {"0000", "Invalid input. Either colon or dot missing!", 0, kPreset, kPreset, kPreset},
      {"0000:03:00", "Invalid input. Either colon or dot missing!", 0, 3, kPreset, kPreset},
      {"0100:03:00.0", "Invalid domain number", kPreset, kPreset, kPreset, kPreset},
      {"ffff:03:00.0", "Invalid domain number", kPreset, kPreset, kPreset, kPreset},
      {"0000:1ff:00.0", nullptr, 0, 0x1f, 0, 0},  // only two bus characters are read
      {"0000:03.00:0", "Invalid slot number", 0, 3, kPreset, kPreset},
      {"0000:03:0z.3x", nullptr, 0, 3, 0, 3},  // reading stops at the first non-digit
      {"", "Invalid input. Either colon or dot missing!", kPreset, kPreset, kPreset, kPreset},
      {"0000:03:00.99999999999999999999", "Invalid function number", 0, 3, 0, kPreset},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    pci_filter f;
    // The filter is initialised first and then overwritten with the preset, so only the parser can
    // change the four checked fields.
    pci_filter_init(nullptr, &f);
    f.domain = f.bus = f.slot = f.func = kPreset;
    const char* msg = pci_filter_parse_pciid(&f, c.text);
    if (c.message) {
      ASSERT_NE(nullptr, msg);
      EXPECT_STREQ(c.message, msg);
    } else {
      EXPECT_EQ(nullptr, msg) << msg;
    }
    // The fields are compared on both paths, so a failed parse is held to what it had already
    // written.
    EXPECT_EQ(c.domain, f.domain);
    EXPECT_EQ(c.bus, f.bus);
    EXPECT_EQ(c.slot, f.slot);
    EXPECT_EQ(c.func, f.func);
  }
}

// A negative result means the first address sorts first. The third pair shows the domain decides
// before the bus, the slot and the function.
TEST(CmpPciIdNums, OrdersByAddressIgnoringCase) {
  EXPECT_LT(compare_pci_ids("0000:09:00.0", "0000:0a:00.0"), 0);
  EXPECT_LT(compare_pci_ids("0000:0a:00.0", "0000:0a:00.1"), 0);
  EXPECT_LT(compare_pci_ids("0000:ff:1f.7", "0001:00:00.0"), 0);
  EXPECT_EQ(0, compare_pci_ids("0000:0A:00.0", "0000:0a:00.0"));
}

}  // namespace
