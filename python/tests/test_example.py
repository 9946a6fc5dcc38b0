"""The example in examples/python runs as its header says and draws its plot."""
import os
import subprocess
import sys

from conftest import BIN, SOURCE


def test_plot_example_draws_the_demo_run(sandbox):
    env = dict(os.environ, MPLBACKEND="Agg", VESSELHOST_MODULES=str(BIN))
    done = subprocess.run([sys.executable, SOURCE / "examples" / "python" / "plot_run.py", "run.png"],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert "'ARRAYS': 1.0" in done.stdout
    assert (sandbox / "run.png").read_bytes().startswith(b"\x89PNG")
