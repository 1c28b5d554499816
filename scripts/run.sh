#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Installs what is missing, builds (Release), writes the demo site on the first run (later runs
# keep it) and starts the decision service on it in the foreground, on 127.0.0.1. The demo's
# hardware is simulated: OSDP readers on one end of a pty pair (check points 1 and 2), a board's
# card reader on a second pair with the gpio stand-in (check point 3), a Suprema device
# (check point 4) and check point 1's camera archive. The simulators start first, the TCP ones
# on ports they pick, and the site's rows are written with those ports, so that two demos on
# one host never reach each other. TARN_RUN_NO_BUILD=1 skips the packages and the build.
#
# run.sh --central: the same site on a central database. A throwaway PostgreSQL 15 on a free
# loopback port (stopped with the demo) holds the database "tarn_central", set up by the
# "pgsql" transport driver from the model with its seed, the site's rows (tarn-demo-site
# --central), the server functions of tools/centraldb and the change announcements
# (tarn-model-schema --change-notifications). The
# service starts on an empty local copy (demo-site-central/) and loads it from there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
central=""
if [ "${1:-}" = "--central" ]; then
    central=1
    shift
fi
build=${TARN_RUN_BUILD_DIR:-$root/build-release}
if [ -n "$central" ]; then
    demo=${TARN_DEMO_DIR:-$root/demo-site-central}
else
    demo=${TARN_DEMO_DIR:-$root/demo-site}
fi
program=TarnDecisionServer
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
# One run.sh per demo folder: a second one would share the first's database, ports and pty
# links. The lock lives as long as this shell (no child holds it); the file names its PID.
lock=$demo/run.pid
exec 6<>"$lock"
if ! flock -n 6; then
    holder=$(tr -cd '0-9' <"$lock")
    echo "run.sh: $demo is in use by run.sh (pid ${holder:-unknown}); stop that one first, or set TARN_DEMO_DIR to another folder" >&2
    exit 1
fi
echo $$ >"$lock"
if [ "${TARN_RUN_NO_BUILD:-}" != 1 ]; then
    # Let ccache share results between clones of the tree.
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    source scripts/packages.sh
    tarn_install_packages "${TARN_BUILD_PACKAGES[@]}" "${TARN_RUN_PACKAGES[@]}"
    if [ -n "$central" ]; then
        tarn_install_packages "${TARN_CENTRAL_PACKAGES[@]}"
    fi
    # Batches of 16 sources: a sixth less processor time than 8 on a cold build.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF \
        -DTARN_BUILD_BENCH=OFF -DTARN_UNITY_BUILD_BATCH_SIZE=16 >/dev/null
    # The service, the plug-ins it finds at run time (transport, SQL drivers, controllers) and
    # the demo's simulators and tools.
    cmake --build "$build" -j "$(nproc)" --target tarn-demo
fi
bin=$build/bin
gpio=$build/gpio-sim/gpio
for file in "$bin/$program" "$bin/tarn-demo-site" "$bin/osdp-pd-sim" "$bin/bs2-device-sim" \
    "$bin/camera-archive-sim" "$gpio"; do
    [ -x "$file" ] || { echo "run.sh: $file was not built" >&2; exit 1; }
done
if [ -n "$central" ] && [ ! -x "$bin/tarn-model-schema" ]; then
    echo "run.sh: $bin/tarn-model-schema was not built" >&2
    exit 1
fi
config=$demo/config.ini
quoted() { printf '%q' "$1"; }
# The central database is made anew at every start, and so is the site that names it.
if [ -n "$central" ]; then
    rm -rf "$demo/data" "$demo/docroot" "$demo/logs"
    rm -f "$config"
fi
pgtmp=""

