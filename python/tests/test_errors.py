"""Errors of the host reach Python with the host's own one-line messages, and nothing a script
keeps after its host has ended can reach freed memory."""
import errno
import re
import shutil
import subprocess
import sys

import pytest

import vesselhost
from conftest import ADDON, BIN, DEMO

BAD_SCENARIO = "VESSELHOST-SCENARIO 1\nBEGIN_VESSEL Probe-1\nEND_VESSEL\n"


def test_bad_scenario_raises_the_message_the_command_line_prints(host, sandbox):
    (sandbox / "bad.scn").write_text(BAD_SCENARIO)
    with pytest.raises(vesselhost.ScenarioError) as raised:
        host.load_scenario_file("bad.scn")
    cli = subprocess.run([BIN / "vesselhost", "run", "bad.scn", "--addon", ADDON], capture_output=True, text=True)
    assert cli.returncode == 2
    assert cli.stderr == f"vesselhost: {raised.value}\n"
    assert str(raised.value).startswith("bad.scn:2: ")
    assert isinstance(raised.value, vesselhost.HostError)
    assert host.vessels == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda h: h.create_vessel("X", "NoSuchClass"), vesselhost.HostError, "NoSuchClass"),
        (lambda h: h.load_module("no_such_module.so"), vesselhost.HostError, "no_such_module.so"),
        (lambda h: h.step(-1), ValueError, "step"),
        (lambda h: h.run(until=1), ValueError, "the scenario has no vessel"),
        (lambda h: vesselhost.parse_script("1 key Hyper+K\n", "s.script"), vesselhost.ScriptError, "s.script:1: "),
        (lambda h: h.vessel("Nobody"), vesselhost.HostError, "no vessel named 'Nobody'"),
    ],
)
def test_host_errors_are_python_exceptions(host, call, error, message):
    with pytest.raises(error, match=message.replace("+", "\\+")):
        call(host)


def test_vessels_and_modules_kept_after_their_host_raise(sandbox):
    host = vesselhost.Host(addon=ADDON, modules=[BIN])
    host.load_scenario_file(DEMO)
    probe = host.vessels[0]
    module = host.load_module(BIN / "QELT_Tessaron.so")
    other = host.create_vessel("Probe-2", module)
    host.destroy_vessel(other)
    with pytest.raises(vesselhost.HostError, match="vessel 'Probe-2' no longer exists"):
        other.key("K")
    host.close()
    assert host.closed
    for use in (lambda: probe.angular_velocity, lambda: probe.key("K"), lambda: module.version, lambda: host.step()):
        with pytest.raises(vesselhost.HostError, match="has ended"):
            use()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.key(3.5), TypeError, r"^key: a key name \(str\) or a scan code \(int\), not float$"),
        (lambda p: p.key(None), TypeError, "not NoneType$"),
        (lambda p: p.key(True), TypeError, "not bool$"),  # an int to Python, but no scan code
        (lambda p: p.set_thrust(1.5, 1), TypeError,
         r"^group: a thruster group name \(str\) or number \(int\), not float$"),
        (lambda p: vesselhost.scan_code("nosuch"), KeyError, "no key named 'nosuch'"),
    ],
)
def test_arguments_of_a_wrong_kind_raise_what_python_raises(probe, call, error, message):
    with pytest.raises(error, match=message):
        call(probe)


@pytest.mark.parametrize(
    "call, code, name",
    [
        (lambda h, d: vesselhost.read_csv(d / "none.csv"), errno.ENOENT, "none.csv"),
        (lambda h, d: vesselhost.read_csv(d), errno.EISDIR, ""),
        (lambda h, d: h.save_file(d / "none" / "x.scn"), errno.ENOENT, "none/x.scn"),
        (lambda h, d: h.save_file(d / "file" / "x.scn"), errno.ENOTDIR, "file/x.scn"),
        (lambda h, d: h.save_file(d), errno.EISDIR, ""),
    ],
)
def test_files_the_system_refuses_raise_an_os_error_that_is_a_host_error(host, sandbox, call, code, name):
    (sandbox / "file").write_text("")
    with pytest.raises(vesselhost.FileError) as raised:
        call(host, sandbox)
    assert isinstance(raised.value, OSError) and isinstance(raised.value, vesselhost.HostError)
    assert (raised.value.errno, raised.value.filename) == (code, str(sandbox / name))


def test_a_file_the_host_cannot_read_as_a_trace_raises_a_host_error(sandbox):
    (sandbox / "bad.csv").write_text("t[s],x\n0,y\n")
    with pytest.raises(vesselhost.HostError, match="'y' is not a number") as raised:
        vesselhost.read_csv("bad.csv")
    assert not isinstance(raised.value, OSError)


TWO = "VESSELHOST-SCENARIO 1\nBEGIN_VESSEL A QELT_Tessaron\nEND_VESSEL\nBEGIN_VESSEL B QELT_Tessaron\nEND_VESSEL\n"


