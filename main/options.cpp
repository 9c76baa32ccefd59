#include "options.h"

// -u wins over -s, and -s wins over -y; -f counts only together with -s.
const char* update_form_name(int32_t options) {
  if (options & kOptUpdateReport) return "report";
  if (options & kOptSilent) return (options & kOptForce) ? "silent-force" : "silent";
  if (options & kOptAssumeYes) return "assume-yes";
  return "interactive";
}
