"""Judges a quillex run for Ansible: from the run summary (--summary) after an update, or
from the plan (--plan --json) in check mode. Each gives a dict with status (ok, changed or
failed), changed, failed, mode, counts (adapters per outcome or plan) and messages."""

OK_OUTCOMES = ("up_to_date", "not_offered")
BAD_OUTCOMES = ("failed", "refused", "not_reached")
# Declined: in report mode the report did not ask for a flash; no run of the role asks.


def _adapter_line(a, what):
    reason = a.get("reason")
    return "%s: %s%s" % (a.get("address", "?"), what, ": %s" % reason if reason else "")


def _counts(items, key):
    counts = {}
    for item in items:
        counts[item.get(key)] = counts.get(item.get(key), 0) + 1
    return counts


def _verdict(mode, counts, problems, changed):
    failed = bool(problems)
    return {
        "status": "failed" if failed else ("changed" if changed else "ok"),
        "changed": changed,
        "failed": failed,
        "mode": mode,
        "counts": counts,
    }


def quillex_summary_result(summary, mode, rc=None, stderr_lines=()):
    """The result of an update run from its summary (None when no summary was written)."""
    if not summary:
        result = _verdict(mode, {}, ["no summary"], False)
        result["messages"] = ["quillex wrote no summary (exit status %s)" % rc] + list(stderr_lines)
        return result
    adapters = summary.get("adapters") or []
    problems, lines = [], []
    ok_outcomes = OK_OUTCOMES + (("declined",) if mode == "report" else ())
    for a in adapters:
        outcome = a.get("outcome")
        if outcome in BAD_OUTCOMES:
            problems.append(_adapter_line(a, outcome))
        elif outcome == "flashed":
            verified, target = a.get("verified_version"), a.get("target_version")
            if verified and target and verified != target:
                problems.append("%s: flashed %s but the adapter runs %s"
                                % (a.get("address"), target, verified))
            else:
                lines.append("%s: flashed %s -> %s" % (a.get("address"), a.get("installed_before"),
                                                       verified or target))
        elif outcome not in ok_outcomes:
            problems.append(_adapter_line(a, str(outcome)))
    status = summary.get("exit_status")
    if summary.get("interrupted_by"):
        problems.append("interrupted by %s" % summary["interrupted_by"])
    flashed = sum(1 for a in adapters if a.get("outcome") == "flashed")
    # -s with nothing newer ends with status 1: every adapter up to date is no failure.
    nothing_newer = (status == 1 and mode in ("silent", "silent-force") and not flashed
                     and all(a.get("outcome") in ok_outcomes for a in adapters))
    if status != 0 and not nothing_newer and not problems:
        problems.append("quillex ended with status %s" % status)
    result = _verdict(mode, _counts(adapters, "outcome"), problems, flashed > 0)
    counts = result["counts"]
    head = "%d flashed, %d up to date, %d failed" % (
        flashed, counts.get("up_to_date", 0),
        sum(counts.get(o, 0) for o in BAD_OUTCOMES))
    if summary.get("reboot_required"):
        head += ", reboot required"
    messages = [head] + lines + problems
    if problems:
        messages += [l for l in stderr_lines if l]
    result["messages"] = messages
    result["reboot_required"] = bool(summary.get("reboot_required"))
    return result


def quillex_plan_result(plan, mode):
    """What an update would do, from the plan: changed when it would flash, failed when
    it would refuse an adapter. In discover mode the plan is the inventory (-c --json)."""
    adapters = plan.get("adapters") or []
    if mode == "discover":
        result = _verdict(mode, _counts(adapters, "action"), [], False)
        result["messages"] = ["adapters in the inventory: %d" % len(adapters)]
        return result
    problems = [_adapter_line(a, "refuse") for a in adapters if a.get("plan") == "refuse"]
    lines = ["%s: would flash %s (%s)" % (a.get("address"), a.get("target_version"), a.get("reason"))
             for a in adapters if a.get("plan") == "flash"]
    result = _verdict(mode, _counts(adapters, "plan"), problems, bool(lines))
    counts = result["counts"]
    result["messages"] = ["plan: %d to flash, %d to skip, %d refused" % (
        counts.get("flash", 0), counts.get("skip", 0), counts.get("refuse", 0))] + lines + problems
    return result


class FilterModule(object):
    def filters(self):
        return {
            "quillex_summary_result": quillex_summary_result,
            "quillex_plan_result": quillex_plan_result,
        }
