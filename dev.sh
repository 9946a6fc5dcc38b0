#!/usr/bin/env bash
# The project's front door: installs what the build needs, configures, builds and runs.
#
#   ./dev.sh demo            build the optimised tool (release preset) and fly the demo
#   ./dev.sh install PREFIX  build the optimised SDK (sdk preset, no tests) and install it and the add-on tree in PREFIX
#   ./dev.sh test [PRESET]   build and run every test (PRESET: dev (default; Debug), asan, release,
#                            win32: the 32-bit Windows DLLs, cross-built, tests under wine)
#   ./dev.sh build [PRESET]  configure and build only
#   ./dev.sh bench           build the release preset and measure: table and JSON in build/release/bench
#   ./dev.sh package         build the packages: vesselhost for Windows and the module's sources
#                            (build/win32/package/)
#   ./dev.sh setup           check and install the packages only, whatever build/.setup-stamp says
#   ./dev.sh fuzz [SECONDS]  run each libFuzzer target for SECONDS (default 60)
#   ./dev.sh soak [STEPS]    fly fifty probes for STEPS steps (default 20000), checking as they go
#   ./dev.sh memcheck        the demo, its reload and every test binary under valgrind's memcheck
#   ./dev.sh lint            check the formatting (.clang-format) and run clang-tidy (.clang-tidy)
#   ./dev.sh format          reformat every source in place as .clang-format says
#   ./dev.sh help            this text
set -euo pipefail
# Paths given on the command line are the caller's, not the project's.
invoked_from=$PWD
cd "$(dirname "${BASH_SOURCE[0]}")"

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }

# Debian packages every build needs.
PACKAGES=(cmake g++ make binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libcairo2-dev libfmt-dev locales valgrind
          pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib parallel python3 mypy
          abigail-tools
          lintian
          doxygen
          openssh-server openssh-client rsync)

# What the win32 preset needs besides: the mingw cross compiler and wine to run the tests.
# wine32 is a package of the i386 architecture.
WIN32_PACKAGES=(g++-mingw-w64-i686 wine wine32)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo "$@"
    else return 1
    fi
}

missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# How long an install waits for another apt-get or dpkg to let go of the package locks [s],
# and how often it looks again [s].
APT_LOCK_WAIT=300
APT_LOCK_POLL=5
# The locks apt-get and dpkg take: the front end's, dpkg's, the package lists' and the
# downloads'.
APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# The process that holds one of APT_LOCKS, read from the kernel's table of locks; nothing when
# none is held (or the table cannot be read).
apt_lock_holder() {
    local file id
    [ -r /proc/locks ] || return 0
    for file in "${APT_LOCKS[@]}"; do
        id=$(stat -c '%Hd %Ld %i' "$file" 2>/dev/null) || continue
        # shellcheck disable=SC2086
        id=$(printf '%02x:%02x:%s' $id)
        awk -v id="$id" '$6 == id { print $5; found = 1; exit } END { exit !found }' /proc/locks && return 0
    done
    return 0
}

# apt-get as root with its arguments. While another apt-get or dpkg holds a lock it waits, says
# so, and tries again, up to APT_LOCK_WAIT seconds in all (apt-get itself waits only for dpkg's
# lock, not for the lists' lock of an update). On failure apt_failure says why: "rights", "lock"
# or "apt" (apt-get's own message is then above).
apt_failure=
apt_get() {
    apt_failure=
    if ! as_root true; then apt_failure=rights; return 1; fi
    local tries=$((APT_LOCK_WAIT / APT_LOCK_POLL)) said='' holder err status
    err=$(mktemp)
    while :; do
        holder=$(apt_lock_holder)
        if [ -z "$holder" ]; then
            status=0
            as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" 2>"$err" || status=$?
            if [ "$status" = 0 ]; then cat "$err" >&2; rm -f "$err"; return 0; fi
            if ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$err"; then
                cat "$err" >&2
                rm -f "$err"
                apt_failure=apt
                return 1
            fi
            holder=$(sed -n 's/.*held by process \([0-9]*\).*/\1/p' "$err" | head -n 1)
        fi
        if [ "$tries" -le 0 ]; then
            cat "$err" >&2
            rm -f "$err"
            apt_failure=lock
            return 1
        fi
        if [ -z "$said" ]; then
            echo "dev.sh: another apt-get or dpkg${holder:+ (process $holder)} holds the package lock; waiting for it, up to $APT_LOCK_WAIT s" >&2
            said=1
        fi
        tries=$((tries - 1))
        sleep "$APT_LOCK_POLL"
    done
}

