#!/usr/bin/env bash
# Instruction counts under callgrind, the repeatable version of the timed figures: steps of the
# empty vessel, the reference vessel and the probe, one SetAnimation call, creating and ending
# fleets of 100 and 10,000 probes, creating 100,000, and saving and loading 1,000. Counts only
# the measured part, not start-up; the cases run side by side. bench_report holds the counts
# against their limits.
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
small=100
large=10000
# Creation once more at the size a large user's fleet reaches; the longest case.
largest=100000
# Saves and loads of the 1,000-probe fleet.
saves=3

command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 2; }
[ -x "$bin/callgrind_steps" ] || { echo "callgrind.sh: $bin/callgrind_steps is not built" >&2; exit 2; }
[ -x "$bin/vesselhost" ] || { echo "callgrind.sh: $bin/vesselhost is not built" >&2; exit 2; }
bin_dir=$(cd "$bin" && pwd)
mkdir -p "$out"

# NAME CASE COUNT: one case under callgrind, its raw file callgrind.NAME.out.
count() {
    valgrind --tool=callgrind --toggle-collect=measuredSteps --callgrind-out-file="$out/callgrind.$1.out" \
        "$bin/callgrind_steps" "$2" "$3" >/dev/null 2>"$out/callgrind.$1.log"
}
summary() { awk '/^summary:/ { print $2 }' "$out/callgrind.$1.out"; }
# NAME FUNCTION: instructions of FUNCTION (a prefix of its name) and all it calls, in case NAME.
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$out/callgrind.$1.out" 2>/dev/null |
        awk -v f="$2" 'index($0, f) { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }'
}

# NAME:CASE:COUNT, the longest first.
cases=(create_$largest:create:$largest create_$large:create:$large destroy_$large:destroy:$large empty:empty:$steps empty_fleet:empty-fleet:$steps
       reference:reference:$steps
       coast:coast:$steps coast_off:coast-off:$steps spin:spin:$steps spin_off:spin-off:$steps
       thrust:thrust:$steps thrust_off:thrust-off:$steps
       probe_rest:probe-rest:$steps probe_moving:probe-moving:$steps set_animation:set-animation:$steps
       create_$small:create:$small destroy_$small:destroy:$small save:save:$saves load:load:$saves)
# Four at a time: the machine is shared, and the two large fleets take the longest.
jobs=4 running=0 status=0
for c in "${cases[@]}"; do
    IFS=: read -r name what n <<<"$c"
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    count "$name" "$what" "$n" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
[ "$status" = 0 ] || { echo "callgrind.sh: a case failed; see $out/callgrind.*.log" >&2; exit 1; }

# Whole runs of the tool of no steps, --quiet and no output asked for, counted from main to
# exit: one probe and a fleet of 100, whose difference is what each further vessel costs.
tool_runs=(1 100)
for n in "${tool_runs[@]}"; do
    scn=$(cd "$out" && "$bin_dir/callgrind_steps" tree "$n")
    (cd "$out" && valgrind --tool=callgrind --callgrind-out-file="callgrind.cli_run_$n.out" "$bin_dir/vesselhost" \
        run "$scn" --addon cli-tree --until 0 --quiet >/dev/null 2>"callgrind.cli_run_$n.log") ||
        { echo "callgrind.sh: the run of $n probes failed; see $out/callgrind.cli_run_$n.log" >&2; exit 1; }
done

{
    printf '{\n  "steps": %d,\n  "saves": %d,\n  "fleets": {"small": %d, "large": %d, "largest": %d, "empty": %d, "scenario": %d},\n  "instructions": {' \
        "$steps" "$saves" "$small" "$large" "$largest" 100 1000
    sep=""
    for c in "${cases[@]}"; do
        IFS=: read -r name _ _ <<<"$c"
        printf '%s\n    "%s": %d' "$sep" "$name" "$(summary "$name")"
        sep=","
    done
    # The reference vessel's host calls, each with what it calls itself.
    # From main on: the dynamic loader's relocations before it are no work of the tool's.
    for n in "${tool_runs[@]}"; do printf ',\n    "cli_run_%d": %d' "$n" "$(inclusive "cli_run_$n" ":main [")"; done
    printf '\n  },\n  "host_calls": {'
    sep=""
    for call in GetAngularVel SetAngularVel SetPropellantMass; do
        printf '%s\n    "%s": %d' "$sep" "$call" "$(inclusive reference "VESSEL::$call(")"
        sep=","
    done
    printf '\n  }\n}\n'
} >"$out/callgrind.json"

echo "callgrind, instructions per step or call over $steps, per vessel of the fleets:"
for c in "${cases[@]}"; do
    IFS=: read -r name _ n <<<"$c"
    [ "$name" = empty_fleet ] && n=$((n * 100))
    case $name in save|load) n=$((n * 1000)) ;; esac
    awk -v name="$name" -v total="$(summary "$name")" -v n="$n" 'BEGIN { printf "  %-16s %12.1f\n", name, total / n }'
done
