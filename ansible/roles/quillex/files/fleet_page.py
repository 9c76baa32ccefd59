#!/usr/bin/python3
"""Writes RESULTS/fleet.html: the firmware of a fleet on one self-contained page.

Usage: fleet_page.py --results DIR [--title TEXT] [--] HOST...

Reads DIR/<host>/summary.json (the run summary), result.json (the role's verdict with the
plan or the inventory) and nicdiscovery.xml for each host. One row per host and adapter,
failed first; a host without a results directory was not reached."""

import argparse
import datetime
import html
import json
import os
import re
import sys

# Outcome -> (label, order on the page, class of the header count).
OUTCOMES = {
    "failed": ("failed", 0, "failed"),
    "refused": ("refused", 0, "failed"),
    "not_reached": ("not reached", 1, "not_reached"),
    "declined": ("not selected", 6, None),
    "would_refuse": ("would refuse", 0, "failed"),
    "flashed": ("flashed", 3, "flashed"),
    "would_flash": ("would flash", 3, None),
    "discovered": ("discovered", 4, None),
    "up_to_date": ("up to date", 5, "up_to_date"),
    "not_offered": ("nothing offered", 6, None),
    "skipped": ("skipped", 6, None),
}

CSS = """
body { font: 13px/1.35 system-ui, sans-serif; margin: 16px; color: #1b1f24; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; }
.when { color: #57606a; margin-bottom: 12px; }
.counts { display: flex; flex-wrap: wrap; gap: 8px; margin-bottom: 14px; }
.count { border: 1px solid #d0d7de; border-radius: 6px; padding: 6px 12px; min-width: 84px; }
.count b { display: block; font-size: 22px; }
.count.failed { background: #ffebe9; border-color: #cf222e; }
.count.not_reached { background: #fff1d6; border-color: #bf8700; }
.count.flashed { background: #dafbe1; border-color: #1a7f37; }
.count.up_to_date { background: #ddf4ff; border-color: #0969da; }
table { border-collapse: collapse; width: 100%; }
th { position: sticky; top: 0; background: #f6f8fa; text-align: left; border-bottom: 2px solid #d0d7de; }
th, td { padding: 3px 8px; vertical-align: top; }
tr:nth-child(even) td { background: #f9fafb; }
td.mono { font-family: ui-monospace, monospace; white-space: nowrap; }
td.host { font-weight: 600; white-space: nowrap; }
tr.new-host td { border-top: 1px solid #d0d7de; }
.o { display: inline-block; border-radius: 10px; padding: 0 8px; font-weight: 600; white-space: nowrap; }
.o-failed, .o-refused, .o-would_refuse { background: #cf222e; color: #fff; }
.o-not_reached { background: #bf8700; color: #fff; }
.o-flashed { background: #1a7f37; color: #fff; }
.o-would_flash { background: #aceebb; color: #116329; }
.o-up_to_date { background: #0969da; color: #fff; }
.o-not_offered, .o-skipped, .o-discovered, .o-declined { background: #eaeef2; color: #424a53; }
"""


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def natural_key(text):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", text)]


def offered_version(adapter):
    offered = (adapter or {}).get("offered") or []
    return offered[-1].get("version") if offered else None


def summary_rows(summary, plan_by_addr):
    rows = []
    for a in summary.get("adapters") or []:
        planned = plan_by_addr.get(a.get("address"), {})
        outcome = a.get("outcome") or "failed"
        after = a.get("verified_version")
        if after is None and outcome in ("up_to_date", "not_offered", "declined", "refused"):
            after = a.get("installed_before")
        rows.append({
            "address": a.get("address"), "model": planned.get("model"),
            "before": a.get("installed_before"),
            "offered": offered_version(planned) or a.get("target_version"),
            "after": after, "outcome": outcome, "reason": a.get("reason"),
        })
    return rows


def plan_rows(plan, discovered):
    rows = []
    for a in plan.get("adapters") or []:
        step = a.get("plan")
        if discovered:
            outcome = "discovered"
        elif step == "flash":
            outcome = "would_flash"
        elif step == "refuse":
            outcome = "would_refuse"
        else:
            outcome = {"up to date": "up_to_date", "nothing offered": "not_offered",
                       "not asked by the report": "declined"}.get(a.get("reason"), "skipped")
        rows.append({
            "address": a.get("address"), "model": a.get("model"), "before": a.get("installed"),
            "offered": offered_version(a), "after": None, "outcome": outcome,
            "reason": a.get("reason") or a.get("action"),
        })
    return rows


