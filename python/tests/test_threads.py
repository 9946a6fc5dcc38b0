"""Steps and runs let go of the GIL: hosts in threads fly side by side as each flies alone, and
Ctrl+C stops a long run after a whole step, leaving its host usable."""
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vesselhost
from conftest import ADDON, BIN, DEMO, DT

# More steps than any test could wait for: only Ctrl+C ends these.
ENDLESS = 10**9

INTERRUPTED_CHILD = """
import sys, threading, vesselhost
host = vesselhost.Host(addon=sys.argv[1], modules=[sys.argv[2]], max_steps=10**9)
host.load_scenario_file(sys.argv[3])

def announce():
    # The host refuses to be read once the run works without the GIL: then it is under way.
    for _ in range(10**7):
        try:
            host.time
        except vesselhost.HostError as e:
            print(e, flush=True)
            return
    print("the run never started", flush=True)

threading.Thread(target=announce).start()
try:
    host.%s
except KeyboardInterrupt:
    print(host.steps, repr(host.time), flush=True)
    host.step()
    print(host.steps, flush=True)
    raise
"""


@pytest.mark.parametrize("call", [f"run(until={ENDLESS * DT})", f"step({DT}, steps={ENDLESS})"])
def test_ctrl_c_stops_a_long_run_after_a_whole_step(call):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD % call, ADDON, BIN, DEMO],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "the host is busy in another thread\n"
    child.send_signal(signal.SIGINT)
    out, err = child.communicate()
    # Python ends by the signal itself when KeyboardInterrupt reaches the top.
    assert child.returncode == -signal.SIGINT and err.rstrip().endswith("KeyboardInterrupt"), err
    stopped, after = out.splitlines()
    steps, time = stopped.split()
    assert 0 < int(steps) < ENDLESS
    assert float(time) == pytest.approx(int(steps) * DT, rel=1e-9)  # no step was left half taken
    assert int(after) == int(steps) + 1


def fly(_):
    with vesselhost.Host(addon=ADDON, modules=[BIN]) as host:
        host.load_scenario_file(DEMO)
        run = host.run(until=30, script=vesselhost.parse_script("1 key K\n3 key B\n20 key G\n"))
        return np.array(run.trace), host.save()


def test_hosts_in_threads_fly_as_one_alone(sandbox):
    alone_trace, alone_save = fly(0)
    with ThreadPoolExecutor(4) as pool:
        for trace, saved in pool.map(fly, range(8)):
            np.testing.assert_array_equal(trace, alone_trace)
            assert saved == alone_save
