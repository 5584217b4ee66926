#!/usr/bin/env bash
# Breaks each guard of the saves over loaded files on purpose, one at a time, and checks that the
# user_saves fuzz target finds it: for each break the source is changed in place, the target built in
# the given build folder (the test build's regression pass, or scripts/fuzz.sh's libFuzzer build), and
# every input of fuzz/corpus/user_saves run once (a run that an input breaks goes on with the inputs
# after it); the break is found by each input that ends with "property broken" (or a sanitizer's
# report). With a libFuzzer build and a number of seconds, each break is then fuzzed that long, starting
# from the corpus without the inputs that found it, to see whether fuzzing finds it anew. Every changed
# file gets its bytes back, also when the script is interrupted, and the target is built once more from
# the tree as it is. A few minutes with the test build; not part of the tests.
#
#     bash scripts/fuzz_mutants.sh [build-folder [fuzz-seconds [break...]]]
#
# Default: build-test (configured as scripts/test.sh does), no fuzzing, every break. Exit status 1 when
# a break is not found or no longer applies to the source.
set -euo pipefail
cd "$(dirname "$0")/.."
# The inputs in byte order, as the regression pass sorts them.
export LC_COLLATE=C
root=$PWD

build=${1:-build-test}
fuzz_seconds=${2:-0}
[[ $# -gt 0 ]] && shift
[[ $# -gt 0 ]] && shift
jobs=${INSPEX_JOBS:-2}
if [[ $fuzz_seconds -gt 0 ]] && ! grep -q '^INSPEX_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "fuzzing needs the libFuzzer build of scripts/fuzz.sh (build-fuzz)" >&2
    exit 2
fi
target=$build/fuzz/fuzz_user_saves
corpus=fuzz/corpus/user_saves

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
work=$(mktemp -d "${TMPDIR:-/tmp}/inspex-mutants.XXXXXX")
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# The files a break changed, with their bytes before it (in $work/orig/).
changed=()
restore() {
    for f in "${changed[@]}"; do
        cp "$work/orig/$(echo "$f" | tr / _)" "$f"
    done
    rm -rf "$work/orig"
    changed=()
}
# shellcheck disable=SC2317 # run by the trap
finish() {
    restore
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# replace <file> <old text> <new text>: the old text must occur exactly once.
replace() {
    local file=$1 saved
    saved=$work/orig/$(echo "$file" | tr / _)
    mkdir -p "$work/orig"
    if [[ ! -e $saved ]]; then
        cp "$file" "$saved"
        changed+=("$file")
    fi
    OLD=$2 NEW=$3 perl -0pi -e '$n += s/\Q$ENV{OLD}\E/$ENV{NEW}/g; END { exit($n == 1 ? 0 : 3) }' "$file"
}

# The breaks: a name, and the changes that make it.
breaks=(check_no_account check_not_read check_identity check_bytes_by_stamp check_table_unread check_during_the_save
        chosen_file_read_error template_tables_only series_unaccounted update_read_in_part update_legend_read_in_part update_first_layer_only update_rows_as_left mapping_list_of_the_run
        mapping_answer_appended rewrite_after_failed_read rewrite_during_the_write whole_read_hides_error)
# Breaks that no entry of the target reaches, named only when asked for: a set saved over its own file
# as a whole (check_whole_file; the test AccountedSave.ASetSavedOverItsFileAsAWholeDropsNothingTheLoadDidNotRead
# finds it), and what only a whole-file load of a data file records (the legend loads one table at a
# time): a table whose blocks went into several layers (check_table_repeated; the tests
# KeepUnread.LayersOfATable*FileHoldsTwiceAreNotSavedOverIt find it) and the other tables of a binary
# layer file a one-block save would lose (check_other_tables; KeepUnread.TheLegendUpdateLeavesALayerOfSeveralBlocksAndKeepsTheUpdateFile),
# and the later blocks of a table a layer loaded alone did not read, which only a set saved over its file
# as a whole drops (check_later_blocks; LoadedFileSaves.ASetThatHoldsOneBlockOfATableIsNotSavedOverTheFileAsAWhole).
[[ $# -gt 0 ]] && breaks=("$@")

# The digest of the bytes a load read: a read in part never vouches for the file's bytes, a second guard
# of the writes over a file that was not read to its end, broken together with the check of that: the
# account takes its digest from another read of the file than the one the load used.
digest_of_another_read() {
    replace formats/formatfiles.cpp $'    if (account)\n        account->noteBytesRead(bytes);' \
        $'    if (account)\n        account->noteBytesRead(platform_readWholeFile(fileName).bytes);' &&
        replace formats/formatfiles.cpp $'    account->noteBytesRead(read.bytes);\n    return account;' \
            $'    account->noteBytesRead(platform_readWholeFile(existing.isEmpty() ? fileName : existing).bytes);\n    return account;'
}

apply_break() {
    local f=formats/formatfiles.cpp
    case $1 in
    check_no_account) # a write with no account of a load (or of another file) is allowed
        replace $f $'if (!account || !formatFiles_accountIsFor(*account, target))\n        return formatFiles_notLoadedText();' \
            $'if (!account || !formatFiles_accountIsFor(*account, target))\n        return QString();' ;;
    check_not_read) # a file the load could not read to its end may be written
        replace $f 'if (!account->notRead.isEmpty())' 'if ((false))' && digest_of_another_read ;;
    check_identity) # a file another program changed since the load may be written
        replace $f 'if (const QString changed = bytesNowRefusal(*account, target, seen); !changed.isEmpty())' \
            'if (const QString changed = bytesNowRefusal(*account, target, seen); (false))' ;;
    check_bytes_by_stamp) # the file is judged by its stamp, not by the bytes the load read
        replace $f '|| !account.vouchesFor(now.bytes))' '|| !(platform_fileStamp(target) == account.identity))' ;;
    check_table_unread) # a write may drop the part of a table that the load did not read
        replace $f $'if (!unread->isEmpty())\n            return *unread;' $'if (!unread->isEmpty())\n            continue;' ;;
    check_whole_file) # a write that replaces the whole file may drop what the load did not read outside its tables
        replace $f $'if (drop.wholeFile)\n        return formatFiles_accountUnreadPart(*account);' \
            $'if ((false))\n        return formatFiles_accountUnreadPart(*account);' ;;
    check_table_repeated) # a layer of one block of a table held in several may be written in its place
        replace $f 'if (it->unread.isEmpty() && it->repeated)' 'if (it->unread.isEmpty() && (false))' ;;
    check_later_blocks) # a whole-file save may drop the later blocks of a table a layer loaded alone read in part
        replace $f 'if (account.tables.value(name).laterBlocks)' 'if ((false))' ;;
    check_other_tables) # a one-block save may drop the other tables of the file
        replace $f 'if (drop.wholeFile && drop.onlyTables) {' 'if ((false)) {' ;;
    check_during_the_save) # a write of another program while the save runs is replaced
        replace $f 'return changed.isEmpty() ? 0 : ECANCELED;' 'return (false) && !changed.isEmpty() ? ECANCELED : 0;' ;;
    chosen_file_read_error) # a file chosen in a save dialog that cannot be read whole is replaced
        replace $f $'if (!read.whole()) {\n        account->notRead' $'if ((false)) {\n        account->notRead' &&
            digest_of_another_read ;;
    template_tables_only) # the plan-title template is written as its tables alone, on no account
        replace printout/plantitle.cpp \
            '    return datasourceVxm_saveLayers(titleSet, fileName, error, refused, target);' \
            $'    (void)refused;\n    (void)target;\n    QStringList lines;\n    for (int l = 0; l < int(titleSet.aLayers.size()); ++l)\n        datasourceVxm_writeTable(titleSet, l, [&](const QString& line) { lines.append(line); }, NAN, NAN, NAN, NAN);\n    return formatFiles_writeAtomic(fileName, ansi_encodeLines(lines), error);' ;;
    series_unaccounted) # the print series is written with no account of its load
        replace printout/printseries.cpp \
            $'formatFiles_writeAccounted(account, fileName, printSeries_fileBytes(state.pages, state.keptLines),\n                                                    FormatFileDrop{{}, true}, &reason, &refused);' \
            'formatFiles_writeAtomic(fileName, printSeries_fileBytes(state.pages, state.keptLines), &reason);' ;;
    update_read_in_part) # an update file read only in part is applied, and deleted
        # (with the deletion of the update file on the account of its read, a second guard)
        replace formats/geolegend_properties.cpp $'        if (!unread.isEmpty()) {\n            const QString text' \
            $'        if ((false)) {\n            const QString text' &&
            replace formats/geolegend_file.cpp 'formatFiles_removeAccounted(kModule, updateRead.get(), update);' \
                'QFile::remove(update);' ;;
    update_legend_read_in_part) # a legend read only in part has its update applied to the layers it read
        replace formats/geolegend_properties.cpp $'            if (!geoSet.legendUnreadPart.isEmpty()) {\n                notUpdated' \
            $'            if ((false)) {\n                notUpdated' ;;
    update_first_layer_only) # only the first layer of a table gets the update's columns
        replace formats/geolegend_properties.cpp 'for (const int layerIndex : named) {' \
            'for (const int layerIndex : std::vector<int>(named.begin(), named.begin() + (named.empty() ? 0 : 1))) {' ;;
    update_rows_as_left) # the update saves the layer as the legend left it after the load
        replace formats/geolegend_properties.cpp \
            $'    if (read.aColumns.size() > before && !saver(rows, r))\n        return QStringLiteral("nicht gespeichert");\n    addMissing(layer, missing);' \
            $'    addMissing(layer, missing);\n    if (read.aColumns.size() > before && !saver(geoSet, layerIndex))\n        return QStringLiteral("nicht gespeichert");' ;;
    mapping_list_of_the_run) # an answer writes the list read at the run's start, not the file as it is
        replace importwizard/engine/valuemapping.cpp \
            'TStringList written = importSettings_rewriteLines(m_fileName, [&](TStringList& lines) {' \
            'TStringList written = frmInspex5_slLookupMappings; ansi_writeLines(m_fileName, written); (void)std::function<void(TStringList&)>([&](TStringList& lines) {' ;;
    mapping_answer_appended) # an answer is appended below the file's line that maps the value otherwise
        replace importwizard/engine/valuemapping.cpp $'                    if (keys.contains(answered))\n                        setMapping(lines, answered, code);' \
            $'                    if (keys.contains(answered))\n                        lines.append(answered + u\'=\' + code);' ;;
    rewrite_after_failed_read) # a change on a fresh read is written over a file that could not be read whole
        replace platform/filerewrite.cpp 'if (!read.whole() && !read.missing())' 'if ((false))' ;;
    rewrite_during_the_write) # a change on a fresh read replaces another program's write meanwhile
        replace platform/filerewrite.cpp 'changed = !platform_fileUnchanged(fileName, readStamp);' \
            'changed = (false) && !platform_fileUnchanged(fileName, readStamp);' ;;
    whole_read_hides_error) # the one whole-file read keeps the bytes before a read error and reports none
        replace platform/wholefile.cpp $'            if (got >= failAt) {\n                r.error = EIO;' \
            $'            if (got >= failAt) {\n                r.error = 0;' ;;
    *)
        echo "unknown break: $1" >&2
        return 2 ;;
    esac
}