# Children by PID, with a name and a log for the messages.
pids=()
declare -A name_of log_of
server=""
cleanup() {
    local pid
    # The service first: the pty pairs and simulators go away only once it has stopped.
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$pgtmp" ]; then
        tarn_pg_stop "$pgtmp"
        rm -rf "$pgtmp"
        rm -f "$demo/pgpass"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail_child() {
    local pid=$1 what=$2
    echo "run.sh: ${name_of[$pid]} (pid $pid) $what; its output: ${log_of[$pid]}" >&2
    tail -n 5 "${log_of[$pid]}" 2>/dev/null | sed 's/^/  /' >&2 || true
    exit 1
}

# Started in a session of its own, so a Ctrl+C at the terminal reaches the service alone;
# this script ends the child after the service.
start_child() {
    local name=$1 log=$2 input=$3
    shift 3
    setsid "$@" <"$input" >"$log" 2>&1 3>&- 4>&- 5>&- 6>&- &
    pids+=($!)
    name_of[$!]=$name
    log_of[$!]=$log
}

# Waits for a line of the child's log matching the pattern; prints it.
ready_line() {
    local pid=$1 pattern=$2 line
    for _ in $(seq 300); do
        if line=$(grep -m1 -E "$pattern" "${log_of[$pid]}" 2>/dev/null); then
            echo "$line"
            return
        fi
        kill -0 "$pid" 2>/dev/null || fail_child "$pid" "did not start"
        sleep 0.1
    done
    fail_child "$pid" "was not ready within 30 s"
}

# A pty pair linked at two paths.
pty_pair() {
    rm -f "$1" "$2"
    start_child "socat (pty pair $(basename "$1") / $(basename "$2"))" "$3" /dev/null \
        socat "pty,raw,echo=0,link=$1" "pty,raw,echo=0,link=$2"
    local pid=${pids[-1]}
    for _ in $(seq 100); do
        [ -e "$1" ] && [ -e "$2" ] && return
        kill -0 "$pid" 2>/dev/null || fail_child "$pid" "made no pty pair"
        sleep 0.1
    done
    fail_child "$pid" "made no pty pair within 10 s"
}

# A FIFO of control lines, held open for writing by this shell (on the given descriptor), so
# that the simulator's input never ends between two lines written into it.
control_fifo() {
    [ -p "$1" ] || { rm -f "$1"; mkfifo -m 600 "$1"; }
}

# Check points 1 and 2: the OSDP bus; the service's end is named in the controller record.
bus_panel=$demo/osdp-cp
pty_pair "$demo/osdp-pd" "$bus_panel" "$demo/osdp-pty.log"
osdp_fifo=$demo/osdp-sim.fifo
control_fifo "$osdp_fifo"
exec 3<>"$osdp_fifo"
start_child "the OSDP reader simulator osdp-pd-sim" "$demo/osdp-sim.log" "$osdp_fifo" \
    "$bin/osdp-pd-sim" --port "$demo/osdp-pd" --baud 115200 --address 1-4
ready_line "${pids[-1]}" '^ready ' >/dev/null

# Check point 3: the board's card reader; its end is named in the board's controller record.
board_cards=$demo/board-cards
pty_pair "$board_cards" "$demo/board-reader" "$demo/board-pty.log"
export GPIO_SIM_DIR=$demo/gpio-sim
mkdir -p "$GPIO_SIM_DIR"
# The pass sensor's pin is active low: at rest before the service reads it.
"$gpio" set 19 1

# Check point 4: a simulated Suprema device on a port it picks.
suprema_fifo=$demo/suprema-sim.fifo
control_fifo "$suprema_fifo"
exec 4<>"$suprema_fifo"
start_child "the Suprema device simulator bs2-device-sim" "$demo/suprema-sim.log" \
    "$suprema_fifo" "$bin/bs2-device-sim" --device 541:0
suprema_pid=${pids[-1]}
ready_line "$suprema_pid" '^ready$' >/dev/null
suprema_port=$(ready_line "$suprema_pid" '^device 541 [0-9]+$' | awk '{print $3}')

# Check point 1's camera: the archive on a port it picks.
archive_fifo=$demo/camera-archive.fifo
control_fifo "$archive_fifo"
exec 5<>"$archive_fifo"
start_child "the camera archive simulator camera-archive-sim" "$demo/camera-archive-sim.log" \
    "$archive_fifo" "$bin/camera-archive-sim" --port 0 --size 640x480
archive_port=$(ready_line "${pids[-1]}" '^ready http=[0-9]+' | sed 's/^ready http=\([0-9]*\).*/\1/')
archive=http://127.0.0.1:$archive_port

# The central database: a throwaway server, its password in a file of the owner's only.
central_args=()
if [ -n "$central" ]; then
    source scripts/throwaway-pg.sh
    pgtmp=$(mktemp -d /tmp/tarn-central.XXXXXX)
    pgpassword=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
    tarn_pg_start "$pgtmp" "$pgpassword" >"$demo/postgres.log" 2>&1 6>&- \
        || { echo "run.sh: the central PostgreSQL did not start: $demo/postgres.log" >&2; exit 1; }
    pgpass=$demo/pgpass
    (umask 077 && printf '127.0.0.1:%s:*:postgres:%s\n' "$tarn_pg_port" "$pgpassword" >"$pgpass")
    psql=("$tarn_pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$tarn_pg_port" -U postgres)
    PGPASSFILE=$pgpass "${psql[@]}" -d postgres -c 'CREATE DATABASE tarn_central' \
        >>"$demo/postgres.log" 2>&1 \
        || { echo "run.sh: no central database: $demo/postgres.log" >&2; exit 1; }
    central_db=postgresql://postgres@127.0.0.1:$tarn_pg_port/tarn_central
    central_args=(--central "$central_db")
fi

# The site, or on a kept one the rows that name the simulators' ports; in the central mode its
# rows go into the central database.
PGPASSWORD=${pgpassword:-} QT_LOGGING_RULES='*.info=false' "$bin/tarn-demo-site" --folder "$demo" \
    --serial-port "$bus_panel" --board-reader-port "$demo/board-reader" --gpio-tool "$gpio" \
    --camera-archive "$archive" --suprema-port "$suprema_port" "${central_args[@]}" \
    >"$demo/demo-site.log" 2>&1 \
    || { echo "run.sh: tarn-demo-site could not write the site:" >&2; cat "$demo/demo-site.log" >&2; exit 1; }
if [ -n "$central" ]; then
    # What a central server provides beyond the driver's set-up, then the views and the change
    # announcements of every entity the site loads.
    PGPASSFILE=$pgpass "${psql[@]}" -d tarn_central -f tools/centraldb/server_functions.sql \
        >"$demo/central-schema.log" 2>&1 \
        || { echo "run.sh: the server functions were not installed: $demo/central-schema.log" >&2; exit 1; }
    "$bin/tarn-model-schema" --without-tables --change-notifications \
        tarnlocaldatabase/exchange_settings.json platform/krcore/model/accessdata.json \
        | PGPASSFILE=$pgpass "${psql[@]}" -d tarn_central >>"$demo/central-schema.log" 2>&1 \
        || { echo "run.sh: the announcements were not installed: $demo/central-schema.log" >&2; exit 1; }
fi

# "port" of a group of config.ini.
ini_port() {
    awk -F= -v group="[$1]" '
        /^\[/ { inside = ($0 == group) }
        inside && $1 == "port" { print $2; exit }' "$config"
}

# The service reads config.ini next to its executable.
cp -f "$bin/$program" "$demo/$program"
export TARN_PLUGINS_PATH="$bin/plugins" QT_PLUGIN_PATH="$bin"
echo "http: http://127.0.0.1:$(ini_port "Http$program")"
echo "ws: ws://127.0.0.1:$(ini_port "Wss$program")"
echo "config: $config"
if [ "$demo" = "$root/demo-site" ]; then
    echo "watch: $(quoted "$root/scripts/watch.sh")"
else
    echo "watch: TARN_DEMO_DIR=$(quoted "$demo") $(quoted "$root/scripts/watch.sh")"
fi
echo "card: echo 'card 3 1000001 26' > $(quoted "$osdp_fifo")"
echo "board card: printf '1 Mifare [A1B2C3D4]\\n' > $(quoted "$board_cards")"
echo "pass sensor: GPIO_SIM_DIR=$(quoted "$GPIO_SIM_DIR") $(quoted "$gpio") set 19 0"
echo "suprema card: echo 'card 541 00c0ffee' > $(quoted "$suprema_fifo")"
echo "camera archive: $archive (script: echo 'mode hang' > $(quoted "$archive_fifo"))"
if [ -n "$central" ]; then
    block="UPDATE skud.client SET is_blocked = true, block_reason = 'Пропуск утерян', date_time_mod = localtimestamp WHERE id = 'de305170-7a3c-4d10-9b01-000000000701'"
    echo "central: $central_db; block client 1: PGPASSFILE=$(quoted "$pgpass") $tarn_pgbin/psql -h 127.0.0.1 -p $tarn_pg_port -U postgres -d tarn_central -c \"$block\""
fi

"$demo/$program" "$@" 3>&- 4>&- 5>&- 6>&- &
server=$!
# Until the service ends, or a simulator or pty pair does.
while true; do
    ended=""
    status=0
    wait -n -p ended "$server" "${pids[@]}" || status=$?
    [ -n "$ended" ] || continue
    if [ "$ended" = "$server" ]; then
        server=""
        exit "$status"
    fi
    fail_child "$ended" "ended while the service ran"
done
