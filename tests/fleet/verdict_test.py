#!/usr/bin/python3
"""The role's verdict on a quillex run (library/quillex_run.py) and the fleet page's
model (files/fleet_page.py) on results the simulated servers cannot produce on demand:
a run-level result, an older summary without one, a read-back quillex accepted, a
summary that is not an object, hosts whose names are no paths, kept results of other
rollouts and check runs."""

import importlib
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
ROLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ansible", "roles", "quillex")


def load(name, directory):
    path = os.path.normpath(os.path.join(ROLE, directory))
    if path not in sys.path:
        sys.path.insert(0, path)
    return importlib.import_module(name)


verdict = load("quillex_run", "library")
page = load("fleet_page", "files")


def adapter(addr, outcome, reason=None, target="2.0", verified=None):
    return {"address": addr, "installed_before": "1.0", "target_version": target,
            "outcome": outcome, "reason": reason, "verified_version": verified}


def summary(status, *adapters, result=None, reason=None):
    s = {"exit_status": status, "reboot_required": any(a["outcome"] == "flashed" for a in adapters),
         "interrupted_by": None, "adapters": list(adapters)}
    if result is not None:
        s.update(result=result, reason=reason)
    return s


FLASHED = adapter("a", "flashed", verified="2.0")
BURN = "the flash tool ended with status 1: error: burning failed: flash write verification failed"


class SummaryVerdict(unittest.TestCase):
    CASES = [
        # name, summary, failed, changed, the reason line (None: not failed)
        ("flashed and verified", summary(0, FLASHED, adapter("b", "up_to_date"), result="success"),
         False, True, None),
        ("nothing to do: -s ends 1 and quillex calls it success",
         summary(1, adapter("a", "up_to_date"), adapter("b", "not_offered"), result="success"), False, False, None),
        # quillex compares versions as numbers: its verdict stands, the role compares nothing.
        ("a read-back quillex verified", summary(0, adapter("a", "flashed", verified="2.0junk"), result="success"),
         False, True, None),
        ("the lock refused the run: no adapter, result refused",
         summary(1, result="refused", reason="another quillex run holds the lock"), True, False,
         "quillex: refused: another quillex run holds the lock"),
        ("a failed burn: the adapter's own line comes first",
         summary(2, FLASHED, adapter("b", "failed", BURN), result="failed", reason="an adapter failed"),
         True, True, "b: failed: " + BURN),
        ("a refused adapter fails the host even beside success",
         summary(2, adapter("a", "refused", "image outside nic_fw"), result="success"), True, False,
         "a: refused: image outside nic_fw"),
        ("interrupted", summary(130, FLASHED, adapter("b", "not_reached"), result="interrupted", reason="SIGTERM"),
         True, True, "quillex: interrupted: SIGTERM"),
        # Older summaries (no "result"): status 0 or 1, every adapter judged, none failed.
        ("older: all up to date with status 1", summary(1, adapter("a", "up_to_date")), False, False, None),
        ("older: an empty adapter list is no success", summary(1), True, False,
         "quillex judged no adapter (exit status 1)"),
        ("older: an adapter not reached", summary(130, FLASHED, adapter("b", "not_reached", "SIGTERM")),
         True, True, "b: not_reached: SIGTERM"),
        ("older: status 2 without a failed adapter", summary(2, FLASHED), True, True, "quillex ended with status 2"),
        ("no summary at all", None, True, False, "quillex wrote no summary (exit status 1)"),
        ("a summary that is not an object", [1, 2], True, False,
         "the summary is not a quillex run summary (no object with a list of adapters)"),
        ("adapters that are not objects", {"result": "success", "adapters": ["a"]}, True, False,
         "the summary is not a quillex run summary (no object with a list of adapters)"),
    ]

    def test_table(self):
        for name, s, failed, changed, reason in self.CASES:
            with self.subTest(name):
                v = verdict.judge_summary(s, 1, ["quillex: why"])
                self.assertEqual((v["failed"], v["changed"], v["reason"]), (failed, changed, reason))
                self.assertEqual("quillex: why" in v["messages"], failed)

    def test_flash_lines_show_the_read_back(self):
        v = verdict.judge_summary(summary(0, FLASHED, adapter("b", "flashed"), result="success"))
        self.assertEqual(v["messages"][1:], ["a: flashed 1.0 -> 2.0", "b: flashed 1.0 -> read-back failed"])


