#!/usr/bin/env python3
"""Shows that scripts/churn.py judges what it prints: runs a short churn against the stand-in
server scripts/churn_stand_in.py, once as it is and once with each of its faults (all at the same
time, on ports of their own), and checks each verdict: exit status 0 without a fault; with a
fault exit status 1 and a FAIL line for each figure that fault must break.

It runs in real time (about half a minute). Example:

  scripts/churn_check.py
  scripts/churn_check.py --keep      # print every churn output in full
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# fault -> the figures whose line must say FAIL
DUE = {
    None: [],
    "bad-length": ["phase 1 io: cycles done"],
    "stop-state": ["phase 2 reader 2: statuses", "phase 2 reader 3: statuses", "phase 2 reader 4: statuses"],
    "silent-newcomers": ["phase 2: awaited newcomers served"],
    "memory": ["server RSS growth"],
    "sanitizer": ["console: sanitizer lines"],
    "bad-exit": ["server exit status after SIGTERM"],
    "twin": ["phase 4 state: rounds as due", "phase 4 I/O: rounds with two read replies"],
}


def failed_figures(output):
    """The figures of churn's FAIL lines."""
    out = []
    for line in output.splitlines():
        if line.startswith("FAIL "):
            out.append(line[5:].split("  ")[0].strip())
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port-base", type=int, default=27240,
                    help="ports of the first run, each next run 10 above (default 27240, below the ephemeral ports)")
    ap.add_argument("--keep", action="store_true", help="print each run's output in full")
    args = ap.parse_args()

    runs = []
    for n, fault in enumerate(DUE):
        server = os.path.join(HERE, "churn_stand_in.py") + ("" if fault is None else " --fault " + fault)
        cmd = [sys.executable, os.path.join(HERE, "churn.py"), "--server-command", server,
               "--state-period-ms", "25", "--port-base", str(args.port_base + 10 * n),
               "--cycles", "100", "--fifth", "50", "--replace", "10", "--pairs", "10"]
        runs.append((fault, subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)))

    all_ok = True
    for fault, proc in runs:
        output, _ = proc.communicate()
        failed = failed_figures(output)
        missing = [f for f in DUE[fault] if f not in failed]
        status_due = 0 if fault is None else 1
        ok = proc.returncode == status_due and not missing
        all_ok = all_ok and ok
        print("%-4s %-17s exit status %d (due %d); FAIL lines: %s" % (
            "ok" if ok else "BAD", fault or "no fault", proc.returncode, status_due, "; ".join(failed) or "none"))
        for f in missing:
            print("       missing FAIL line: " + f)
        if args.keep or not ok:
            print("\n".join("       | " + line for line in output.splitlines()))
    print("every verdict as due" if all_ok else "a verdict is not as due")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
