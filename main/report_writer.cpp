#include "report_writer.h"

#include "output.h"

int32_t discover_HW() {
  open_event_log(__LINE__);
  return 0;
}
