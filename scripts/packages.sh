# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Sourced by run.sh and test.sh: installs the Debian packages the build, the demo site and the
# tests need.
TARN_BUILD_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config lld
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-serialport-dev
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-declarative-dev
    libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc unixodbc
    libhttp-parser-dev libsqlite3-dev libpq-dev libmimalloc-dev
    iso-codes
)
# The demo site's pty pairs; scripts/watch.sh's WebSocket client.
TARN_RUN_PACKAGES=(socat python3-websockets curl)
# run.sh --central: the throwaway central server.
TARN_CENTRAL_PACKAGES=(postgresql-15)
TARN_TEST_PACKAGES=(postgresql-15 odbc-postgresql socat curl procps sqlite3 tzdata openssl python3-websockets
    clang-format)

tarn_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
