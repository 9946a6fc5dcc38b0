"""The example in examples/python runs as its header says: a plot with matplotlib, the final
states alone without it."""
import importlib.util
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
    if importlib.util.find_spec("matplotlib"):
        assert (sandbox / "run.png").read_bytes().startswith(b"\x89PNG")
    else:
        assert "matplotlib is not installed: no plot" in done.stdout
        assert not (sandbox / "run.png").exists()
