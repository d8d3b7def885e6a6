#!/usr/bin/env python3
"""The start of ZenoloStudio with every service frozen: how soon its window answers.

The demo services are started and stopped with SIGSTOP (a stopped process takes connections and
requests into its buffers and never answers). Then, N rounds: ZenoloStudio starts on the demo
installation (ZENOLO_STARTUP_TRACE=quit: it prints its start's marks and ends once its first step
is shown) while bench_frozen_ping sends the window manager's ping (_NET_WM_PING) to its windows
every 10 ms. Prints, for the time from the main window's first paint to the first step, the
largest and the median round trip of the pings, how many took over 100 ms or were never
answered, and when the first step came.

  python3 bench/startup/bench_frozen_start.py [--build build/run] [--rounds 5]
ZENOLO_BENCH_DETAIL=1 also prints, per window, when its late pings (over 100 ms) were sent.
Build first:  cmake -S . -B build/run -DZENOLO_BUILD_BENCH=ON && cmake --build build/run \\
              --target demo_set bench_frozen_ping
An Xvfb of 1280x1024x24 is started for the run (no window manager: the ping answers come to the
root window, where bench_frozen_ping listens for them as a window manager would).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_startup import (SERVICES_PORT, STEP_MARK, WINDOW_MARK, configure_demo,  # noqa
                           port_open, private_env, start_services, start_xvfb)


def run_round(studio, pinger, env, timeout):
    ping = subprocess.Popen([pinger], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    time.sleep(0.2)  # the pinger listens on the root window before the program's window shows
    start = time.monotonic_ns()
    proc = subprocess.Popen([studio], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        ping.kill()
        raise SystemExit(f"bench_frozen_start: ZenoloStudio did not end within {timeout} s")
    out, _ = ping.communicate(input="")
    marks = {}
    for line in err.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "zenolo-startup":
            marks.setdefault(parts[1], (int(parts[2]) - start) / 1e9)
    # The pinger's clock began about 0.2 s before the program's command; its lines are
    # "ping <window> <ms since the pinger began> <round trip ms or -1>".
    # A window that never answered one ping (a hidden helper window) is not the program's answer.
    pings = []
    answering = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == "ping":
            pings.append((parts[1], float(parts[2]) / 1000.0, float(parts[3])))
            if float(parts[3]) >= 0:
                answering.add(parts[1])
    if os.environ.get("ZENOLO_BENCH_DETAIL"):
        for window in sorted(answering):
            late = [(at, trip) for w, at, trip in pings if w == window and (trip < 0 or trip > 100)]
            mine = [at for w, at, trip in pings if w == window]
            if late:
                print(f"    window {window}: pinged {min(mine):.2f}-{max(mine):.2f} s, late "
                      f"{late[0][0]:.2f}-{late[-1][0]:.2f} s ({len(late)}), worst "
                      f"{max(t for _, t in late):.0f} ms", file=sys.stderr)
    return marks, [(at, trip) for window, at, trip in pings if window in answering]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build", "run"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=180)
    args = parser.parse_args()

    bin_dir = os.path.join(args.build, "demo", "Bin")
    studio = os.path.join(bin_dir, "ZenoloStudio")
    pinger = os.path.join(args.build, "bin", "bench_frozen_ping")
    for program in (studio, pinger, os.path.join(bin_dir, "ZenoloInstall")):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"bench_frozen_start: {program} is missing; build demo_set and "
                             "bench_frozen_ping (with -DZENOLO_BUILD_BENCH=ON) first")
    if port_open(SERVICES_PORT):
        raise SystemExit(f"bench_frozen_start: something answers on port {SERVICES_PORT} already; "
                         "the services this measures must be its own, to freeze them")

    home = tempfile.mkdtemp(prefix="zenolo-bench-frozen-")
    env = private_env(os.environ, home)
    xvfb = None
    services = None
    rounds = []
    try:
        xvfb, env["DISPLAY"] = start_xvfb()
        configure_demo(bin_dir, env, "bench_frozen_start", "the demo")
        services = start_services(bin_dir, env)
        if not port_open(SERVICES_PORT):
            raise SystemExit("bench_frozen_start: the demo services did not start")
        os.kill(services.pid, signal.SIGSTOP)
        run_env = dict(env, ZENOLO_STARTUP_TRACE="quit")
        for _ in range(args.rounds):
            rounds.append(run_round(studio, pinger, run_env, args.timeout))
    finally:
        if services:
            os.kill(services.pid, signal.SIGCONT)
            services.terminate()
            services.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f} (1-minute average)")
    print("every service stopped (SIGSTOP); pings from the main window (its first paint, else its creation) to the "
          "first step shown:")
    for index, (marks, pings) in enumerate(rounds, 1):
        shown = marks.get(WINDOW_MARK, marks.get("main-window-created"))
        step = marks.get(STEP_MARK)
        if shown is None or step is None:
            print(f"  round {index}: marks missing ({sorted(marks)})")
            continue
        offset = 0.2  # the pinger's clock ran ahead of the program's by its head start
        during = [trip for at, trip in pings if shown <= at - offset <= step]
        answered = [t for t in during if t >= 0]
        late = sum(1 for t in during if t < 0 or t > 100)
        worst = "never answered" if any(t < 0 for t in during) else \
            (f"{max(answered):.1f} ms" if answered else "none")
        median = f"{statistics.median(answered):.1f} ms" if answered else "none"
        print("    marks: " + ", ".join(f"{name} {at:.2f}" for name, at in
                                      sorted(marks.items(), key=lambda item: item[1])))
        print(f"  round {index}: window {shown:.2f} s, first step {step:.2f} s; "
              f"{len(during)} pings, round trip median {median}, largest {worst}, "
              f"{late} over 100 ms or unanswered")


if __name__ == "__main__":
    main()
