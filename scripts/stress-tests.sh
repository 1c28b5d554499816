#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Runs the whole suite several times with four ctest jobs per core while stress-ng keeps every
# core busy: a test that depends on the machine's speed fails here. Not part of CI.
# Usage: scripts/stress-tests.sh [rounds (default 3)] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
[ $# -gt 0 ] && shift
source "$root/scripts/packages.sh"
tarn_install_packages stress-ng
cores=$(nproc)
# Each test gets about a quarter of the processor it has in CI: its time limit grows alike.
export TARN_TEST_TIME_LIMIT_SCALE=${TARN_TEST_TIME_LIMIT_SCALE:-4}
# Build once (and start the test PostgreSQL) through the normal script, running no test.
bash "$root/scripts/test.sh" -R '^$' >/dev/null
stress-ng --cpu "$cores" --timeout 6h --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true' EXIT
failed=0
for round in $(seq 1 "$rounds"); do
    echo "Round $round of $rounds: ctest -j $((4 * cores)) with every core busy"
    TARN_TEST_CTEST_JOBS=$((4 * cores)) bash "$root/scripts/test.sh" "$@" || failed=$((failed + 1))
done
echo "$failed of $rounds rounds had failures"
[ "$failed" -eq 0 ]
