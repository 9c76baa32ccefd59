#!/usr/bin/python3
"""The fleet rollout for real: ansible-playbook runs ansible/rollout.yml from this machine
against five simulated servers at once, each reached only through its inventory entry
(a local connection whose shell runs inside that server's namespace, see sim_shell.sh).

  srv-outdated  two adapters behind               -> changed, both flashed and verified
  srv-current   everything up to date             -> ok, no burn
  srv-failing   its burn fails                   -> failed; the rollout goes on (1 of 5
                                                     is within the 20 % limit)
  srv-report    discovered first (discover mode), -> report mode, changed
                then driven by its reviewed report
  srv-copy      package copied from the controller -> changed

Then srv-report's operator discovers again and clears the report's actions (every adapter
runs the offered version, and "rewrite" would flash it again); a --check run flashes
nothing, and a second run of the same rollout (without the server whose burn still fails)
flashes nothing and reports everything ok. Each run is
checked against the servers' flash-tool call logs, the fetched files and fleet.html as
headless Chromium renders it (DOM dump; the screenshot stays in the work directory).

Usage: run_fleet_test.py --sim QUILLEX_SIM --quillex QUILLEX --source SRC --work DIR
Exit status 0 pass, 1 fail, 77 skipped (no quillex-sim in this build)."""

import argparse
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
    return cond


def run(argv, **kw):
    return subprocess.run(argv, text=True, capture_output=True, **kw)


# --- the simulated servers ------------------------------------------------------------

def adapter(addr, device, subdevice, psid, fw, mac, ifname, pci_class="0x020000"):
    return {"addr": addr, "vendor": "15b3", "device": device, "subvendor": "15b3",
            "subdevice": subdevice, "class": pci_class, "ifnames": [ifname], "psid": psid,
            "fw": fw, "mac": mac}


def entry(name, devid, subdevid, psid, rom):
    return {"name": name, "venid": "15B3", "devid": devid, "subvenid": "15B3",
            "subdevid": subdevid, "psid": psid, "rom": rom,
            "fwFile": "fw-%s-%s.bin" % (psid, rom.replace(".", "_"))}


CATALOGUE = [
    entry("Veltrix Meridian 2x25GbE", "7A17", "7A07", "VLX0000000017", "16.35.2000"),
    entry("Veltrix Streamline 600 100G", "7A1B", "7A08", "VLX0000000021", "20.38.1002"),
    entry("Veltrix Corvane 10GbE", "7A15", "7A03", "VLX0000000015", "14.32.1010"),
]
NEW = {"0000:03:00.0": "16.35.2000", "0000:5e:00.0": "20.38.1002", "0000:af:00.0": "14.32.1010"}


def machine(meridian_fw, streamline_fw, corvane_fw, burn_fail=()):
    return {
        "functions": [
            adapter("0000:03:00.0", "7A17", "7A07", "VLX0000000017", meridian_fw, "02:5e:a7:a1:03:00", "ens3f0np0"),
            adapter("0000:5e:00.0", "7a1b", "7A08", "VLX0000000021", streamline_fw, "02:5e:a7:a1:5e:00", "ib0",
                    pci_class="0x020700"),
            adapter("0000:af:00.0", "7A15", "7A03", "VLX0000000015", corvane_fw, "02:5e:a7:a1:af:00", "ens7f0"),
        ],
        "catalogue": CATALOGUE,
        "burn_fail": list(burn_fail),
        "mokutil_line": "SecureBoot disabled",
    }


SERVERS = {
    "srv-outdated": machine("16.33.1048", "20.38.1002", "14.31.1014"),
    "srv-current": machine("16.35.2000", "20.38.1002", "14.32.1010"),
    "srv-failing": machine("16.35.2000", "20.38.1002", "14.31.1014", burn_fail=["0000:af:00.0"]),
    "srv-report": machine("16.33.1048", "20.37.1700", "14.32.1010"),
    "srv-copy": machine("16.35.2000", "20.37.1700", "14.32.1010"),
}
# What the first rollout must flash on each server.
FLASHED = {
    "srv-outdated": {"0000:03:00.0", "0000:af:00.0"},
    "srv-current": set(),
    "srv-failing": set(),
    "srv-report": {"0000:03:00.0", "0000:5e:00.0"},
    "srv-copy": {"0000:5e:00.0"},
}