class PlanVerdict(unittest.TestCase):
    def test_table(self):
        plan = {"adapters": [
            {"address": "a", "plan": "flash", "reason": "upgrade", "installed": "1.0", "target_version": "2.0"},
            {"address": "b", "plan": "skip", "reason": "up to date"},
            {"address": "c", "plan": "refuse", "reason": "image outside nic_fw"}]}
        cases = [
            # name, plan, rc, stderr, failed, changed, reason
            ("flash and refuse", plan, 0, [], True, True, "c: would refuse: image outside nic_fw"),
            ("nothing to do", {"adapters": plan["adapters"][1:2]}, 0, [], False, False, None),
            ("quillex could not plan", None, 2, ["quillex: cannot change to /nowhere"], True, False,
             "could not plan: quillex: cannot change to /nowhere"),
            ("a plan that is not an object", "[]", 0, [], True, False,
             "could not plan: quillex --plan ended with status 0"),
            # What quillex could not look at fails the host; a refused adapter's failed
            # query is named once, by its refusal.
            ("a catalogue read in part", dict(plan, adapters=plan["adapters"][:2],
                                              problems=["the catalogue could not be read past line 4: x"]),
             0, [], True, True, "quillex: the catalogue could not be read past line 4: x"),
            ("a failed query", {"adapters": [{"address": "d", "plan": "refuse", "reason": "query failed: busy"}],
                                "problems": ["d: query failed: busy"]},
             0, [], True, False, "d: would refuse: query failed: busy"),
            ("an inventory with a failed query", {"adapters": [{"address": "d", "query": "failed"}],
                                                  "problems": ["d: query failed: busy"]},
             0, [], True, False, "quillex: d: query failed: busy"),
        ]
        for name, p, rc, err, failed, changed, reason in cases:
            with self.subTest(name):
                v = verdict.judge_plan(p, rc, err)
                self.assertEqual((v["failed"], v["changed"], v["reason"]), (failed, changed, reason))
        self.assertEqual(verdict.judge_plan(plan)["would_flash"], ["a"])
        once = verdict.judge_plan({"adapters": [{"address": "d", "plan": "refuse", "reason": "query failed: busy"}],
                                   "problems": ["d: query failed: busy"]})
        self.assertEqual([m for m in once["messages"] if "busy" in m], ["d: would refuse: query failed: busy"])


class CommandLine(unittest.TestCase):
    def test_mode_arguments(self):
        for mode, parallel, argv in [("silent", 1, ["-s"]), ("silent-force", 1, ["-s", "-f"]),
                                     ("report", 1, ["-u", "r.xml"]), ("silent", 4, ["-s", "--parallel", "4"])]:
            with self.subTest(mode=mode, parallel=parallel):
                self.assertEqual(verdict.mode_argv({"mode": mode, "report": "r.xml", "parallel": parallel}), argv)


class HostNames(unittest.TestCase):
    def test_names_that_cannot_be_folders(self):
        for name, unsafe in [("web01.example.net", False), ("srv 1", False), ("a..b", False),
                             ("../victim", True), ("a/b", True), ("..", True), (".", True), ("", True),
                             ("srv\n1", True), ("srv\x7f", True)]:
            with self.subTest(name):
                self.assertEqual(verdict.unsafe_host_name(name) is not None, unsafe)


def record(kind, rollout, time, **q):
    rec = {"kind": kind, "rollout": rollout, "time": time, "check_mode": kind == "plan"}
    if kind in ("update", "plan", "discover"):
        rec["quillex"] = dict({"kind": kind, "rc": 0}, **q)
    else:
        rec["reason"] = q.get("reason")
        rec["last"] = q.get("last")
    return rec


