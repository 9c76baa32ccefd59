#include "json_output.h"

int32_t current_json(RunContext&, std::string*) { return 1; }