class Fleet:
    def __init__(self, sim, quillex, work):
        self.sim, self.quillex, self.work = sim, quillex, work
        self.pkg = {}

    def state(self, host):
        return os.path.join(self.work, host, "state")

    def up(self, host, desc):
        os.makedirs(os.path.join(self.work, host), exist_ok=True)
        path = os.path.join(self.work, host, "machine.json")
        with open(path, "w") as f:
            json.dump(desc, f, indent=2)
        r = run([self.sim, "up", path, "--state", self.state(host)])
        if r.returncode != 0:
            raise SystemExit("quillex-sim up %s failed: %s%s" % (host, r.stdout, r.stderr))
        m = re.search(r"^package: (.+)$", r.stdout, re.M)
        if not m:
            raise SystemExit("quillex-sim up printed no package directory: " + r.stdout)
        self.pkg[host] = m.group(1)

    def down(self, host):
        run([self.sim, "down", "--state", self.state(host)])

    def calls(self, host):
        r = run([self.sim, "calls", "--state", self.state(host)])
        return [l for l in r.stdout.splitlines() if l.strip()]

    def burns(self, host):
        return [l for l in self.calls(host) if l.split()[-1:] == ["b"]]

    def quillex_run(self, host, *args):
        return run([self.sim, "run", "--state", self.state(host), "--bin", self.quillex, "--"] + list(args))


# --- the controller side ----------------------------------------------------------------

def write_inventory(fleet, work, source):
    """The inventory: every simulated server is a local connection whose shell is a
    wrapper running /bin/sh inside that server."""
    hosts = {}
    for host in SERVERS:
        wrapper = os.path.join(work, host, "shell")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n'
                    % (os.path.join(HERE, "sim_shell.sh"), fleet.sim, fleet.state(host)))
        os.chmod(wrapper, 0o755)
        hosts[host] = {"ansible_shell_executable": wrapper,
                       "quillex_package_dir": fleet.pkg[host]}
    hosts["srv-report"].update(quillex_mode="report",
                               quillex_report=os.path.join(work, "srv-report", "discovered.xml"))
    # srv-copy gets its package from the controller into a directory of its own.
    hosts["srv-copy"].update(quillex_package_src=os.path.join(work, "srv-copy", "package-src"),
                             quillex_package_dir=os.path.join(work, "srv-copy", "package"))
    inventory = {"all": {
        "vars": {"quillex_results_dir": os.path.join(work, "results")},
        "children": {"fleet": {
            "vars": {"ansible_connection": "local",
                     "ansible_python_interpreter": "/usr/bin/python3",
                     "quillex_bin": fleet.quillex},
            "hosts": hosts}}}}
    path = os.path.join(work, "inventory.json")
    with open(path, "w") as f:
        json.dump(inventory, f, indent=2)
    with open(os.path.join(work, "ansible.cfg"), "w") as f:
        f.write("[defaults]\nforks = 10\nhost_key_checking = false\nretry_files_enabled = false\n"
                "local_tmp = %s/ansible-local\nremote_tmp = %s/ansible-remote\n"
                "[connection]\npipelining = true\n" % (work, work))
    return path


