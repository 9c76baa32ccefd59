#!/usr/bin/python3
"""Writes RESULTS/fleet.html: the firmware of a fleet on one self-contained page.

Usage: fleet_page.py --results DIR [--title TEXT]

DIR holds what the rollouts kept (the callback plugin quillex_fleet_page writes it):
  rollout.json           the last rollout: its hosts, batches, how it ended
  hosts/<host>/result.json  the host's latest result of a real run
  hosts/<host>/plan.json    the host's latest plan of a check run
  hosts/<host>/summary.json, vxtflint.tail.log  linked from the page

Every host of the last rollout and every host with a kept result is on the page, in
exactly one host box; every adapter row is in exactly one adapter box. The page has its
data and its script inside (filter, sort, adapters on demand) and loads nothing."""

import argparse
import html
import importlib.util
import json
import os
import re
import sys
import urllib.parse

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))


def _load_verdict():
    """The role's module holds the one verdict on a quillex run; the page judges with it."""
    path = os.path.join(HERE, "..", "library", "quillex_run.py")
    spec = importlib.util.spec_from_file_location("quillex_run_verdict", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


VERDICT = _load_verdict()

# Boxes in page order: (key, label). Hosts and adapters are counted apart.
HOST_BOXES = [("failed", "failed"), ("unreachable", "unreachable"), ("not_reached", "not reached"),
              ("reboot_pending", "reboot pending"), ("planned", "planned"), ("done", "done")]
ADAPTER_BOXES = [("failed", "failed"), ("refused", "refused"), ("would_refuse", "would refuse"),
                 ("not_reached", "not reached"), ("flashed", "flashed"), ("would_flash", "would flash"),
                 ("up_to_date", "up to date"), ("not_selected", "not selected"),
                 ("not_offered", "nothing offered"), ("skipped", "skipped"),
                 ("discovered", "discovered"), ("other", "other")]
HOST_RANK = {k: i for i, (k, _) in enumerate(HOST_BOXES)}
SUMMARY_OUTCOMES = {"flashed": "flashed", "failed": "failed", "refused": "refused",
                    "up_to_date": "up_to_date", "declined": "not_selected",
                    "not_offered": "not_offered", "not_reached": "not_reached"}
PLAN_SKIPS = {"up to date": "up_to_date", "nothing offered": "not_offered"}
RESULT_FILES = ("result.json", "plan.json")


def read_json(path):
    """The document at path; None when there is none; a string when it is not JSON."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        return "unreadable: %s" % e
    try:
        return json.loads(text)
    except ValueError:
        return "not JSON"


def natural_key(text):
    return [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in re.split(r"(\d+)", text)]


def shown_time(iso):
    """2026-12-13T05:00:00Z -> 2026-12-13 05:00:00 (the page says UTC once)."""
    return iso.replace("T", " ").rstrip("Z") if isinstance(iso, str) else iso


def host_dir(results, host):
    return os.path.join(results, "hosts", host)


# --- one host's adapters ------------------------------------------------------------------

def _adapter(address, model, before, target, read_back, outcome, reason):
    return {"address": address, "model": model, "before": before, "target": target,
            "read_back": read_back, "outcome": outcome, "reason": reason}


def summary_adapters(summary, plan):
    models = {a.get("address"): a.get("model") for a in adapter_list(plan)}
    rows = []
    for a in adapter_list(summary):
        outcome = SUMMARY_OUTCOMES.get(a.get("outcome"), "other")
        read_back = a.get("verified_version")
        if a.get("outcome") == "flashed" and not read_back:
            read_back = "failed"
        rows.append(_adapter(a.get("address"), models.get(a.get("address")), a.get("installed_before"),
                             a.get("target_version"), read_back, outcome, a.get("reason")))
    return rows


def plan_adapters(plan, discovered=False):
    rows = []
    for a in adapter_list(plan):
        step, reason = a.get("plan"), a.get("reason")
        if discovered:
            outcome, reason = "discovered", a.get("action")
        elif step == "flash":
            outcome = "would_flash"
        elif step == "refuse":
            outcome = "would_refuse"
        elif step == "skip":
            outcome = PLAN_SKIPS.get(reason, "not_selected" if "report" in str(reason) else "skipped")
        else:
            outcome = "other"
        offered = [o.get("version") for o in a.get("offered") or [] if isinstance(o, dict)]
        target = a.get("target_version") or (offered[-1] if offered else None)
        rows.append(_adapter(a.get("address"), a.get("model"), a.get("installed"), target, None,
                             outcome, reason))
    return rows


def adapter_list(doc):
    adapters = doc.get("adapters") if isinstance(doc, dict) else None
    return [a for a in adapters if isinstance(a, dict)] if isinstance(adapters, list) else []


def record_adapters(record):
    """The adapter rows of a kept record and its verdict (failed, reason, reboot)."""
    q = record.get("quillex") if isinstance(record.get("quillex"), dict) else {}
    kind = record.get("kind")
    if kind == "update":
        verdict = VERDICT.judge_summary(q.get("summary"), q.get("rc"), q.get("stderr") or [])
        return summary_adapters(q.get("summary"), q.get("plan")), verdict
    if kind in ("plan", "discover"):
        if kind == "plan":
            verdict = VERDICT.judge_plan(q.get("plan"), q.get("rc", 0), q.get("stderr") or [])
        else:
            verdict = q.get("verdict") if isinstance(q.get("verdict"), dict) else {}
        return plan_adapters(q.get("plan"), discovered=kind == "discover" or q.get("mode") == "discover"), verdict
    return [], {"failed": True, "reason": record.get("reason")}


# --- one host ------------------------------------------------------------------------------

def host_files(results, host):
    """The names in the host's folder of results (empty when it has none)."""
    try:
        return set(os.listdir(host_dir(results, host)))
    except OSError:
        return set()


def newest_record(results, host, names=None):
    """The host's latest kept record (a real run's or a check run's, whichever is newer)."""
    names = host_files(results, host) if names is None else names
    found = []
    for name in RESULT_FILES:
        doc = read_json(os.path.join(host_dir(results, host), name)) if name in names else None
        if doc is None:
            continue
        if not isinstance(doc, dict):
            doc = {"kind": "failed", "time": "", "reason": "the kept result %s is %s" % (
                name, doc if isinstance(doc, str) else "not an object")}
        found.append(doc)
    return max(found, key=lambda d: str(d.get("time") or "")) if found else None


def host_view(results, host, rollout, rollout_hosts):
    """Everything the page says about one host."""
    view = {"host": host, "state": "done", "reason": None, "reboot": False, "started": None,
            "ended": None, "from": None, "files": {}, "adapters": []}
    unsafe = VERDICT.unsafe_host_name(host)
    if unsafe:
        view.update(state="failed", reason="%s: no results are kept for it" % unsafe)
        return view
    names = host_files(results, host)
    record = newest_record(results, host, names)
    in_rollout = host in rollout_hosts
    current = record is not None and record.get("rollout") == rollout.get("started") and in_rollout
    if record is not None:
        view["from"] = ("this %s" % ("check run" if record.get("check_mode") else "rollout") if current
                        else "%s of %s" % ("the check run" if record.get("check_mode") else "the rollout",
                                           shown_time(record.get("rollout") or record.get("time")) or "?"))
        kind = record.get("kind")
        source = record if kind in ("update", "plan", "discover") else record.get("last") or {}
        adapters, verdict = record_adapters(source) if source else ([], {})
        q = source.get("quillex") if isinstance(source.get("quillex"), dict) else {}
        summary = q.get("summary") if isinstance(q.get("summary"), dict) else {}
        view["started"] = shown_time(summary.get("started") or q.get("started"))
        view["ended"] = shown_time(summary.get("ended") or q.get("ended"))
        for key, name in (("summary", "summary.json"), ("log", "vxtflint.tail.log")):
            if name in names:
                view["files"][key] = "hosts/%s/%s" % (urllib.parse.quote(host, safe=""), name)
        if kind in ("update", "plan", "discover"):
            view["adapters"] = adapters
            # This run's flash, or an earlier one whose marker is still on the host.
            view["reboot"] = kind in ("update", "plan") and not record.get("rebooted") and (
                bool(verdict.get("reboot_required")) or q.get("reboot_marker") is True)
            after = record.get("after_update")
            if verdict.get("failed") or after:
                view.update(state="failed", reason=verdict.get("reason") or after)
                if after and verdict.get("reason"):
                    view["reason"] += "; then %s" % after
            elif kind == "plan":
                view["state"] = "planned"
            elif view["reboot"]:
                view["state"] = "reboot_pending"
        else:
            # A failure before quillex ran, or no connection: its adapters as last seen.
            view["adapters"] = [as_not_reached(a) for a in adapters]
            view.update(state="unreachable" if kind == "unreachable" else "failed",
                        reason=("unreachable: %s" if kind == "unreachable" else "%s")
                        % record.get("reason"))
    if in_rollout and not current:
        # In the rollout, but it left no result of it.
        why = not_reached_reason(rollout)
        if record is not None:
            why += "; last result: %s" % view["from"]
        view.update(state="not_reached", reason=why)
        view["adapters"] = [as_not_reached(a) for a in view["adapters"]]
    return view


def as_not_reached(row):
    if row["outcome"] == "not_reached":
        return row
    return dict(row, outcome="not_reached", read_back=None,
                reason="last result: %s" % dict(ADAPTER_BOXES)[row["outcome"]])


def not_reached_reason(rollout):
    batches = rollout.get("batches") or 0
    if rollout.get("interrupted"):
        return "not reached: the rollout was interrupted in batch %d" % batches
    if rollout.get("stopped"):
        return "not reached: the rollout stopped after batch %d" % batches
    return "not reached: the rollout left no result of this host"


# --- the page ------------------------------------------------------------------------------

def fleet_views(results, rollout):
    in_rollout = set(h for h in rollout.get("hosts") or [] if isinstance(h, str))
    hosts = set(in_rollout)
    try:
        hosts.update(n for n in os.listdir(os.path.join(results, "hosts")) if not VERDICT.unsafe_host_name(n))
    except OSError:
        pass
    views = [host_view(results, h, rollout, in_rollout) for h in hosts]
    # A folder without a kept result (a discovery report alone) is no host of the page.
    views = [v for v in views if v["host"] in in_rollout or v["from"] is not None]
    views.sort(key=lambda v: (HOST_RANK[v["state"]], natural_key(v["host"])))
    return views


def counts(views):
    hosts = {k: 0 for k, _ in HOST_BOXES}
    adapters = {k: 0 for k, _ in ADAPTER_BOXES}
    for v in views:
        hosts[v["state"]] += 1
        for a in v["adapters"]:
            adapters[a["outcome"]] += 1
    return hosts, adapters


def header_line(rollout):
    if not rollout.get("started"):
        return "No rollout recorded yet"
    what = "Check run (nothing flashed)" if rollout.get("check_mode") else "Rollout"
    how = ("interrupted in batch %d" % rollout.get("batches", 0) if rollout.get("interrupted") else
           "stopped after batch %d" % rollout.get("batches", 0) if rollout.get("stopped") else
           "%d batch%s" % (rollout.get("batches", 0), "" if rollout.get("batches") == 1 else "es"))
    return "%s of %s to %s UTC, %s" % (what, shown_time(rollout["started"]),
                                        shown_time(rollout.get("ended")) or "?", how)


def box_html(group, key, label, n, total=False):
    return ('<button type="button" class="box %s%s" data-box="%s:%s" data-count="%d"%s>'
            '<b>%d</b>%s</button>' % (group, " total" if total else " k-" + key, group, key, n,
                                      " disabled" if total or not n else "", n, html.escape(label)))


def data_json(views):
    """The rows for the script: short keys, one array per adapter."""
    hosts = []
    for v in views:
        hosts.append({"h": v["host"], "s": v["state"], "r": v["reason"], "b": 1 if v["reboot"] else 0,
                      "t0": v["started"], "t1": v["ended"], "w": v["from"], "f": v["files"],
                      "a": [[a["address"], a["model"], a["before"], a["target"], a["read_back"],
                             a["outcome"], a["reason"]] for a in v["adapters"]]})
    text = json.dumps({"hosts": hosts, "labels": dict(HOST_BOXES + ADAPTER_BOXES),
                       "adapterLabels": dict(ADAPTER_BOXES)}, separators=(",", ":"), ensure_ascii=False)
    # Inside <script>: no "</" may close it early.
    return text.replace("</", "<\\/").replace("\u2028", "\\u2028").replace("\u2029", "\\u2029")


def render(title, views, rollout):
    esc = html.escape
    host_counts, adapter_counts = counts(views)
    reboot = [v["host"] for v in views if v["reboot"]]
    boxes = ['<div class="boxes" id="host-boxes">',
             box_html("host", "all", "hosts", len(views), total=True)]
    boxes += [box_html("host", k, label, host_counts[k]) for k, label in HOST_BOXES]
    boxes += ["</div>", '<div class="boxes" id="adapter-boxes">',
              box_html("adapter", "all", "adapters", sum(adapter_counts.values()), total=True)]
    boxes += [box_html("adapter", k, label, adapter_counts[k])
              for k, label in ADAPTER_BOXES if adapter_counts[k] or k in ("failed", "flashed", "up_to_date", "not_reached")]
    boxes.append("</div>")
    reboot_line = ("Reboot needed to run the new firmware: %d host%s: %s" % (
        len(reboot), "" if len(reboot) == 1 else "s", ", ".join(reboot))) if reboot else "No host waits for a reboot."
    return PAGE.format(
        title=esc(title), when=esc(header_line(rollout)), boxes="\n".join(boxes),
        reboot=esc(reboot_line), reboot_class="reboot" if reboot else "no-reboot",
        css=CSS, script=SCRIPT, data=data_json(views))


def build(results, title="Fleet firmware", rollout=None):
    """Writes results/fleet.html; returns (path, changed, number of hosts)."""
    if rollout is None:
        rollout = read_json(os.path.join(results, "rollout.json"))
    if not isinstance(rollout, dict):
        rollout = {}
    views = fleet_views(results, rollout)
    page = render(title, views, rollout)
    os.makedirs(results, exist_ok=True)
    target = os.path.join(results, "fleet.html")
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == page:
                return target, False, len(views)
    except OSError:
        pass
    with open(target + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(target + ".tmp", target)
    return target, True, len(views)


CSS = """
body{font:13px/1.35 system-ui,sans-serif;margin:16px;color:#1b1f24;background:#fff}
h1{font-size:20px;margin:0 0 4px}
.when{color:#57606a;margin-bottom:8px}
.reboot{background:#fff8c5;border:1px solid #d4a72c;border-radius:6px;padding:6px 10px;margin-bottom:10px}
.no-reboot{color:#57606a;margin-bottom:10px}
.boxes{display:flex;flex-wrap:wrap;gap:6px;margin-bottom:8px}
.box{font:inherit;text-align:left;border:1px solid #d0d7de;border-radius:6px;padding:4px 10px;min-width:84px;background:#fff;cursor:pointer}
.box b{display:block;font-size:20px}
.box.total{background:#f6f8fa;cursor:default;color:inherit}
.box:disabled:not(.total){opacity:.55;cursor:default}
.box.active{outline:3px solid #0969da}
.k-failed,.k-refused,.k-would_refuse{background:#ffebe9;border-color:#cf222e}
.k-unreachable,.k-not_reached{background:#fff1d6;border-color:#bf8700}
.k-reboot_pending{background:#fff8c5;border-color:#d4a72c}
.k-flashed,.k-done{background:#dafbe1;border-color:#1a7f37}
.k-would_flash,.k-planned{background:#eafbee;border-color:#4ac26b}
.k-up_to_date{background:#ddf4ff;border-color:#0969da}
.tools{display:flex;gap:10px;align-items:center;margin:6px 0}
#filter{font:inherit;padding:3px 6px;width:18em}
table.hosts{border-collapse:collapse;width:100%;table-layout:fixed}
.hosts>thead th{position:sticky;top:0;background:#f6f8fa;text-align:left;border-bottom:2px solid #d0d7de;cursor:pointer;user-select:none}
.hosts th,.hosts td{padding:3px 6px;vertical-align:top;overflow-wrap:anywhere}
tr.host>td{border-top:1px solid #d0d7de}
tr.host td.name{font-weight:600}
tr.host td.toggle{cursor:pointer;color:#57606a}
.mono{font-family:ui-monospace,monospace;font-size:12px}
tr.host td.mono{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.st{display:inline-block;border-radius:10px;padding:0 8px;font-weight:600;white-space:nowrap;background:#eaeef2;color:#424a53}
.s-failed,.s-refused,.s-would_refuse{background:#cf222e;color:#fff}
.s-unreachable,.s-not_reached{background:#bf8700;color:#fff}
.s-reboot_pending{background:#d4a72c;color:#1b1f24}
.s-flashed,.s-done{background:#1a7f37;color:#fff}
.s-would_flash,.s-planned{background:#aceebb;color:#116329}
.s-up_to_date{background:#0969da;color:#fff}
table.adapters{border-collapse:collapse;width:100%;margin:2px 0 6px;background:#f9fafb}
.adapters th{text-align:left;color:#57606a;font-weight:600;border-bottom:1px solid #d0d7de}
.adapters td,.adapters th{padding:2px 6px}
.more{margin:8px 0}
"""

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title><style>{css}</style></head>
<body>
<h1>{title}</h1>
<div class="when" id="rollout">{when}</div>
<div class="{reboot_class}" id="reboot-line">{reboot}</div>
{boxes}
<div class="tools"><input id="filter" type="search" placeholder="Filter by host name" autocomplete="off">
<button type="button" id="expand">Show every adapter</button><span id="status"></span></div>
<table class="hosts"><colgroup><col style="width:2em"><col style="width:11%"><col style="width:10.5em">
<col style="width:13%"><col style="width:5em"><col style="width:12em"><col style="width:12em">
<col style="width:9%"><col><col style="width:6.5em"></colgroup>
<thead><tr><th></th><th data-sort="h">Host</th><th data-sort="s">State</th><th data-sort="n">Adapters</th>
<th data-sort="b">Reboot</th><th data-sort="t0">Started (UTC)</th><th data-sort="t1">Ended (UTC)</th>
<th data-sort="w">Result from</th><th data-sort="r">Reason</th><th>Files</th></tr></thead>
<tbody id="rows"></tbody></table>
<div class="more" id="more"></div>
<noscript>The table needs JavaScript; the counts above are complete without it.</noscript>
<script type="application/json" id="fleet-data">{data}</script>
<script>{script}</script>
</body></html>
"""

SCRIPT = r"""
"use strict";
const D = JSON.parse(document.getElementById("fleet-data").textContent);
const HOSTS = D.hosts, LABELS = D.labels, STEP = 500;
const RANK = {failed:0, unreachable:1, not_reached:2, reboot_pending:3, planned:4, done:5};
const view = {box: null, text: "", sort: null, dir: 1, all: false, open: new Set(), limit: STEP};
const rows = document.getElementById("rows"), status = document.getElementById("status");
const more = document.getElementById("more");
for (const h of HOSTS) { h.n = h.a.length; h.lc = h.h.toLowerCase(); h.sum = tally(h.a); }

function esc(v) {
  return v == null ? "" : String(v).replace(/[&<>"]/g, c => ({"&":"&amp;","<":"&lt;",">":"&gt;",'"':"&quot;"})[c]);
}
function tally(adapters) {
  const by = {};
  for (const a of adapters) by[a[5]] = (by[a[5]] || 0) + 1;
  return Object.keys(by).map(k => by[k] + " " + LABELS[k]).join(", ");
}
function natural(a, b) {
  return String(a).localeCompare(String(b), undefined, {numeric: true});
}
function hostMatches(h) {
  if (view.text && !h.lc.includes(view.text)) return false;
  if (!view.box) return true;
  if (view.box.group === "host") return h.s === view.box.key;
  return h.a.some(a => a[5] === view.box.key);
}
function adapterShown(a) {
  return !view.box || view.box.group !== "adapter" || a[5] === view.box.key;
}
function sorted(list) {
  if (!view.sort) return list;
  const k = view.sort, d = view.dir;
  return list.slice().sort((x, y) => {
    const c = k === "s" ? RANK[x.s] - RANK[y.s] : k === "n" || k === "b" ? x[k] - y[k]
      : natural(x[k] == null ? "" : x[k], y[k] == null ? "" : y[k]);
    return c * d || natural(x.h, y.h);
  });
}
function files(f) {
  const out = [];
  if (f.summary) out.push('<a href="' + esc(f.summary) + '">summary</a>');
  if (f.log) out.push('<a href="' + esc(f.log) + '">log</a>');
  return out.join(" · ");
}
function adapterTable(h) {
  let s = '<tr class="adapters-of" data-host="' + esc(h.h) + '"><td></td><td colspan="9">'
    + '<table class="adapters"><thead><tr><th>Address</th><th>Model</th><th>Before</th><th>Target</th>'
    + '<th>Read back</th><th>Outcome</th><th>Reason</th></tr></thead><tbody>';
  for (const a of h.a) {
    if (!adapterShown(a)) continue;
    s += '<tr class="adapter" data-host="' + esc(h.h) + '" data-outcome="' + a[5] + '"><td class="mono">'
      + esc(a[0]) + "</td><td>" + esc(a[1]) + '</td><td class="mono">' + esc(a[2]) + '</td><td class="mono">'
      + esc(a[3]) + '</td><td class="mono">' + esc(a[4]) + '</td><td><span class="st s-' + a[5] + '">'
      + esc(LABELS[a[5]]) + "</span></td><td>" + esc(a[6]) + "</td></tr>";
  }
  return s + "</tbody></table></td></tr>";
}
function hostRow(h, i) {
  const open = view.all || view.open.has(h.h) || (view.box && view.box.group === "adapter");
  return '<tr class="host" data-i="' + i + '" data-host="' + esc(h.h) + '" data-state="' + h.s + '">'
    + '<td class="toggle">' + (h.n ? (open ? "▾" : "▸") : "") + '</td><td class="name">' + esc(h.h)
    + '</td><td><span class="st s-' + h.s + '">' + esc(LABELS[h.s]) + "</span></td><td>" + esc(h.sum)
    + "</td><td>" + (h.b ? "pending" : "") + '</td><td class="mono">' + esc(h.t0) + '</td><td class="mono">'
    + esc(h.t1) + "</td><td>" + esc(h.w) + "</td><td>" + esc(h.r) + "</td><td>" + files(h.f) + "</td></tr>"
    + (open && h.n ? adapterTable(h) : "");
}
let shown = [];
function render() {
  shown = sorted(HOSTS.filter(hostMatches));
  const parts = [];
  const end = Math.min(shown.length, view.limit);
  for (let i = 0; i < end; i++) parts.push(hostRow(shown[i], i));
  rows.innerHTML = parts.join("");
  status.textContent = shown.length + " of " + HOSTS.length + " hosts"
    + (end < shown.length ? ", the first " + end + " shown" : "");
  more.innerHTML = end < shown.length ? '<button type="button" id="show-more">Show '
    + Math.min(STEP, shown.length - end) + " more hosts</button>" : "";
  for (const b of document.querySelectorAll(".box[data-box]"))
    b.classList.toggle("active", !!view.box && b.dataset.box === view.box.group + ":" + view.box.key);
  document.getElementById("expand").textContent = view.all ? "Hide the adapters" : "Show every adapter";
}
document.addEventListener("click", e => {
  const box = e.target.closest(".box:not(.total)");
  if (box) {
    const [group, key] = box.dataset.box.split(":");
    view.box = view.box && view.box.group === group && view.box.key === key ? null : {group, key};
    view.limit = STEP;
    return render();
  }
  const th = e.target.closest("th[data-sort]");
  if (th && th.closest("table.hosts") && !th.closest("table.adapters")) {
    view.dir = view.sort === th.dataset.sort ? -view.dir : 1;
    view.sort = th.dataset.sort;
    return render();
  }
  if (e.target.id === "expand") { view.all = !view.all; view.open.clear(); return render(); }
  if (e.target.id === "show-more") { view.limit += STEP; return render(); }
  const row = e.target.closest("tr.host");
  if (row && !e.target.closest("a")) {
    const h = shown[+row.dataset.i].h;
    if (view.open.has(h)) view.open.delete(h); else view.open.add(h);
    render();
  }
});
document.getElementById("filter").addEventListener("input", e => {
  view.text = e.target.value.trim().toLowerCase();
  view.limit = STEP;
  render();
});
render();
"""


def main(argv):
    ap = argparse.ArgumentParser(description="Writes DIR/fleet.html from the kept results.")
    ap.add_argument("--results", required=True)
    ap.add_argument("--title", default="Fleet firmware")
    args = ap.parse_args(argv)
    target, changed, hosts = build(args.results, args.title)
    print("%s: %d hosts, %s" % (target, hosts, "written" if changed else "unchanged"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
