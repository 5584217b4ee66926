#!/usr/bin/env bash
# Fuzzes with libFuzzer: builds the fuzz targets with clang (everything instrumented with AddressSanitizer
# and UndefinedBehaviorSanitizer) in build-fuzz/ and runs each named target (all when none is named)
# for the given number of seconds, one after the other, starting from its corpus in fuzz/corpus/.
# New corpus entries and crash, leak and timeout inputs go below build-fuzz/work/<target>/, never into
# the tree. Extra libFuzzer options can be given in INSPEX_FUZZ_ARGS (for example "-jobs=2 -workers=2"
# or "-fork=1 -ignore_crashes=1" to go on after a finding).
#
#     bash scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
build=${INSPEX_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${INSPEX_JOBS:-2}

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh needs clang++ and libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DINSPEX_FUZZ=ON \
    -DINSPEX_BUILD_TESTS=OFF -DINSPEX_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
# The readers write their part files into the temporary folder: keep them in the build folder.
export TMPDIR=$PWD/$build/tmp
mkdir -p "$TMPDIR"

status=0
for target in "${targets[@]}"; do
    work=$build/work/$target
    mkdir -p "$work/corpus" "$work/artifacts"
    # The keywords of each input language, so that mutations find them sooner.
    case $target in
        interlis1_transfer | interlis1_bigdata | interlis1_agree) dict=(-dict=fuzz/dict/itf.dict) ;;
        interlis2_load | interlis2_readfile) dict=(-dict=fuzz/dict/xtf.dict) ;;
        interlis1_model) dict=(-dict=fuzz/dict/ili1.dict) ;;
        interlis2_model) dict=(-dict=fuzz/dict/ili2.dict) ;;
        defreader_xml | xmlreader) dict=(-dict=fuzz/dict/xml.dict) ;;
        template) dict=(-dict=fuzz/dict/template.dict) ;;
        neplan_tab | neplan_xml | stanet | dgs | sqd | txt | isybau_k | isybau_xml | alkis) dict=(-dict=fuzz/dict/$target.dict) ;;
        *) dict=() ;;
    esac
    echo "=== $target: $seconds s"
    # shellcheck disable=SC2086
    if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$work/artifacts/" "${dict[@]}" ${INSPEX_FUZZ_ARGS:-} "$work/corpus" "fuzz/corpus/$target" \
        2>"$work/log.txt" || [[ -n $(ls -A "$work/artifacts") ]]; then
        status=1
        echo "    finding: see $work/log.txt and $work/artifacts/"
    fi
    tail -n 3 "$work/log.txt" | sed 's/^/    /'
done
exit $status
