#!/usr/bin/python3
# -*- coding: utf-8 -*-
# Copyright: the quillex developers. Proprietary.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: quillex_run
short_description: Runs quillex on a host and reports its own judgement of the run
description:
  - Runs one quillex update (C(-s), C(-s -f) or C(-u REPORT) with C(--summary)), a plan
    (C(--plan --json)), or in discover mode the inventory (C(-c --json)) and C(-d).
  - The result is changed when quillex flashed an adapter and failed when its summary
    says the run did not succeed, an adapter failed or was refused, or there is no summary.
  - In check mode only the plan runs; the result is changed when the update would flash
    and failed when it would refuse an adapter or no plan could be made.
options:
  binary:
    description: The quillex command, a name in PATH or a full path.
    type: str
    default: quillex
  package_dir:
    description: The firmware package directory quillex runs in (-C).
    type: path
    required: true
  mode:
    description: What quillex does.
    type: str
    choices: [discover, silent, silent-force, report]
    default: silent
  report:
    description: The discovery report driving the update in report mode (-u).
    type: path
  summary_path:
    description: Where quillex writes its run summary; an earlier summary there is removed first.
    type: path
  parallel:
    description: Burns side by side (--parallel N, given only when N is not 1).
    type: int
    default: 1
  plan_only:
    description: Only plan (as in check mode), never flash.
    type: bool
    default: false
  log_lines:
    description: Lines of the end of vxtflint.log returned in the result.
    type: int
    default: 100
author: the quillex developers
"""

RETURN = r"""
quillex:
  description: What the controller keeps of the run (kind, mode, times, exit status, the
    summary or plan, the verdict, the end of the event log and of standard error).
  returned: always
  type: dict
msg:
  description: The verdict in one line.
  returned: always
  type: str
messages:
  description: The verdict, one line per adapter that was flashed, failed or was refused.
  returned: always
  type: list
would_flash:
  description: The addresses the plan would flash.
  returned: when planning
  type: list
