#!/usr/bin/python3
"""The role's verdict on a run (filter_plugins/quillex.py) for the summaries the fleet
servers cannot produce on demand: a verification that disagrees, an interrupt, a lock
refusal, no summary at all, and a plan that refuses an adapter."""

import os
import sys
import unittest

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "ansible", "roles", "quillex", "filter_plugins"))
import quillex  # noqa: E402


def adapter(addr, outcome, reason=None, target=None, verified=None):
    return {"address": addr, "installed_before": "1.0", "target_version": target,
            "outcome": outcome, "reason": reason, "verified_version": verified}


def summary(status, *adapters, interrupted=None):
    return {"exit_status": status, "reboot_required": any(a["outcome"] == "flashed" for a in adapters),
            "interrupted_by": interrupted, "adapters": list(adapters)}


class SummaryVerdict(unittest.TestCase):
    CASES = [
        # name, mode, summary, status, a message that must be there
        ("flashed and verified", "silent",
         summary(0, adapter("a", "flashed", target="2.0", verified="2.0"), adapter("b", "up_to_date")),
         "changed", "a: flashed 1.0 -> 2.0"),
        ("-s with nothing newer", "silent",
         summary(1, adapter("a", "up_to_date"), adapter("b", "not_offered")), "ok",
         "0 flashed, 1 up to date, 0 failed"),
        ("a report that asks for nothing", "report",
         summary(0, adapter("a", "declined", reason="the report does not ask for a flash")), "ok",
         "0 flashed, 0 up to date, 0 failed"),
        ("declined outside report mode", "silent",
         summary(0, adapter("a", "declined", reason="no")), "failed", "a: declined: no"),
        ("a failed burn beside a flash", "silent",
         summary(2, adapter("a", "flashed", target="2.0", verified="2.0"),
                 adapter("b", "failed", reason="burn failed (exit status 1)")),
         "failed", "b: failed: burn failed (exit status 1)"),
        ("verification disagrees", "silent-force",
         summary(0, adapter("a", "flashed", target="2.0", verified="1.0")),
         "failed", "a: flashed 2.0 but the adapter runs 1.0"),
        ("interrupted", "silent",
         summary(130, adapter("a", "flashed", target="2.0", verified="2.0"), adapter("b", "not_reached"),
                 interrupted="SIGTERM"), "failed", "interrupted by SIGTERM"),
        ("lock held: status 1, adapters not reached", "silent",
         summary(1, adapter("a", "not_reached", reason="a flash is in progress")),
         "failed", "a: not_reached: a flash is in progress"),
    ]

    def test_table(self):
        for name, mode, s, status, message in self.CASES:
            with self.subTest(name):
                r = quillex.quillex_summary_result(s, mode, s["exit_status"], ["quillex: why"])
                self.assertEqual(r["status"], status)
                self.assertEqual(r["failed"], status == "failed")
                self.assertEqual(r["changed"], any(a["outcome"] == "flashed" for a in s["adapters"]))
                self.assertIn(message, r["messages"])
                self.assertEqual("quillex: why" in r["messages"], status == "failed")

    def test_no_summary_gives_status_and_reason_line(self):
        r = quillex.quillex_summary_result({}, "silent", 1, ["quillex: cannot change to /nowhere"])
        self.assertTrue(r["failed"])
        self.assertEqual(r["messages"], ["quillex wrote no summary (exit status 1)",
                                         "quillex: cannot change to /nowhere"])


class PlanVerdict(unittest.TestCase):
    def test_flash_changes_refusal_fails(self):
        plan = {"adapters": [
            {"address": "a", "plan": "flash", "reason": "upgrade", "target_version": "2.0"},
            {"address": "b", "plan": "skip", "reason": "up to date"},
            {"address": "c", "plan": "refuse", "reason": "image outside nic_fw"}]}
        r = quillex.quillex_plan_result(plan, "report")
        self.assertEqual((r["changed"], r["failed"]), (True, True))
        self.assertEqual(r["messages"], ["plan: 1 to flash, 1 to skip, 1 refused",
                                         "a: would flash 2.0 (upgrade)",
                                         "c: refuse: image outside nic_fw"])
        r = quillex.quillex_plan_result({"adapters": plan["adapters"][1:2]}, "silent")
        self.assertEqual(r["status"], "ok")
        # Discover mode: the inventory, nothing to flash or refuse.
        r = quillex.quillex_plan_result({"adapters": [{"address": "a", "action": "upgrade"}]}, "discover")
        self.assertEqual((r["status"], r["messages"]), ("ok", ["adapters in the inventory: 1"]))


if __name__ == "__main__":
    unittest.main()