def host_rows(results, host):
    """The rows of one host and the summary (if any) they came from."""
    d = os.path.join(results, host)
    summary = read_json(os.path.join(d, "summary.json"))
    verdict = read_json(os.path.join(d, "result.json")) or {}
    plan = verdict.get("plan")
    plan_by_addr = {a.get("address"): a for a in (plan or {}).get("adapters") or []}
    if summary:
        rows = summary_rows(summary, plan_by_addr)
    elif plan:
        rows = plan_rows(plan, verdict.get("mode") == "discover")
    else:
        rows = []
    if not rows or (verdict.get("failed") and not summary):
        # The role makes the directory first: without it, the host was not reached.
        reached = os.path.isdir(d)
        messages = verdict.get("messages") or ["no result: the run stopped early, see its output"]
        rows.append({
            "address": None, "model": None, "before": None, "offered": None, "after": None,
            "outcome": "failed" if reached else "not_reached",
            "reason": "; ".join(messages) if reached else
            "no results: the host was unreachable or the rollout stopped before its batch",
        })
    for r in rows:
        r["host"] = host
    return rows, summary


def run_time(summaries):
    started = sorted(s["started"] for s in summaries if s.get("started"))
    ended = sorted(s["ended"] for s in summaries if s.get("ended"))
    made = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if started and ended:
        return "Run from %s to %s · page made %s" % (started[0], ended[-1], made)
    return "No update ran (plan or discovery only) · page made %s" % made


def render(title, hosts, rows, summaries):
    esc = lambda v: html.escape("" if v is None else str(v))
    count = lambda kind: sum(1 for r in rows if OUTCOMES.get(r["outcome"], ("", 0, "failed"))[2] == kind)
    counts = [("hosts", len(hosts), ""),
              ("adapters", sum(1 for r in rows if r["address"]), ""),
              ("flashed", count("flashed"), "flashed"),
              ("up to date", count("up_to_date"), "up_to_date"),
              ("failed", count("failed"), "failed"),
              ("not reached", count("not_reached"), "not_reached")]
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title><style>%s</style></head><body>" % (esc(title), CSS),
           "<h1>%s</h1>" % esc(title),
           '<div class="when" id="run-time">%s</div>' % esc(run_time(summaries)),
           '<div class="counts">']
    for label, n, kind in counts:
        out.append('<div class="count %s" data-count="%s"><b>%d</b>%s</div>'
                   % (kind, label.replace(" ", "_"), n, esc(label)))
    out.append("</div>")
    out.append("<table><thead><tr><th>Host</th><th>Address</th><th>Model</th>"
               "<th>Before</th><th>Offered</th><th>After</th><th>Outcome</th><th>Reason</th>"
               "</tr></thead><tbody>")
    previous = None
    for r in rows:
        label = OUTCOMES.get(r["outcome"], (r["outcome"],))[0]
        first = r["host"] != previous
        previous = r["host"]
        out.append(
            '<tr class="row%s" data-host="%s" data-outcome="%s"><td class="host">%s</td>'
            '<td class="mono">%s</td><td>%s</td><td class="mono">%s</td><td class="mono">%s</td>'
            '<td class="mono">%s</td><td><span class="o o-%s">%s</span></td><td>%s</td></tr>'
            % (" new-host" if first else "", esc(r["host"]), esc(r["outcome"]), esc(r["host"]),
               esc(r["address"] or "—"), esc(r["model"] or ""), esc(r["before"] or ""),
               esc(r["offered"] or ""), esc(r["after"] or ""), esc(r["outcome"]), esc(label),
               esc(r["reason"] or "")))
    out.append("</tbody></table></body></html>")
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description="Writes DIR/fleet.html from the results per host.")
    ap.add_argument("--results", required=True)
    ap.add_argument("--title", default="Fleet firmware")
    ap.add_argument("hosts", nargs="*")
    args = ap.parse_args(argv)
    hosts = sorted(set(args.hosts), key=natural_key)
    rows, summaries = [], []
    for host in hosts:
        host_part, summary = host_rows(args.results, host)
        rows += host_part
        if summary:
            summaries.append(summary)
    # Failed first, then not reached, flashed, the rest; hosts in name order within each.
    host_rank = {}
    for r in rows:
        rank = OUTCOMES.get(r["outcome"], ("", 0))[1]
        host_rank[r["host"]] = min(rank, host_rank.get(r["host"], rank))
    rows.sort(key=lambda r: (host_rank[r["host"]], natural_key(r["host"]),
                             OUTCOMES.get(r["outcome"], ("", 0))[1], r["address"] or ""))
    page = render(args.title, hosts, rows, summaries)
    os.makedirs(args.results, exist_ok=True)
    target = os.path.join(args.results, "fleet.html")
    with open(target + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(target + ".tmp", target)
    print("%s: %d hosts, %d rows" % (target, len(hosts), len(rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
