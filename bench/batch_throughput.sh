#!/usr/bin/env bash
# Throughput of `vesselhost batch --run`: a batch of 2 x cores runs of the demo probe, as a share
# of cores x one run, beside the machine's own share taken the same way in the same run from jobs
# of plain arithmetic through GNU parallel, so that a machine shared with other work is not
# blamed on the batch. Wall-clock times here are only ever divided by each other.
#
#   bench/batch_throughput.sh BIN OUT [CORES]
#
# BIN is the folder of a built vesselhost (build/release/bin); the figures go to
# OUT/batch_throughput.json, and as rows of the performance table to standard output.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 2 ] || { sed -n '7,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
bin=$(cd "$1" && pwd) out=$2 cores=${3:-$(nproc)}
runs=$((2 * cores))
# Long enough that starting a process and parallel's own work per job are small beside a run.
until=600
work=$out/batch_throughput
rm -rf "$work"
mkdir -p "$work"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# Best of three: the least disturbed of the runs.
best_of_three() {
    local best= t start
    for _ in 1 2 3; do
        start=$(now)
        "$@" >/dev/null 2>&1
        t=$(elapsed "$start")
        best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b ? a : b) }')
    done
    echo "$best"
}

scenarios=()
for _ in $(seq "$runs"); do scenarios+=("$root/addon/Scenarios/tessaron_demo.scn"); done
"$bin/vesselhost" batch "${scenarios[@]}" --addon "$root/addon" --until "$until" -o "$work/batch" >/dev/null
# One run is the batch's own first job, flown by hand, outputs and all.
one=$(best_of_three sh -c "$(head -n 1 "$work/batch/jobs")")
start=$(now)
if ! "$bin/vesselhost" batch -o "$work/batch" --run -j "$cores" >"$work/batch.txt"; then
    echo "batch_throughput: the batch did not run cleanly:" >&2
    cat "$work/batch.txt" >&2
    exit 1
fi
batch=$(elapsed "$start")

# The machine's share: jobs of dependent arithmetic about as long as one run, run the same way.
arithmetic() { awk -v n="$1" 'BEGIN { s = 0; for (i = 0; i < n; i++) s = (s * 31 + i) % 1000003; print s }'; }
probe=2000000
t=$(best_of_three arithmetic "$probe")
loops=$(awk -v p="$probe" -v t="$t" -v one="$one" 'BEGIN { printf "%d", p * one / t }')
for _ in $(seq "$runs"); do echo "awk -v n=$loops 'BEGIN { s = 0; for (i = 0; i < n; i++) s = (s * 31 + i) % 1000003 }'"; done >"$work/arithmetic.jobs"
ref_one=$(best_of_three arithmetic "$loops")
start=$(now)
parallel --will-cite -j "$cores" <"$work/arithmetic.jobs"
ref_batch=$(elapsed "$start")

share=$(awk -v r="$runs" -v o="$one" -v b="$batch" -v c="$cores" 'BEGIN { printf "%.3f", r * o / (b * c) }')
machine=$(awk -v r="$runs" -v o="$ref_one" -v b="$ref_batch" -v c="$cores" 'BEGIN { printf "%.3f", r * o / (b * c) }')
cat >"$out/batch_throughput.json" <<JSON
{"cores": $cores, "runs": $runs, "until": $until, "one_run_s": $one, "batch_s": $batch, "batch_share": $share,
 "arithmetic_one_s": $ref_one, "arithmetic_batch_s": $ref_batch, "machine_share": $machine}
JSON
echo "| batch of 2 x cores runs: throughput / (cores x one run) | $share | - | info | $runs runs in ${batch} s, one ${one} s, $cores at a time |"
echo "| the same for the machine: arithmetic jobs through parallel | $machine | - | info | $runs jobs in ${ref_batch} s, one ${ref_one} s |"
