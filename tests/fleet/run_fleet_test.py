#!/usr/bin/python3
"""The fleet rollout for real: ansible-playbook runs ansible/rollout.yml from this machine
against simulated servers, each reached only through its inventory entry (a local
connection whose shell runs inside that server's namespace, see sim_shell.sh).

  srv-outdated  two adapters behind, burned side    -> changed, both flashed and verified
                by side (quillex_parallel: 2)
  srv-current   everything up to date              -> ok, no burn
  srv-failing   its burn fails                     -> failed, with the flash tool's line
  srv-report    discovered first, then driven by    -> changed
                its reviewed report
  srv-copy      package copied from the controller -> changed
  srv-deb       quillex installed from the .deb     -> changed (dpkg in a system of its own,
                (own_root_shell.sh)                    the machine's own stays untouched)
  srv-down      an SSH host nobody answers          -> unreachable

The runs: discovery (and the check that quillex must be installed); the rollout of all;
a --check run against a newer package on the controller; a rollout that stops after its
first batch (max_fail_percentage); the rollout again without the failing and the
unreachable host. After each: the play recap, each server's flash-tool calls, the kept
results, and fleet.html in headless Chromium (the boxes add up to the rows, clicking a box
and typing a host name filter the table); screenshots stay in the work directory.

Usage: run_fleet_test.py --sim QUILLEX_SIM --quillex QUILLEX --source SRC --build BUILD --work DIR
Exit status 0 pass, 1 fail, 77 skipped (no quillex-sim in this build)."""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cdp  # noqa: E402

FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
    return cond


def run(argv, **kw):
    return subprocess.run(argv, text=True, capture_output=True, **kw)


# --- the simulated servers ------------------------------------------------------------

def adapter(addr, device, subdevice, psid, fw, mac, ifname):
    return {"addr": addr, "vendor": "15b3", "device": device, "subvendor": "15b3",
            "subdevice": subdevice, "ifnames": [ifname], "psid": psid, "fw": fw, "mac": mac}


def entry(name, devid, subdevid, psid, rom):
    return {"name": name, "venid": "15B3", "devid": devid, "subvenid": "15B3",
            "subdevid": subdevid, "psid": psid, "rom": rom,
            "fwFile": "fw-%s-%s.bin" % (psid, rom.replace(".", "_"))}


CATALOGUE = [
    entry("Veltrix Meridian 2x25GbE", "7A17", "7A07", "VLX0000000017", "16.35.2000"),
    entry("Veltrix Streamline 600 100GbE", "7A1B", "7A08", "VLX0000000021", "20.38.1002"),
    entry("Veltrix Corvane 10GbE", "7A15", "7A03", "VLX0000000015", "14.32.1010"),
]
NEW = {"0000:03:00.0": "16.35.2000", "0000:5e:00.0": "20.38.1002", "0000:af:00.0": "14.32.1010"}
# The newer offer that only the controller's copy of srv-copy's package has (check run on).
NEWER = ("0000:5e:00.0", entry("Veltrix Streamline 600 100GbE", "7A1B", "7A08", "VLX0000000021",
                               "20.39.1000"))


def machine(n, vx5_fw, vx6_fw, vx4_fw, burn_fail=()):
    mac = lambda bus: "02:5e:a7:%02x:%s:00" % (n, bus)
    return {
        "functions": [
            adapter("0000:03:00.0", "7a17", "7a07", "VLX0000000017", vx5_fw, mac("03"), "ens3f0np0"),
            adapter("0000:5e:00.0", "7a1b", "7a08", "VLX0000000021", vx6_fw, mac("5e"), "ens5f0"),
            adapter("0000:af:00.0", "7a15", "7a03", "VLX0000000015", vx4_fw, mac("af"), "ens7f0"),
        ],
        "catalogue": CATALOGUE,
        "burn_fail": list(burn_fail),
        "mokutil_line": "SecureBoot disabled",
    }


