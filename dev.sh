#!/usr/bin/env bash
# The project's front door: installs what the build needs, configures, builds and runs.
#
#   ./dev.sh demo            build and fly the demo
#   ./dev.sh test [PRESET]   build and run every test (PRESET: dev (default), asan, release,
#                            win32: the 32-bit Windows DLLs, cross-built, tests under wine)
#   ./dev.sh build [PRESET]  configure and build only
#   ./dev.sh bench           build the release preset and measure: table and JSON in build/release/bench
#   ./dev.sh package         build the add-on ZIP for Windows (build/win32/package/)
#   ./dev.sh setup           install the packages only
#   ./dev.sh help            this text
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }

# Debian packages every build needs.
PACKAGES=(cmake g++ make binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libcairo2-dev libfmt-dev locales valgrind)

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

install_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "dev.sh: installing: $missing"
    # shellcheck disable=SC2086
    if ! { as_root apt-get update -q && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing; }; then
        echo "dev.sh: cannot install packages (need root or password-less sudo). Please install:" >&2
        echo "  sudo apt-get install $missing" >&2
        exit 1
    fi
}

# Tests check that numbers are written the same under a decimal-comma locale.
ensure_locale() {
    locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
    if as_root true; then
        as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
        as_root locale-gen >/dev/null
    else
        echo "dev.sh: locale de_DE.UTF-8 missing; the locale test will be skipped" >&2
    fi
}

setup() {
    install_packages "${PACKAGES[@]}"
    ensure_locale
}

setup_win32() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "dev.sh: adding the i386 architecture for wine32"
        if ! as_root dpkg --add-architecture i386; then
            echo "dev.sh: cannot add the i386 architecture (need root or password-less sudo). Please run:" >&2
            echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
            exit 1
        fi
    fi
    install_packages "${WIN32_PACKAGES[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

build() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(jobs)"
}

run_tests() {
    local preset=$1
    build "$preset"
    ctest --preset "$preset" -j "$(jobs)"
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

# The probe's whole story through vesselhost, then a reload of what it saved.
demo() {
    build dev
    local root=$PWD bin=$PWD/build/dev/bin/vesselhost out=$PWD/build/demo
    mkdir -p "$out"
    cd "$out"
    "$bin" run "$root/addon/Scenarios/tessaron_demo.scn" --script "$root/demo/tessaron_demo.script" \
        --until 112 --save saved.scn --trace trace.csv --plot plot.png \
        --plot-columns MAG ARRAYS ARRAYSROT 'wz*'
    "$bin" run saved.scn --addon "$root/addon" --until 0 --quiet --save reloaded.scn >/dev/null
    if cmp -s saved.scn reloaded.scn; then
        echo "reloaded saved.scn in a fresh host and saved it again: the two files are identical"
    else
        echo "dev.sh: the reloaded scenario differs from the saved one" >&2
        diff saved.scn reloaded.scn >&2 || true
        exit 1
    fi
    echo "outputs in $out: saved.scn, reloaded.scn, trace.csv, plot.png, demo_snapshot.scn"
}

# The benchmarks in the release build: Google Benchmark's JSON, callgrind's instruction counts
# when valgrind is there, then the table of figures against their limits and a summary JSON.
bench() {
    cmake --preset release >/dev/null
    # Only what the measurements need, so that a test that fails to build does not stop them.
    cmake --build --preset release -j "$(jobs)" --target tessaron_bench callgrind_steps bench_report
    # Absolute: the benchmarks run in a scratch folder of their own.
    local bin=$PWD/build/release/bin out=$PWD/build/release/bench
    mkdir -p "$out"
    "$bin/tessaron_bench" --benchmark_out="$out/bench.json" --benchmark_out_format=json \
        --benchmark_enable_random_interleaving=true | tee "$out/bench.txt"
    local callgrind=-
    rm -f "$out/callgrind.json"
    if command -v valgrind >/dev/null; then
        # Its figures go into the table below, pass or fail.
        bench/callgrind.sh "$bin" "$out" || true
        [ -f "$out/callgrind.json" ] && callgrind=$out/callgrind.json
    else
        echo "dev.sh: valgrind not found; no instruction counts" >&2
    fi
    "$bin/bench_report" "$out/bench.json" "$callgrind" "$out/summary.json"
}

cmd=${1:-help}
case "$cmd" in
    setup) setup ;;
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
        cpack --preset win32 ;;
    demo) setup; demo ;;
    bench) setup; bench ;;
    help|-h|--help) usage ;;
    *) echo "dev.sh: unknown command '$cmd'" >&2; usage >&2; exit 2 ;;
esac