"""

import datetime
import errno
import json
import os

# --- the verdict: quillex's runs judged from its own documents (the run summary after
# an update, the plan before one); the fleet page judges through these functions too.
# Nothing here compares versions: a flash is verified when quillex says so.

# Adapter outcomes that fail the host whatever the run-level result says.
FAILING_OUTCOMES = ("failed", "refused")
# A summary without "result" (an older quillex) also fails on an adapter it never reached.
FALLBACK_FAILING_OUTCOMES = FAILING_OUTCOMES + ("not_reached",)


def _line(address, what, reason=None):
    return "%s: %s%s" % (address or "?", what, ": %s" % reason if reason else "")


def _verdict(failed, changed, reason, messages, **extra):
    verdict = {"failed": bool(failed), "changed": bool(changed), "reason": reason,
               "messages": messages}
    verdict.update(extra)
    return verdict


def _count(items, key):
    counts = {}
    for item in items:
        counts[item.get(key)] = counts.get(item.get(key), 0) + 1
    return counts


def judge_summary(summary, rc=None, stderr_lines=()):
    """The verdict on an update run from its summary (None when quillex wrote none).
    Returns failed, changed (an adapter was flashed), reboot_required, reason (one line
    saying why the host failed, None otherwise), messages and counts (per outcome)."""
    stderr_lines = [l for l in stderr_lines or () if l]
    if summary is None:
        reason = "quillex wrote no summary (exit status %s)" % rc
        return _verdict(True, False, reason, [reason] + stderr_lines, reboot_required=False, counts={})
    if not isinstance(summary, dict) or not isinstance(summary.get("adapters"), list) \
            or not all(isinstance(a, dict) for a in summary["adapters"]):
        reason = "the summary is not a quillex run summary (no object with a list of adapters)"
        return _verdict(True, False, reason, [reason] + stderr_lines, reboot_required=False, counts={})
    adapters = summary["adapters"]
    problems, lines = [], []
    has_result = "result" in summary
    failing = FAILING_OUTCOMES if has_result else FALLBACK_FAILING_OUTCOMES
    for a in adapters:
        outcome = a.get("outcome")
        if outcome in failing:
            problems.append(_line(a.get("address"), outcome, a.get("reason")))
        elif outcome == "flashed":
            read_back = a.get("verified_version") or "read-back failed"
            lines.append("%s: flashed %s -> %s" % (a.get("address"), a.get("installed_before"), read_back))
    # The adapters' lines come first: they carry the flash tool's own words.
    if has_result:
        result = summary.get("result")
        if result != "success":
            problems.append("quillex: %s: %s" % (result, summary.get("reason") or "no reason given"))
    else:
        status = summary.get("exit_status")
        if not adapters:
            problems.append("quillex judged no adapter (exit status %s)" % status)
        elif status not in (0, 1):
            problems.append("quillex ended with status %s" % status)
    flashed = sum(1 for a in adapters if a.get("outcome") == "flashed")
    counts = _count(adapters, "outcome")
    head = "%d flashed, %d up to date, %d failed" % (
        flashed, counts.get("up_to_date", 0), sum(counts.get(o, 0) for o in failing))
    reboot = summary.get("reboot_required") is True
    if reboot:
        head += ", reboot required"
    messages = [head] + lines + problems + (stderr_lines if problems else [])
    return _verdict(problems, flashed, problems[0] if problems else None, messages,
                    reboot_required=reboot, counts=counts)


def judge_plan(plan, rc=0, stderr_lines=()):
    """What an update would do, from quillex --plan --json (or the inventory of -c --json):
    changed when it would flash, failed when it would refuse an adapter, when the document
    names what quillex could not look at (its `problems`: a failed query, a catalogue read
    only in part) or when no plan could be made."""
    stderr_lines = [l for l in stderr_lines or () if l]
    if rc != 0 or not isinstance(plan, dict) or not isinstance(plan.get("adapters"), list) \
            or not all(isinstance(a, dict) for a in plan["adapters"]):
        why = stderr_lines[-1] if stderr_lines else "quillex --plan ended with status %s" % rc
        reason = "could not plan: %s" % why
        return _verdict(True, False, reason, [reason], counts={}, would_flash=[])
    adapters = plan["adapters"]
    problems = [_line(a.get("address"), "would refuse", a.get("reason"))
                for a in adapters if a.get("plan") == "refuse"]
    # What could not be looked at; a refused adapter's own failed query is said once.
    refused = {a.get("address") for a in adapters if a.get("plan") == "refuse"}
    for p in plan.get("problems") or []:
        if isinstance(p, str) and p.split(": ", 1)[0] not in refused:
            problems.append("quillex: %s" % p)
    flash = [a for a in adapters if a.get("plan") == "flash"]
    counts = _count(adapters, "plan")
    messages = ["plan: %d to flash, %d to skip, %d refused" % (
        len(flash), counts.get("skip", 0), len(problems))]
    messages += ["%s: would flash %s -> %s (%s)" % (a.get("address"), a.get("installed"),
                                                   a.get("target_version"), a.get("reason"))
                 for a in flash]
    return _verdict(problems, flash, problems[0] if problems else None, messages + problems,
                    counts=counts, would_flash=[a.get("address") for a in flash])


def unsafe_host_name(name):
    """Why an inventory host name cannot name a folder of results, or None when it can."""
    if not isinstance(name, str) or name in ("", ".", ".."):
        return "the host name %r cannot name a folder" % (name,)
    if "/" in name:
        return "the host name %r holds a /" % (name,)
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        return "the host name %r holds a control character" % (name,)
    return None


# --- running quillex

MODE_ARGS = {"silent": ["-s"], "silent-force": ["-s", "-f"], "report": ["-u"]}
TAIL_BYTES = 64 * 1024


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def mode_argv(params):
    args = list(MODE_ARGS[params["mode"]])
    if params["mode"] == "report":
        args.append(params["report"])
    if params["parallel"] != 1:
        args += ["--parallel", str(params["parallel"])]
    return args


def tail_lines(path, count):
    """The last `count` lines of a file (at most its last 64 KiB); [] when unreadable."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - TAIL_BYTES))
            data = f.read()
    except OSError:
        return []
    return data.decode("utf-8", "replace").splitlines()[-count:] if count > 0 else []


