// The first steps of every mode: the event log and the lock.
#pragma once

struct RunContext;

// Opens the event log and takes the lock exclusively (runs that can flash); false
// (the reason on stderr, and in the log once it is open) when either cannot be had.
bool start_flashing_run(RunContext& ctx);

// Opens the event log and takes the lock shared (runs that only read the adapters);
// false (the reason on stderr and in the log) when either cannot be had, for example
// while a flash is in progress.
bool start_reading_run(RunContext& ctx);
