#include "run_start.h"

#include "error.h"
#include "run_context.h"

namespace {

bool open_log(RunContext& ctx) {
  if (auto err = ctx.log.open(__LINE__)) {
    write_error(*err);
    ctx.results.note_said();
    return false;
  }
  return true;
}

void refuse(RunContext& ctx, const std::string& msg) {
  write_error(msg);
  ctx.log.add(kTagError, msg);
  ctx.results.note_said();
}

}  // namespace

bool start_flashing_run(RunContext& ctx) {
  if (!open_log(ctx)) return false;
  std::string why;
  const auto failure = ctx.lock.take(FlashLock::Mode::kExclusive, &why);
  if (!failure) return true;
  if (*failure == FlashLock::Failure::kHeld)
    refuse(ctx, strformat("FWUPG_ERROR: another quillex run is using the adapters of this server (%s); nothing was "
                          "flashed. Run again once it has ended.\n",
                          why.c_str()));
  else
    refuse(ctx, strformat("FWUPG_ERROR: %s; nothing was flashed.\n", why.c_str()));
  return false;
}

bool start_reading_run(RunContext& ctx) {
  if (!open_log(ctx)) return false;
  std::string why;
  const auto failure = ctx.lock.take(FlashLock::Mode::kShared, &why);
  if (!failure) return true;
  if (*failure == FlashLock::Failure::kHeld)
    refuse(ctx, strformat("quillex: a firmware flash is in progress on this server (%s); nothing was queried\n",
                          why.c_str()));
  else
    refuse(ctx, strformat("quillex: %s; nothing was queried\n", why.c_str()));
  return false;
}