install_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "dev.sh: installing: $missing"
    # shellcheck disable=SC2086
    if ! { apt_get update -q && apt_get install -y -q $missing; }; then
        case "$apt_failure" in
            rights) echo "dev.sh: cannot install packages (need root or password-less sudo). Please install:" >&2 ;;
            lock) echo "dev.sh: another apt-get or dpkg still holds the package lock after $APT_LOCK_WAIT s. When it is done, run ./dev.sh setup, or install:" >&2 ;;
            *) echo "dev.sh: apt-get failed (its message is above). Please install:" >&2 ;;
        esac
        echo "  sudo apt-get install $missing" >&2
        exit 1
    fi
}

# Tests check that numbers are written the same under a decimal-comma locale. Sets
# locale_missing when it is missing and cannot be made.
locale_missing=
ensure_locale() {
    locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
    if as_root true; then
        as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
        as_root locale-gen >/dev/null
    else
        echo "dev.sh: locale de_DE.UTF-8 missing; the locale test will be skipped" >&2
        locale_missing=1
    fi
}

# The replay page's three.js, its bundler and the browser tests' packages, pinned in
# package-lock.json, and the browser those tests drive. node and npm come from Debian when
# the machine has none.
BROWSER_PACKAGES=(chromium)
setup_node() {
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then install_packages nodejs npm; fi
    install_packages "${BROWSER_PACKAGES[@]}"
    # Again only when the lock file is newer than the last install. No install scripts: none
    # of these packages needs one.
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        echo "dev.sh: installing the node packages that package-lock.json pins (npm ci)"
        npm ci --ignore-scripts --no-audit --no-fund
    fi
}

# What the set-up last completed: a hash of its package lists and of package-lock.json. While
# the hash matches, a command reads this one file instead of asking dpkg, the locales and npm
# again; a changed list or lock file, or a fresh clone (no stamp), runs the whole set-up, and
# `./dev.sh setup` always does. The Windows tools have a stamp of their own.
SETUP_STAMP=build/.setup-stamp
SETUP_STAMP_WIN32=build/.setup-stamp-win32

# The hash of the words given and of package-lock.json.
setup_hash() {
    { printf '%s\n' "$@"; cat package-lock.json; } | sha256sum | cut -d ' ' -f 1
}

# Whether stamp $1 holds hash $2.
stamp_matches() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# Writes hash $2 to stamp $1, whole or not at all.
write_stamp() {
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "$2" >"$1.tmp"
    mv -f "$1.tmp" "$1"
}

# $1 "again" runs the whole set-up whatever the stamp says.
setup() {
    local hash
    hash=$(setup_hash "${PACKAGES[@]}" -- "${BROWSER_PACKAGES[@]}" -- de_DE.UTF-8)
    if [ "${1:-}" != again ]; then
        stamp_matches "$SETUP_STAMP" "$hash" && [ -f node_modules/.package-lock.json ] && return 0
        echo "dev.sh: checking the packages the build needs ($SETUP_STAMP is missing or out of date)"
    fi
    install_packages "${PACKAGES[@]}"
    ensure_locale
    setup_node
    # Without the locale the next command looks again.
    if [ -z "$locale_missing" ]; then write_stamp "$SETUP_STAMP" "$hash"; fi
}

# The packages an install needs: those of the build, without the browser tests' node packages
# or the locale of the tests.
setup_sdk() {
    local hash
    hash=$(setup_hash "${PACKAGES[@]}" -- "${BROWSER_PACKAGES[@]}" -- de_DE.UTF-8)
    stamp_matches "$SETUP_STAMP" "$hash" && return 0
    install_packages "${PACKAGES[@]}"
}

