"""The rooms check passes a tree whose includes follow the declared rooms and names each fault."""
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).with_name("check_rooms.py")

ROOMS = "base:\nio: base\nformats: base io\ncore: base io formats\n"


def tree(tmp_path, files, rooms=ROOMS):
    """A source tree of `files` (path: text) and the build's list of rooms."""
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    (tmp_path / "rooms.txt").write_text(rooms)
    return tmp_path


GOOD = {
    "host/base/geometry.h": "// Room: base. Uses: nothing.\n#pragma once\n",
    "host/io/file.h": '// Room: io. Uses: base.\n#include "base/geometry.h"\n',
    "host/formats/scenario.h": '// Room: formats. Uses: base, io.\n#include "io/file.h"\n#include <vesselhost/host_interface.h>\n',
    "host/core/host.cpp": '// Room: core. Uses: base, formats, io.\n#include "formats/scenario.h"\n#include "io/file.h"\n',
    "host/io/tests/file_test.cpp": '#include "base/geometry.h"\n#include "helper.h"\n',
    "host/io/tests/helper.h": "",
    "host/core/host.h": "",
    "python/binding.cpp": "#include <vesselhost/host.h>\n",
}


def check(root, *public_only):
    command = [sys.executable, str(CHECK), "--source", str(root), "--rooms", str(root / "rooms.txt")]
    if public_only:
        command += ["--public-only", *public_only]
    return subprocess.run(command, capture_output=True, text=True, check=False)


def test_a_tree_that_follows_its_rooms_passes(tmp_path):
    result = check(tree(tmp_path, GOOD), "python")
    assert result.returncode == 0, result.stderr
    assert "4 rooms, no cycle" in result.stdout


@pytest.mark.parametrize("name, text, rooms, expected", [
    ("host/io/file.h", '// Room: io. Uses: base.\n#include "formats/scenario.h"\n', ROOMS,
     "host/io/file.h:2: includes formats/scenario.h, but room io does not use formats (it uses: base)"),
    ("host/io/file.h", '// Room: io. Uses: base, formats.\n', ROOMS,
     "host/io/file.h:1: says room io uses base, formats; the build says io uses base"),
    ("host/io/file.h", "#pragma once\n", ROOMS, "host/io/: 0 lines '// Room: io. Uses: base.'"),
    ("host/core/host.cpp", '// Room: core. Uses: base, formats, io.\n#include "scenario.h"\n', ROOMS,
     'host/core/host.cpp:2: includes "scenario.h" by file name; name host headers by their path from host/'),
    ("host/io/tests/file_test.cpp", '#include "core/host.h"\n', ROOMS,
     "host/io/tests/file_test.cpp:1: includes core/host.h, but room io does not use core"),
    ("host/plot/plot.cpp", "", ROOMS, "host/plot/: a folder of host/ that the build declares no room for"),
    ("host/io/x.h", "", ROOMS.replace("io: base", "io: base core"),
     "the rooms use one another in a cycle: core -> formats -> io -> core"),
    ("host/io/x.h", "", ROOMS.replace("io: base", "io: base plot"), "room io uses plot, which is no room"),
    ("python/binding.cpp", '#include "core/host.h"\n', ROOMS,
     "python/binding.cpp:1: includes the host's own core/host.h; python is built on the public API"),
])
def test_each_fault_is_named_with_its_file_and_line(tmp_path, name, text, rooms, expected):
    files = dict(GOOD)
    files[name] = text
    result = check(tree(tmp_path, files, rooms), "python")
    assert result.returncode == 1
    assert expected in result.stderr, result.stderr
