#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of the build tree's own, so that no test
# depends on (or changes) a user's ~/.wine.
#
#   wine-run.sh PREFIX --init          create the prefix now, if it does not exist yet
#   wine-run.sh PREFIX PROGRAM [ARG...] run PROGRAM, creating the prefix first if needed
set -euo pipefail

prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and wine would otherwise offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

ready=$prefix/.tessaron-ready

init_prefix() {
    mkdir -p "$(dirname "$prefix")"
    # Creating a prefix takes seconds and must happen exactly once; tests starting in
    # parallel wait here for the first one to finish it.
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -e "$ready" ]; then
        wine wineboot --init </dev/null >/dev/null 2>&1
        # The registry is written out only when the server stops.
        wineserver --wait
        touch "$ready"
    fi
    exec 9>&-
}

[ -e "$ready" ] || init_prefix
[ "${1:-}" = --init ] && exit 0

# The helper processes that wine starts with a session (services, desktop) inherit its standard
# error and live on for seconds after the program: were that the caller's pipe, every caller
# would wait for them. So the program's errors go through a file.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# Windows programs end lines with CR LF; the tools reading this output (CTest's test discovery
# among them) expect plain LF.
status=0
wine "$@" 2>"$errors" | tr -d '\r' || status=$?
tr -d '\r' <"$errors" >&2
exit "$status"
