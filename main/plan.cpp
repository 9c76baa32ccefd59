#include "plan.h"

int32_t make_plan(RunContext&, bool, std::string*) { return 2; }
