"""The docs runner fails on a block that fails, an example nothing runs and an unclosed fence."""
import subprocess
import sys
from pathlib import Path

import pytest

RUNNER = Path(__file__).with_name("run_docs.py")


def tree(tmp_path, readme, examples=()):
    """A source tree with `readme` and the example files named, and a prefix whose vesselhost
    prints its arguments."""
    source, prefix = tmp_path / "src", tmp_path / "prefix"
    (source / "docs").mkdir(parents=True)
    (source / "examples").mkdir()
    (source / "README.md").write_text(readme)
    for name in examples:
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_text("")
    (prefix / "bin").mkdir(parents=True)
    (prefix / "bin/vesselhost").write_text('#!/bin/sh\necho "vesselhost $*"\n')
    (prefix / "bin/vesselhost").chmod(0o755)
    return source, prefix


def run(source, prefix):
    return subprocess.run([sys.executable, str(RUNNER), "--prefix", str(prefix), "--source", str(source)],
                          capture_output=True, text=True, check=False)


def test_blocks_run_outside_the_tree_with_the_installed_tool_and_marked_ones_do_not(tmp_path):
    readme = ("# T\n\n```sh\ntest \"$(vesselhost check)\" = 'vesselhost check'\n"
              "test \"$(command -v vesselhost)\" = \"$PREFIX/bin/vesselhost\"\ntest ! -e README.md\n```\n\n"
              "<!-- not run: it would fail -->\n```sh\nfalse\n```\n\n```\nfalse: not sh\n```\n")
    source, prefix = tree(tmp_path, readme)
    done = run(source, prefix)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "README.md:10: not run" in done.stdout


@pytest.mark.parametrize("readme, examples, message", [
    ("# T\n\n```sh\nvesselhost run\nfalse\n```\n", (), "README.md:3: exit code 1"),
    ("# T\n\n```sh\ntrue\n```\n", ("examples/new/thing.json",),
     "examples/new/thing.json: an example that nothing runs"),
    ("# T\n\n```sh\ntrue\n", (), "README.md:3: a fenced block that never closes"),
    ("# T\n\n<!-- not run: why -->\n```cpp\nint x;\n```\n", (), "README.md:4: 'not run' marks a block that is not"),
])
def test_a_fault_fails_naming_its_file_and_line(tmp_path, readme, examples, message):
    source, prefix = tree(tmp_path, readme, examples)
    done = run(source, prefix)
    assert done.returncode == 1, done.stdout + done.stderr
    assert message in done.stderr
