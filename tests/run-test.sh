#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Runs one test program (every CTest entry), with the sanitizers' options of
# tests/sanitizer-options.sh.
#
# With TARN_TEST_PART=k/n set, runs only the k-th of n consecutive slices of the program's test
# functions and data rows, so that a long program is several CTest entries, each bounded alone.
source "$(dirname "$0")/sanitizer-options.sh"
command=("$@")
if [ -n "$TARN_TEST_PART" ]; then
    part=${TARN_TEST_PART%/*}
    parts=${TARN_TEST_PART#*/}
    if ! listing=$("$@" -datatags 2>/dev/null); then
        echo "cannot list the test functions of $*" >&2
        exit 1
    fi
    units=()
    while IFS=' ' read -r _ function tag; do
        [ -n "$function" ] || continue
        # Rows of a global data table cannot be named alone: the whole function goes.
        if [ -z "$tag" ] || [[ "$tag" == *"__global__"* ]]; then
            unit=$function
        else
            unit="$function:$tag"
        fi
        if [ "${#units[@]}" -eq 0 ] || [ "${units[-1]}" != "$unit" ]; then
            units+=("$unit")
        fi
    done <<< "$listing"
    count=${#units[@]}
    first=$(( (part - 1) * count / parts ))
    end=$(( part * count / parts ))
    if [ "$first" -ge "$end" ]; then
        echo "part $part of $parts: no test functions left for it (the program has $count)" >&2
        exit 1
    fi
    command+=("${units[@]:first:end-first}")
fi
exec "${command[@]}"
