#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Runs one test program. LeakSanitizer's tracer can crash by itself when a system thread is
# still ending as the process exits; such a run, with no failed test function, is run once
# more. A test's own failure is never retried.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" > >(tee "$out") 2>&1
status=$?
wait
if [ "$status" -ne 0 ] && grep -q "LeakSanitizer has encountered a fatal error" "$out" \
        && ! grep -q "^FAIL!" "$out"; then
    echo "LeakSanitizer's tracer crashed after the tests; running them once more"
    "$@"
    status=$?
fi
exit "$status"