setup_win32() {
    local hash
    hash=$(setup_hash i386 -- "${WIN32_PACKAGES[@]}")
    stamp_matches "$SETUP_STAMP_WIN32" "$hash" && return 0
    echo "dev.sh: checking the packages the Windows build needs ($SETUP_STAMP_WIN32 is missing or out of date)"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "dev.sh: adding the i386 architecture for wine32"
        if ! as_root true; then
            echo "dev.sh: cannot add the i386 architecture (need root or password-less sudo). Please run:" >&2
            echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
            exit 1
        fi
        if ! as_root dpkg --add-architecture i386; then
            echo "dev.sh: dpkg could not add the i386 architecture (its message is above)" >&2
            exit 1
        fi
    fi
    install_packages "${WIN32_PACKAGES[@]}"
    write_stamp "$SETUP_STAMP_WIN32" "$hash"
}

# Parallel jobs: every core, unless DEV_JOBS says how many (on a machine shared with others).
jobs() { echo "${DEV_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

build() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(jobs)"
}

run_tests() {
    local preset=$1
    build "$preset"
    if [ "$preset" != win32 ]; then
        ctest --preset "$preset" -j "$(jobs)"
        return
    fi
    # One wine server for the whole run: a server that stops when its last program ends drops
    # the programs that connect while it shuts down ("recvmsg: Connection reset by peer"), as
    # tests starting in parallel do. A test that still loses its server that way gets a second run.
    local status=0
    WINEPREFIX=$PWD/build/win32/wine-prefix wineserver -p
    ctest --preset win32 -j "$(jobs)" --repeat until-pass:2 || status=$?
    WINEPREFIX=$PWD/build/win32/wine-prefix wineserver -k || true
    return "$status"
}

known_preset() {
    case "$1" in
        dev|asan|release|win32) ;;
        *) echo "dev.sh: unknown preset '$1' (dev, asan, release, win32)" >&2; exit 2 ;;
    esac
}

# The packages for a preset; the Windows tools only when a win32 build is asked for.
setup_for() {
    setup
    if [ "$1" = win32 ]; then setup_win32; fi
}

# Fails unless the tool at $1 says it is an optimised build: what users run must be one.
require_release() {
    local version
    version=$("$1" --version)
    case "$version" in
        *"(Release)") echo "$version" ;;
        *) echo "dev.sh: $1 is no optimised build: '$version'" >&2; exit 1 ;;
    esac
}

# The probe's whole story through the optimised vesselhost, then a reload of what it saved; the
# outputs must be the bytes the Debug build's test writes too (demo/fly.cmake).
demo() {
    cmake --preset release >/dev/null
    # Only what the demo runs, so that it needs no test built.
    cmake --build --preset release -j "$(jobs)" --target vesselhost QELT_Tessaron
    local root=$PWD bin=$PWD/build/release/bin/vesselhost out=$PWD/build/demo
    require_release "$bin"
    cmake -DVESSELHOST="$bin" -DOUT="$out" -DPLOT=ON -P demo/fly.cmake
    # In the outputs' folder, as fly.cmake flies: the script's snapshot and what the module
    # writes in the current folder (the sound kit's log) land there, not in the source tree.
    (cd "$out" && "$bin" run "$root/addon/Scenarios/tessaron_demo.scn" --addon "$root/addon" \
        --script "$root/demo/tessaron_demo.script" --until 112 --quiet --gltf probe.glb --html replay.html >/dev/null)
    echo "in 3D: build/demo/probe.glb (glTF, with the flight as an animation) and build/demo/replay.html (open it in a browser)"
}

# The tool, its library, the stand-in sound library and the add-on tree from the optimised build
# of the sdk preset, which builds what the install rules install (the target sdk) and no test.
install_release() {
    local prefix=$1
    build sdk
    cmake --install build/sdk --prefix "$prefix"
    require_release "$prefix/bin/vesselhost" >/dev/null
    echo "installed the optimised vesselhost and the add-on tree in $prefix"
}

