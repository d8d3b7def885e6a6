#!/usr/bin/env python3
"""The start of ZenoloStudio with every service frozen: how soon its window answers.

The demo services are started and stopped with SIGSTOP (a stopped process takes connections and
requests into its buffers and never answers). Then, N rounds: ZenoloStudio starts on the demo
installation (ZENOLO_STARTUP_TRACE=quit: it prints its start's marks and ends once its first step
is shown) while bench_frozen_ping sends the window manager's ping (_NET_WM_PING) to its windows
every 10 ms. Prints, for the time from the main window's first paint to the first step (and for
the services' wait and the time after it apart), the largest and the median round trip of the
pings, how many took over 100 ms or were never answered (a ping left unanswered because its
window was destroyed counts only when it had waited over 100 ms by then), and when the first step
came. Then --cancel-rounds more rounds press Esc (the key of the wait's Cancel, with xdotool) as
soon as the start's wait for the services shows, and print the time from the press to the wait's
end and to the first step (goal: the wait over within 0.5 s).

  python3 bench/startup/bench_frozen_start.py [--build build/run] [--rounds 5] [--cancel-rounds 3]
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
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_startup import (SERVICES_PORT, STEP_MARK, WINDOW_MARK, configure_demo,  # noqa
                           port_open, private_env, start_services, start_xvfb)

WAIT_MARK = "services-wait-shown"
WAIT_OVER_MARK = "services-wait-over"


def run_round(studio, pinger, env, timeout, cancel):
    """One start; with cancel, Esc is pressed (the key of the wait's Cancel) as soon as the start's
    wait for the services shows. Returns the marks, the pings and the moment of the press, all
    in seconds since the program's command."""
    ping = subprocess.Popen([pinger], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    time.sleep(0.2)  # the pinger listens on the root window before the program's window shows
    start = time.monotonic_ns()
    proc = subprocess.Popen([studio], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    marks = {}
    pressed = []

    def read_marks():
        for line in proc.stderr:
            parts = line.split()
            if len(parts) != 3 or parts[0] != "zenolo-startup":
                continue
            marks.setdefault(parts[1], (int(parts[2]) - start) / 1e9)
            if cancel and parts[1] == WAIT_MARK and not pressed:
                # Taken before the key is sent: the measure includes xdotool's own start.
                pressed.append((time.monotonic_ns() - start) / 1e9)
                subprocess.run(["xdotool", "key", "Escape"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    reader = threading.Thread(target=read_marks)
    reader.start()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        ping.kill()
        raise SystemExit(f"bench_frozen_start: ZenoloStudio did not end within {timeout} s")
    reader.join()
    out, _ = ping.communicate(input="")
    # The pinger's lines: "start <ns>", "ping <window> <ms since its start> <round trip ms or
    # -1>", "gone <window> <ms since its start> <ms waited until the window was destroyed>".
    origin = None
    lines = [line.split() for line in out.splitlines()]
    for parts in lines:
        if len(parts) == 2 and parts[0] == "start":
            origin = (int(parts[1]) - start) / 1e9
    if origin is None:
        raise SystemExit("bench_frozen_start: bench_frozen_ping told no start; rebuild it")
    # A window that never answered one ping (a hidden helper window) is not the program's answer.
    # A ping left unanswered because its window was destroyed is no late answer, unless it had
    # waited over 100 ms by then.
    pings = []
    answering = set()
    for parts in lines:
        if len(parts) == 4 and parts[0] in ("ping", "gone"):
            window, at, trip = parts[1], origin + float(parts[2]) / 1000.0, float(parts[3])
            if parts[0] == "gone" and trip <= 100:
                continue
            pings.append((window, at, trip))
            if parts[0] == "ping" and trip >= 0:
                answering.add(window)
    if os.environ.get("ZENOLO_BENCH_DETAIL"):
        for window in sorted(answering):
            late = [(at, trip) for w, at, trip in pings if w == window and (trip < 0 or trip > 100)]
            mine = [at for w, at, trip in pings if w == window]
            if late:
                print(f"    window {window}: pinged {min(mine):.2f}-{max(mine):.2f} s, late "
                      f"{late[0][0]:.2f}-{late[-1][0]:.2f} s ({len(late)}), worst "
                      f"{max(t for _, t in late):.0f} ms", file=sys.stderr)
    return marks, [(at, trip) for window, at, trip in pings if window in answering], \
        (pressed[0] if pressed else None)


def describe_pings(pings, begin, end):
    during = [trip for at, trip in pings if begin <= at <= end]
    answered = [t for t in during if t >= 0]
    late = sum(1 for t in during if t < 0 or t > 100)
    worst = "never answered" if any(t < 0 for t in during) else \
        (f"{max(answered):.1f} ms" if answered else "none")
    median = f"{statistics.median(answered):.1f} ms" if answered else "none"
    return f"{len(during)} pings, median {median}, largest {worst}, {late} over 100 ms or unanswered"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build", "run"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cancel-rounds", type=int, default=3,
                        help="further rounds in which the wait's Cancel (Esc) is pressed")
    parser.add_argument("--timeout", type=float, default=180)
    args = parser.parse_args()

    bin_dir = os.path.join(args.build, "demo", "Bin")
    studio = os.path.join(bin_dir, "ZenoloStudio")
    pinger = os.path.join(args.build, "bin", "bench_frozen_ping")
    if args.cancel_rounds and not shutil.which("xdotool"):
        raise SystemExit("bench_frozen_start: the Cancel rounds press Esc with xdotool, which is "
                         "missing (--cancel-rounds 0 leaves them out)")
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
        for index in range(args.rounds + args.cancel_rounds):
            rounds.append(run_round(studio, pinger, run_env, args.timeout,
                                    index >= args.rounds))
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
    print("every service stopped (SIGSTOP); the window manager's pings to the program's windows "
          "from the main window's first paint (else its creation) to the first step shown, during "
          "the services' wait and after it; in the Cancel rounds, from the press of Esc (the "
          "wait's Cancel) to the wait's end and to the first step:")
    for index, (marks, pings, pressed) in enumerate(rounds, 1):
        shown = marks.get(WINDOW_MARK, marks.get("main-window-created"))
        step = marks.get(STEP_MARK)
        over = marks.get(WAIT_OVER_MARK, marks.get("catalogues"))
        if shown is None or step is None or over is None:
            print(f"  round {index}: marks missing ({sorted(marks)})")
            continue
        print("    marks: " + ", ".join(f"{name} {at:.2f}" for name, at in
                                      sorted(marks.items(), key=lambda item: item[1])))
        kind = "Cancel" if index > args.rounds else "waited out"
        print(f"  round {index} ({kind}): window {shown:.2f} s, wait over {over:.2f} s, "
              f"first step {step:.2f} s")
        print(f"    all through: {describe_pings(pings, shown, step)}")
        print(f"    the wait:    {describe_pings(pings, shown, over)}")
        print(f"    after it:    {describe_pings(pings, over, step)}")
        if index > args.rounds:
            if pressed is None:
                print("    Cancel: the wait never showed, nothing was pressed")
            else:
                print(f"    Cancel: pressed {pressed:.2f} s, wait over after "
                      f"{(over - pressed) * 1000:.0f} ms, first step after "
                      f"{(step - pressed) * 1000:.0f} ms (goal: the wait over within 500 ms)")


if __name__ == "__main__":
    main()