def playbook(source, work, inventory, *extra):
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", PYTHONUNBUFFERED="1")
    env.pop("PYTHONPATH", None)
    argv = ["ansible-playbook", "-i", inventory, os.path.join(source, "ansible", "rollout.yml"),
            "-e", "quillex_fleet_hosts=fleet", "-e", "quillex_serial=5"] + list(extra)
    started = time.monotonic()
    r = run(argv, env=env, cwd=work)
    name = "run%d.log" % (len([f for f in os.listdir(work) if f.startswith("run")]) + 1)
    with open(os.path.join(work, name), "w") as f:
        f.write(r.stdout + r.stderr)
    print("ansible-playbook %s: status %d in %.1f s (log %s)"
          % (" ".join(extra), r.returncode, time.monotonic() - started, name), flush=True)
    recap = {}
    for m in re.finditer(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                         r.stdout, re.M):
        recap[m.group(1)] = {"changed": int(m.group(3)), "unreachable": int(m.group(4)),
                             "failed": int(m.group(5))}
    return r, recap


# --- the page in a browser --------------------------------------------------------------

class Dom(html.parser.HTMLParser):
    """Counts (data-count) and rows (data-host, data-outcome and cell texts) of fleet.html."""

    def __init__(self):
        super().__init__()
        self.counts, self.rows, self.scripts = {}, [], 0
        self._count = self._cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script" or (tag in ("link", "img") and (a.get("href") or a.get("src"))):
            self.scripts += 1
        if "data-count" in a:
            self._count = a["data-count"]
        if tag == "tr" and "data-host" in a:
            self.rows.append({"host": a["data-host"], "outcome": a["data-outcome"], "cells": []})
        if tag == "td" and self.rows:
            self._cell = []

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self.rows[-1]["cells"].append("".join(self._cell).strip())
            self._cell = None

    def handle_data(self, data):
        if self._count and data.strip().isdigit():
            self.counts[self._count] = int(data.strip())
            self._count = None
        if self._cell is not None:
            self._cell.append(data)


def chromium(work, page, shot):
    profile = os.path.join(work, "chromium-profile-%d" % time.monotonic_ns())
    os.makedirs(profile)
    base = ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + profile, "--window-size=1400,1000"]
    url = "file://" + page
    r = run(base + ["--screenshot=" + shot, url], timeout=120)
    check(r.returncode == 0 and os.path.getsize(shot) > 0 if os.path.exists(shot) else False,
          "chromium rendered %s to %s" % (page, shot))
    r = run(base + ["--dump-dom", url], timeout=120)
    shutil.rmtree(profile, ignore_errors=True)
    dom = Dom()
    dom.feed(r.stdout)
    return dom


# --- checks ------------------------------------------------------------------------------

def read_json(path):
    with open(path) as f:
        return json.load(f)


def check_first_run(fleet, work, r, recap, burns_before):
    res = os.path.join(work, "results")
    check(r.returncode == 2, "first rollout ends with status 2 (one host failed), got %d" % r.returncode)
    check(set(recap) >= set(SERVERS), "every server in the play recap")
    for host, flashed in FLASHED.items():
        rc = recap.get(host, {})
        if host == "srv-failing":
            check(rc.get("failed") == 1, "%s failed" % host)
        elif flashed:
            check(rc.get("failed") == 0 and rc.get("changed", 0) >= 1, "%s changed" % host)
        else:
            check(rc.get("failed") == 0 and rc.get("changed") == 0, "%s ok (nothing changed)" % host)
        # The flash tool's own log: a burn for each adapter to flash, of the offered image.
        burns = fleet.burns(host)[len(burns_before[host]):]
        expect = {"0000:af:00.0"} if host == "srv-failing" else flashed
        got = {a for b in burns for a in NEW if (" -d %s " % a) in b}
        check(got == expect and len(burns) == len(expect),
              "%s: burns for %s, got %s" % (host, sorted(expect), burns))
        for b in burns:
            addr = next(a for a in NEW if a in b)
            check(NEW[addr].replace(".", "_") in b, "%s: burn of %s takes the offered image" % (host, addr))
        # The fetched files.
        d = os.path.join(res, host)
        for name in ("summary.json", "vxtflint.log", "result.json"):
            check(os.path.isfile(os.path.join(d, name)), "%s: %s fetched" % (host, name))
        summary = read_json(os.path.join(d, "summary.json"))
        plan = read_json(os.path.join(d, "result.json"))["plan"]
        check(plan.get("mode") == ("report" if host == "srv-report" else "silent"),
              "%s: plan made in the host's mode" % host)
        outcomes = {a["address"]: a for a in summary["adapters"]}
        for addr in NEW:
            a = outcomes.get(addr, {})
            if addr in flashed:
                check(a.get("outcome") == "flashed" and a.get("verified_version") == NEW[addr],
                      "%s %s flashed and verified at %s" % (host, addr, NEW[addr]))
            elif host == "srv-failing" and addr == "0000:af:00.0":
                check(a.get("outcome") == "failed" and a.get("reason"), "%s %s failed with a reason" % (host, addr))
            elif host == "srv-report":
                check(a.get("outcome") == "declined", "%s %s not flashed: its report asks for nothing" % (host, addr))
            else:
                check(a.get("outcome") == "up_to_date", "%s %s up to date" % (host, addr))
        check(summary["reboot_required"] == bool(flashed), "%s: reboot_required %s" % (host, bool(flashed)))
        log = open(os.path.join(d, "vxtflint.log"), errors="replace").read()
        check(len(log) > 0, "%s: vxtflint.log has the run's events" % host)