# The benchmarks in the release build: Google Benchmark's JSON, callgrind's instruction counts
# when valgrind is there, then the table of figures against their limits and a summary JSON.
bench() {
    cmake --preset release >/dev/null
    # Only what the measurements need, so that a test that fails to build does not stop them.
    cmake --build --preset release -j "$(jobs)" --target tessaron_bench callgrind_steps bench_report vesselhost QELT_Tessaron \
        vesselhost_python
    # Absolute: the benchmarks run in a scratch folder of their own.
    local bin=$PWD/build/release/bin out=$PWD/build/release/bench
    mkdir -p "$out"
    "$bin/tessaron_bench" --benchmark_out="$out/bench.json" --benchmark_out_format=json \
        --benchmark_enable_random_interleaving=true | tee "$out/bench.txt"
    # The fleets once more with glibc's heap on transparent huge pages (glibc 2.35 and later;
    # an older one ignores the setting and the rows show no gain).
    GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$bin/tessaron_bench" \
        --benchmark_filter='BM_CreateDestroy|BM_FleetStep/vessels:(1|10000)/' \
        --benchmark_out="$out/bench_huge_pages.json" --benchmark_out_format=json \
        --benchmark_enable_random_interleaving=true | tee "$out/bench_huge_pages.txt"
    local callgrind=-
    rm -f "$out/callgrind.json"
    if command -v valgrind >/dev/null; then
        # Its figures go into the table below, pass or fail.
        bench/callgrind.sh "$bin" "$out" || true
        [ -f "$out/callgrind.json" ] && callgrind=$out/callgrind.json
    else
        echo "dev.sh: valgrind not found; no instruction counts" >&2
    fi
    local status=0
    "$bin/bench_report" "$out/bench.json" "$callgrind" "$out/summary.json" "$out/bench_huge_pages.json" || status=$?
    # Whole runs through GNU parallel, and the replay page in headless Chromium: rows of their own,
    # each against the machine's own figure taken the same way in the same run.
    bench/batch_throughput.sh "$bin" "$out" | tee "$out/batch_throughput.txt" || status=1
    # Short runs: a batch against xargs starting the same runs, and over ssh against here.
    bench/batch_short_runs.sh "$bin" "$out" | tee "$out/batch_short_runs.txt" || status=1
    # In its output folder, where the script's snapshot lands too.
    local root=$PWD
    (cd "$out" && "$bin/vesselhost" run "$root/addon/Scenarios/tessaron_demo.scn" --addon "$root/addon" \
        --script "$root/demo/tessaron_demo.script" --until 112 --quiet --html replay.html >/dev/null)
    node bench/page_load.mjs "$out/replay.html" | tee "$out/page_load.txt" || status=1
    # The Python binding's: peak memory by recording setting, and hosts flown in threads.
    /usr/bin/python3 bench/python_bench.py "$bin" "$out" | tee "$out/python_bench.txt" || status=1
    return "$status"
}

# What the fuzz preset needs on top: clang 14 with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
FUZZ_TARGETS=(vessel_block scenario script keys class_config mesh sweep)

