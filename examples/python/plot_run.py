"""Flies the probe's demo through the Python binding and plots its mechanisms and spin.

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/python/plot_run.py [OUTPUT.png]

Run after a dev build; the demo script also saves demo_snapshot.scn in the current folder.
VESSELHOST_MODULES names another folder of built modules (a release build's bin/, say).
Without matplotlib it prints the final states only.
"""
import os
import sys
from pathlib import Path

import vesselhost

ROOT = Path(__file__).resolve().parents[2]
OUTPUT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("tessaron_run.png")

MODULES = Path(os.environ.get("VESSELHOST_MODULES", ROOT / "build" / "dev" / "bin"))

with vesselhost.Host(addon=ROOT / "addon", modules=[MODULES]) as host:
    host.load_scenario_file(ROOT / "addon" / "Scenarios" / "tessaron_demo.scn")
    run = host.run(until=112, script=vesselhost.read_script(ROOT / "demo" / "tessaron_demo.script"))
    probe = host.vessels[0]
    print(f"{run.steps} steps to t = {run.end_time:g} s; {probe.name}: {probe.animations}, "
          f"wz = {probe.angular_velocity[2]:.4f} rad/s")

trace = run.trace  # outlives the host: it is the run's own copy of every step
assert trace is not None  # a run keeps one unless asked not to (trace=False)
try:
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no plot")
    sys.exit(0)

fig, (states, spin) = plt.subplots(2, 1, sharex=True, figsize=(8, 5))
for name in ("MAG", "ARRAYS", "ARRAYSROT"):
    states.plot(trace["t[s]"], trace[name], label=name)
states.set_ylabel("animation state")
states.legend()
spin.plot(trace["t[s]"], trace["wz"])
spin.set_ylabel("wz [rad/s]")
spin.set_xlabel("t [s]")
fig.suptitle("QELT_Tessaron: the demo run")
fig.savefig(OUTPUT)
print(f"wrote {OUTPUT}")
