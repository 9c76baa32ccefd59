// STUB until branch opa is merged (the generated header replaces it).
#pragma once
#define QUILLEX_VERSION "1.1.0"
