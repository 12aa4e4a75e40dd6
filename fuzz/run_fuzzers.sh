#!/usr/bin/env bash
# Runs every fuzz target of a `fuzz` build for a bounded time, two at once, starting from the
# seed corpus in fuzz/corpus (which holds every input that once failed). A crash, a sanitizer
# report, a leak, an input slower than the time-out or one that needs more memory than the
# limit fails the run; the input is kept in <build>/fuzz-findings for adding to the corpus.
#
#   bash fuzz/run_fuzzers.sh [build dir] [seconds per target] [targets at once]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/fuzz}
seconds=${2:-25}
jobs=${3:-2}
findings="$build_dir/fuzz-findings"
work="$build_dir/fuzz-work"
rm -rf "$work"
mkdir -p "$findings" "$work"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
    local target=$1
    local dictionary=()
    case $target in
        mod_list_fuzzer) dictionary=(-dict=fuzz/dictionaries/mod_list.dict) ;;
        settings_file_fuzzer | authenticate_answer_fuzzer | version_* | asset_* | runtime_* | forge_*)
            dictionary=(-dict=fuzz/dictionaries/json.dict) ;;
    esac
    local name=${target%_fuzzer}
    # New inputs go to a scratch folder; the checked-in corpus is only read.
    mkdir -p "$work/$name"
    if "$build_dir/fuzz/$target" "$work/$name" "fuzz/corpus/$name" "${dictionary[@]}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -artifact_prefix="$findings/$name-" -print_final_stats=1 >"$work/$name.log" 2>&1; then
        echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" |
            grep -o '[0-9]*$') runs, no finding"
    else
        echo "fuzz $name: FAILED" >&2
        tail -n 60 "$work/$name.log" >&2
        return 1
    fi
}
export -f run_one
export build_dir seconds findings work

targets=$(cd "$build_dir/fuzz" && ls -- *_fuzzer)
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}'
