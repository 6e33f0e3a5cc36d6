#!/usr/bin/python3
"""torvane-cli as a person and a spreadsheet meet it, run as a program against
simulated devices inside the namespaces tests/netns/netns.sh makes (it exports
PC_NS, LAB_NS, PC_IF, LAB_IF). Every command that lists devices or results in
every format: JSON parsed back, CSV read back with the csv module (commas,
quotes and non-ASCII in device names), table columns aligned as a terminal
shows them; the default format following whether standard output is a
pseudo-terminal; progress on a pseudo-terminal and with --progress, never with
--quiet, never on a pipe and never on standard output.

Usage: cli_people_test.py BIN_DIR
"""
import csv
import io
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

BIN = sys.argv[1]
PC_NS, LAB_NS = os.environ["PC_NS"], os.environ["LAB_NS"]
PC_IF, LAB_IF = os.environ["PC_IF"], os.environ["LAB_IF"]
# Names as devices announce them: a comma and quotes, and non-ASCII (wide) text.
QUOTED = 'Door, "A"'
WIDE = "T\u00fcr \u9580\u53e3"
failures = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(args, tty_out=False, tty_err=False, seconds=60):
    """Runs torvane-cli in the pc namespace; a pseudo-terminal stands for each
    stream asked for, a pipe for the others. Answers (status, out, err) as text;
    a pseudo-terminal's CR LF line ends come back as LF."""
    argv = ["ip", "netns", "exec", PC_NS, BIN + "/torvane-cli", "--home", HOME, "--interface", PC_IF] + args
    streams = {}
    fds = {}
    for name, tty in (("out", tty_out), ("err", tty_err)):
        if tty:
            master, slave = pty.openpty()
            streams[name] = (master, slave)
            fds[name] = slave
        else:
            fds[name] = subprocess.PIPE
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=fds["out"], stderr=fds["err"])
    for master, slave in streams.values():
        os.close(slave)
    readers = {}
    for name in ("out", "err"):
        readers[name] = streams[name][0] if name in streams else getattr(proc, "std" + name).fileno()
    data = {"out": b"", "err": b""}
    open_fds = dict(readers)
    deadline = time.monotonic() + seconds
    while open_fds and time.monotonic() < deadline:
        ready, _, _ = select.select(list(open_fds.values()), [], [], 0.5)
        for fd in ready:
            name = next(n for n, f in open_fds.items() if f == fd)
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # a pseudo-terminal whose other end has closed
                chunk = b""
            if chunk:
                data[name] += chunk
            else:
                del open_fds[name]
    if open_fds:
        proc.kill()
    status = proc.wait()
    for master, _ in streams.values():
        os.close(master)
    text = {n: data[n].decode("utf-8") for n in data}
    for name in streams:
        text[name] = text[name].replace("\r\n", "\n")
    return status, text["out"], text["err"]


def width(text):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def check_table(out, titles, rows, what):
    """Each row's cells (titles first) must start at the same terminal column,
    with at least two spaces between cells."""
    lines = out.splitlines()
    if not check(len(lines) == len(rows) + 1, f"{what}: a header and {len(rows)} rows (got {len(lines)})"):
        print(out)
        return
    starts = None
    for line, cells in zip(lines, [titles] + rows):
        cursor, positions = 0, []
        for k, cell in enumerate(cells):
            if not cell:  # an empty cell is only padding
                positions.append(None)
                continue
            at = line.find(cell, cursor)
            gap = line[cursor:at]
            if at < 0 or (k > 0 and (len(gap) < 2 or gap.strip())):
                check(False, f"{what}: cell {cell!r} where expected in {line!r}")
                return
            positions.append(width(line[:at]))
            cursor = at + len(cell)
        if line != line.rstrip():
            check(False, f"{what}: trailing spaces in {line!r}")
            return
        if starts is None:
            starts = positions
        elif any(p is not None and p != s for p, s in zip(positions, starts)):
            check(False, f"{what}: columns at {positions}, header's at {starts}: {line!r}")
            return
    check(True, f"{what}: columns aligned")


