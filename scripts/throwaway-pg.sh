# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Sourced by test.sh and run.sh: a throwaway PostgreSQL 15 on a free loopback port, in a folder
# of its own, superuser "postgres" with the given password (scram over TCP).
tarn_pgbin=/usr/lib/postgresql/15/bin
tarn_pg_pid=""
tarn_pg_port=""

# As user postgres when run by root (initdb refuses root), else as the caller.
tarn_pg_as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# tarn_pg_start FOLDER PASSWORD [ZONE]: the server's files go to FOLDER (which must exist); sets
# tarn_pg_port and tarn_pg_pid. ZONE (UTC when not given) is the server's own time zone, the one
# its sessions start in, as a central server takes its machine's zone at set-up. On failure
# prints the server's log and returns 1.
tarn_pg_start() {
    local folder=$1 password=$2 zone=${3:-UTC}
    if [ "$(id -u)" = 0 ]; then chown postgres:postgres "$folder"; fi
    (umask 077 && printf '%s\n' "$password" > "$folder/pwfile")
    if [ "$(id -u)" = 0 ]; then chown postgres:postgres "$folder/pwfile"; fi
    tarn_pg_as_owner "$tarn_pgbin/initdb" -D "$folder/data" -U postgres --pwfile="$folder/pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log"; return 1; }
    rm -f "$folder/pwfile"
    tarn_pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    tarn_pg_as_owner "$tarn_pgbin/pg_ctl" -D "$folder/data" -w -t 60 -l "$folder/server.log" \
        -o "-p $tarn_pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$folder -c fsync=off -c max_connections=200 -c timezone=$zone -c log_timezone=UTC" \
        start >/dev/null || { cat "$folder/server.log"; return 1; }
    tarn_pg_pid=$(head -1 "$folder/data/postmaster.pid")
}

# tarn_pg_few_scram_rounds FOLDER PASSWORD: the superuser keeps its password and the SCRAM login,
# but its stored key is derived with 16 rounds instead of 4096. Every client runs the rounds the
# server names at each login, and a sanitizer build spends most of a test's processor time on
# them; the tests open a few thousand sessions.
tarn_pg_few_scram_rounds() {
    local folder=$1 password=$2 secret
    secret=$(TARN_PG_PASSWORD=$password python3 -c '
import base64, hashlib, hmac, os
rounds, salt = 16, os.urandom(16)
salted = hashlib.pbkdf2_hmac("sha256", os.environ["TARN_PG_PASSWORD"].encode(), salt, rounds)
key = lambda name: hmac.new(salted, name, "sha256").digest()
b64 = lambda data: base64.b64encode(data).decode()
print("SCRAM-SHA-256$%d:%s$%s:%s" % (rounds, b64(salt), b64(hashlib.sha256(key(b"Client Key")).digest()),
                                     b64(key(b"Server Key"))))') || return 1
    tarn_pg_as_owner "$tarn_pgbin/psql" -h "$folder" -p "$tarn_pg_port" -U postgres -d postgres \
        -qAt -v ON_ERROR_STOP=1 -c "ALTER ROLE postgres PASSWORD '$secret'" >/dev/null
}

# tarn_pg_stop FOLDER: stops a server tarn_pg_start started there.
tarn_pg_stop() {
    local folder=$1
    if [ -n "$tarn_pg_pid" ] && kill -0 "$tarn_pg_pid" 2>/dev/null; then
        tarn_pg_as_owner "$tarn_pgbin/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 \
            || kill "$tarn_pg_pid" || true
    fi
    tarn_pg_pid=""
}