# In inventory order: batches are cut in this order.
SERVERS = {
    "srv-outdated": machine(1, "16.33.1048", "20.38.1002", "14.31.1014"),
    "srv-current": machine(2, "16.35.2000", "20.38.1002", "14.32.1010"),
    "srv-failing": machine(3, "16.35.2000", "20.38.1002", "14.31.1014", burn_fail=["0000:af:00.0"]),
    "srv-report": machine(4, "16.33.1048", "20.37.1700", "14.32.1010"),
    "srv-copy": machine(5, "16.35.2000", "20.37.1700", "14.32.1010"),
    "srv-deb": machine(6, "16.33.1048", "20.38.1002", "14.31.1014"),
}
DOWN = "srv-down"
ALL = list(SERVERS) + [DOWN]
# What the first rollout flashes on each server (srv-failing tries and fails).
FLASHED = {
    "srv-outdated": {"0000:03:00.0", "0000:af:00.0"},
    "srv-current": set(),
    "srv-failing": set(),
    "srv-report": {"0000:03:00.0", "0000:5e:00.0"},
    "srv-copy": {"0000:5e:00.0"},
    "srv-deb": {"0000:03:00.0", "0000:af:00.0"},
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
        m = re.search(r"^package: (.+)$", r.stdout, re.M)
        if r.returncode != 0 or not m:
            raise SystemExit("quillex-sim up %s failed: %s%s" % (host, r.stdout, r.stderr))
        self.pkg[host] = m.group(1)

    def down(self, host):
        run([self.sim, "down", "--state", self.state(host)])

    def burns(self, host):
        r = run([self.sim, "calls", "--state", self.state(host)])
        return [l for l in r.stdout.splitlines() if l.split()[-1:] == ["b"]]

    def quillex_run(self, host, *args):
        return run([self.sim, "run", "--state", self.state(host), "--bin", self.quillex, "--"] + list(args))

    def shell(self, host, command):
        return run([os.path.join(self.work, host, "shell"), "-c", command])


def tree(path):
    """Every file under path with its size, time and content hash: what a run changed."""
    out = {}
    for root, _, files in os.walk(path):
        for name in files:
            p = os.path.join(root, name)
            st = os.lstat(p)
            with open(p, "rb") as f:
                out[os.path.relpath(p, path)] = (st.st_size, st.st_mtime_ns, hashlib.sha1(f.read()).hexdigest())
    return out


# --- the controller side ----------------------------------------------------------------

def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_inventory(fleet, work, deb):
    hosts = {}
    for host in SERVERS:
        wrapper = os.path.join(work, host, "shell")
        if host == "srv-deb":
            target = '"%s" "%s" "%s" "%s"' % (os.path.join(HERE, "own_root_shell.sh"),
                                              os.path.join(work, host, "layers"), fleet.sim, fleet.state(host))
        else:
            target = '"%s" "%s" "%s"' % (os.path.join(HERE, "sim_shell.sh"), fleet.sim, fleet.state(host))
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec %s "$@"\n' % target)
        os.chmod(wrapper, 0o755)
        hosts[host] = {"ansible_connection": "local", "ansible_shell_executable": wrapper,
                       "ansible_python_interpreter": "/usr/bin/python3",
                       "quillex_bin": fleet.quillex, "quillex_package_dir": fleet.pkg[host]}
    hosts["srv-outdated"].update(quillex_parallel=2)  # its two adapters' burns side by side
    hosts["srv-report"].update(quillex_mode="report",
                               quillex_report=os.path.join(work, "srv-report", "discovered.xml"))
    hosts["srv-copy"].update(quillex_package_src=os.path.join(work, "srv-copy", "package-src"),
                             quillex_package_dir=os.path.join(work, "srv-copy", "package"))
    hosts["srv-deb"].update(quillex_deb=deb, quillex_bin="quillex")
    hosts[DOWN] = {"ansible_host": "127.0.0.1", "ansible_port": closed_port(),
                   "ansible_connection": "ssh", "ansible_user": "nobody",
                   "ansible_ssh_common_args": "-o ConnectTimeout=5 -o BatchMode=yes "
                                              "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null",
                   "quillex_package_dir": "/var/lib/quillex/package"}
    hooks = {}
    for when in ("pre", "post"):
        hooks[when] = os.path.join(work, "%s_update.yml" % when)
        with open(hooks[when], "w") as f:
            f.write("---\n- name: Note the %s-update step\n  ansible.builtin.copy:\n"
                    "    content: \"{{ inventory_hostname }}\\n\"\n"
                    "    dest: \"{{ quillex_package_dir }}/%s-update\"\n    mode: \"0644\"\n" % (when, when))
    inventory = {"all": {
        "vars": {"quillex_results_dir": os.path.join(work, "results")},
        "children": {"fleet": {
            "vars": {"quillex_pre_update_tasks": hooks["pre"], "quillex_post_update_tasks": hooks["post"]},
            "hosts": hosts}}}}
    path = os.path.join(work, "inventory.json")
    with open(path, "w") as f:
        json.dump(inventory, f, indent=2)
    with open(os.path.join(work, "ansible.cfg"), "w") as f:
        f.write("[defaults]\nforks = 10\nhost_key_checking = false\nretry_files_enabled = false\n"
                "local_tmp = %s/ansible-local\nremote_tmp = %s/ansible-remote\n"
                "[connection]\npipelining = true\n" % (work, work))
    return path


RUNS = []


def playbook(source, work, inventory, *extra):
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", PYTHONUNBUFFERED="1")
    env.pop("PYTHONPATH", None)
    argv = ["ansible-playbook", "-i", inventory, os.path.join(source, "ansible", "rollout.yml"),
            "-e", "quillex_fleet_hosts=fleet", "-e", "quillex_serial=7"] + list(extra)
    started = time.monotonic()
    # Each run must write its own page: none is left from the run before.
    if os.path.exists(results_dir(work, "fleet.html")):
        os.unlink(results_dir(work, "fleet.html"))
    r = run(argv, env=env, cwd=work)
    RUNS.append(r)
    name = "run%d.log" % len(RUNS)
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


def interrupted_playbook(source, work, inventory, number, marker, *extra):
    """ansible-playbook stopped by signal number (SIGINT: an operator's Ctrl-C; SIGTERM: a
    job cancelled) once marker is printed."""
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"), ANSIBLE_NOCOLOR="1",
               PYTHONUNBUFFERED="1")
    env.pop("PYTHONPATH", None)
    if os.path.exists(results_dir(work, "fleet.html")):
        os.unlink(results_dir(work, "fleet.html"))
    p = subprocess.Popen(["ansible-playbook", "-i", inventory, os.path.join(source, "ansible", "rollout.yml"),
                          "-e", "quillex_fleet_hosts=fleet"] + list(extra),
                         env=env, cwd=work, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = []
    for line in p.stdout:
        out.append(line)
        if marker in line:
            p.send_signal(number)
            break
    out.append(p.stdout.read())
    p.wait()
    with open(os.path.join(work, "run%d.log" % (len(RUNS) + 1)), "w") as f:
        f.write("".join(out))
    RUNS.append(p)
    print("ansible-playbook %s, interrupted by %s: status %d"
          % (" ".join(extra), signal.Signals(number).name, p.returncode), flush=True)
    return p.returncode


def task_results(output, title, kind="TASK"):
    """host -> ok, changed, failed or skipping, from every section of that task (or
    handler: kind "RUNNING HANDLER") in ansible-playbook's output."""
    out = {}
    for m in re.finditer(r"^%s \[quillex : %s\] \**\n(.*?)(?:\n\n|\Z)" % (kind, re.escape(title)),
                         output, re.M | re.S):
        for line in m.group(1).splitlines():
            r = re.match(r"^(ok|changed|failed|fatal|skipping): \[([^\]]+)\]", line)
            if r:
                out[r.group(2)] = "failed" if r.group(1) == "fatal" else r.group(1)
    return out


def results_dir(work, *parts):
    return os.path.join(work, "results", *parts)


def read_json(path):
    """The document at path; {} when there is none (the checks that need it fail)."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


# --- the page in a browser --------------------------------------------------------------

STATE = """(() => {
  const boxes = {};
  for (const b of document.querySelectorAll(".box[data-box]")) boxes[b.dataset.box] = +b.dataset.count;
  const hosts = [...document.querySelectorAll("tr.host")].map(r => ({
    host: r.dataset.host, state: r.dataset.state,
    cells: [...r.children].map(c => c.innerText.trim()),
    links: [...r.querySelectorAll("a")].map(a => a.getAttribute("href"))}));
  const adapters = [...document.querySelectorAll("tr.adapter")].map(r => ({
    host: r.dataset.host, outcome: r.dataset.outcome, cells: [...r.children].map(c => c.innerText.trim())}));
  return {boxes, hosts, adapters, reboot: document.getElementById("reboot-line").innerText,
          rollout: document.getElementById("rollout").innerText,
          external: document.querySelectorAll("script[src], link[href], img[src], iframe").length};
})()"""


def page_state(browser):
    s = browser.evaluate(STATE)
    s["host_boxes"] = {k.split(":")[1]: v for k, v in s["boxes"].items() if k.startswith("host:") and k != "host:all"}
    s["adapter_boxes"] = {k.split(":")[1]: v for k, v in s["boxes"].items()
                          if k.startswith("adapter:") and k != "adapter:all" and v}
    return s


def check_page(work, tag, host_states, adapter_outcomes):
    """fleet.html in Chromium: every host in one host box, every adapter row in one adapter
    box, both adding up to the totals and to the rows; the host states and the adapter
    rows as expected; clicking the "failed" box and typing a host name filter the table.
    Returns the page's host rows and adapter rows by host."""
    page = results_dir(work, "fleet.html")
    if not check(os.path.isfile(page), "%s: fleet.html built" % tag):
        return {}, {}, {}
    text = open(page).read()
    check("http://" not in text and "https://" not in text, "%s: fleet.html loads nothing" % tag)
    with cdp.Browser() as b:
        b.open("file://" + page)
        s = page_state(b)
        b.screenshot(os.path.join(work, "fleet-%s.png" % tag))
        check(s["external"] == 0, "%s: no external script, style or image" % tag)
        check(sum(s["host_boxes"].values()) == s["boxes"]["host:all"] == len(s["hosts"]),
              "%s: host boxes %s add up to %d hosts and %d host rows"
              % (tag, s["host_boxes"], s["boxes"]["host:all"], len(s["hosts"])))
        got_states = {h["host"]: h["state"] for h in s["hosts"]}
        check(got_states == host_states, "%s: host states %s, got %s" % (tag, host_states, got_states))
        order = [h["state"] for h in s["hosts"]]
        rank = ["failed", "unreachable", "not_reached", "reboot_pending", "planned", "done"]
        check(order == sorted(order, key=rank.index), "%s: problems first: %s" % (tag, order))

        b.click("#expand")
        s2 = page_state(b)
        b.screenshot(os.path.join(work, "fleet-%s-adapters.png" % tag))
        per_outcome = {}
        for a in s2["adapters"]:
            per_outcome[a["outcome"]] = per_outcome.get(a["outcome"], 0) + 1
        check(sum(s["adapter_boxes"].values()) == s["boxes"]["adapter:all"] == len(s2["adapters"])
              and per_outcome == s["adapter_boxes"],
              "%s: adapter boxes %s add up to %d adapters and match the %d adapter rows %s"
              % (tag, s["adapter_boxes"], s["boxes"]["adapter:all"], len(s2["adapters"]), per_outcome))
        got = {(a["host"], a["cells"][0]): a["outcome"] for a in s2["adapters"]}
        check(got == adapter_outcomes, "%s: adapter rows %s, got %s" % (tag, adapter_outcomes, got))
        b.click("#expand")

        for group in ("adapter", "host"):
            n = s["boxes"].get("%s:failed" % group, 0)
            if not n:
                continue
            b.click('.box[data-box="%s:failed"]' % group)
            f = page_state(b)
            b.screenshot(os.path.join(work, "fleet-%s-%s-failed.png" % (tag, group)))
            if group == "adapter":
                check(len(f["adapters"]) == n and all(a["outcome"] == "failed" for a in f["adapters"])
                      and {h["host"] for h in f["hosts"]} == {a["host"] for a in f["adapters"]},
                      "%s: the adapter box 'failed' shows its %d failed rows alone" % (tag, n))
            else:
                check(len(f["hosts"]) == n and all(h["state"] == "failed" for h in f["hosts"]),
                      "%s: the host box 'failed' shows its %d failed hosts alone" % (tag, n))
            b.click('.box[data-box="%s:failed"]' % group)
        name = sorted(host_states)[1]
        b.type_text("#filter", name[:7])
        f = page_state(b)
        b.screenshot(os.path.join(work, "fleet-%s-filter.png" % tag))
        check(sorted(h["host"] for h in f["hosts"]) == sorted(h for h in host_states if name[:7] in h),
              "%s: typing %r narrows the table to its hosts" % (tag, name[:7]))
        b.click('th[data-sort="h"]')
        names = [h["host"] for h in page_state(b)["hosts"]]
        check(names == sorted(names), "%s: a click on Host sorts by name" % tag)
    hosts = {h["host"]: h for h in s["hosts"]}
    adapters = {}
    for a in s2["adapters"]:
        adapters.setdefault(a["host"], {})[a["cells"][0]] = a
    return hosts, adapters, s


# Host row cells: toggle, host, state, adapters, reboot, started, ended, from, reason, files.
REBOOT, STARTED, ENDED, FROM, REASON = 4, 5, 6, 7, 8
# Adapter row cells: address, model, before, target, read back, outcome, reason.


def unreachable_message(output, host):
    m = re.search(r"^fatal: \[%s\]: UNREACHABLE! => (\{.*\})$" % re.escape(host), output, re.M)
    return json.loads(m.group(1))["msg"].strip() if m else None


def burns_of(fleet, before):
    return {h: fleet.burns(h)[len(before[h]):] for h in SERVERS}


def burned(burns):
    return {a for b in burns for a in NEW if (" -d %s " % a) in b}


# --- the runs ----------------------------------------------------------------------------

def discover_run(fleet, work, source, inventory):
    """srv-report's operator discovers first; srv-deb, left without its package, must fail
    saying quillex is not installed."""
    if not os.path.exists("/usr/sbin/quillex") and not shutil.which("quillex"):
        r, recap = playbook(source, work, inventory, "--limit", "srv-deb", "-e", "quillex_deb=")
        check(recap.get("srv-deb", {}).get("failed") == 1 and "quillex (quillex) is not installed" in r.stdout,
              "srv-deb without quillex and without its .deb fails saying so")
    r, recap = playbook(source, work, inventory, "--limit", "srv-report", "-e", "quillex_mode=discover")
    check(recap.get("srv-report", {}).get("failed") == 0 and recap["srv-report"]["unreachable"] == 0,
          "discover: srv-report ok")
    fetched = results_dir(work, "hosts", "srv-report", "nicdiscovery.xml")
    report = open(fetched).read() if os.path.isfile(fetched) else ""
    check(report == open(os.path.join(fleet.pkg["srv-report"], "nicdiscovery.xml")).read(),
          "discover: the server's nicdiscovery.xml fetched")
    check('"upgrade"' in report and '"rewrite"' in report, "srv-report: upgrades and a rewrite recommended")
    check(fleet.burns("srv-report") == [], "discover flashes nothing")
    # Its operator wants the upgrades only: the rewrite becomes "Nothing".
    with open(os.path.join(work, "srv-report", "discovered.xml"), "w") as f:
        f.write(report.replace('"rewrite"', '"Nothing"'))


def first_run(fleet, work, source, inventory):
    before = {h: fleet.burns(h) for h in SERVERS}
    r, recap = playbook(source, work, inventory)
    check(r.returncode != 0, "first rollout ends with a failure status, got %d" % r.returncode)
    burns = burns_of(fleet, before)
    for host, flashed in FLASHED.items():
        rc = recap.get(host, {})
        if host == "srv-failing":
            check(rc.get("failed") == 1, "%s failed" % host)
        elif flashed:
            check(rc.get("failed") == 0 and rc.get("changed", 0) >= 1, "%s changed" % host)
        else:
            check(rc.get("failed") == 0 and rc.get("changed") == 0, "%s ok (nothing changed)" % host)
        expect = {"0000:af:00.0"} if host == "srv-failing" else flashed
        check(burned(burns[host]) == expect and len(burns[host]) == len(expect),
              "%s: burns of %s, got %s" % (host, sorted(expect), burns[host]))
        for b in burns[host]:
            addr = next(a for a in NEW if a in b)
            check(NEW[addr].replace(".", "_") in b, "%s: the burn of %s takes the offered image" % (host, addr))
        d = results_dir(work, "hosts", host)
        record = read_json(os.path.join(d, "result.json"))
        check(record.get("kind") == "update" and not record.get("check_mode"), "%s: its update result kept" % host)
        check(os.path.isfile(os.path.join(d, "summary.json")) and os.path.isfile(os.path.join(d, "vxtflint.tail.log")),
              "%s: summary and log tail kept" % host)
        # The pre-update tasks ran on hosts with something to flash, the post-update tasks
        # only after a successful update.
        pkg = fleet.pkg[host] if host != "srv-copy" else os.path.join(work, "srv-copy", "package")
        drained = host != "srv-current"
        check(os.path.exists(os.path.join(pkg, "pre-update")) == drained
              and os.path.exists(os.path.join(pkg, "post-update")) == (drained and host != "srv-failing"),
              "%s: pre-update tasks %s, post-update tasks %s" % (host, drained, drained and host != "srv-failing"))
    check(recap.get(DOWN, {}).get("unreachable") == 1, "srv-down unreachable")
    # srv-outdated's run was given --parallel 2: its summary has each burn's times.
    side_by_side = read_json(results_dir(work, "hosts", "srv-outdated", "summary.json")).get("adapters", [])
    timed = {a["address"] for a in side_by_side if a.get("burn_started") and a.get("burn_ended")}
    check(side_by_side and all("burn_started" in a for a in side_by_side) and timed == FLASHED["srv-outdated"],
          "srv-outdated: burns side by side, with their times in the summary: %r" % side_by_side)
    # The task that runs quillex carries the verdict, and notifies the reboot handler.
    expect = {h: "changed" if FLASHED[h] else "ok" for h in SERVERS}
    expect["srv-failing"] = "failed"
    got = task_results(r.stdout, "Update the adapter firmware")
    check(got == expect, "first: the update task is changed, ok or failed as quillex judged: %s" % got)
    got = task_results(r.stdout, "Reboot to activate the adapter firmware", "RUNNING HANDLER")
    check(got == {h: "skipping" for h in SERVERS if FLASHED[h]},
          "first: the reboot handler notified by the flashing hosts (off: quillex_reboot false): %s" % got)
    # srv-deb's quillex came from the .deb, into that server's own system only.
    r = fleet.shell("srv-deb", "dpkg-query -W -f '${Version}' quillex && command -v quillex")
    check(r.returncode == 0 and r.stdout.endswith("/usr/sbin/quillex\n"),
          "srv-deb: quillex installed from the .deb (%s%s)" % (r.stdout.strip(), r.stderr.strip()))

    states = {"srv-failing": "failed", DOWN: "unreachable", "srv-current": "done"}
    states.update({h: "reboot_pending" for h in ("srv-outdated", "srv-report", "srv-copy", "srv-deb")})
    rows = {}
    for host in SERVERS:
        for addr in NEW:
            rows[(host, addr)] = "flashed" if addr in FLASHED[host] else "up_to_date"
    rows[("srv-failing", "0000:af:00.0")] = "failed"
    rows[("srv-report", "0000:af:00.0")] = "not_selected"
    hosts, adapters, s = check_page(work, "first", states, rows)
    if not hosts:
        return
    summary = read_json(results_dir(work, "hosts", "srv-failing", "summary.json"))
    reason = next((a["reason"] for a in summary.get("adapters", []) if a["address"] == "0000:af:00.0"), None)
    check(bool(reason) and adapters["srv-failing"]["0000:af:00.0"]["cells"][6] == reason
          and reason in hosts["srv-failing"]["cells"][REASON],
          "first: the failed burn's reason is the summary's (%r)" % reason)
    check(hosts[DOWN]["cells"][REASON].startswith("unreachable: ")
          and hosts[DOWN]["cells"][REASON] == "unreachable: " + unreachable_message(RUNS[-1].stdout, DOWN),
          "first: srv-down says unreachable with Ansible's message: %r" % hosts[DOWN]["cells"][REASON])
    a = adapters["srv-outdated"]["0000:03:00.0"]["cells"]
    check(a[1:5] == ["Veltrix Meridian 2x25GbE", "16.33.1048", "16.35.2000", "16.35.2000"],
          "first: model, before, target and read-back of a flashed adapter: %s" % a)
    pending = ["srv-copy", "srv-deb", "srv-outdated", "srv-report"]
    check(all(hosts[h]["cells"][REBOOT] == "pending" for h in pending)
          and all(h in s["reboot"] for h in pending) and "srv-current" not in s["reboot"],
          "first: the reboot column and line name the flashed hosts: %r" % s["reboot"])
    check(all(hosts[h]["cells"][FROM] == "this rollout" and hosts[h]["cells"][STARTED]
              and hosts[h]["cells"][ENDED] for h in SERVERS), "first: each host's start and end")
    links = hosts["srv-failing"]["links"]
    check(len(links) == 2 and all(os.path.isfile(results_dir(work, l)) for l in links),
          "first: links to the summary and the log tail beside the page: %s" % links)


def check_run(fleet, work, source, inventory):
    """--check against a newer offer in the controller's copy of srv-copy's package: the
    plan says so, and nothing changes on the hosts or in the kept real results."""
    src = os.path.join(work, "srv-copy", "package-src", "nic_fw")
    addr, newer = NEWER
    shutil.copy(os.path.join(src, CATALOGUE[1]["fwFile"]), os.path.join(src, newer["fwFile"]))
    image = open(os.path.join(src, newer["fwFile"])).read()
    with open(os.path.join(src, newer["fwFile"]), "w") as f:
        f.write(image.replace("FW=" + CATALOGUE[1]["rom"], "FW=" + newer["rom"]))
    xml = open(os.path.join(src, "NICFWData.xml")).read()
    line = next(l for l in xml.splitlines() if 'rom="%s"' % CATALOGUE[1]["rom"] in l)
    with open(os.path.join(src, "NICFWData.xml"), "w") as f:
        f.write(xml.replace(line, line + "\n" + line.replace(CATALOGUE[1]["rom"], newer["rom"])
                            .replace(CATALOGUE[1]["fwFile"], newer["fwFile"])))
    # srv-report rediscovered: every adapter runs the offered version, its report asks nothing.
    fleet.quillex_run("srv-report", "-d")
    report = open(os.path.join(fleet.pkg["srv-report"], "nicdiscovery.xml")).read()
    with open(os.path.join(work, "srv-report", "discovered.xml"), "w") as f:
        f.write(report.replace('"rewrite"', '"Nothing"').replace('"upgrade"', '"Nothing"'))

    package = lambda h: os.path.join(work, "srv-copy", "package") if h == "srv-copy" else fleet.pkg[h]
    servers = {h: tree(package(h)) for h in SERVERS}
    kept = {h: read_text(results_dir(work, "hosts", h, "result.json")) for h in ALL}
    before = {h: fleet.burns(h) for h in SERVERS}
    r, recap = playbook(source, work, inventory, "--check")
    check(all(not b for b in burns_of(fleet, before).values()), "--check flashes nothing")
    changed = {h for h in SERVERS if recap.get(h, {}).get("changed")}
    check(changed == {"srv-failing", "srv-copy"},
          "--check: srv-failing and srv-copy (the controller's newer package) would change, got %s" % changed)
    check(all(recap.get(h, {}).get("failed") == 0 for h in SERVERS), "--check: no host fails")
    after = {h: tree(package(h)) for h in SERVERS}
    for h in SERVERS:
        diff = sorted(p for p in set(servers[h]) | set(after[h]) if servers[h].get(p) != after[h].get(p))
        check(not diff, "--check changes nothing on %s: %s" % (h, diff))
        left = [n for n in os.listdir(os.path.join(fleet.state(h), "tmp")) if n.startswith("quillex-")]
        check(not left, "--check leaves no temporary directory on %s: %s" % (h, left))
    check(all(read_text(results_dir(work, "hosts", h, "result.json")) == kept[h] for h in ALL),
          "--check keeps every real result as it was")
    plans = {h: read_json(results_dir(work, "hosts", h, "plan.json")) for h in ALL}
    check(all(p.get("check_mode") for p in plans.values()) and plans["srv-copy"].get("kind") == "plan",
          "--check keeps its plans apart, marked as check runs")
    states = {h: "planned" for h in SERVERS}
    states[DOWN] = "unreachable"
    rows = {(h, a): "up_to_date" for h in SERVERS for a in NEW}
    rows.update({("srv-report", a): "not_selected" for a in NEW})
    rows[("srv-failing", "0000:af:00.0")] = "would_flash"
    rows[("srv-copy", addr)] = "would_flash"
    hosts, adapters, s = check_page(work, "check", states, rows)
    if hosts:
        check(all(hosts[h]["cells"][FROM] == "this check run" for h in SERVERS) and "Check run" in s["rollout"],
              "check: the page shows the plans as a check run's")
        check(adapters["srv-copy"][addr]["cells"][3] == newer["rom"],
              "check: srv-copy's plan targets the controller's newer %s" % newer["rom"])


def stopped_run(fleet, work, source, inventory):
    """Batches of two; srv-failing's failure in the first stops the rollout: the second
    batch is not reached and the page says so."""
    before = {h: fleet.burns(h) for h in SERVERS}
    r, recap = playbook(source, work, inventory, "--limit", "srv-current:srv-failing:srv-report:srv-copy",
                        "-e", "quillex_serial=2")
    check(r.returncode != 0, "stopped rollout: failure status, got %d" % r.returncode)
    burns = burns_of(fleet, before)
    check(burned(burns["srv-failing"]) == {"0000:af:00.0"} and not any(burns[h] for h in SERVERS if h != "srv-failing"),
          "stopped rollout: only srv-failing's burn was tried")
    states = {"srv-failing": "failed", "srv-current": "done", "srv-report": "not_reached",
              "srv-copy": "not_reached", "srv-outdated": "planned", "srv-deb": "planned", DOWN: "unreachable"}
    rows = {(h, a): "up_to_date" for h in SERVERS for a in NEW}
    rows.update({("srv-report", a): "not_reached" for a in NEW})
    rows.update({("srv-copy", a): "not_reached" for a in NEW})
    rows[("srv-failing", "0000:af:00.0")] = "failed"
    hosts, _, s = check_page(work, "stopped", states, rows)
    if hosts:
        check(all(hosts[h]["cells"][REASON].startswith("not reached: the rollout stopped after batch 1")
                  for h in ("srv-report", "srv-copy")),
              "stopped: the second batch says 'not reached: the rollout stopped after batch 1': %s"
              % hosts["srv-copy"]["cells"][REASON])
        check(hosts["srv-outdated"]["cells"][FROM].startswith("the check run of "),
              "stopped: hosts left out keep their last result, with its time")


def last_run(fleet, work, source, inventory):
    """The rollout again without the failing and the unreachable host: srv-copy gets the
    newer package and flashes what the check run planned; the hosts left out stay."""
    before = {h: fleet.burns(h) for h in SERVERS}
    started = str(read_json(results_dir(work, "rollout.json")).get("started")).replace("T", " ").rstrip("Z")
    r, recap = playbook(source, work, inventory, "--limit", "all:!srv-failing:!%s" % DOWN)
    check(r.returncode == 0, "last rollout ends with status 0, got %d" % r.returncode)
    burns = burns_of(fleet, before)
    check(burned(burns["srv-copy"]) == {NEWER[0]} and not any(burns[h] for h in SERVERS if h != "srv-copy"),
          "last rollout: srv-copy flashes the newer offer the check run planned, nothing else")
    states = {"srv-failing": "failed", DOWN: "unreachable", "srv-current": "done"}
    states.update({h: "reboot_pending" for h in ("srv-outdated", "srv-report", "srv-copy", "srv-deb")})
    rows = {(h, a): "up_to_date" for h in SERVERS for a in NEW}
    rows.update({("srv-report", a): "not_selected" for a in NEW})
    rows[("srv-failing", "0000:af:00.0")] = "failed"
    rows[("srv-copy", NEWER[0])] = "flashed"
    hosts, _, _ = check_page(work, "last", states, rows)
    if hosts:
        check(hosts["srv-failing"]["cells"][FROM] == "the rollout of %s" % started,
              "last: srv-failing, left out, keeps its result from the rollout of %s" % started)
        check(hosts["srv-outdated"]["cells"][REBOOT] == "pending",
              "last: srv-outdated still waits for the reboot its earlier flash needs")


def interrupted_run(fleet, work, source, inventory):
    """A run of the plan alone (--tags quillex_plan) keeps plans; then Ctrl-C while the
    rollout plans srv-current: the page is still written, and says so."""
    before = fleet.burns("srv-current")
    r, recap = playbook(source, work, inventory, "--limit", "srv-current", "--tags", "quillex_plan")
    plan = read_json(results_dir(work, "hosts", "srv-current", "plan.json"))
    check(r.returncode == 0 and fleet.burns("srv-current") == before and plan.get("kind") == "plan"
          and not plan.get("check_mode") and plan.get("quillex", {}).get("plan", {}).get("mode") == "silent",
          "--tags quillex_plan: the plan kept, nothing flashed")
    for number in (signal.SIGINT, signal.SIGTERM):
        name = signal.Signals(number).name
        rc = interrupted_playbook(source, work, inventory, number, "TASK [quillex : Plan the update]",
                                  "--limit", "srv-current")
        check(rc != 0, "rollout interrupted by %s: failure status, got %d" % (name, rc))
        page = results_dir(work, "fleet.html")
        if not check(os.path.isfile(page), "rollout interrupted by %s: fleet.html written" % name):
            continue
        with cdp.Browser() as b:
            b.open("file://" + page)
            s = page_state(b)
            b.screenshot(os.path.join(work, "fleet-interrupted-%s.png" % name))
            b.click("#expand")
            rows = page_state(b)["adapters"]
        check(sum(s["adapter_boxes"].values()) == s["boxes"]["adapter:all"] == len(rows)
              and all(sum(1 for a in rows if a["outcome"] == k) == n for k, n in s["adapter_boxes"].items()),
              "rollout interrupted by %s: the adapter boxes add up to the rows" % name)
        current = next(h for h in s["hosts"] if h["host"] == "srv-current")
        check("interrupted" in s["rollout"] and current["state"] == "not_reached"
              and current["cells"][REASON].startswith("not reached: the rollout was interrupted in batch 1; "
                                                      "last result: "),
              "rollout interrupted by %s: srv-current not reached, keeping its last result: %s"
              % (name, current["cells"][REASON]))
        check(sum(s["host_boxes"].values()) == s["boxes"]["host:all"] == len(s["hosts"]),
              "rollout interrupted by %s: the host boxes add up" % name)


def lint(source, work):
    env = dict(os.environ, ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-local"), NO_COLOR="1")
    r = run(["ansible-lint", "--offline", "-p", "--nocolor"], cwd=os.path.join(source, "ansible"), env=env)
    with open(os.path.join(work, "ansible-lint.log"), "w") as f:
        f.write(r.stdout + r.stderr)
    check(r.returncode == 0 and "WARNING" not in r.stdout + r.stderr,
          "ansible-lint, production profile: clean (ansible-lint.log)")


def build_deb(build, work):
    out = os.path.join(work, "deb")
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], cwd=build)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    if r.returncode != 0 or len(debs) != 1:
        raise SystemExit("cpack made no .deb: %s%s" % (r.stdout, r.stderr))
    return os.path.join(out, debs[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--quillex", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if not os.access(args.sim, os.X_OK):
        print("SKIP: no quillex-sim at %s" % args.sim)
        return 77
    started = time.monotonic()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    lint(args.source, work)
    deb = build_deb(os.path.abspath(args.build), work)
    fleet = Fleet(args.sim, args.quillex, work)
    try:
        for host, desc in SERVERS.items():
            fleet.up(host, desc)
        shutil.copytree(fleet.pkg["srv-copy"], os.path.join(work, "srv-copy", "package-src"), symlinks=True)
        inventory = write_inventory(fleet, work, deb)
        for scenario in (discover_run, first_run, check_run, stopped_run, last_run, interrupted_run):
            try:
                scenario(fleet, work, args.source, inventory)
            except Exception:   # a check that cannot even look is a failed check; go on
                traceback.print_exc()
                check(False, "%s ran to its end" % scenario.__name__)
    finally:
        for host in SERVERS:
            fleet.down(host)
    print("fleet test: %.1f s, %d failed checks" % (time.monotonic() - started, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
