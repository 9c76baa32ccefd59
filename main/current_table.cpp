#include "current_table.h"

#include "output.h"

int32_t show_current() {
  open_event_log(__LINE__);
  return 0;
}
