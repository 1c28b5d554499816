#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Installs what is missing, builds (Release), writes the demo site on the first run (later runs
# keep it) and starts the decision service on it in the foreground, on 127.0.0.1, with an OSDP
# peripheral simulator on one end of a pty pair and the service's OSDP bus on the other. Check
# point 3 is on a board I/O controller: its card reader is a second pty pair and its pins are the
# gpio stand-in's, with their state in the demo folder. Check point 1's camera takes its frames
# from the camera archive stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
source scripts/packages.sh
tarn_install_packages "${TARN_BUILD_PACKAGES[@]}" "${TARN_RUN_PACKAGES[@]}"

build=${TARN_RUN_BUILD_DIR:-$root/build-release}
demo=${TARN_DEMO_DIR:-$root/demo-site}
program=TarnDecisionServer
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF >/dev/null
# Everything: the service finds its transport, SQL driver and controller plug-ins at run time.
cmake --build "$build" -j "$(nproc)"
bin=$build/bin
[ -x "$bin/$program" ] || { echo "$program was not built" >&2; exit 1; }

# The control panel's end of the bus is named in the site's controller record.
bus_panel=$demo/osdp-cp
bus_peripherals=$demo/osdp-pd
fifo=$demo/osdp-sim.fifo
config=$demo/config.ini
# The board's end of its reader's pair is named in its controller record; card lines go to the other.
board_reader=$demo/board-reader
board_cards=$demo/board-cards
gpio=$build/gpio-sim/gpio
[ -x "$gpio" ] || { echo "the gpio stand-in was not built" >&2; exit 1; }
# The camera archive stand-in: its port is picked when the site is written (the camera's row
# names it) and kept beside the site; script lines (mode hang, size W H, ...) go to its FIFO.
archive_port_file=$demo/camera-archive-port
archive_fifo=$demo/camera-archive.fifo
if [ ! -f "$config" ]; then
    mkdir -p "$demo"
    # A port that nothing on 127.0.0.1 answers on.
    for candidate in $(shuf -i 20000-59999 -n 50); do
        if ! (exec 9<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
            echo "$candidate" >"$archive_port_file"
            break
        fi
    done
fi
archive_port=$(cat "$archive_port_file" 2>/dev/null || true)
archive_args=()
[ -z "$archive_port" ] || archive_args=(--camera-archive "http://127.0.0.1:$archive_port")
if [ ! -f "$config" ]; then
    QT_LOGGING_RULES='*.info=false' "$bin/tarn-demo-site" --folder "$demo" --serial-port "$bus_panel" \
        --board-reader-port "$board_reader" --gpio-tool "$gpio" "${archive_args[@]}" >/dev/null
fi
export GPIO_SIM_DIR=$demo/gpio-sim
mkdir -p "$GPIO_SIM_DIR"
# The pass sensor's pin is active low: at rest before the service reads it.
"$gpio" set 19 1

# "port" of a group of config.ini.
ini_port() {
    awk -F= -v group="[$1]" '
        /^\[/ { inside = ($0 == group) }
        inside && $1 == "port" { print $2; exit }' "$config"
}
http_port=$(ini_port "Http$program")
ws_port=$(ini_port "Wss$program")

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A pty pair linked at two paths, started in the background.
pty_pair() {
    rm -f "$1" "$2"
    socat "pty,raw,echo=0,link=$1" "pty,raw,echo=0,link=$2" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -e "$1" ] && [ -e "$2" ] && return
        sleep 0.1
    done
    echo "socat made no pty pair $1 $2" >&2
    exit 1
}
pty_pair "$bus_peripherals" "$bus_panel"
pty_pair "$board_cards" "$board_reader"

[ -p "$fifo" ] || { rm -f "$fifo"; mkfifo -m 600 "$fifo"; }
# This shell keeps the FIFO open for writing, so the simulator's input never ends between two
# commands written into it.
exec 3<>"$fifo"
"$bin/osdp-pd-sim" --port "$bus_peripherals" --baud 115200 --address 1-4 \
    <"$fifo" >"$demo/osdp-sim.log" 2>&1 3>&- &
pids+=($!)

if [ -n "$archive_port" ]; then
    [ -p "$archive_fifo" ] || { rm -f "$archive_fifo"; mkfifo -m 600 "$archive_fifo"; }
    exec 4<>"$archive_fifo"
    "$bin/camera-archive-sim" --port "$archive_port" --size 640x480 \
        <"$archive_fifo" >"$demo/camera-archive-sim.log" 2>&1 3>&- 4>&- &
    pids+=($!)
fi

# Check point 4: a simulated Suprema device on the port its controller record names (the demo
# tool's default), its control lines from a FIFO held open like the OSDP simulator's.
suprema_fifo=$demo/suprema-sim.fifo
[ -p "$suprema_fifo" ] || { rm -f "$suprema_fifo"; mkfifo -m 600 "$suprema_fifo"; }
exec 5<>"$suprema_fifo"
"$bin/bs2-device-sim" --device 541:51211 <"$suprema_fifo" >"$demo/suprema-sim.log" 2>&1 \
    3>&- 4>&- 5>&- &
pids+=($!)
echo "suprema card: echo 'card 541 00c0ffee' > $(printf '%q' "$suprema_fifo")  # the answer: VerifyUserSmall in $(printf '%q' "$demo/suprema-sim.log")"

# The service reads config.ini next to its executable.
cp -f "$bin/$program" "$demo/$program"
export TARN_PLUGINS_PATH="$bin/plugins" QT_PLUGIN_PATH="$bin"

card="echo 'card 1 1000001 26' > $(printf '%q' "$fifo")"
if ! compgen -G "$bin/plugins/*tarnosdpplugin*" >/dev/null; then
    card="$card  # no OSDP controller plug-in is built yet: the service reports \"Не создан контроллер Контроллер OSDP (демо)\" and no reader is read"
fi
echo "http://127.0.0.1:$http_port"
echo "ws://127.0.0.1:$ws_port"
echo "config: $config"
echo "card: $card"
echo "board card: printf '1 Mifare [A1B2C3D4]\\n' > $(printf '%q' "$board_cards")"
if [ -n "$archive_port" ]; then
    echo "camera archive: http://127.0.0.1:$archive_port (script: echo 'mode hang' > $(printf '%q' "$archive_fifo"))"
fi
echo "pass sensor: GPIO_SIM_DIR=$(printf '%q' "$GPIO_SIM_DIR") $(printf '%q' "$gpio") set 19 0"

# Waited for rather than run in the foreground of this shell, so that a signal to this shell
# alone also stops the service (by its PID, with the others).
"$demo/$program" "$@" 3>&- 4>&- &
server=$!
pids=("$server" "${pids[@]}")
status=0
wait "$server" || status=$?
exit $status
