#!/usr/bin/env bash
# Short runs through `vesselhost batch`: planning, running and merging a sweep of 60 runs of the
# demo probe, each a few milliseconds of work, against `xargs -P` starting the same 60 `vesselhost
# run` commands at as many at a time, in the same rounds; then the same batch over two ssh logins
# of a loopback sshd with --transfer against the batch here, where this machine can start one as
# the batch tests do (root, /usr/sbin/sshd). Wall-clock times here are only ever divided by each
# other.
#
#   bench/batch_short_runs.sh BIN OUT [CORES]
#
# BIN is the folder of a built vesselhost (build/release/bin); the figures go to
# OUT/batch_short_runs.json, and as rows of the performance table to standard output. Exits with 1
# when the batch takes more than 1.5 times the xargs line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 2 ] || { sed -n '9,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
bin=$(cd "$1" && pwd) out=$(mkdir -p "$2" && cd "$2" && pwd) cores=${3:-$(nproc)}
vh=$bin/vesselhost addon=$root/addon
runs=60 until=10 rounds=5
# One job per core: the runs a job flies one after another.
per_job=$(((runs + cores - 1) / cores))
work=$out/batch_short_runs
rm -rf "$work"
mkdir -p "$work"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# The demo probe, each run with a z rate of its own: ${wz} is the sweep's, not the shell's.
# shellcheck disable=SC2016
sed 's/^  ANGVEL 0 0 0$/  ANGVEL 0 0 ${wz}/' "$addon/Scenarios/tessaron_demo.scn" >"$work/probe.scn"
# shellcheck disable=SC2016
grep -qF 'ANGVEL 0 0 ${wz}' "$work/probe.scn" || { echo "batch_short_runs: the demo scenario has no ANGVEL 0 0 0 line" >&2; exit 1; }
values=$(seq "$runs" | awk '{ printf "%s%.3f", (NR > 1 ? ", " : ""), $1 / 1000 }')
echo "{\"scenario\": \"probe.scn\", \"until\": $until, \"vary\": {\"wz\": [$values]}}" >"$work/sweep.json"

# The batch of a round, planned, run and merged by one command; fails the bench if a run fails.
batch() {
    local dir=$1
    shift
    "$vh" batch "$work/sweep.json" --addon "$addon" -o "$dir" --run -j "$cores" "$@" >"$dir.txt" 2>&1 || {
        echo "batch_short_runs: the batch in $dir did not run cleanly:" >&2
        cat "$dir.txt" >&2
        exit 1
    }
}

