#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Installs what is missing, builds (Release) and starts the main program on its embedded
# default on 127.0.0.1, in the foreground.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Let ccache share results between clones of the tree.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
source scripts/packages.sh
tarn_install_packages "${TARN_BUILD_PACKAGES[@]}"

build=${TARN_RUN_BUILD_DIR:-$root/build-release}
program=${TARN_RUN_PROGRAM:-TarnFrameService}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$program"
exec "$build/bin/$program" "$@"