build_target() {
    cmake --build "$build" -j "$jobs" --target fuzz_user_saves >"$work/build.log" 2>&1 || {
        tail -n 30 "$work/build.log" >&2
        return 1
    }
}

status=0
for b in "${breaks[@]}"; do
    if ! apply_break "$b"; then
        echo "$b: no longer applies to the source"
        restore
        status=1
        continue
    fi
    if ! build_target; then
        echo "$b: does not build"
        restore
        status=1
        continue
    fi
    # The inputs in one run after another, each run going on after the input that broke the last.
    found=() message=""
    inputs=("$corpus"/*)
    start=$(date +%s%N)
    while [[ ${#inputs[@]} -gt 0 ]]; do
        # (In a shell of its own, which tells of an abort into the log.)
        ("$target" -timeout=30 "${inputs[@]}"; exit $?) >"$work/run.log" 2>&1 && break
        failed=$(grep -E '^(running|Running:) ' "$work/run.log" | tail -n 1 | sed -E 's/^(running|Running:) //; s/ \([0-9]+ bytes\)$//')
        [[ -n $failed ]] || { echo "$b: the target failed before an input: $(tail -n 3 "$work/run.log")"; break; }
        found+=("$(basename "$failed")")
        [[ -z $message ]] && message=$(grep -m1 -A1 'property broken' "$work/run.log" | tail -n 1 || true)
        [[ -z $message ]] && message=$(grep -m1 -E 'ERROR|SUMMARY' "$work/run.log" || true)
        left=()
        for i in "${!inputs[@]}"; do
            if [[ ${inputs[$i]} == "$failed" ]]; then
                left=("${inputs[@]:$((i + 1))}")
                break
            fi
        done
        inputs=("${left[@]}")
    done
    seconds=$((($(date +%s%N) - start) / 1000000000))
    all=("$corpus"/*)
    total=${#all[@]}
    if [[ ${#found[@]} -eq 0 ]]; then
        echo "$b: NOT FOUND by the $total inputs (${seconds} s)"
        status=1
    else
        echo "$b: found by ${#found[@]} of $total inputs (${seconds} s), first ${found[0]}: $message"
    fi
    if [[ $fuzz_seconds -gt 0 ]]; then
        # Fuzzing from the corpus without the inputs that found the break.
        seeds=$work/seeds
        rm -rf "$seeds" "$work/artifacts" && mkdir -p "$seeds" "$work/artifacts"
        for input in "$corpus"/*; do
            printf '%s\n' "${found[@]}" | grep -qxF "$(basename "$input")" || cp "$input" "$seeds/"
        done
        start=$(date +%s)
        "$target" -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
            -malloc_limit_mb=256 -artifact_prefix="$work/artifacts/" "$seeds" >"$work/fuzz.log" 2>&1 || true
        took=$(($(date +%s) - start))
        if [[ -n $(ls -A "$work/artifacts") ]]; then
            runs=$(grep -oE '^#[0-9]+' "$work/fuzz.log" | tail -n 1)
            message=$(grep -m1 -A1 'property broken' "$work/fuzz.log" | tail -n 1 || true)
            echo "    fuzzing without them: found after $took s (${runs:-#?} inputs): $message"
        else
            echo "    fuzzing without them: not found in $fuzz_seconds s"
        fi
    fi
    restore
done
# The target as the tree has it.
build_target || status=1
exit $status