# One libFuzzer target for a number of seconds, from the committed seeds and what earlier runs
# here kept in build/fuzz/corpus; a finding leaves its input in build/fuzz/findings.
fuzz_one() {
    local target=$1 seconds=$2 root=$PWD out=$PWD/build/fuzz
    local dict=()
    [ -f "$root/fuzz/dict/$target.dict" ] && dict=(-dict="$root/fuzz/dict/$target.dict")
    mkdir -p "$out/corpus/$target" "$out/work/$target" "$out/findings" "$out/logs"
    local status=0
    # A fixed seed keeps the mutations of a run from the same corpus alike; CI starts from the
    # committed seeds alone, so remove build/fuzz/corpus to try what it tries.
    (cd "$out/work/$target" && "$out/bin/fuzz_$target" -seed=1 -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=4096 -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$out/findings/$target-" "${dict[@]}" \
        "$out/corpus/$target" "$root/fuzz/corpus/$target") >"$out/logs/$target.log" 2>&1 || status=$?
    echo "$status" >"$out/logs/$target.status"
}

fuzz() {
    local seconds=$1 out=$PWD/build/fuzz target failed=0 running=0
    install_packages "${FUZZ_PACKAGES[@]}"
    build fuzz
    rm -f "$out"/logs/*.status
    for target in "${FUZZ_TARGETS[@]}"; do
        if [ "$running" -ge "$(jobs)" ]; then
            wait -n || true
            running=$((running - 1))
        fi
        fuzz_one "$target" "$seconds" &
        running=$((running + 1))
    done
    wait
    for target in "${FUZZ_TARGETS[@]}"; do
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$target.log")
        if [ "$(cat "$out/logs/$target.status")" = 0 ]; then
            echo "fuzz $target: ${runs:-?} executions in $seconds s, no finding"
        else
            failed=1
            echo "fuzz $target: FAILED after ${runs:-?} executions; see $out/logs/$target.log" >&2
            grep -A3 -E "FINDING|ERROR|SUMMARY" "$out/logs/$target.log" | head -20 >&2 || true
            ls "$out/findings/$target-"* 2>/dev/null >&2 || true
        fi
    done
    return "$failed"
}

# Fifty probes for a number of steps, every invariant checked after each (the dev build).
soak() {
    build dev
    TESSARON_SOAK_STEPS=$1 ./build/dev/bin/soak_tests --gtest_brief=1
}

# Shards each test binary is cut into under memcheck, so that the longest binaries spread over
# the cores too (GoogleTest's own sharding).
MEMCHECK_SHARDS=4

# One shard of one test binary under memcheck; its log goes to build/memcheck/logs.
memcheck_shard() {
    local binary=$1 shard=$2 root=$PWD out=$PWD/build/memcheck
    local log="$out/logs/$(basename "$binary").$shard.log"
    # The soak's full length takes hours under valgrind; a short one meets every check it makes.
    if (cd build/dev && TESSARON_SOAK_STEPS=300 GTEST_TOTAL_SHARDS=$MEMCHECK_SHARDS GTEST_SHARD_INDEX=$shard \
        valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --suppressions="$root/tools/memcheck.supp" \
        "$binary" --gtest_brief=1) >"$log" 2>&1; then
        echo "memcheck: $(basename "$binary") shard $shard clean"
    else
        echo "memcheck: $(basename "$binary") shard $shard FAILED; see $log" >&2
        return 1
    fi
}

# The demo's whole flight, with a save, a trace and a plot, then the reload of what it saved and
# the module check, each under valgrind's memcheck, and then every test binary (in shards, in
# parallel): any error or leak fails. The only suppressions are the font cache's, in
# tools/memcheck.supp.
memcheck() {
    build dev
    local root=$PWD bin=$PWD/build/dev/bin/vesselhost out=$PWD/build/memcheck
    local memcheck=(valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible
                    --errors-for-leak-kinds=definite,indirect,possible --suppressions="$root/tools/memcheck.supp")
    rm -rf "$out/logs"
    mkdir -p "$out/logs"
    (
        cd "$out"
        "${memcheck[@]}" "$bin" run "$root/addon/Scenarios/tessaron_demo.scn" --addon "$root/addon" --script "$root/demo/tessaron_demo.script" \
            --save saved.scn --trace trace.csv --plot plot.png --quiet >/dev/null
        # Until the time it was saved at: loaded and saved again, no step between.
        "${memcheck[@]}" "$bin" run saved.scn --addon "$root/addon" --until "$(awk '$1 == "TIME" {print $2}' saved.scn)" \
            --quiet --save reloaded.scn >/dev/null
        "${memcheck[@]}" "$bin" check "$root/build/dev/bin/QELT_Tessaron.so" >/dev/null
        cmp saved.scn reloaded.scn
        echo "memcheck: the demo flight ($(($(wc -l <trace.csv) - 2)) steps), its reload and the module check ran clean"
    )
    # Every GoogleTest binary that CTest runs.
    local binaries
    binaries=$(ctest --preset dev --show-only=json-v1 | python3 -c '
import json, sys
seen = []
for t in json.load(sys.stdin)["tests"]:
    c = t.get("command") or [""]
    if "--gtest_filter" in " ".join(c) and c[0] not in seen:
        seen.append(c[0])
print("\n".join(seen))')
    export -f memcheck_shard
    export MEMCHECK_SHARDS
    # shellcheck disable=SC2086
    parallel --will-cite -j "$(jobs)" memcheck_shard {1} {2} ::: $binaries ::: $(seq 0 $((MEMCHECK_SHARDS - 1)))
    echo "memcheck: every test binary ran clean ($(echo "$binaries" | wc -w) binaries, $MEMCHECK_SHARDS shards each)"
}

# The lint's tools, of the clang release the fuzz preset uses.
LINT_PACKAGES=(clang-format-14 clang-tidy-14)
# Folders whose sources the lint checks; build trees and fetched code stay out.
LINT_FOLDERS=(bench config fuzz host mechanisms module persistence sound tests tools)

# C++ sources and headers of the lint's folders.
lint_files() {
    find "${LINT_FOLDERS[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort
}

# Formatting as .clang-format says, without changing a file (`clang-format-14 -i` on the files
# it names fixes them), then clang-tidy with .clang-tidy over every source the dev build
# compiles; any finding fails.
lint() {
    install_packages "${LINT_PACKAGES[@]}"
    local status=0 files
    mapfile -t files < <(lint_files)
    echo "dev.sh lint: clang-format on ${#files[@]} files"
    clang-format-14 --dry-run --Werror "${files[@]}" || status=1
    cmake --preset dev >/dev/null
    local folders
    folders=$(IFS='|'; echo "${LINT_FOLDERS[*]}")
    echo "dev.sh lint: clang-tidy on the sources of build/dev"
    run-clang-tidy-14 -p build/dev -j "$(jobs)" -quiet "$PWD/($folders)/" >build/dev/clang-tidy.log 2>&1 || status=1
    # Only the findings; the tool's progress lines say nothing when all is well.
    grep -E "(warning|error):" build/dev/clang-tidy.log | sort -u >&2 || true
    if [ "$status" = 0 ]; then echo "dev.sh lint: clean"; else echo "dev.sh lint: FAILED" >&2; fi
    return "$status"
}

# Every source of the lint's folders rewritten as .clang-format says.
format() {
    install_packages "${LINT_PACKAGES[@]}"
    local files
    mapfile -t files < <(lint_files)
    clang-format-14 -i "${files[@]}"
    echo "dev.sh format: ${#files[@]} files as .clang-format says"
}

cmd=${1:-help}
case "$cmd" in
    setup) setup again ;;
    build)
        preset=${2:-dev}
        known_preset "$preset"
        setup_for "$preset"
        build "$preset" ;;
    test)
        preset=${2:-dev}
        known_preset "$preset"
        setup_for "$preset"
        run_tests "$preset" ;;
    package)
        setup_for win32
        build win32
        cpack --preset win32
        cmake --build --preset win32 --target source_package ;;
    demo) setup; demo ;;
    install)
        case "${2:-}" in
            -h|--help) usage; exit 0 ;;
            "") echo "dev.sh: install needs a PREFIX folder" >&2; usage >&2; exit 2 ;;
            -*) echo "dev.sh: install: '$2' is no folder" >&2; exit 2 ;;
            /*) prefix=$2 ;;
            *) prefix=$invoked_from/$2 ;;
        esac
        setup_sdk; install_release "$prefix" ;;
    bench) setup; bench ;;
    fuzz) setup; fuzz "${2:-60}" ;;
    soak) setup; soak "${2:-20000}" ;;
    memcheck) setup; memcheck ;;
    lint) setup; lint ;;
    format) format ;;
    help|-h|--help) usage ;;
    *) echo "dev.sh: unknown command '$cmd'" >&2; usage >&2; exit 2 ;;
esac