# The same runs by xargs: the scenarios a plan filled in, the arguments its runs get, with paths
# from here; twelve arguments a run.
"$vh" batch "$work/sweep.json" --addon "$addon" -o "$work/base" >/dev/null
for folder in "$work"/base/runs/*/; do
    printf '%s\0' "$folder/scenario.scn" --addon "$addon" --until "$until" --quiet --json "$folder/summary.json" \
        --save "$folder/saved.scn" --trace "$folder/trace.csv"
done >"$work/xargs.args"

xargs_times=() grouped_times=() default_times=() grouped_ratios=() default_ratios=()
for round in $(seq "$rounds"); do
    start=$(now)
    xargs -0 -n 12 -P "$cores" "$vh" run <"$work/xargs.args"
    x=$(since "$start")
    start=$(now)
    batch "$work/grouped$round" --runs-per-job "$per_job"
    g=$(since "$start")
    start=$(now)
    batch "$work/default$round"
    d=$(since "$start")
    xargs_times+=("$x") grouped_times+=("$g") default_times+=("$d")
    grouped_ratios+=("$(ratio "$g" "$x")") default_ratios+=("$(ratio "$d" "$x")")
done
list() { printf '%s\n' "$@"; }
range() { list "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s..%s", lo, hi }'; }
xm=$(list "${xargs_times[@]}" | median) gm=$(list "${grouped_times[@]}" | median)
dm=$(list "${default_times[@]}" | median)
gr=$(list "${grouped_ratios[@]}" | median) dr=$(list "${default_ratios[@]}" | median)
# The planning alone, once: what a plan of 60 run folders costs before parallel starts.
start=$(now)
"$vh" batch "$work/sweep.json" --addon "$addon" -o "$work/plan_only" >/dev/null
plan=$(since "$start")
result=$(awk -v r="$gr" 'BEGIN { print (r <= 1.5 ? "pass" : "FAIL") }')
echo "| batch of $runs short runs (plan, run, merge) / xargs -P of the same vesselhost runs, $per_job runs a job | $gr | $(range "${grouped_ratios[@]}") | <= 1.50 | $result | ${gm} s vs ${xm} s (medians of $rounds), $cores at a time, one run ${until} s of flight; planning alone ${plan} s |"
echo "| the same, one run a job (the default for $runs runs) | $dr | $(range "${default_ratios[@]}") | - | info | ${dm} s vs ${xm} s (medians of $rounds) |"

# Over ssh: two logins of one loopback sshd, as the batch tests start it.
ssh_row() {
    local why=""
    if [ "$(id -u)" != 0 ]; then why="sshd runs its sessions only as root"
    elif [ ! -x /usr/sbin/sshd ]; then why="no /usr/sbin/sshd"
    elif ! command -v python3 >/dev/null; then why="no python3 to find free ports"
    fi
    if [ -n "$why" ]; then
        echo "| the same over two ssh logins (loopback sshd, --transfer) / here | - | - | - | info | not measured: $why |"
        return
    fi
    local s=$work/sshd
    mkdir -p "$s" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" >/dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$s/client_key" >/dev/null
    cp "$s/client_key.pub" "$s/authorized_keys"
    local ports
    ports=$(python3 -c 'import socket
held = [socket.socket() for _ in range(2)]
for h in held: h.bind(("127.0.0.1", 0))
print(" ".join(str(h.getsockname()[1]) for h in held))')
    {
        for p in $ports; do echo "Port $p"; done
        printf '%s\n' "ListenAddress 127.0.0.1" "HostKey $s/host_key" "AuthorizedKeysFile $s/authorized_keys" \
            "StrictModes no" "UsePAM no" "PasswordAuthentication no" "KbdInteractiveAuthentication no" \
            "PermitRootLogin prohibit-password" "PidFile none" "LogLevel ERROR" "MaxStartups 200"
    } >"$s/sshd_config"
    printf '%s\n' "Host *" "  IdentityFile $s/client_key" "  IdentitiesOnly yes" "  StrictHostKeyChecking no" \
        "  UserKnownHostsFile /dev/null" "  BatchMode yes" "  LogLevel ERROR" >"$s/ssh_config"
    /usr/sbin/sshd -D -e -f "$s/sshd_config" 2>"$s/sshd.log" &
    local sshd=$!
    # shellcheck disable=SC2064  # the process id of this sshd, now
    trap "kill $sshd 2>/dev/null || true" EXIT
    local p
    for p in $ports; do
        for _ in $(seq 200); do
            (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break
            sleep 0.05
        done
    done
    local user half=$(((cores + 1) / 2))
    user=$(id -un)
    for p in $ports; do echo "$half/ssh -F $s/ssh_config -p $p $user@127.0.0.1"; done >"$work/machines"
    # One round: every job opens several ssh connections, which take seconds on a busy machine.
    local far=() here=() far_ratios=() f h
    start=$(now)
    batch "$work/far" --runs-per-job "$per_job" --sshloginfile "$work/machines" --transfer --remote-vesselhost "$vh"
    f=$(since "$start")
    start=$(now)
    batch "$work/here" --runs-per-job "$per_job"
    h=$(since "$start")
    far+=("$f") here+=("$h") far_ratios+=("$(ratio "$f" "$h")")
    cmp -s "$work/far/results.csv" "$work/here/results.csv" || {
        echo "batch_short_runs: the batch over ssh merged to another table than the one here" >&2
        exit 1
    }
    kill "$sshd" 2>/dev/null || true
    wait "$sshd" 2>/dev/null || true
    trap - EXIT
    echo "| the same over two ssh logins (loopback sshd, --transfer) / here, $per_job runs a job | $(list "${far_ratios[@]}" | median) | $(range "${far_ratios[@]}") | - | info | $(list "${far[@]}" | median) s vs $(list "${here[@]}" | median) s (one round), the same table |"
}
ssh_row | tee "$work/ssh_row.txt"

cat >"$out/batch_short_runs.json" <<JSON
{"cores": $cores, "runs": $runs, "until": $until, "runs_per_job": $per_job, "rounds": $rounds,
 "xargs_s": [$(IFS=,; echo "${xargs_times[*]}")], "batch_s": [$(IFS=,; echo "${grouped_times[*]}")],
 "batch_default_s": [$(IFS=,; echo "${default_times[*]}")], "plan_s": $plan,
 "ratio": $gr, "default_ratio": $dr}
JSON
[ "$result" = pass ]
