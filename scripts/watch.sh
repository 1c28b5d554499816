#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Prints each passage event of the running demo's journal as one line, until Ctrl+C.
# Debian's python3 on purpose: a python3 earlier on PATH may not see python3-websockets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# TARN_DEMO_DIR as run.sh reads it: a relative folder lies in the top of the clone.
demo=${TARN_DEMO_DIR:-demo-site}
[[ $demo = /* ]] || demo=$root/$demo
exec /usr/bin/python3 "$root/scripts/watch.py" --config "$demo/config.ini" "$@"
