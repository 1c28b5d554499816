// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QLatin1String>
#include <QString>

namespace kr {

// The bound of a read of the central database: what was committed before it has been read once
// the read is done. A transaction still running may commit after the read's snapshot, with
// change times (and deletion-log times) from its own start: the bound goes back to the oldest
// start of a transaction running now in the database, so the next read, from this bound,
// reads what such a transaction commits. It is the central clock on UTC (the zone of the
// central stamps, whatever the session's zone), as text whatever the session's date style, to
// the millisecond (cut, not rounded). Read it before the read's snapshot is taken.
namespace centralreadbound {

// Whether the central server's function is there for the caller (a centre may keep it to the
// sites' roles), whether the reader of the statistics (its owner, else the caller's role) sees
// every session (other roles' sessions show their start only to a role that may read all
// statistics), whether the server lists the running transactions to the caller (a centre set up
// before it did has only the oldest start), that reader's name, the asking session's pid, and
// whether the server has its function at all (one the caller may not call is there).
inline constexpr char probeSql[] =
    "SELECT f.oid IS NOT NULL, CASE WHEN f.oid IS NULL\n"
    "    THEN (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)\n"
    "        OR pg_has_role('pg_read_all_stats', 'USAGE')\n"
    "    ELSE (SELECT r.rolsuper OR pg_has_role(r.oid, 'pg_read_all_stats', 'USAGE')\n"
    "        FROM pg_proc p JOIN pg_roles r ON r.oid = p.proowner WHERE p.oid = f.oid) END\n"
    "    , COALESCE(has_function_privilege(\n"
    "        to_regprocedure('public.tarn_running_transactions()'), 'EXECUTE'), false)\n"
    "    , CASE WHEN f.oid IS NULL THEN current_user::text\n"
    "        ELSE (SELECT p.proowner::regrole::text FROM pg_proc p WHERE p.oid = f.oid) END\n"
    "    , pg_backend_pid()\n"
    "    , to_regprocedure('public.tarn_oldest_running_transaction()') IS NOT NULL\n"
    "FROM (SELECT CASE WHEN has_function_privilege(p.oid, 'EXECUTE') THEN p.oid END AS oid\n"
    "    FROM (SELECT to_regprocedure('public.tarn_oldest_running_transaction()')::oid AS oid) p\n"
    "    ) f\n";

// The central server's function: it reads every role's sessions for any caller.
inline constexpr char serverOldestStart[] = "public.tarn_oldest_running_transaction()";

// The same read straight, when the function is missing (one field of each session: a whole
// statistics row per session cost ten times more).
inline constexpr char ownOldestStart[] =
    "(SELECT min(pg_stat_get_backend_xact_start(s.id))\n"
    "    FROM pg_stat_get_backend_idset() s(id)\n"
    "    WHERE pg_stat_get_backend_dbid(s.id) =\n"
    "        (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())\n"
    "    AND pg_stat_get_backend_userid(s.id) <> 0\n"
    "    AND pg_stat_get_backend_pid(s.id) <> pg_backend_pid())";

// The statement that reads the bound, by the probe's first answer; one row: the bound,
// "YYYY-MM-DDTHH:MI:SS.MS", and how long the oldest running transaction has run, in
// milliseconds (null when none runs).
inline QString statement(bool serverFunction)
{
    return QStringLiteral("SELECT to_char(least(now(), o.start) AT TIME ZONE 'UTC', "
                          "'YYYY-MM-DD\"T\"HH24:MI:SS.MS'),\n"
                          "    (extract(epoch FROM transaction_timestamp() - o.start) * 1000)"
                          "::bigint\n"
                          "FROM (SELECT %1 AS start) o\n")
        .arg(QLatin1String(serverFunction ? serverOldestStart : ownOldestStart));
}

// A bound held back this long names the session that holds it.
inline constexpr qint64 heldLongMs = 60 * 1000;

// The session whose transaction began first, from the central server's list (the probe's
// third answer): one row or none, pid, user, application and start (as the bound's text).
inline constexpr char oldestHolderSql[] =
    "SELECT r.pid, a.usename, a.application_name,\n"
    "    to_char(r.xact_start AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')\n"
    "FROM public.tarn_running_transactions() r LEFT JOIN pg_stat_activity a ON a.pid = r.pid\n"
    "WHERE r.xact_start <= now() ORDER BY r.xact_start LIMIT 1\n";

// The central server's list of the running transactions, for any caller.
inline constexpr char serverRunning[] = "public.tarn_running_transactions()";

// The same list read straight.
inline constexpr char ownRunning[] =
    "(SELECT pg_stat_get_backend_pid(s.id), pg_stat_get_backend_xact_start(s.id)\n"
    "    FROM pg_stat_get_backend_idset() s(id)\n"
    "    WHERE pg_stat_get_backend_dbid(s.id) =\n"
    "        (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())\n"
    "    AND pg_stat_get_backend_userid(s.id) <> 0\n"
    "    AND pg_stat_get_backend_pid(s.id) <> pg_backend_pid())";

// The central clock now and each transaction running now, oldest first: rows (now, pid,
// start), the times as the bound's text; one row with a null pid and start when none runs.
// With the oldest start alone (serverRunning missing, serverOldestStart there), its one row
// has no pid.
inline QString runningStatement(bool serverRunningFunction, bool serverOldestFunction)
{
    const QString format = QStringLiteral("'YYYY-MM-DD\"T\"HH24:MI:SS.MS'");
    QString running;
    if (serverRunningFunction)
        running = QLatin1String(serverRunning);
    else if (serverOldestFunction)
        running =
            QStringLiteral("(SELECT NULL::integer, %1)").arg(QLatin1String(serverOldestStart));
    else
        running = QLatin1String(ownRunning);
    return QStringLiteral("SELECT to_char(now() AT TIME ZONE 'UTC', %2), r.pid,\n"
                          "    to_char(r.xact_start AT TIME ZONE 'UTC', %2)\n"
                          "FROM (SELECT 1) n LEFT JOIN %1 r(pid, xact_start)\n"
                          "    ON r.xact_start IS NOT NULL AND r.xact_start <= now()\n"
                          "ORDER BY r.xact_start\n")
        .arg(running, format);
}

// What a site says when the reader of the statistics cannot see other roles' sessions: the
// remedy for the centre it has (the reader's name as the probe gives it, quoted if need be;
// serverFunctionThere: the probe's last answer).
inline QString blindRemedy(bool serverFunction, bool serverRunningFunction, const QString &reader,
                           bool serverFunctionThere)
{
    if (!serverFunction && serverFunctionThere) {
        return QStringLiteral("role %1 may not call %2 and %3 of the remote database and cannot "
                              "read other roles' sessions: GRANT EXECUTE ON FUNCTION %2, %3 TO "
                              "%1 (or GRANT pg_read_all_stats TO %1)")
            .arg(reader, QLatin1String(serverRunning), QLatin1String(serverOldestStart));
    }
    if (!serverFunction) {
        return QStringLiteral("the remote database has no %1 and role %2 cannot read other "
                              "roles' sessions: run tools/centraldb/server_functions.sql on it as "
                              "a superuser, or GRANT pg_read_all_stats TO %2")
            .arg(QLatin1String(serverRunning), reader);
    }
    return QStringLiteral("%1 of the remote database is owned by role %2, which cannot read "
                          "other roles' sessions: a superuser runs GRANT pg_read_all_stats TO %2")
        .arg(QLatin1String(serverRunningFunction ? serverRunning : serverOldestStart), reader);
}

} // namespace centralreadbound

} // namespace kr
