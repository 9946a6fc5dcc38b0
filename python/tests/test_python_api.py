"""The binding behaves as Python objects do: readable reprs, vessels that compare and hash by
host and serial, traces that iterate by row."""
import numpy as np
import pytest

import vesselhost
from conftest import ADDON, BIN, DEMO


def test_reprs_tell_what_they_hold(host, probe):
    run = host.run(until=1)
    assert repr(host) == "<vesselhost.Host t = 1 s, 1 vessel>"
    assert repr(probe) == "<vesselhost.Vessel 'Tessaron-1' serial 1>"
    assert repr(run) == "<vesselhost.Run 60 steps, t = 0 to 1 s>"
    assert repr(run.trace) == f"<vesselhost.Trace 61 rows, {len(run.trace.columns)} columns>"
    host.close()
    assert repr(host) == "<vesselhost.Host closed>"


def test_vessels_are_equal_by_host_and_serial(host, probe):
    again = host.vessel("Tessaron-1")
    assert again is not probe and again == probe and hash(again) == hash(probe)
    assert len({again, probe, host.vessels[0]}) == 1
    with vesselhost.Host(addon=ADDON, modules=[BIN]) as other:
        other.load_scenario_file(DEMO)
        assert other.vessels[0] != probe
    assert probe != "Tessaron-1"


def test_a_trace_iterates_by_row_and_indexes_by_column(host, probe):
    trace = host.run(until=1).trace
    rows = list(trace)
    assert len(rows) == len(trace)
    np.testing.assert_array_equal(np.array(rows), trace.array)
    assert not rows[0].flags.writeable and np.shares_memory(rows[0], trace.array)
    assert rows[-1][trace.columns.index("t[s]")] == trace["t[s]"][-1] == 1.0
    with pytest.raises(KeyError, match=r"unknown column 'nosuch' \(columns: t\[s\], "):
        trace["nosuch"]


def test_misuse_lists_the_calls_the_host_refused(sandbox):
    with vesselhost.Host() as host:
        host.create_vessel("X", host.load_module(BIN / "sdk_careless_module.so"))
        [note] = [n for n in host.misuse() if n["call"] == "SetPropellantMass"]
        assert note == {"vessel": 1, "vessel_name": "X", "call": "SetPropellantMass", "step": 0, "time": 0.0,
                        "message": "SetPropellantMass with a handle that is not one of this vessel's resources"}
