#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang and runs each on its seed
# corpus (tests/fuzz/corpus/<target>, with tests/fuzz/<target>.dict where there is
# one): a bounded number of executions per target, as the test command does, or
# for a set time each with --long.
#
#   scripts/fuzz.sh                      bounded runs (about a minute in all)
#   scripts/fuzz.sh --long [SECONDS]     each target for SECONDS (default 600)
#   scripts/fuzz.sh ... TARGET...        only these targets
#
# New inputs go to build/fuzz/corpus/<target>, anything that fails a target to
# build/fuzz/findings/ (the file name says the target); the exit status is non-zero
# when any target failed. Prints one line per target: executions, time, corpus size.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

seconds=
if [ "${1:-}" = --long ]; then
    shift
    seconds=600
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
fi

# Each target with its bounded executions and its largest input.
declare -A runs=([report_descriptor]=300000 [hex_edit]=15000 [sector_key]=200000)
declare -A max_len=([report_descriptor]=4096 [hex_edit]=600 [sector_key]=64)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(report_descriptor hex_edit sector_key)
for target in "${targets[@]}"; do
    [ -n "${runs[$target]:-}" ] || { echo "fuzz: no target $target (have: ${!runs[*]})" >&2; exit 2; }
done

source scripts/packages.sh
install_packages cmake ninja-build clang libclang-rt-14-dev pkg-config libudev-dev libcli11-dev

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]/%/_fuzz}"

build=build/fuzz
mkdir -p "$build/findings"
failed=0
summary=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    if [ -n "$seconds" ]; then bound=(-max_total_time="$seconds"); else bound=(-runs="${runs[$target]}"); fi
    dict=()
    [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
    log=$build/$target.log
    echo "== fuzz $target (${bound[*]})"
    status=0
    "$build/tests/fuzz/${target}_fuzz" "${bound[@]}" "${dict[@]}" -max_len="${max_len[$target]}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    executions=$(awk '/stat::number_of_executed_units:/ {print $2}' "$log")
    elapsed=$(awk '/Done [0-9]+ runs in/ {print $(NF-1)}' "$log")
    if [ "$status" != 0 ]; then
        failed=1
        tail -n 40 "$log"
        summary+=("$target: FAILED after ${executions:-?} executions; see $log and $build/findings/")
    else
        summary+=("$target: ${executions:-?} executions in ${elapsed:-?} s, no finding, corpus $(ls "$corpus" | wc -l) + $(ls "tests/fuzz/corpus/$target" | wc -l) seeds")
    fi
done
printf 'fuzz: %s\n' "${summary[@]}"
exit "$failed"