def parse_json(out):
    return [json.loads(line) for line in out.splitlines()]


def without_ids(rows):
    """Device rows apart from their table row id, which each discovery hands out anew."""
    return [{k: v for k, v in r.items() if k != "id"} for r in rows]


def parse_csv(out):
    return list(csv.reader(io.StringIO(out, newline="")))


DEVICE_KEYS = ["mac", "ip", "type", "typeName", "model", "firmware", "status"]
DEVICE_TITLES = ["MAC", "IP", "Type", "Type name", "Model", "Firmware", "Status"]


def text(value):
    """A JSON value as a cell shows it: lists and objects as "a; b" and "k=v; k2=v2"."""
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return "; ".join(text(v) for v in value)
    if isinstance(value, dict):
        return "; ".join(f"{k}={text(v)}" for k, v in value.items())
    return json.dumps(value)


def check_listing(args, reference, keys, titles, what):
    """The command in csv and table format against its JSON lines."""
    status, out, err = run(args + ["--format", "csv"])
    check(status == reference["status"], f"{what} csv: status {status} as in JSON")
    table = parse_csv(out)
    check(table[:1] == [titles], f"{what} csv: header {table[:1]}")
    wanted = [[text(r.get(k, "")) for k in keys] for r in reference["rows"]]
    check(table[1:] == wanted, f"{what} csv: rows read back as the JSON lines\n{table[1:]}\n{wanted}")
    check(out.endswith("\r\n"), f"{what} csv: CR LF line ends")
    status, out, err = run(args + ["--format", "table"])
    check(status == reference["status"], f"{what} table: status {status} as in JSON")
    shown = [k for k in range(len(keys)) if any(row[k] for row in wanted)]
    check_table(out, [titles[k] for k in shown], [[row[k] for k in shown] for row in wanted], f"{what} table")


def json_run(args, what):
    status, out, err = run(args)
    rows = parse_json(out)
    check(bool(rows), f"{what}: JSON lines on a pipe by default")
    check("discovery:" not in err and "round " not in err, f"{what}: no progress on a pipe: {err!r}")
    return {"status": status, "rows": rows, "out": out}