@pytest.mark.parametrize(
    "options, call, error, message",
    [
        ({}, lambda h: h.create_vessel("Tessaron-1", "QELT_Tessaron"), vesselhost.HostError,
         "^a second vessel named 'Tessaron-1'$"),
        ({}, lambda h: (h.step(steps=60), h.run(until=0.5)), ValueError,
         "^until=0.5 is before the host's time 1 s: nothing would run$"),
        ({"max_steps": 100}, lambda h: h.run(until=100), ValueError, "needs 6000 steps, more than the 100 allowed"),
        ({"max_steps": 100}, lambda h: h.step(steps=101), ValueError, "^101 steps, more than the 100 allowed"),
        ({"max_vessels": 1}, lambda h: h.create_vessel("Other", "QELT_Tessaron"), vesselhost.HostError,
         "^vessel 'Other': 2 vessels, more than max_vessels 1$"),
        ({"max_vessels": 2}, lambda h: h.load_scenario(TWO, file="two.scn"), vesselhost.HostError,
         "^two.scn: 3 vessels, more than max_vessels 2$"),
    ],
)
def test_the_command_lines_rules_hold(sandbox, options, call, error, message):
    with vesselhost.Host(addon=ADDON, modules=[BIN], **options) as host:
        host.load_scenario_file(DEMO)
        with pytest.raises(error, match=message):
            call(host)
        assert [v.name for v in host.vessels] == ["Tessaron-1"]
        with vesselhost.Host(addon=ADDON, modules=[BIN]) as again:
            again.load_scenario(host.save())  # what it refused left a save that loads


GOOD_BLOCK = "BEGIN_VESSEL P QELT_Tessaron\nEND_VESSEL\n"


@pytest.mark.parametrize(
    "failing_block, message",
    [
        pytest.param("BEGIN_VESSEL X NoSuchClass\nEND_VESSEL\n", "^bad.scn:6: vessel 'X'", id="a class with no module"),
        pytest.param("BEGIN_VESSEL F Faulty\nFAULT clbkLoadStateEx runtime\nEND_VESSEL\n", "beacon broke",
                     id="a module that throws in clbkLoadStateEx"),
        pytest.param("BEGIN_VESSEL F Faulty\nFAULT clbkPostCreation int\nEND_VESSEL\n", "clbkPostCreation",
                     id="a module that throws in clbkPostCreation"),
        pytest.param("BEGIN_VESSEL Q QELT_Tessaron\nEND_VESSEL\nBEGIN_VESSEL R QELT_Tessaron\nEND_VESSEL\n",
                     "^bad.scn: 3 vessels, more than max_vessels 2$", id="too many vessels"),
    ],
)
def test_a_scenario_that_fails_to_load_leaves_the_host_as_a_fresh_one(sandbox, failing_block, message):
    addon = sandbox / "addon"
    shutil.copytree(ADDON, addon)
    (addon / "Config" / "Vessels" / "Faulty.cfg").write_text("ClassName = Faulty\nModule = Faulty\n")
    with vesselhost.Host(addon=addon, modules=[BIN], max_vessels=2) as host:
        mjd = host.mjd
        with pytest.raises(vesselhost.HostError, match=message):
            text = f"VESSELHOST-SCENARIO 1\nTIME 30\nMJD 61000\n{GOOD_BLOCK}{failing_block}"
            host.load_scenario(text, file="bad.scn")
        assert host.vessels == []
        assert (host.time, host.mjd) == (0.0, mjd)
        host.load_scenario(f"VESSELHOST-SCENARIO 1\nTIME 5\n{GOOD_BLOCK}", file="good.scn")
        assert [v.name for v in host.vessels] == ["P"]
        assert host.time == 5.0


def test_limits_default_to_the_command_lines():
    cli = subprocess.run([BIN / "vesselhost", "run", "--help"], capture_output=True, text=True, check=True).stdout
    with vesselhost.Host() as host:
        assert re.search(rf"--max-steps UINT\S*={host.max_steps}\s", cli)
        assert re.search(rf"--max-vessels UINT\S*={host.max_vessels}\s", cli)


MEMORY_CHILD = """
import resource, sys, vesselhost
host = vesselhost.Host(addon=sys.argv[1], modules=[sys.argv[2]], record_calls=True, max_steps=10**9)
host.load_scenario_file(sys.argv[3])
# Room for the history to double a few times, not for 10**8 steps of it.
size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    host.step(steps=10**8)
except MemoryError as e:
    print(e)
host.step()
print(host.calls())
host.close()
"""


def test_running_out_of_memory_raises_memory_error_and_the_host_goes_on(sandbox):
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, ADDON, BIN, DEMO], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    error, calls = child.stdout.splitlines()
    assert re.fullmatch(r"out of memory at step \d+, t = .* s: "
                        r"the \d+ host calls recorded are dropped and recording is off", error)
    assert calls == "[]"


@pytest.mark.parametrize("options, recorded", [({}, False), ({"record_calls": True}, True)])
def test_calls_are_recorded_only_when_asked(sandbox, options, recorded):
    with vesselhost.Host(addon=ADDON, modules=[BIN], **options) as host:
        host.load_scenario_file(DEMO)
        host.step(steps=10)
        assert bool(host.calls()) is recorded
