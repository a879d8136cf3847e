#!/usr/bin/env python3
"""Timing helper of install.sh (see README.md).

  install_times.py run INSTALLER ADDR PASSWORD LINK|none
      one complete installation with -debug under /usr/bin/time -v; every
      line of its output is stamped as it arrives; prints one JSON line
  install_times.py startup INSTALLER
      start-up times without a router; prints one JSON line
  install_times.py report RESULTS "SIZE=BYTES ..."
      the tables

The fixed waits are computed from the trace of what was sent (the -debug
lines), with the installer's own constants:
  shell set-up        0.7 + 0.9 + 0.4 + 0.6 s, once
  before each command 0.06 s of discarded output, per "[dbg] cmd=" line
  upload framing      0.3 + 0.2 s, per "[dbg] streamFile" line
  router sleeps       every "sleep N" in a command typed outside the swap
  panel pauses        1 s after every status query that got no 200 or 401
The transfer is the time from the trace line before the executable's
upload (to its staged name, or to the installed one by an installer that
wrote it in place) to that upload's own line, less its framing pauses.
The swap is the time from the trace line before the command that starts
the router's swap script to the line of the query that read its END (one
command in an installer that waited for it on the router): the stop, the
renames, the syncs, the init script's start with its 1 s, and the
installer's 1 s pauses between its queries.  The rest is the wall time
less all three.
"""
import json
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SETUP = 0.7 + 0.9 + 0.4 + 0.6
PRE_DISCARD = 0.06
FRAMING = 0.3 + 0.2
PANEL_PAUSE = 1.0
EXE = "/opt/bin/torlen-keenetic"
EXES = (EXE, EXE + ".new")

SCRIPT = re.compile(r'^sh -c \\"\$\(echo [A-Za-z0-9+/=]+ \| base64 -d \| gzip -dc\)\\" (.*)$')
CMD = re.compile(r'^\[dbg\] cmd="((?:[^"\\]|\\.)*)" -> out="((?:[^"\\]|\\.)*)"')


def stamp_lines(stream, sink):
    for line in iter(stream.readline, b""):
        sink.append((time.monotonic(), line.decode("utf-8", "replace")))


def run(installer, addr, password, link):
    tf = tempfile.NamedTemporaryFile(prefix="time-", delete=False).name
    args = ["/usr/bin/time", "-v", "-o", tf, installer, "-host", addr, "-password", password,
            "-bundle", "" if link == "none" else link, "-presets=true", "-autostart=true",
            "-debug"]
    out, err = [], []
    t0 = time.monotonic()
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    threads = [threading.Thread(target=stamp_lines, args=(p.stdout, out)),
               threading.Thread(target=stamp_lines, args=(p.stderr, err))]
    for t in threads:
        t.start()
    rc = p.wait()
    t_end = time.monotonic()
    for t in threads:
        t.join()
    timing = open(tf).read()

    fixed = {"setup": SETUP, "pre_discard": 0.0, "framing": 0.0, "router_sleeps": 0.0,
             "panel": 0.0}
    transfer = None
    swap = None
    in_swap = False
    prev = t0
    # Each trace line's share of the rest: the time since the line before,
    # less the fixed waits that fell into it (the shell set-up before the
    # first command, a panel pause before the query after it).
    steps = []
    pending = 0.0
    setup_left = SETUP
    for t, line in err:
        if not line.startswith("[dbg] "):
            continue
        m = CMD.match(line)
        own_fixed = pending
        pending = 0.0
        if m:
            cmd, answer = m.group(1), m.group(2)
            label = cmd
            # A router-side script sent whole (torlen-install take, renew,
            # commit): named by its arguments, not by its Base64.
            script = SCRIPT.match(cmd)
            if script:
                label = "script: " + script.group(1)
            if setup_left:
                own_fixed += setup_left
                label = "dial, login, shell set-up + " + label
                setup_left = 0.0
            fixed["pre_discard"] += PRE_DISCARD
            own_fixed += PRE_DISCARD
            # The swap: its start (".torlen-swap" run by start-stop-daemon
            # -b), then the queries of its log, until one reads its END.
            if "start-stop-daemon -S -b" in cmd and ".torlen-swap" in cmd:
                in_swap = True
                label = "swap script started"
            if in_swap:
                share = t - prev - own_fixed
                swap = (swap or 0.0) + share
                own_fixed += share
                if "SWAP_RUNS" in cmd:
                    label = "swap: query of its log"
                if re.search(r"(^|\\n)END ", answer):
                    in_swap = False
            else:
                sleeps = sum(int(n) for n in re.findall(r"\bsleep (\d+)", cmd))
                fixed["router_sleeps"] += sleeps
                own_fixed += sleeps
            if "api/status" in cmd and "200" not in answer and "401" not in answer:
                fixed["panel"] += PANEL_PAUSE
                pending = PANEL_PAUSE
        elif line.startswith("[dbg] streamFile "):
            label = line.split()[2]
            fixed["framing"] += FRAMING
            own_fixed += FRAMING
            if label in EXES:
                transfer = t - prev - FRAMING
                own_fixed += transfer
        else:
            label = ("dial + " if not steps else "") + line[6:50].strip()
        if label.startswith("[ -x /opt/etc/init.d/S99torlen ]"):
            label = "payload check pass + " + label
        steps.append([label[:70], t - prev - own_fixed])
        prev = t
    steps.append(["(after the last trace line: report, close, exit)", t_end - prev - pending])

    def field(name):
        m = re.search(re.escape(name) + r": (.*)", timing)
        return m.group(1).strip() if m else "0"

    wall = t_end - t0
    total_fixed = sum(fixed.values())
    print(json.dumps({
        "link": "no link" if link == "none" else "with link",
        "rc": rc, "wall": wall, "fixed": fixed, "fixed_total": total_fixed,
        "transfer": transfer,
        "swap": swap,
        "rest": wall - total_fixed - (transfer or 0.0) - (swap or 0.0),
        "first_line": out[0][0] - t0 if out else None,
        "rss_kb": int(field("Maximum resident set size (kbytes)")),
        "cpu": float(field("User time (seconds)")) + float(field("System time (seconds)")),
        "ok": rc == 0 and any("Готово" in l for _, l in out),
        "steps": steps,
    }))


