"""The probe flown through Python: what the binding hands over must be what the host did."""
import subprocess

import numpy as np
import pytest

import vesselhost
from conftest import ADDON, BIN, DEMO, DT

# The arrays unfold and swing into place at this many states per second of simulated time.
ARRAYS_RATE = 0.05
# The spin ramp writes the z rate up by this much per step, to this limit [rad/s].
SPIN_STEP, SPIN_LIMIT = 0.0001, 0.2


def test_arrays_deploy_at_their_rate_and_the_trace_is_a_view(host, probe):
    run = host.run(until=25, script=vesselhost.parse_script("1 key K\n"))
    trace = run.trace
    t, arrays = trace["t[s]"], trace["ARRAYS"]
    assert len(trace) == run.steps + 1
    moving = (t > 1) & (t < 1 + 1 / ARRAYS_RATE)
    # One step's advance of slack: the key is taken between steps.
    np.testing.assert_allclose(arrays[moving], ARRAYS_RATE * (t[moving] - 1), atol=ARRAYS_RATE * DT)
    assert arrays[-1] == 1.0 and probe.animations["ARRAYS"] == 1.0
    assert np.all(trace["MAG"] == 0) and np.all(trace["ARRAYSROT"] == 0)
    # Columns are views of the one block the run filled, not copies, and outlive the host.
    assert np.shares_memory(arrays, trace.array)
    assert not arrays.flags.writeable
    host.close()
    assert trace["ARRAYS"][-1] == 1.0


def test_spin_ramp_counts_steps_not_seconds(host, probe):
    assert probe.key("B")
    for steps, dt in [(100, DT), (100, 0.5)]:
        start = probe.angular_velocity[2]
        host.step(dt, steps)
        assert probe.angular_velocity[2] == pytest.approx(start + steps * SPIN_STEP, abs=1e-12)
    host.step(DT, 2000)
    # The test comes before the increment and nothing clamps, so the ramp ends at the first
    # sum of increments at or past the limit, in the same double arithmetic.
    expected = 0.0
    while expected < SPIN_LIMIT:
        expected += SPIN_STEP
    np.testing.assert_array_equal(probe.angular_velocity, [0, 0, expected])


@pytest.mark.parametrize(
    "key, pressed, modifiers, taken",
    [
        ("K", True, [], True),
        ("Ctrl+M", True, [], True),  # modifiers are not consulted: M acts the same
        (0x32, True, ["Shift"], True),  # by scan code, with a modifier
        ("K", False, [], False),  # a release is left to the host
        (0x23, True, [], False),  # between the probe's codes, but none of them
    ],
)
def test_keys_by_name_or_code(probe, key, pressed, modifiers, taken):
    answer = probe.key(key, pressed=pressed, modifiers=modifiers)
    assert type(answer) is int and answer == int(taken)  # what the callback returned


def test_unknown_key_and_group_are_refused(probe):
    with pytest.raises(ValueError, match="unknown key 'Hyper\\+K'"):
        probe.key("Hyper+K")
    with pytest.raises(ValueError, match="unknown thruster group 'warp'"):
        probe.set_thrust("warp", 1)


@pytest.mark.parametrize("host", [{"record_calls": True}], indirect=True)
def test_main_engine_burns_propellant_at_thrust_over_isp(host, probe):
    main = [c for c in host.calls(vessel=probe.serial) if c["op"] == "CreateThruster" and c["dir"] == [0, 0, 1]]
    thrust, isp = main[0]["maxth0"], main[0]["isp0"]
    before = probe.propellant[0]
    probe.set_thrust("main", 1)
    host.step(DT, 60)
    assert probe.propellant[0] == pytest.approx(before - thrust / isp * 60 * DT, rel=1e-9)
    assert probe.velocity[2] > 0
    probe.cut_thrusters()
    assert probe.propellant[0] == host.run(until=host.time + 1).trace["P1"][-1]


def test_saved_scenario_loads_back_as_it_was(host, probe, sandbox):
    host.run(until=30, script=vesselhost.parse_script("1 key K\n22 key G\n25 key B\n"))
    text = host.save()
    host.save_file("saved.scn")
    assert (sandbox / "saved.scn").read_text() == text
    with vesselhost.Host(addon=ADDON, modules=[BIN]) as again:
        again.load_scenario(text, file="saved.scn")
        reloaded = again.vessels[0]
        assert again.save() == text
        assert again.time == host.time
        assert reloaded.animations == probe.animations
        np.testing.assert_array_equal(reloaded.angular_velocity, probe.angular_velocity)
        assert reloaded.save_state() == probe.save_state()



def test_trace_is_the_one_the_command_line_writes(host, probe, sandbox):
    script = sandbox / "deploy.script"
    script.write_text("1 key K\n3 key B\n")
    cli = subprocess.run([BIN / "vesselhost", "run", DEMO, "--addon", ADDON, "--script", script, "--until", "5", "--quiet",
                          "--trace", "cli.csv"], capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    run = host.run(until=5, script=vesselhost.read_script(script))
    written = vesselhost.read_csv("cli.csv")
    assert written.columns == run.trace.columns
    np.testing.assert_array_equal(np.asarray(written), np.asarray(run.trace))
    assert np.asarray(run.trace, dtype=np.float32).dtype == np.float32


def test_the_trace_follows_the_vessel_in_the_inertial_frame(host, probe):
    probe.set_thrust("main", 1)
    trace = host.run(until=2).trace
    position = np.column_stack([trace[c] for c in ("x[m]", "y[m]", "z[m]")])
    velocity = np.column_stack([trace[c] for c in ("vx", "vy", "vz")])  # with or without the unit
    np.testing.assert_array_equal(position[-1], probe.position)
    np.testing.assert_array_equal(velocity[-1], probe.velocity)
    np.testing.assert_array_equal(velocity[0], [0, 0, 0])
    assert np.all(np.diff(velocity[:, 2]) > 0), "the main engine pushes along +z, the probe unturned"
    # Each step moves the probe by its velocity over the step, taken at the step's start or end.
    slack = np.max(np.abs(np.diff(velocity, axis=0))) * DT
    np.testing.assert_allclose(np.diff(position, axis=0), velocity[1:] * DT, atol=slack)
