# -*- coding: utf-8 -*-
# Copyright: the quillex developers. Proprietary.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
name: quillex_fleet_page
type: notification
short_description: Keeps each host's quillex result and writes the fleet page when the playbook ends
description:
  - Comes with the role quillex and is active in every playbook that loads the role (in a
    play's roles, or with import_role); it does nothing in a playbook that does not run it.
  - Keeps each host's latest result under quillex_results_dir/hosts/<host>/ (result.json
    for a real run, plan.json for a check run, the summary and the end of the event log)
    as the results arrive, and writes quillex_results_dir/fleet.html when the playbook
    ends, however it ends (done, a batch over max_fail_percentage, unreachable hosts,
    Ctrl-C).
"""

import atexit
import datetime
import importlib.util
import json
import os
import signal
import sys

from ansible import context
from ansible.plugins.callback import CallbackBase

ROLE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REBOOT_ACTIONS = ("reboot", "ansible.builtin.reboot", "ansible.legacy.reboot")


def _load_page():
    path = os.path.join(ROLE, "files", "fleet_page.py")
    spec = importlib.util.spec_from_file_location("quillex_fleet_page_builder", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "quillex_fleet_page"
    CALLBACK_NEEDS_ENABLED = False

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.page = None
        self.started = utc_now()
        self.settings = None      # results_dir, title, hosts: the role's first task tells
        self.play = None          # the uuid of the play that runs the role
        self.batches = {}         # play uuid -> batches started
        self.current = None
        self.stopped = False
        self.finished = False
        self.records = {}         # host -> its record of this rollout
        self.plans = {}           # host -> the plan made before its update
        self.pid = os.getpid()    # Ansible's forked workers inherit the exit hooks below
        # Ctrl-C ends ansible-playbook through Python's exit: the exit hook writes the page.
        # SIGTERM and SIGHUP would end it at once: the page first, then the signal's end.
        atexit.register(self._finish, True)
        for number in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(number) == signal.SIG_DFL:
                signal.signal(number, self._on_signal)

    # --- what Ansible tells ---------------------------------------------------------

    def v2_playbook_on_play_start(self, play):
        self.current = play._uuid
        self.batches[play._uuid] = self.batches.get(play._uuid, 0) + 1

    def v2_playbook_on_no_hosts_remaining(self):
        if self.settings is not None and self.current == self.play:
            self.stopped = True

    def v2_runner_on_ok(self, result):
        self._guarded(self._on_result, result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        if not ignore_errors:
            self._guarded(self._on_result, result, True)

    def v2_runner_on_unreachable(self, result):
        self._guarded(self._on_unreachable, result)

    def v2_playbook_on_stats(self, stats):
        self._finish(False)

    # --- keeping results ------------------------------------------------------------

    def _guarded(self, what, *args):
        try:
            what(*args)
        except Exception as e:  # the rollout goes on whatever the page's bookkeeping meets
            self._display.warning("quillex_fleet_page: %s" % e)

    def _ours(self, host):
        return self.settings is not None and host in self.settings["hosts"]

    def _on_result(self, result, failed):
        host, r = result._host.get_name(), result._result
        facts = r.get("ansible_facts") or {}
        if isinstance(facts.get("quillex_fleet_page"), dict) and self.settings is None:
            self._start(facts["quillex_fleet_page"])
        if not self._ours(host) or self.current != self.play:
            return
        q = r.get("quillex")
        if isinstance(q, dict) and q.get("kind"):
            self._keep_quillex(host, q)
        elif failed:
            self._keep_failure(host, "%s: %s" % (result._task.get_name(), str(r.get("msg") or "failed").strip()))
        elif result._task.action in REBOOT_ACTIONS and host in self.records:
            self.records[host]["rebooted"] = utc_now()
            self._write(host)

    def _on_unreachable(self, result):
        host = result._host.get_name()
        if self._ours(host) and self.current == self.play:
            self._keep_failure(host, str(result._result.get("msg") or "no connection").strip(), unreachable=True)

    def _start(self, settings):
        if self.page is None:
            self.page = _load_page()
        self.settings = {"results_dir": str(settings.get("results_dir")),
                         "title": str(settings.get("title") or "Fleet firmware"),
                         "hosts": [str(h) for h in settings.get("hosts") or []]}
        self.play = self.current

    def _check_mode(self):
        return bool(context.CLIARGS.get("check"))

    def _keep_quillex(self, host, q):
        if q["kind"] == "plan" and not q.get("check_mode"):
            self.plans[host] = q          # the update that follows names its models
            return
        if q["kind"] == "update" and q.get("plan") is None:
            q = dict(q, plan=(self.plans.get(host) or {}).get("plan"))
        self.records[host] = {"host": host, "kind": q["kind"], "check_mode": self._check_mode(),
                              "rollout": self.started, "time": utc_now(), "quillex": q}
        self._write(host, q)

    def _keep_failure(self, host, reason, unreachable=False):
        record = self.records.get(host)
        if record is not None and record["kind"] == "update":
            # The update ran: what failed after it (a reboot, a health check) joins it.
            record["after_update"] = ("unreachable: %s" % reason) if unreachable else reason
        else:
            last = None
            if not self.page.VERDICT.unsafe_host_name(host):
                last = self.page.newest_record(self.settings["results_dir"], host)
            if isinstance(last, dict) and last.get("kind") not in ("update", "plan", "discover"):
                last = last.get("last")
            self.records[host] = {"host": host, "kind": "unreachable" if unreachable else "failed",
                                  "check_mode": self._check_mode(), "rollout": self.started,
                                  "time": utc_now(), "reason": reason, "last": last}
        self._write(host)

    def _write(self, host, q=None):
        if self.page.VERDICT.unsafe_host_name(host):
            return      # shown on the page from the rollout, never as a path
        record = self.records[host]
        d = self.page.host_dir(self.settings["results_dir"], host)
        name = "plan.json" if record["check_mode"] or record["kind"] == "plan" else "result.json"
        write_text(os.path.join(d, name), json.dumps(record, indent=1, sort_keys=True) + "\n")
        if q is not None and q.get("kind") == "update":
            summary = q.get("summary")
            if summary is not None:
                text = summary if isinstance(summary, str) else json.dumps(summary, indent=2)
                write_text(os.path.join(d, "summary.json"), text + "\n")
            write_text(os.path.join(d, "vxtflint.tail.log"), "\n".join(q.get("log_tail") or []) + "\n")

    def _on_signal(self, number, frame):
        if os.getpid() == self.pid:
            self._finish(True)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)

    # --- the page -------------------------------------------------------------------

    def _finish(self, interrupted):
        if self.finished or self.settings is None or os.getpid() != self.pid:
            return
        self.finished = True
        if not interrupted and not self.stopped:
            # A run that only planned (--tags quillex_plan): its plans are its results.
            for host, q in self.plans.items():
                if host not in self.records:
                    self.records[host] = {"host": host, "kind": "plan", "check_mode": self._check_mode(),
                                          "rollout": self.started, "time": utc_now(), "quillex": q}
                    self._guarded(self._write, host)
        rollout = {"started": self.started, "ended": utc_now(), "check_mode": self._check_mode(),
                   "hosts": self.settings["hosts"], "batches": self.batches.get(self.play, 0),
                   "stopped": self.stopped and not interrupted, "interrupted": interrupted,
                   "title": self.settings["title"]}
        results = self.settings["results_dir"]
        try:
            write_text(os.path.join(results, "rollout.json"), json.dumps(rollout, indent=1) + "\n")
            target, _, hosts = self.page.build(results, self.settings["title"], rollout)
            line = "quillex fleet page: %s (%d hosts)" % (target, hosts)
        except Exception as e:
            line = "quillex fleet page: not written: %s" % e
        if interrupted:
            print(line, file=sys.stderr)
        else:
            self._display.display(line)
