#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Installs what is missing, builds with AddressSanitizer and UBSan, starts a throwaway
# PostgreSQL on loopback and runs every test. Exits with ctest's status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Let ccache share results between clones of the tree. Not its depend mode: that hashes a unity
# batch's text, which names its sources by this clone's absolute path, so a second clone never
# hit; the preprocessor's output is the same in every clone (sources are named relative to the
# root), at 5 % more processor time on a cold build.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# rcc stamps each resource with its file's time, which differs from clone to clone: one time
# for all (no code reads a resource's time), so that the resources' sources hit the cache too.
export QT_RCC_SOURCE_DATE_OVERRIDE=1
source scripts/packages.sh
tarn_install_packages "${TARN_BUILD_PACKAGES[@]}" "${TARN_TEST_PACKAGES[@]}"
if ! bash scripts/check-format.sh; then
    echo "The files above differ from clang-format's layout (clang-format -i <file> mends them)." >&2
    exit 1
fi

build=${TARN_TEST_BUILD_DIR:-$root/build-test}
# Warnings fail the build here as in CI: one set of flags, so that a plain run and CI build
# from each other's compiler cache.
# mimalloc's build of the service's allocator, so that its settings and the probe linked as the
# service would be are built and tested too: the sanitizer serves the tests' service either way.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=ON \
    -DTARN_BUILD_BENCH=OFF -DTARN_SERVICE_ALLOCATOR=mimalloc \
    -DTARN_TEST_TIME_LIMIT_SCALE="${TARN_TEST_TIME_LIMIT_SCALE:-1}" >/dev/null
build_started=$SECONDS
cmake --build "$build" -j "$(nproc)"
build_seconds=$((SECONDS - build_started))

# Throwaway PostgreSQL 15.
source scripts/throwaway-pg.sh
pgtmp=$(mktemp -d /tmp/tarn-pg.XXXXXX)
# The tests' own files (local databases, logs, sockets) go to memory when it has room: every
# local save syncs its SQLite files, and on a disk that other builds keep busy those syncs made
# the kill-and-restart test two and a half times slower. A killed child leaves its files there
# as it would on disk. The suite needs a few hundred MB.
scratch=""
shm_free_kb=$(df --output=avail -k /dev/shm 2>/dev/null | tail -1 || true)
if [ "${shm_free_kb:-0}" -ge $((2 * 1024 * 1024)) ] 2>/dev/null; then
    scratch=$(mktemp -d /dev/shm/tarn-test.XXXXXX)
    export TMPDIR=$scratch
fi
# The central tests run a second time on a server in another zone (below); its folder.
zonetmp=""
main_pg_pid=""
cleanup() {
    if [ -n "$zonetmp" ]; then
        if [ -f "$zonetmp/data/postmaster.pid" ]; then
            tarn_pg_pid=$(head -1 "$zonetmp/data/postmaster.pid")
            tarn_pg_stop "$zonetmp"
        fi
        rm -rf "$zonetmp"
    fi
    tarn_pg_pid=$main_pg_pid
    tarn_pg_stop "$pgtmp"
    rm -rf "$pgtmp" ${scratch:+"$scratch"}
}
trap cleanup EXIT
pgpass=tarn_test_password
# The server's own zone, the one its sessions start in (UTC unless TARN_TEST_PG_ZONE names one).
tarn_pg_start "$pgtmp" "$pgpass" "${TARN_TEST_PG_ZONE:-UTC}" || exit 1
main_pg_pid=$tarn_pg_pid
tarn_pg_few_scram_rounds "$pgtmp" "$pgpass" || exit 1
pgport=$tarn_pg_port
export TARN_TEST_PG_HOST=127.0.0.1 TARN_TEST_PG_PORT=$pgport TARN_TEST_PG_USER=postgres \
    TARN_TEST_PG_PASSWORD=$pgpass TARN_TEST_PG_DB=postgres
echo "PostgreSQL test server on 127.0.0.1:$pgport"

source tests/sanitizer-options.sh
# Two jobs a core: most tests spend much of their time waiting (on PostgreSQL, child processes,
# sockets, timers) rather than computing. The local database tests' second run on a board east
# of the (UTC) central server are entries of their own (tst_..._moscow), run beside the rest.
jobs=${TARN_TEST_CTEST_JOBS:-$((2 * $(nproc)))}
status=0
tests_started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?

# The central tests (the loader's, the rows road's, the client lists', the PostgreSQL driver's and
# the synchronising driver's) once more, against a second server in a zone of its own
# (America/New_York unless TARN_TEST_SECOND_PG_ZONE names another; empty skips it): a central
# server takes its machine's zone, and no central read or stamp may depend on it. With arguments
# for ctest it runs only when the variable is set.
central_tests='^tst_(tarnremotedataloader|tarnlocalcentralload|pgsqlobjectroad|centralrowsroad|loadedclientlists|sqlitesyncpgsql)(_part[0-9]+)?$'
second_zone=${TARN_TEST_SECOND_PG_ZONE-America/New_York}
if [ -n "$second_zone" ] && { [ $# -eq 0 ] || [ -n "${TARN_TEST_SECOND_PG_ZONE:-}" ]; }; then
    zonetmp=$(mktemp -d /tmp/tarn-pg-zone.XXXXXX)
    tarn_pg_start "$zonetmp" "$pgpass" "$second_zone" || exit 1
    tarn_pg_few_scram_rounds "$zonetmp" "$pgpass" || exit 1
    echo "PostgreSQL test server in $second_zone on 127.0.0.1:$tarn_pg_port"
    TARN_TEST_PG_PORT=$tarn_pg_port ctest --test-dir "$build" --output-on-failure -j "$jobs" \
        -R "$central_tests" || status=$?
fi
echo "Build ${build_seconds} s, tests $((SECONDS - tests_started)) s (wall), on $(nproc) cores"
exit $status
