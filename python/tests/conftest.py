"""What the binding's tests share: the built module on PYTHONPATH, the source tree's add-on and the
built probe module, found through the variables CTest sets."""
import os
from pathlib import Path

import pytest

import vesselhost

SOURCE = Path(os.environ["TESSARON_SOURCE_DIR"])
BIN = Path(os.environ["TESSARON_BIN"])
ADDON = SOURCE / "addon"
DEMO = ADDON / "Scenarios" / "tessaron_demo.scn"
DT = 1.0 / 60


@pytest.fixture
def sandbox(tmp_path, monkeypatch):
    """A fresh folder made the current one, for what a test writes."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def host(sandbox, request):
    """A host that finds the probe's class in the add-on tree and its module in the build tree;
    a test parametrizes it indirectly with more of Host's options."""
    with vesselhost.Host(addon=ADDON, modules=[BIN], **getattr(request, "param", {})) as h:
        yield h


@pytest.fixture
def probe(host):
    """The demo's probe, stowed and at rest."""
    host.load_scenario_file(DEMO)
    return host.vessels[0]