def main():
    sim = subprocess.Popen(
        ["ip", "netns", "exec", LAB_NS, BIN + "/torvane-devsim", "--interface", LAB_IF, "--max-seconds", "240",
         "--count", "2", "--base-ip", "10.5.5.100", "--model", QUOTED, "--quiet-answers",
         "--device", "mac=02:5B:00:00:00:01,ip=10.5.5.50,type=1,model=" + WIDE + ",fw=41.1.1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready = sim.stdout.readline()
        if not check(b'"ready"' in ready, "simulator ready"):
            return
        run_all()
    finally:
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


def run_all():
    # ---- discover and devices: the inventory ----
    found = json_run(["discover", "--wait", "2"], "discover")
    check(sorted(r["model"] for r in found["rows"]) == sorted([QUOTED, QUOTED, WIDE]),
          f"discover: the names as announced {[r['model'] for r in found['rows']]}")
    check_listing(["discover", "--wait", "2"], found, DEVICE_KEYS, DEVICE_TITLES, "discover")
    devices = json_run(["devices"], "devices")
    check(without_ids(devices["rows"]) == without_ids(found["rows"]), "devices: the JSON lines discover printed")
    check_listing(["devices"], devices, DEVICE_KEYS, DEVICE_TITLES, "devices")

    # The default follows standard output: a table on a terminal.
    status, out, err = run(["devices"], tty_out=True)
    status2, table, _ = run(["devices", "--format", "table"])
    check(status == 0 and out == table, f"devices on a terminal: the table\n{out}")
    status, out, err = run(["devices", "--format", "json"], tty_out=True)
    check(out == devices["out"], "devices --format json on a terminal: the JSON lines")

    # ---- progress: standard error only, in place on a terminal ----
    status, out, err = run(["discover", "--wait", "2"], tty_err=True)
    check(status == 0 and without_ids(parse_json(out)) == without_ids(found["rows"]),
          "discover, error on a terminal: results untouched")
    check("discovery: " in err and "\x1b[K" in err and "\r" in err and err.endswith(" s\x1b[K\n"),
          f"discover: progress in place, its last state left on the terminal {err!r}")
    check("3 devices, " in err, f"discover: counts the devices {err!r}")
    status, out, err = run(["discover", "--wait", "2", "--progress"])
    check(without_ids(parse_json(out)) == without_ids(found["rows"]) and "discovery" not in out,
          "discover --progress: results untouched")
    lines = err.splitlines()
    check(len(lines) >= 2 and all(l.startswith("discovery: ") for l in lines) and "\x1b" not in err,
          f"discover --progress on a pipe: one line per step {err!r}")
    status, out, err = run(["discover", "--wait", "2", "--quiet"], tty_out=True, tty_err=True)
    check(status == 0 and "discovery" not in err and "discovery" not in out,
          f"discover --quiet on a terminal: no progress {err!r}")

    # ---- results: request, set-ip, reset ----
    mac = "025A00000002"
    asked = json_run(["request", "025B00000001", "Config.Status.IP", "Config.No.Such", "--timeout", "3"], "request")
    check(asked["status"] == 1 and asked["rows"][0]["missing"] == ["Config.No.Such"], "request: one key missing")
    check_listing(["request", "025B00000001", "Config.Status.IP", "Config.No.Such", "--timeout", "3"], asked,
                  ["mac", "ip", "status", "values", "missing"], ["MAC", "IP", "Status", "Values", "Missing"],
                  "request")
    status, out, err = run(["request", "025B00000001", "Config.Status.IP", "--format", "csv"])
    check(parse_csv(out)[1][3] == "Config.Status.IP=10.5.5.50", f"request csv: values as KEY=VALUE {out!r}")

    sent = json_run(["set-ip", mac, "--dhcp", "--no-track", "--wait", "3"], "set-ip --no-track")
    check(sent["rows"] == [{"mac": mac, "ip": "10.5.5.101", "newIp": "", "sent": True}], f"set-ip: {sent['rows']}")
    status, out, err = run(["set-ip", mac, "--dhcp", "--no-track", "--wait", "3", "--format", "csv"])
    check(parse_csv(out) == [["MAC", "IP", "New IP", "Status", "Code", "Sent", "Lines"],
                             [mac, "10.5.5.101", "", "", "", "true", ""]], f"set-ip csv: {out!r}")
    # Result tracking shows its rounds.
    status, out, err = run(["set-ip", mac, "--dhcp", "--wait", "3", "--track-seconds", "6", "--progress"])
    check("round 1 of 6: 0 of 1 finished, 1 in progress" in err.splitlines(), f"set-ip: tracking progress {err!r}")
    check(all(l.startswith("{") for l in out.splitlines()) and out, f"set-ip: results only on standard output {out!r}")

    reset_args = ["reset", "025A00000001", "02-5A-00-00-EE-EE", "--wait", "2"]
    reset = json_run(reset_args, "reset")
    check(reset["status"] == 1 and [r["status"] for r in reset["rows"]] == ["Sent", "Not found"], "reset: JSON")
    check_listing(reset_args, reset, ["mac", "ip", "status"], ["MAC", "IP", "Status"], "reset")


HOME = tempfile.mkdtemp(prefix="torvane-cli-people.")
try:
    for part in ("DB", "config"):
        shutil.copytree(os.path.join(BIN, part), os.path.join(HOME, part))
    os.remove(os.path.join(HOME, "DB", "Torvane.db")) if os.path.exists(os.path.join(HOME, "DB", "Torvane.db")) else None
    main()
finally:
    shutil.rmtree(HOME, ignore_errors=True)
print("all checks passed" if not failures else f"{len(failures)} checks failed", flush=True)
sys.exit(1 if failures else 0)
