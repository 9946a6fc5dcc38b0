#!/usr/bin/env bash
# Instruction counts of the probe's step against the reference vessel's, under callgrind:
# the repeatable version of the step figures. Counts only the measured steps, not start-up.
#
#   bench/callgrind.sh [BIN_DIR] [OUT_DIR] [STEPS]
#
# BIN_DIR holds callgrind_steps (default build/release/bin); OUT_DIR gets callgrind.json and
# the raw callgrind files (default build/release/bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bin=${1:-build/release/bin}
out=${2:-build/release/bench}
steps=${3:-20000}
# The same tolerance as the timed figures.
limit=1.10

command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 2; }
[ -x "$bin/callgrind_steps" ] || { echo "callgrind.sh: $bin/callgrind_steps is not built" >&2; exit 2; }
mkdir -p "$out"

count() {
    local file=$out/callgrind.$1.out
    valgrind --tool=callgrind --toggle-collect=measuredSteps --callgrind-out-file="$file" \
        "$bin/callgrind_steps" "$1" "$steps" >/dev/null 2>"$out/callgrind.$1.log"
    awk '/^summary:/ { print $2 }' "$file"
}

reference=$(count reference)
rest=$(count probe-rest)
moving=$(count probe-moving)
anim=$(count set-animation)

awk -v n="$steps" -v ref="$reference" -v rest="$rest" -v moving="$moving" -v anim="$anim" -v limit="$limit" \
    -v json="$out/callgrind.json" '
function verdict(x) { return x <= limit ? "pass" : "FAIL" }
BEGIN {
    restRatio = rest / ref
    movingRatio = moving / (rest + anim)
    extraCalls = (moving - rest) / anim
    printf "callgrind, instructions per step over %d steps:\n", n
    printf "  reference vessel %10.1f\n  probe at rest    %10.1f\n  probe moving     %10.1f\n  one SetAnimation %10.1f\n",
           ref / n, rest / n, moving / n, anim / n
    printf "  probe at rest / reference                    %6.3f  (limit %.2f)  %s\n", restRatio, limit, verdict(restRatio)
    printf "  probe moving / (at rest + one SetAnimation)  %6.3f  (limit %.2f)  %s\n", movingRatio, limit, verdict(movingRatio)
    printf "  extra of the moving step, in SetAnimation    %6.3f  calls\n", extraCalls
    printf "{\n  \"steps\": %d,\n  \"instructions\": {\"reference\": %d, \"probe_rest\": %d, \"probe_moving\": %d, \"set_animation\": %d},\n", n, ref, rest, moving, anim > json
    printf "  \"rest_ratio\": %.6f,\n  \"moving_ratio\": %.6f,\n  \"moving_extra_calls\": %.6f,\n  \"limit\": %.2f\n}\n", restRatio, movingRatio, extraCalls, limit > json
    exit (restRatio <= limit && movingRatio <= limit) ? 0 : 1
}'
