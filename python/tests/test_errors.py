"""Errors of the host reach Python with the host's own one-line messages, and nothing a script
keeps after its host has ended can reach freed memory."""
import subprocess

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
