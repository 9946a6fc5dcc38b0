#!/usr/bin/env python3
"""Runs the commands the docs show, and the examples, with an installed vesselhost.

    run_docs.py --prefix PREFIX --source SOURCE [--list]

Every ```sh block of README.md and docs/*.md runs in bash (-e, -u, pipefail) in a fresh folder
outside the source tree, with PREFIX/bin first on PATH and $PREFIX naming the installed tree,
so that a block shows what works from an install, not only from a clone. A block that is not
meant to run (it installs packages, or builds the tree) follows a line
`<!-- not run: why -->`. Every file under examples/ is run here too, or named in
EXAMPLES_RUN_ELSEWHERE with the test that runs it. Exit code 0 when every block and example ran,
1 otherwise, naming each that failed with its file and line.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

NOT_RUN = re.compile(r"^<!-- not run: .+ -->$")
# How long one block may take [s]: a block that hangs fails rather than holding CTest up.
BLOCK_TIMEOUT = 120

# Example files another test runs, with that test.
EXAMPLES_RUN_ELSEWHERE = {
    "examples/beacon": "Sdk.example builds it against an installed prefix and runs its tests and script",
    "examples/lander": "Sdk.example builds it against an installed prefix and runs its tests and script",
}


def sh_blocks(path, source):
    """The ```sh blocks of a Markdown file: (line, text, reason not run or None)."""
    blocks = []
    lines = path.read_text(encoding="utf-8").splitlines()
    fence = None
    previous = ""
    for number, line in enumerate(lines, 1):
        if fence is None:
            if line.startswith("```"):
                fence = {"info": line[3:].strip(), "line": number, "text": [], "skip": None}
                if NOT_RUN.match(previous):
                    fence["skip"] = previous
            elif line.strip():
                previous = line.strip()
        elif line.startswith("```"):
            if fence["info"] == "sh":
                blocks.append((fence["line"], "\n".join(fence["text"]) + "\n", fence["skip"]))
            elif fence["skip"]:
                sys.exit(f"{path.relative_to(source)}:{fence['line']}: 'not run' marks a block that is not ```sh")
            fence = None
            previous = ""
        else:
            fence["text"].append(line)
    if fence is not None:
        sys.exit(f"{path.relative_to(source)}:{fence['line']}: a fenced block that never closes")
    return blocks


def environment(prefix):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESSELHOST")}
    env["PATH"] = f"{prefix / 'bin'}{os.pathsep}{env.get('PATH', '/usr/bin:/bin')}"
    env["PREFIX"] = str(prefix)
    env["NO_COLOR"] = "1"
    return env


def run(label, command, prefix, work_root, stdin_text=None):
    """Runs one block or example in a folder of its own; returns an error line or None."""
    work = Path(tempfile.mkdtemp(prefix="block-", dir=work_root))
    try:
        done = subprocess.run(command, cwd=work, env=environment(prefix), input=stdin_text, text=True,
                              capture_output=True, timeout=BLOCK_TIMEOUT, check=False)
    except subprocess.TimeoutExpired:
        return f"{label}: still running after {BLOCK_TIMEOUT} s"
    if done.returncode != 0:
        return f"{label}: exit code {done.returncode}\n{done.stdout}{done.stderr}"
    return None


def examples(source, prefix):
    """Each example file with the command that runs it (None for one that another test runs)."""
    site = next((prefix / "lib").glob("python3*/dist-packages"), None)
    python = ["env", f"PYTHONPATH={site}", f"VESSELHOST_MODULES={prefix / 'share/vesselhost/addons/Modules'}",
              "/usr/bin/python3"]
    sweep = source / "examples/batch/spin_sweep.json"
    batch = ["vesselhost", "batch", str(sweep), "-o", "spin", "--run", "-j", "2", "--addon",
             str(prefix / "share/vesselhost/addons")]
    return {
        "examples/batch/spin_sweep.json": batch,
        "examples/batch/spin.script": batch,  # the sweep's script
        "examples/python/plot_run.py": python + [str(source / "examples/python/plot_run.py"), "plot.png"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--prefix", type=Path, required=True, help="the installed tree")
    parser.add_argument("--source", type=Path, required=True, help="the source tree")
    parser.add_argument("--list", action="store_true", help="list what would run and exit")
    args = parser.parse_args()
    source, prefix = args.source.resolve(), args.prefix.resolve()
    if not (prefix / "bin/vesselhost").is_file():
        sys.exit(f"{prefix}: no bin/vesselhost installed")

    failures, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="vesselhost-docs-") as work_root:
        for doc in [source / "README.md"] + sorted((source / "docs").glob("*.md")):
            for line, text, skip in sh_blocks(doc, source):
                label = f"{doc.relative_to(source)}:{line}"
                if skip:
                    print(f"{label}: not run ({skip})")
                    continue
                print(f"{label}: {text.splitlines()[0] if text.strip() else '(empty)'}")
                if args.list:
                    continue
                ran += 1
                error = run(label, ["bash", "-euo", "pipefail", "-s"], prefix, work_root, text)
                if error:
                    failures.append(error)
        table = examples(source, prefix)
        commands = []  # in order, each once: files of one example share its command
        for file in sorted(p for p in (source / "examples").rglob("*") if p.is_file()):
            name = file.relative_to(source).as_posix()
            elsewhere = next((why for folder, why in EXAMPLES_RUN_ELSEWHERE.items()
                              if name.startswith(folder + "/")), None)
            if elsewhere:
                continue
            if name not in table:
                failures.append(f"{name}: an example that nothing runs (add it to run_docs.py)")
                continue
            if table[name] not in [c for _, c in commands]:
                commands.append((name, table[name]))
        for name, command in commands:
            print(f"{name}: {' '.join(command)}")
            if args.list:
                continue
            ran += 1
            error = run(name, command, prefix, work_root)
            if error:
                failures.append(error)
    for f in failures:
        print(f"run_docs.py: {f}", file=sys.stderr)
    if not args.list and ran == 0:
        print("run_docs.py: nothing ran", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
