#include "inventory.h"

int32_t build_NIC_list() { return 1; }
