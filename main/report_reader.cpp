#include "report_reader.h"

#include "output.h"

int32_t read_discovery_report() {
  open_event_log(__LINE__);
  return 0;
}