class FleetPage(unittest.TestCase):
    """Every host in one host box, every adapter row in one adapter box, hosts kept across
    rollouts, and no host name ever used as a path."""
    NOW, EARLIER = "2026-12-14T06:00:00Z", "2026-12-07T06:00:00Z"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fleet-page-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def keep(self, host, name, doc):
        d = os.path.join(self.dir, "hosts", host)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "w") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))

    def test_boxes_and_states(self):
        update = lambda *a, **kw: record("update", self.NOW, self.NOW, summary=summary(0, *a, **kw))
        flashed_failed = update(FLASHED, adapter("b", "failed", BURN), result="failed", reason="an adapter failed")
        self.keep("h-failed", "result.json", flashed_failed)
        self.keep("h-done", "result.json", update(adapter("a", "up_to_date"), adapter("b", "declined"), result="success"))
        self.keep("h-reboot", "result.json", update(adapter("a", "flashed"), result="success"))
        self.keep("h-rebooted", "result.json", dict(update(FLASHED, result="success"), rebooted=self.NOW))
        self.keep("h-odd", "result.json", update(adapter("a", "someday"), result="success"))
        self.keep("h-list", "result.json", record("update", self.NOW, self.NOW, summary=[1, 2]))
        self.keep("h-down", "result.json", record("unreachable", self.NOW, self.NOW, reason="ssh: refused",
                                                  last=update(FLASHED, adapter("b", "up_to_date"), result="success")))
        self.keep("h-behind", "result.json", update(FLASHED, result="success"))
        self.keep("h-behind", "result.json", dict(update(FLASHED, result="success"), rollout=self.EARLIER))
        self.keep("h-left-out", "result.json", dict(flashed_failed, rollout=self.EARLIER, time=self.EARLIER))
        self.keep("h-plan", "result.json", dict(update(FLASHED, result="success"), time=self.EARLIER))
        self.keep("h-plan", "plan.json", record("plan", self.NOW, self.NOW, plan={"adapters": [
            {"address": "a", "plan": "flash"}, {"address": "b", "plan": "refuse"},
            {"address": "c", "plan": "skip", "reason": "not asked by the report"}]}))
        self.keep("h-garbled", "result.json", "{")
        rollout = {"started": self.NOW, "batches": 2, "stopped": True,
                   "hosts": ["h-failed", "h-done", "h-reboot", "h-rebooted", "h-odd", "h-list", "h-down",
                             "h-behind", "h-plan", "h-new", "../victim", "bad\nname",
                             "</script><b>"]}
        views = {v["host"]: v for v in page.fleet_views(self.dir, rollout)}
        states = {h: v["state"] for h, v in views.items()}
        self.assertEqual(states, {
            "h-failed": "failed", "h-done": "done", "h-reboot": "reboot_pending", "h-rebooted": "done",
            "h-odd": "done", "h-list": "failed", "h-down": "unreachable", "h-behind": "not_reached",
            "h-left-out": "failed", "h-plan": "failed", "h-garbled": "failed", "h-new": "not_reached",
            "../victim": "failed", "bad\nname": "failed", "</script><b>": "failed"})
        outcomes = {h: [a["outcome"] for a in v["adapters"]] for h, v in views.items() if v["adapters"]}
        self.assertEqual(outcomes, {
            "h-failed": ["flashed", "failed"], "h-done": ["up_to_date", "not_selected"],
            "h-reboot": ["flashed"], "h-rebooted": ["flashed"], "h-odd": ["other"],
            "h-down": ["not_reached", "not_reached"], "h-behind": ["not_reached"],
            "h-left-out": ["flashed", "failed"], "h-plan": ["would_flash", "would_refuse", "not_selected"]})
        self.assertEqual(views["h-reboot"]["adapters"][0]["read_back"], "failed")
        self.assertEqual(views["h-failed"]["reason"], "b: failed: " + BURN)
        self.assertEqual(views["h-down"]["reason"], "unreachable: ssh: refused")
        self.assertEqual(views["h-behind"]["reason"], "not reached: the rollout stopped after batch 2; "
                                                      "last result: the rollout of 2026-12-07 06:00:00")
        self.assertEqual(views["h-new"]["reason"], "not reached: the rollout stopped after batch 2")
        self.assertEqual(views["h-left-out"]["from"], "the rollout of 2026-12-07 06:00:00")
        self.assertEqual(views["h-behind"]["adapters"][0]["reason"], "last result: flashed")
        self.assertEqual(views["h-plan"]["from"], "this check run")
        self.assertEqual(views["h-garbled"]["reason"], "the kept result result.json is not JSON")
        self.assertEqual(views["h-list"]["reason"],
                         "the summary is not a quillex run summary (no object with a list of adapters)")
        self.assertEqual(sorted(os.listdir(self.dir)), ["hosts"])      # ../victim touched nothing

        # The page: each box's count is its rows; the totals are their sums.
        path, changed, hosts = page.build(self.dir, "t", rollout)
        self.assertTrue(changed)
        with open(path) as f:
            html = f.read()
        host_counts, adapter_counts = page.counts(views.values())
        self.assertEqual(sum(host_counts.values()), hosts)
        for group, counts in (("host", host_counts), ("adapter", adapter_counts)):
            total = sum(counts.values())
            self.assertIn('data-box="%s:all" data-count="%d"' % (group, total), html)
            for key, n in counts.items():
                if n:
                    self.assertIn('data-box="%s:%s" data-count="%d"' % (group, key, n), html)
        self.assertEqual(html.count("</script>"), 2, "a host name cannot end the page's data early")
        # Every host whose flash waits for a reboot, whatever its box.
        self.assertIn("Reboot needed to run the new firmware: 4 hosts: h-failed, h-left-out, h-behind, h-reboot",
                      html)
        self.assertFalse(page.build(self.dir, "t", rollout)[1], "the same page again is no change")


if __name__ == "__main__":
    unittest.main()
