#!/usr/bin/python3
"""The Python binding's rows of the performance table: the peak memory of a host with its default
settings against one with recording off, and the throughput of hosts flown in threads against
one host alone. Each figure is a ratio of two measurements taken in the same run.

    bench/python_bench.py BIN OUT

BIN is the folder of a built probe module (build/release/bin), with the binding in ../python;
the figures go to OUT/python_bench.json, and as rows of the performance table to standard
output. The exit status is 1 when a figure misses its goal."""
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ADDON = ROOT / "addon"
DEMO = ADDON / "Scenarios" / "tessaron_demo.scn"
DT = 1.0 / 60
MEMORY_STEPS = 10**6
# Each thread's share: long beside starting the threads (half a second alone), and no more than
# the max_steps a host allows by default.
THREAD_STEPS = 10**7
ROUNDS = 3
MEMORY_GOAL = 1.10
THREAD_GOAL = 0.8

# One host of the demo probe over MEMORY_STEPS steps; the keyword arguments come as JSON, so
# that the default settings are those Host takes when given none.
MEMORY_CHILD = """
import json, sys, vesselhost
with vesselhost.Host(addon=sys.argv[1], modules=[sys.argv[2]], **json.loads(sys.argv[4])) as host:
    host.load_scenario_file(sys.argv[3])
    host.step(%r, steps=%d)
""" % (DT, MEMORY_STEPS)


def fail(message):
    print(f"python_bench: {message}", file=sys.stderr)
    sys.exit(2)


def peak_memory(bin_dir, env, options):
    """[KB] the child's own peak resident set, from the kernel's account when it ends."""
    child = subprocess.Popen(
        [sys.executable, "-c", MEMORY_CHILD, str(ADDON), str(bin_dir), str(DEMO), json.dumps(options)],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        last = err.strip().splitlines()[-1] if err.strip() else f"exit status {child.returncode}"
        fail(f"the host with {options or 'its defaults'} did not fly its {MEMORY_STEPS} steps: {last}")
    return usage.ru_maxrss


def thread_counts():
    cap = min(os.cpu_count() or 1, 8)
    counts = [k for k in (1, 2, 4, 8) if k <= cap]
    if counts[-1] != cap:
        counts.append(cap)
    return counts


def fly_together(hosts):
    """[s] wall time of each host taking THREAD_STEPS steps in a thread of its own, all at once."""
    ready = threading.Barrier(len(hosts) + 1)
    errors = []

    def fly(host):
        ready.wait()
        try:
            host.step(DT, steps=THREAD_STEPS)
        except Exception as e:  # reported once all have ended
            errors.append(e)

    threads = [threading.Thread(target=fly, args=(h, )) for h in hosts]
    for t in threads:
        t.start()
    ready.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if errors:
        fail(f"a host in a thread failed: {errors[0]}")
    return elapsed


def spread(values):
    return f"{min(values):.3f}..{max(values):.3f}"


def row(figure, value, values, limit, passed, source):
    result = "info" if passed is None else "pass" if passed else "FAIL"
    span = spread(values) if values and len(values) > 1 else "-"
    print(f"| {figure} | {value:.3f} | {span} | {limit} | {result} | {source} |", flush=True)


def main():
    if len(sys.argv) != 3:
        print("usage: bench/python_bench.py BIN OUT", file=sys.stderr)
        sys.exit(2)
    bin_dir = Path(sys.argv[1]).resolve()
    out = Path(sys.argv[2])
    python_dir = bin_dir.parent / "python"
    if not any(python_dir.glob("vesselhost*.so")):
        fail(f"{python_dir}: no built vesselhost module (build the vesselhost_python target)")
    if not DEMO.is_file():
        fail(f"{DEMO}: no such scenario")
    sys.path.insert(0, str(python_dir))
    import vesselhost
    env = dict(os.environ, PYTHONPATH=str(python_dir), PYTHONDONTWRITEBYTECODE="1")
    ok = True
    figures = {}

    # Peak memory: the three settings in turns, round after round, so that a change in the
    # machine's state falls on all of them alike.
    settings = {"default": {}, "off": {"record_calls": False}, "recording": {"record_calls": True}}
    peaks = {name: [] for name in settings}
    for _ in range(ROUNDS):
        for name, options in settings.items():
            peaks[name].append(peak_memory(bin_dir, env, options))
    default_off = [d / o for d, o in zip(peaks["default"], peaks["off"])]
    recording_off = [r / o for r, o in zip(peaks["recording"], peaks["off"])]
    median = {name: statistics.median(kb) for name, kb in peaks.items()}
    value = statistics.median(default_off)
    passed = value <= MEMORY_GOAL
    ok &= passed
    row(f"Python Host(), default settings: peak memory over {MEMORY_STEPS:,} steps / record_calls=False", value,
        default_off, f"<= {MEMORY_GOAL:.2f}", passed,
        f"{median['default'] / 1024:.1f} MB vs {median['off'] / 1024:.1f} MB, demo probe, medians of {ROUNDS}")
    row("the same with record_calls=True / record_calls=False", statistics.median(recording_off), recording_off, "-",
        None, f"{median['recording'] / 1024:.1f} MB vs {median['off'] / 1024:.1f} MB")
    figures["memory_kb"] = peaks

    # Threads: k hosts, each of the demo probe, against one of them alone just before.
    counts = thread_counts()
    hosts = [vesselhost.Host(addon=ADDON, modules=[bin_dir]) for _ in range(counts[-1])]
    for h in hosts:
        h.load_scenario_file(DEMO)
    fly_together(hosts[:1])  # warm-up: modules loaded, pages touched
    figures["threads"] = {}
    for k in counts:
        shares, alone_s, together_s = [], [], []
        for _ in range(ROUNDS):
            alone = fly_together(hosts[:1])
            together = fly_together(hosts[:k])
            # k x THREAD_STEPS / together over k x (THREAD_STEPS / alone)
            shares.append(alone / together)
            alone_s.append(alone)
            together_s.append(together)
        value = statistics.median(shares)
        passed = value >= THREAD_GOAL
        ok &= passed
        row(f"Python: {k} host{'s' if k > 1 else ''} in as many threads, throughput / ({k} x one host alone)", value, shares,
            f">= {THREAD_GOAL:.2f}", passed,
            f"{THREAD_STEPS:,} steps each in {statistics.median(together_s):.3f} s vs "
            f"{statistics.median(alone_s):.3f} s alone (medians)")
        figures["threads"][k] = {"alone_s": alone_s, "together_s": together_s, "shares": shares}
    for h in hosts:
        h.close()

    out.mkdir(parents=True, exist_ok=True)
    tmp = out / "python_bench.json.tmp"
    tmp.write_text(json.dumps(figures, indent=1) + "\n")
    tmp.replace(out / "python_bench.json")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