def startup(installer, runs=21):
    def first_line(args):
        t0 = time.monotonic()
        p = subprocess.Popen([installer] + args, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p.stdout.readline()
        t = time.monotonic() - t0
        p.kill()
        p.wait()
        return t

    def whole(args):
        t0 = time.monotonic()
        subprocess.run([installer] + args, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - t0

    every = ["-host", "127.0.0.1", "-port", "1", "-user", "admin", "-password", "x",
             "-bundle", "", "-presets=true", "-autostart=true", "-debug=false"]
    # /bin/true through the same Popen: what starting any process costs here.
    base = statistics.median(whole_cmd(["/bin/true"]) for _ in range(runs))
    print(json.dumps({
        "first_line": statistics.median(first_line(every) for _ in range(runs)),
        "help": statistics.median(whole(["-h"]) for _ in range(runs)),
        "option_error": statistics.median(whole(["-port"]) for _ in range(runs)),
        "process_floor": base,
    }))


def whole_cmd(argv):
    t0 = time.monotonic()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


def report(path, sizes):
    split, grid, start = {}, {}, None
    for line in open(path):
        kind, rest = line.split(" ", 1)
        if kind == "startup":
            start = json.loads(rest)
            continue
        size, rate, data = rest.split(" ", 2)
        r = json.loads(data)
        if not r["ok"]:
            print(f"FAILED installation ({kind} {size} {rate}): exit {r['rc']}")
        if kind == "split":
            split.setdefault(r["link"], []).append(r)
        else:
            grid[(int(size), int(rate))] = r
    med = statistics.median

    print("Split of the median wall time, padded 17,694,935-byte payload, no link limit")
    print(f"{'case':14} {'runs':>4} {'wall':>7} {'fixed':>7} {'transfer':>8} {'swap':>6}"
          f" {'rest':>6} {'rss MiB':>8} {'cpu s':>6}  fixed: setup/cmds/framing/sleeps/panel")
    for name, rows in sorted(split.items()):
        f = {k: med(r["fixed"][k] for r in rows) for k in rows[0]["fixed"]}
        print(f"{name:14} {len(rows):4} {med(r['wall'] for r in rows):7.2f}"
              f" {med(r['fixed_total'] for r in rows):7.2f}"
              f" {med(r['transfer'] or 0 for r in rows):8.2f}"
              f" {med(r.get('swap') or 0 for r in rows):6.2f}"
              f" {med(r['rest'] for r in rows):6.2f}"
              f" {max(r['rss_kb'] for r in rows) / 1024:8.1f}"
              f" {med(r['cpu'] for r in rows):6.2f}  "
              + "/".join(f"{f[k]:.2f}" for k in
                         ("setup", "pre_discard", "framing", "router_sleeps", "panel")))
        # The largest shares of the rest, by step (medians over the runs).
        shares = {}
        for r in rows:
            for i, (label, secs) in enumerate(r.get("steps", [])):
                shares.setdefault((i, label), []).append(secs)
        top = sorted(((med(v), i, label) for (i, label), v in shares.items()), reverse=True)
        for secs, i, label in top[:8]:
            print(f"{'':14}   {secs:6.3f} s  step {i:2}: {label}")
        print(f"{'':14}   {sum(x[0] for x in top):6.3f} s  all steps of the rest")
        print(f"{'':14} rest per run: " + ", ".join(f"{r['rest']:.2f}" for r in rows)
              + "; first progress line: "
              + ", ".join(f"{r['first_line'] * 1000:.1f} ms" for r in rows if r["first_line"]))
    if start:
        print()
        print(f"start to first progress line, every value given: {start['first_line'] * 1000:.1f} ms"
              f" (median; starting /bin/true the same way: {start['process_floor'] * 1000:.1f} ms)")
        print(f"-h: {start['help'] * 1000:.1f} ms, option error: {start['option_error'] * 1000:.1f} ms")
    print("installer size on disk: " + ", ".join(
        f"{int(s.split('=')[1]):,} bytes with a {int(s.split('=')[0]):,}-byte payload"
        for s in sizes.split()))
    if grid:
        rates = sorted({k[1] for k in grid}, key=lambda r: (r != 0, -r))
        print()
        print("wall s (transfer s) by payload size and link rate, no subscription link")
        print(f"{'payload bytes':>14} " + " ".join(
            f"{('unlimited' if r == 0 else f'{r // 1000} Mbit/s'):>16}" for r in rates))
        for size in sorted({k[0] for k in grid}):
            cells = []
            for r in rates:
                x = grid.get((size, r))
                cells.append(f"{x['wall']:7.2f} ({x['transfer'] or 0:5.2f})" if x else "-")
            print(f"{size:14,} " + " ".join(f"{c:>16}" for c in cells))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "run":
        run(*sys.argv[2:6])
    elif cmd == "startup":
        startup(sys.argv[2])
    elif cmd == "report":
        report(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
    else:
        sys.exit(__doc__)