def reboot_marked(path="/run/reboot-required.pkgs"):
    """Whether quillex's reboot marker is there: a flash of this run or an earlier one
    waits for a reboot (/run is emptied by the reboot)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return any(line.strip() == "quillex" for line in f)
    except OSError:
        return False


def read_document(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def read_summary(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        if e.errno == errno.ENOENT:
            return None
        return "unreadable: %s" % e
    doc = read_document(text)
    return doc if doc is not None else "not JSON: %s" % text[:200]


def plan(module, params, record):
    base = [params["binary"], "-C", params["package_dir"]]
    if params["mode"] == "discover":
        argv = base + ["-c", "--json"]
    else:
        argv = base + ["--plan"] + mode_argv(params) + ["--json"]
    rc, out, err = module.run_command(argv)
    doc = read_document(out)
    verdict = judge_plan(doc, rc, err.splitlines())
    if params["mode"] == "discover" and not verdict["failed"]:
        verdict["messages"] = ["adapters in the inventory: %d" % len(doc["adapters"])]
        verdict["would_flash"] = []
    record.update(kind="plan", rc=rc, plan=doc, verdict=verdict, stderr=err.splitlines()[-20:])
    return verdict


def update(module, params, record):
    path = params["summary_path"]
    try:
        os.unlink(path)
    except OSError as e:
        if e.errno != errno.ENOENT:
            module.fail_json(msg="cannot remove the earlier summary %s: %s" % (path, e), quillex=record)
    argv = [params["binary"], "-C", params["package_dir"]] + mode_argv(params) + ["--summary", path]
    rc, out, err = module.run_command(argv)
    summary = read_summary(path)
    verdict = judge_summary(summary, rc, err.splitlines())
    record.update(kind="update", rc=rc, summary=summary, verdict=verdict,
                  stdout=out.splitlines()[-40:], stderr=err.splitlines()[-20:])
    return verdict


def discover(module, params, record):
    verdict = plan(module, params, record)
    inventory = record.get("plan")
    rc, out, err = module.run_command([params["binary"], "-C", params["package_dir"], "-d"])
    if rc != 0:
        why = ([l for l in err.splitlines() if l] or ["quillex -d ended with status %d" % rc])[-1]
        verdict = {"failed": True, "changed": False, "reason": "discovery failed: %s" % why,
                   "messages": ["discovery failed: %s" % why], "counts": {}}
    else:
        verdict["messages"] = ["report written to %s/nicdiscovery.xml" % params["package_dir"]]
    record.update(kind="discover", rc=rc, plan=inventory, verdict=verdict,
                  stderr=err.splitlines()[-20:])
    return verdict


def main():
    # Imported here: the fleet page on the controller loads this file for its verdict
    # functions alone, with any Python.
    from ansible.module_utils.basic import AnsibleModule

    module = AnsibleModule(
        argument_spec=dict(
            binary=dict(type="str", default="quillex"),
            package_dir=dict(type="path", required=True),
            mode=dict(type="str", default="silent",
                      choices=["discover", "silent", "silent-force", "report"]),
            report=dict(type="path"),
            summary_path=dict(type="path"),
            parallel=dict(type="int", default=1),
            plan_only=dict(type="bool", default=False),
            log_lines=dict(type="int", default=100),
        ),
        required_if=[("mode", "report", ["report"])],
        supports_check_mode=True,
    )
    params = module.params
    if not 1 <= params["parallel"] <= 16:
        module.fail_json(msg="parallel must be between 1 and 16, not %d" % params["parallel"])
    planning = params["plan_only"] or module.check_mode
    if not planning and params["mode"] != "discover" and not params["summary_path"]:
        module.fail_json(msg="an update needs summary_path")
    record = {"mode": params["mode"], "check_mode": module.check_mode, "started": utc_now()}
    if planning:
        verdict = plan(module, params, record)
    elif params["mode"] == "discover":
        verdict = discover(module, params, record)
    else:
        verdict = update(module, params, record)
    record["ended"] = utc_now()
    record["reboot_marker"] = reboot_marked()
    record["log_tail"] = tail_lines(os.path.join(params["package_dir"], "vxtflint.log"),
                                    params["log_lines"])
    # A plan changes something only as the answer of a check run ("would flash").
    changed = verdict["changed"] and (module.check_mode or not planning)
    failed = verdict["failed"] and (module.check_mode or not planning)
    result = dict(changed=changed, quillex=record, messages=verdict["messages"],
                  msg=verdict["reason"] or verdict["messages"][0])
    if planning:
        result["would_flash"] = verdict.get("would_flash", [])
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
