#include "update.h"

#include "output.h"

int32_t fwupg() {
  open_event_log(__LINE__);
  return 0;
}
