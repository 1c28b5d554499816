#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Installs what is missing, builds (Release), writes the demo site on the first run (later runs
# keep it) and starts the decision service on it in the foreground, on 127.0.0.1, with an OSDP
# peripheral simulator on one end of a pty pair and the service's OSDP bus on the other.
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
if [ ! -f "$config" ]; then
    QT_LOGGING_RULES='*.info=false' "$bin/tarn-demo-site" --folder "$demo" --serial-port "$bus_panel" >/dev/null
fi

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

rm -f "$bus_panel" "$bus_peripherals"
socat "pty,raw,echo=0,link=$bus_peripherals" "pty,raw,echo=0,link=$bus_panel" &
pids+=($!)
for _ in $(seq 100); do
    [ -e "$bus_panel" ] && [ -e "$bus_peripherals" ] && break
    sleep 0.1
done
[ -e "$bus_panel" ] && [ -e "$bus_peripherals" ] || { echo "socat made no pty pair" >&2; exit 1; }

[ -p "$fifo" ] || { rm -f "$fifo"; mkfifo -m 600 "$fifo"; }
# This shell keeps the FIFO open for writing, so the simulator's input never ends between two
# commands written into it.
exec 3<>"$fifo"
"$bin/osdp-pd-sim" --port "$bus_peripherals" --baud 115200 --address 1-4 \
    <"$fifo" >"$demo/osdp-sim.log" 2>&1 3>&- &
pids+=($!)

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

# Waited for rather than run in the foreground of this shell, so that a signal to this shell
# alone also stops the service (by its PID, with the others).
"$demo/$program" "$@" 3>&- &
server=$!
pids=("$server" "${pids[@]}")
status=0
wait "$server" || status=$?
exit $status