def check_page(work, tag, hosts, counts, outcomes):
    page = os.path.join(work, "results", "fleet.html")
    if not check(os.path.isfile(page), "%s: fleet.html built" % tag):
        return
    text = open(page).read()
    check("http://" not in text and "https://" not in text and "<script" not in text,
          "%s: fleet.html needs no network and no script" % tag)
    shot = os.path.join(work, "fleet-%s.png" % tag)
    dom = chromium(work, page, shot)
    check(dom.counts == counts, "%s: header counts %s, got %s" % (tag, counts, dom.counts))
    rows = {(r["host"], r["cells"][1]): r["outcome"] for r in dom.rows}
    check(rows == outcomes, "%s: rows %s, got %s" % (tag, outcomes, rows))
    failed = [i for i, r in enumerate(dom.rows) if r["outcome"] in ("failed", "would_refuse")]
    check(failed == list(range(len(failed))), "%s: failed rows first" % tag)
    check(all(len(r["cells"]) == 8 and r["cells"][0] == r["host"] for r in dom.rows),
          "%s: each row has host, address, model, before, offered, after, outcome, reason" % tag)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--quillex", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if not os.access(args.sim, os.X_OK):
        print("SKIP: no quillex-sim at %s" % args.sim)
        return 77
    started = time.monotonic()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fleet = Fleet(args.sim, args.quillex, work)
    try:
        for host, desc in SERVERS.items():
            fleet.up(host, desc)
        # The role judges runs by their summary: a quillex that writes none cannot roll out.
        probe = os.path.join(work, "srv-current", "probe-summary.json")
        fleet.quillex_run("srv-current", "-s", "--summary", probe)
        if not os.path.isfile(probe):
            print("SKIP: this quillex writes no run summary (--summary)")
            return 77
        # srv-copy: the package on the controller, copied to a directory of its own.
        shutil.copytree(fleet.pkg["srv-copy"], os.path.join(work, "srv-copy", "package-src"),
                        symlinks=True)
        inventory = write_inventory(fleet, work, args.source)

        # srv-report's operator discovers first, through the rollout in discover mode.
        r, recap = playbook(args.source, work, inventory, "-e", "quillex_fleet_hosts=srv-report",
                            "-e", "quillex_mode=discover")
        fetched = os.path.join(work, "results", "srv-report", "nicdiscovery.xml")
        check(r.returncode == 0 and recap.get("srv-report") == {"changed": 0, "unreachable": 0, "failed": 0},
              "discover rollout: srv-report ok")
        report = open(fetched).read() if os.path.isfile(fetched) else ""
        check(report == open(os.path.join(fleet.pkg["srv-report"], "nicdiscovery.xml")).read(),
              "discover rollout: the server's nicdiscovery.xml fetched")
        check('"upgrade"' in report and '"rewrite"' in report, "srv-report: upgrades and a rewrite recommended")
        check(fleet.burns("srv-report") == [], "discover rollout flashes nothing")
        # Its operator wants the upgrades only: the rewrite becomes "Nothing".
        with open(os.path.join(work, "srv-report", "discovered.xml"), "w") as f:
            f.write(report.replace('"rewrite"', '"Nothing"'))
        burns_before = {h: fleet.burns(h) for h in SERVERS}

        r, recap = playbook(args.source, work, inventory)
        check_first_run(fleet, work, r, recap, burns_before)
        rows = {}
        for host in SERVERS:
            for addr in NEW:
                rows[(host, addr)] = ("flashed" if addr in FLASHED[host] else "up_to_date")
        rows[("srv-failing", "0000:af:00.0")] = "failed"
        rows[("srv-report", "0000:af:00.0")] = "declined"
        check_page(work, "first", SERVERS, {"hosts": 5, "adapters": 15, "flashed": 5,
                                            "up_to_date": 8, "failed": 1, "not_reached": 0}, rows)

        # srv-report's operator discovers again: every adapter now runs the offered
        # version ("rewrite", which -u would flash again), so the reviewed report asks for
        # nothing.
        r = fleet.quillex_run("srv-report", "-d")
        report = open(os.path.join(fleet.pkg["srv-report"], "nicdiscovery.xml")).read()
        check(r.returncode == 0 and '"rewrite"' in report and '"upgrade"' not in report,
              "srv-report rediscovered: every adapter at the offered version")
        with open(os.path.join(work, "srv-report", "discovered.xml"), "w") as f:
            f.write(report.replace('"rewrite"', '"Nothing"'))

        # --check: only the plan runs; it would flash what the burn left behind.
        burns_before = {h: fleet.burns(h) for h in SERVERS}
        r, recap = playbook(args.source, work, inventory, "--check")
        check(r.returncode == 0, "--check rollout ends with status 0, got %d" % r.returncode)
        check(all(fleet.burns(h) == burns_before[h] for h in SERVERS), "--check flashes nothing")
        # srv-failing would flash; srv-report's new report is on the host (the plan reads it).
        changing = {h for h in SERVERS if recap.get(h, {}).get("changed")}
        check(changing == {"srv-failing", "srv-report"}, "--check: srv-failing would change, got %s" % changing)
        check(all(not os.path.exists(os.path.join(work, "results", h, "summary.json")) for h in SERVERS),
              "--check writes no summary")
        rows = {k: "declined" if k[0] == "srv-report" else "up_to_date" for k in rows}
        rows[("srv-failing", "0000:af:00.0")] = "would_flash"
        check_page(work, "check", SERVERS, {"hosts": 5, "adapters": 15, "flashed": 0,
                                            "up_to_date": 11, "failed": 0, "not_reached": 0}, rows)

        # The same rollout again, without the server whose burn still fails.
        hosts = [h for h in SERVERS if h != "srv-failing"]
        r, recap = playbook(args.source, work, inventory, "-e", "quillex_fleet_hosts=fleet:!srv-failing")
        check(r.returncode == 0, "second rollout ends with status 0, got %d" % r.returncode)
        check(all(fleet.burns(h) == burns_before[h] for h in hosts), "second rollout flashes nothing")
        check(all(recap.get(h) == {"changed": 0, "unreachable": 0, "failed": 0} for h in hosts),
              "second rollout: every host ok, got %s" % recap)
        check_page(work, "second", hosts, {"hosts": 4, "adapters": 12, "flashed": 0,
                                           "up_to_date": 9, "failed": 0, "not_reached": 0},
                   {(h, a): "declined" if h == "srv-report" else "up_to_date" for h in hosts for a in NEW})
    finally:
        for host in SERVERS:
            fleet.down(host)
    print("fleet test: %.1f s, %d failed checks" % (time.monotonic() - started, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
