#include "run_start.h"

#include "error.h"
#include "flash_history.h"
#include "run_context.h"
#include "text.h"

namespace {

bool open_log(RunContext& ctx) {
  if (auto err = ctx.log.open(__LINE__)) {
    write_error(*err);
    ctx.results.note_failure(std::string("event log ") + kEventLogName + " could not be opened", RunResult::kFatal);
    ctx.results.note_said();
    return false;
  }
  if (!ctx.package_note.empty()) ctx.log.add(kTagWarning, ctx.package_note);
  return true;
}

void refuse(RunContext& ctx, const std::string& msg) {
  write_error(msg);
  ctx.log.add(kTagError, msg);
  ctx.results.note_said();
}

// Opens the log and takes the lock in `mode`; a refusal is said with the text that
// `refusal` makes of whether another run holds the lock and of the lock's own reason.
template <typename Refusal>
bool start_run(RunContext& ctx, FlashLock::Mode mode, Refusal refusal) {
  if (!open_log(ctx)) return false;
  std::string why;
  const auto failure = ctx.lock.take(mode, &why);
  if (!failure) return true;
  const bool held = *failure == FlashLock::Failure::kHeld;
  if (held) ctx.results.note_failure("another quillex run holds the lock", RunResult::kRefused);
  else ctx.results.note_failure(why, RunResult::kFatal);
  refuse(ctx, refusal(held, why.c_str()));
  return false;
}

}  // namespace

bool start_flashing_run(RunContext& ctx) {
  const bool started = start_run(ctx, FlashLock::Mode::kExclusive, [](bool held, const char* why) {
    return held ? strformat("FWUPG_ERROR: another quillex run is using the adapters of this server (%s); nothing "
                            "was flashed. Run again once it has ended.\n",
                            why)
                : strformat("FWUPG_ERROR: %s; nothing was flashed.\n", why);
  });
  if (started) report_unfinished_flashes(ctx);  // with the lock held, no earlier flash goes on
  return started;
}

bool start_reading_run(RunContext& ctx) {
  return start_run(ctx, FlashLock::Mode::kShared, [](bool held, const char* why) {
    return held ? strformat("quillex: a firmware flash is in progress on this server (%s); nothing was queried\n", why)
                : strformat("quillex: %s; nothing was queried\n", why);
  });
}
