"""dev.sh's set-up: it installs only when its stamp is missing or out of date, and it waits for a
package lock that another apt-get holds and tells that lock from missing rights. A copy of dev.sh
runs in a folder of its own, with stand-ins for apt-get, dpkg-query, npm, sudo, id and sleep
first on the PATH, so nothing on the machine is installed or waited for."""
import os
import shutil
import subprocess

import pytest

from conftest import SOURCE

FAKES = {
    # Logs its arguments; FAKE_APT says how it answers: "ok", "locked-N" (the first N calls find
    # the lists' lock held), "broken".
    "apt-get": """#!/bin/sh
echo "$*" >>"$FAKE_LOG/apt-get"
n=$(wc -l <"$FAKE_LOG/apt-get")
case "$FAKE_APT" in
  ok) exit 0 ;;
  locked-*)
    if [ "$n" -le "${FAKE_APT#locked-}" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      exit 100
    fi
    exit 0 ;;
  *) echo "E: Unable to locate package $FAKE_MISSING" >&2; exit 100 ;;
esac
""",
    # Every package is installed but the one FAKE_MISSING names.
    "dpkg-query": """#!/bin/sh
for p; do :; done
echo "$p" >>"$FAKE_LOG/dpkg-query"
[ "$p" = "$FAKE_MISSING" ] || printf 'install ok installed'
""",
    "npm": '#!/bin/sh\necho "$*" >>"$FAKE_LOG/npm"\n',
    "node": "#!/bin/sh\n",
    "locale": "#!/bin/sh\necho de_DE.utf8\n",
    "sudo": "#!/bin/sh\nexit 1\n",
    "id": '#!/bin/sh\necho "$FAKE_UID"\n',
    "sleep": '#!/bin/sh\necho "$1" >>"$FAKE_LOG/sleep"\n',
}


@pytest.fixture
def tree(tmp_path):
    """A copy of dev.sh and the lock file, the stand-ins, and a runner of a snippet of bash with
    dev.sh's functions (the locks it looks at emptied: the machine's own are not for a test)."""
    for name in ("dev.sh", "package-lock.json"):
        shutil.copy(SOURCE / name, tmp_path / name)
    (tmp_path / "node_modules").mkdir()
    (tmp_path / "node_modules" / ".package-lock.json").write_text("{}")
    os.utime(tmp_path / "package-lock.json", (1, 1))
    fakes, log = tmp_path / "fakes", tmp_path / "log"
    fakes.mkdir()
    log.mkdir()
    for name, text in FAKES.items():
        (fakes / name).write_text(text)
        (fakes / name).chmod(0o755)

    def run(snippet, **env):
        environment = {"PATH": f"{fakes}:/usr/bin:/bin", "FAKE_LOG": str(log), "FAKE_UID": "0", "FAKE_APT": "ok",
                       "FAKE_MISSING": "none", **env}
        for name in FAKES:
            (log / name).unlink(missing_ok=True)
        script = f"source ./dev.sh help >/dev/null; APT_LOCKS=(); {snippet}"
        r = subprocess.run(["bash", "-c", script, "./dev.sh"], cwd=tmp_path, env=environment, capture_output=True,
                           text=True, timeout=60)
        calls = {name: (log / name).read_text().splitlines() if (log / name).exists() else [] for name in FAKES}
        return r, calls

    run.root = tmp_path
    return run


def test_the_set_up_runs_again_only_when_its_stamp_is_missing_or_out_of_date(tree):
    r, calls = tree("setup")
    assert r.returncode == 0, r.stderr
    assert "build/.setup-stamp is missing or out of date" in r.stdout
    assert calls["dpkg-query"], "a first run checks the packages"
    assert (tree.root / "build" / ".setup-stamp").exists()

    r, calls = tree("setup")
    assert r.returncode == 0, r.stderr
    assert (r.stdout, r.stderr) == ("", "")
    assert not calls["dpkg-query"] and not calls["npm"] and not calls["apt-get"], calls

    (tree.root / "package-lock.json").write_text((tree.root / "package-lock.json").read_text() + "\n")
    r, calls = tree("setup")
    assert "out of date" in r.stdout
    assert calls["dpkg-query"]
    assert calls["npm"] == ["ci --ignore-scripts --no-audit --no-fund"]
    assert "installing the node packages" in r.stdout

    r, calls = tree("setup again")
    assert calls["dpkg-query"], "./dev.sh setup checks whatever the stamp says"


# uid, how apt-get answers, exit status, the words expected, the words not expected, apt-get calls
CASES = [
    ("0", "locked-2", 0, "(process 4242) holds the package lock; waiting for it", "cannot install", 4),
    ("0", "locked-1000", 1, "still holds the package lock after 300 s", "need root", 61),
    ("1000", "ok", 1, "need root or password-less sudo", "lock", 0),
    ("0", "broken", 1, "apt-get failed (its message is above)", "need root", 1),
]


@pytest.mark.parametrize("uid,apt,status,said,unsaid,apt_calls", CASES, ids=["lock-freed", "lock-kept", "no-rights",
                                                                             "apt-fails"])
def test_an_install_waits_for_a_held_lock_and_tells_it_from_missing_rights(tree, uid, apt, status, said, unsaid,
                                                                            apt_calls):
    r, calls = tree("install_packages foo", FAKE_UID=uid, FAKE_APT=apt, FAKE_MISSING="foo")
    assert r.returncode == status, r.stderr
    assert "dev.sh: installing: foo" in r.stdout
    assert said in r.stderr
    assert unsaid not in r.stderr.replace(said, "")
    assert len(calls["apt-get"]) == apt_calls
    assert all(c.startswith("-o DPkg::Lock::Timeout=300 ") for c in calls["apt-get"]), calls["apt-get"]
    if status == 0:
        assert calls["apt-get"][-1] == "-o DPkg::Lock::Timeout=300 install -y -q foo"
