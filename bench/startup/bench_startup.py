#!/usr/bin/env python3
"""Start-up of ZenoloStudio against a plain Qt Widgets window, on one X display.

Starts the program on the demo installation of a build and bench_startup_plain (a plain window of
the main window's size, built beside it) in turns, N rounds, the order swapped every round, each
with ZENOLO_STARTUP_TRACE=quit: both print "zenolo-startup <mark> <CLOCK_MONOTONIC ns>" lines and
end after their first paint (the program after its first step is shown). The time of a start is
from the moment before the command is started to its mark. Prints the medians (and ranges) of
the window's first paint for both, their ratio, the program's time to its first step, the median
of every mark of the program's start (where the time goes), and the machine's load.

The installation is configured for a user of its own (XDG folders in a temporary folder), so
neither the person's settings nor another running Zenolo Studio are touched. The demo services
are started for the run unless something already answers on their port.

  python3 bench/startup/bench_startup.py [--build build/run] [--rounds 15] [--display :N]
                                         [--compare OTHER_BUILD]
--compare adds a second build's program (another version, laid out the same way: demo/Bin) to
the same rounds, with its own configured user, so that two versions are measured side by side.
Build first:  cmake -S . -B build/run -DZENOLO_BUILD_BENCH=ON && cmake --build build/run \\
              --target demo_set bench_startup_plain
Without --display an Xvfb of 1280x1024x24 is started for the run.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SERVICES_PORT = 24817
WINDOW_MARK = "main-window-painted"
STEP_MARK = "first-step-shown"


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise SystemExit("bench_startup: Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def run_once(command, env, timeout):
    """Starts command, returns {mark: seconds since the start} once it has ended."""
    start = time.monotonic_ns()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise SystemExit(f"bench_startup: {command[0]} did not end within {timeout} s")
    marks = {}
    for line in err.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "zenolo-startup":
            marks.setdefault(parts[1], (int(parts[2]) - start) / 1e9)
    if WINDOW_MARK not in marks:
        sys.stderr.write(err)
        raise SystemExit(f"bench_startup: {command[0]} showed no window (exit {proc.returncode})")
    return marks


def private_env(base, folder):
    """The environment for a program with folders of its own under folder: its own window
    system's platform, XDG data, config, cache and runtime folders made afresh."""
    env = dict(base)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        env[name] = os.path.join(folder, sub)
        os.makedirs(env[name], mode=0o700)
    return env


def configure_demo(bin_dir, env, bench, what):
    """The demo installation in bin_dir configured by its installer, silently."""
    install = subprocess.run([os.path.join(bin_dir, "ZenoloInstall"), "+setting", "silent"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
    if install.returncode != 0:
        sys.stderr.write(install.stderr)
        raise SystemExit(f"{bench}: ZenoloInstall could not configure {what}")


def start_services(bin_dir, env):
    """The demo services, which end with this process; waits up to 10 s for their port."""
    services = subprocess.Popen([os.path.join(bin_dir, "demo-services"), "--watch-pid",
                                 str(os.getpid())], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    for _ in range(100):
        if port_open(SERVICES_PORT):
            break
        time.sleep(0.1)
    return services


def describe(values):
    return (f"median {statistics.median(values):.3f} s "
            f"(min {min(values):.3f}, max {max(values):.3f}, n {len(values)})")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build", "run"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--display", help="an X display to use instead of a new Xvfb")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--compare", help="another build whose program runs in the same rounds")
    args = parser.parse_args()

    bin_dir = os.path.join(args.build, "demo", "Bin")
    plain = os.path.join(args.build, "bin", "bench_startup_plain")
    builds = {"studio": bin_dir}
    if args.compare:
        builds["compared"] = os.path.join(args.compare, "demo", "Bin")
    for program in [plain] + [os.path.join(b, p) for b in builds.values()
                              for p in ("ZenoloStudio", "ZenoloInstall")]:
        if not os.access(program, os.X_OK):
            raise SystemExit(f"bench_startup: {program} is missing; build demo_set and "
                             "bench_startup_plain (with -DZENOLO_BUILD_BENCH=ON) first")

    home = tempfile.mkdtemp(prefix="zenolo-bench-startup-")
    envs = {label: private_env(os.environ, os.path.join(home, label))
            for label in ["plain"] + list(builds)}
    env = envs["studio"]

    xvfb = None
    services = None
    try:
        display = args.display
        if not display:
            xvfb, display = start_xvfb()
        for label, e in envs.items():
            e["DISPLAY"] = display
        for label, folder in builds.items():
            configure_demo(folder, envs[label], "bench_startup", folder)
        if not port_open(SERVICES_PORT):
            services = start_services(bin_dir, env)

        programs = {"plain": [plain]}
        for label, folder in builds.items():
            programs[label] = [os.path.join(folder, "ZenoloStudio")]
        run_envs = {label: dict(e, ZENOLO_STARTUP_TRACE="quit") for label, e in envs.items()}
        # Warm: one start of each whose figures are not kept (page cache, font cache).
        for label, command in programs.items():
            run_once(command, run_envs[label], args.timeout)

        load_before = os.getloadavg()
        results = {label: [] for label in programs}
        names = list(programs)
        for round_ in range(args.rounds):
            order = names if round_ % 2 == 0 else names[::-1]
            for name in order:
                results[name].append(run_once(programs[name], run_envs[name], args.timeout))
        load_after = os.getloadavg()
    finally:
        if services:
            services.terminate()
            services.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    plain_window = [m[WINDOW_MARK] for m in results["plain"]]
    studio_window = [m[WINDOW_MARK] for m in results["studio"]]
    ratios = [s / p for s, p in zip(studio_window, plain_window)]
    print(f"machine: {os.cpu_count()} cores, load {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after (1-minute averages)")
    print(f"plain window, command to first paint:      {describe(plain_window)}")
    print(f"ZenoloStudio, command to main window paint: {describe(studio_window)}")
    print(f"ratio of the medians: {statistics.median(studio_window) / statistics.median(plain_window):.2f} x"
          f"  (median of the rounds' ratios {statistics.median(ratios):.2f} x)")
    steps = [m[STEP_MARK] for m in results["studio"] if STEP_MARK in m]
    if steps:
        print(f"ZenoloStudio, command to first step shown:  {describe(steps)}")
    if "compared" in results:
        other = [m[WINDOW_MARK] for m in results["compared"]]
        print(f"compared build ({args.compare}), main window paint: {describe(other)}, "
              f"{statistics.median(other) / statistics.median(plain_window):.2f} x the plain window")
        other_steps = [m[STEP_MARK] for m in results["compared"] if STEP_MARK in m]
        if other_steps:
            print(f"compared build, first step shown: {describe(other_steps)}")
    for label, title in (("plain", "The plain window's"), ("studio", "ZenoloStudio's")):
        print(f"{title} marks (median seconds since the command):")
        names = {}
        for marks in results[label]:
            for name in marks:
                names.setdefault(name, []).append(marks[name])
        for name, values in sorted(names.items(), key=lambda item: statistics.median(item[1])):
            print(f"  {statistics.median(values):7.3f}  {name}")


if __name__ == "__main__":
    main()
