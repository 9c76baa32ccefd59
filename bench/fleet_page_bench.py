#!/usr/bin/python3
"""The fleet page at fleet scale: 5,000 hosts with 4 adapters each (generated results, as
the callback plugin keeps them) -> the time to build fleet.html, its size, the time
headless Chromium takes to load and paint it (against an empty page), and the time its
filter takes to answer (typing a host name, clicking the "failed" box).

Usage: fleet_page_bench.py [--hosts N] [--adapters N] [--runs N] [--work DIR]
Prints the figures; asserts nothing (targets: build < 2 s, < 10 MB, load < 2 s,
filter < 200 ms)."""

import argparse
import importlib.util
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "fleet"))
import cdp  # noqa: E402


def load_page_builder():
    path = os.path.join(SOURCE, "ansible", "roles", "quillex", "files", "fleet_page.py")
    spec = importlib.util.spec_from_file_location("fleet_page", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ROLLOUT = "2026-12-14T06:00:00Z"
OUTCOMES = ["up_to_date", "flashed", "up_to_date", "flashed", "up_to_date", "not_offered"]


def summary_of(i, adapters):
    """A run summary as quillex writes it; every 97th host has a failed burn."""
    rows = []
    for j in range(adapters):
        outcome = OUTCOMES[(i + j) % len(OUTCOMES)]
        reason = None
        if i % 97 == 0 and j == 1:
            outcome, reason = "failed", ("the flash tool ended with status 1: error: burning failed: "
                                         "flash write verification failed at 0x00a40000")
        rows.append({"address": "0000:%02x:00.0" % (0x10 + j), "psid": "VLX00000000%02d" % j,
                     "mac": "02:5e:a7:%02x:%02x:%02x" % (i >> 8 & 255, i & 255, j),
                     "installed_before": "16.33.1048", "image": "fw-%d.bin" % j,
                     "target_version": "16.35.2000", "outcome": outcome, "reason": reason,
                     "verified_version": "16.35.2000" if outcome == "flashed" else None})
    failed = any(r["outcome"] == "failed" for r in rows)
    return {"schema": 1, "tool": "quillex", "host": "node%05d" % i, "mode": "silent",
            "started": "2026-12-14T06:%02d:00Z" % (i % 60), "ended": "2026-12-14T06:%02d:41Z" % (i % 60),
            "exit_status": 2 if failed else 0, "result": "failed" if failed else "success",
            "reason": "an adapter failed" if failed else None,
            "reboot_required": any(r["outcome"] == "flashed" for r in rows),
            "interrupted_by": None, "adapters": rows}


def plan_of(adapters):
    return {"adapters": [{"address": "0000:%02x:00.0" % (0x10 + j),
                          "model": "Veltrix Streamline 600 100GbE"} for j in range(adapters)]}


def generate(results, hosts, adapters):
    """hosts/<host>/result.json, summary.json and vxtflint.tail.log for every host; every
    50th host was not reached by the rollout (no result of it), every 199th unreachable."""
    names = ["node%05d" % i for i in range(hosts)]
    for i, host in enumerate(names):
        if i % 50 == 49:
            continue
        d = os.path.join(results, "hosts", host)
        os.makedirs(d)
        if i % 199 == 198:
            record = {"host": host, "kind": "unreachable", "rollout": ROLLOUT, "time": ROLLOUT,
                      "check_mode": False, "reason": "Failed to connect to the host via ssh", "last": None}
        else:
            summary = summary_of(i, adapters)
            record = {"host": host, "kind": "update", "rollout": ROLLOUT, "time": summary["ended"],
                      "check_mode": False,
                      "quillex": {"kind": "update", "mode": "silent", "rc": summary["exit_status"],
                                  "summary": summary, "plan": plan_of(adapters),
                                  "started": summary["started"], "ended": summary["ended"],
                                  "stderr": [], "log_tail": []}}
            with open(os.path.join(d, "summary.json"), "w") as f:
                json.dump(summary, f, indent=2)
            with open(os.path.join(d, "vxtflint.tail.log"), "w") as f:
                f.write("[INFO]     Upgrade done\n" * 20)
        with open(os.path.join(d, "result.json"), "w") as f:
            json.dump(record, f, indent=1)
    rollout = {"started": ROLLOUT, "ended": "2026-12-14T07:00:00Z", "check_mode": False,
               "hosts": names, "batches": 10, "stopped": False, "interrupted": False}
    with open(os.path.join(results, "rollout.json"), "w") as f:
        json.dump(rollout, f)
    return rollout


FILTER = """(async () => {
  const el = document.getElementById("filter");
  const t0 = performance.now();
  el.value = %s; el.dispatchEvent(new Event("input"));
  document.body.offsetHeight;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - t0;
  el.value = ""; el.dispatchEvent(new Event("input"));
  return ms;
})()"""

BOX = """(async () => {
  const box = document.querySelector('.box[data-box="adapter:failed"]');
  const t0 = performance.now();
  box.click(); document.body.offsetHeight;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - t0;
  const rows = document.querySelectorAll("tr.adapter").length;
  box.click();
  return [ms, rows];
})()"""


def timed_open(browser, url):
    started = time.monotonic()
    browser.open(url)
    return time.monotonic() - started


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hosts", type=int, default=5000)
    ap.add_argument("--adapters", type=int, default=4)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="quillex-fleet-bench-")
    results = os.path.join(work, "results")
    shutil.rmtree(results, ignore_errors=True)
    page = load_page_builder()
    rollout = generate(results, args.hosts, args.adapters)

    builds = []
    for _ in range(args.runs):
        os.unlink(os.path.join(results, "fleet.html")) if os.path.exists(os.path.join(results, "fleet.html")) else None
        started = time.monotonic()
        target, _, hosts = page.build(results, "Fleet firmware", rollout)
        builds.append(time.monotonic() - started)
    size = os.path.getsize(target)
    empty = os.path.join(work, "empty.html")
    with open(empty, "w") as f:
        f.write("<!DOCTYPE html><html><head><title>empty</title></head><body></body></html>\n")

    loads, empties, typing, boxes = [], [], [], []
    with cdp.Browser(timeout=120) as browser:
        timed_open(browser, "file://" + empty)      # the browser's own start-up, not counted
        for _ in range(args.runs):
            empties.append(timed_open(browser, "file://" + empty))
            loads.append(timed_open(browser, "file://" + target))
            typing.append(browser.evaluate(FILTER % json.dumps("node0424")) / 1000)
            ms, failed_rows = browser.evaluate(BOX)
            boxes.append(ms / 1000)
        host_rows = browser.evaluate("document.querySelectorAll('tr.host').length")

    med = statistics.median
    print("fleet page: %d hosts x %d adapters (%d hosts on the page), %d runs, medians"
          % (args.hosts, args.adapters, hosts, args.runs))
    print("  build fleet.html        %7.3f s   (min %.3f, max %.3f)" % (med(builds), min(builds), max(builds)))
    print("  size                    %7.2f MB  (%d bytes)" % (size / 1e6, size))
    print("  load + paint, Chromium  %7.3f s   (min %.3f, max %.3f; host rows drawn at first: %d)"
          % (med(loads), min(loads), max(loads), host_rows))
    print("  load + paint, empty     %7.3f s" % med(empties))
    print("  filter: type a host     %7.3f s   (max %.3f)" % (med(typing), max(typing)))
    print("  filter: click 'failed'  %7.3f s   (max %.3f; %d failed adapter rows shown)"
          % (med(boxes), max(boxes), failed_rows))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
