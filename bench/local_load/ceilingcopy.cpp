// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "ceilingcopy.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

QString processFailure(QProcess &process, const QString &name)
{
    // Tested first because a process that never ran still reports a normal exit with code 0.
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("%1 did not start (is it installed?)").arg(name);
    // A crash counts as a failure whatever the exit code says. The stderr text is the last arg, so
    // a "%1" inside it is not taken for a marker.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("%1 failed (exit %2): %3")
            .arg(name)
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAllStandardError()).trimmed());
    }
    // Text on stderr fails the run even with exit code 0: .import reports a bad row there and goes
    // on with the next one.
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return errors.isEmpty() ? QString() : name + QStringLiteral(": ") + errors;
}

// The local driver adds SQL functions that the sqlite3 shell lacks; they only appear in
// column defaults, which the copy never uses (every column comes from the CSV).
QStringList shellShape(QStringList shape)
{
    for (QString &statement : shape) {
        // A plain, case-sensitive text replacement; `shape` is a by-value copy, so the caller's
        // list keeps the original statements.
        statement.replace(QStringLiteral("uuid_generate_v4()"),
                          QStringLiteral("lower(hex(randomblob(16)))"));
        statement.replace(QStringLiteral("now()"), QStringLiteral("datetime('now')"));
    }
    return shape;
}

} // namespace

// Read `figures` only after a true result: milliseconds is set before the outcome of the two
// programs is checked.
bool CeilingCopy::copy(const QString &table, const QStringList &shape, const QString &select,
                       Figures *figures, QString *error) const
{
    if (!makeTable(table, shape, error))
        return false;

    QProcess psql;
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql takes the password from this variable, so it neither prompts nor shows it in its
    // argument list.
    environment.insert(QStringLiteral("PGPASSWORD"), m_central.password);
    psql.setProcessEnvironment(environment);
    // The pipe has to be set up before either process starts.
    psql.setStandardOutputProcess(&shell);
    shell.setStandardOutputFile(QProcess::nullDevice());
    // -X skips the user's psqlrc, which could otherwise alter the session. The CSV has no header,
    // so `select` must give its columns in table order, as copySelect does.
    const QStringList psqlArguments{
        QStringLiteral("-X"), QStringLiteral("-q"),
        QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
        QStringLiteral("-h"), m_central.host,
        QStringLiteral("-p"), QString::number(m_central.port),
        QStringLiteral("-U"), m_central.user,
        QStringLiteral("-d"), m_central.database,
        QStringLiteral("-c"), QStringLiteral("COPY (%1) TO STDOUT WITH (FORMAT csv)").arg(select)};
    // The settings precede .import in the same run because they belong to that connection. As the
    // table already exists, .import takes the first CSV line as data, not as column names.
    const QStringList shellArguments =
        QStringList{QStringLiteral("-batch"), m_file} + m_settings +
        QStringList{QStringLiteral(".import --csv /dev/stdin %1").arg(table)};

    QElapsedTimer timer;
    // The measured time includes starting both programs and connecting to PostgreSQL.
    timer.start();
    shell.start(QStringLiteral("sqlite3"), shellArguments);
    psql.start(QStringLiteral("psql"), psqlArguments);
    // -1 waits without a time limit. The end of psql closes the pipe, which gives .import its end
    // of input.
    psql.waitForFinished(-1);
    shell.waitForFinished(-1);
    figures->milliseconds = timer.elapsed();

    // A failing sqlite3 ends psql with a broken pipe: its own reason comes first.
    QString failure = processFailure(shell, QStringLiteral("sqlite3"));
    if (failure.isEmpty())
        failure = processFailure(psql, QStringLiteral("psql"));
    // The text is cut to 2000 characters because .import can complain about every row.
    if (!failure.isEmpty()) {
        *error = failure.left(2000);
        return false;
    }
    QString count;
    if (!sqlite({QStringLiteral("-batch"), m_file,
                 QStringLiteral("SELECT count(*) FROM %1;").arg(table)},
                &count, error)) {
        return false;
    }
    // makeTable left the table empty, so the count is what this copy inserted.
    figures->rows = count.trimmed().toLongLong();
    return true;
}

bool CeilingCopy::derive(const QString &table, const QStringList &shape, const QStringList &setup,
                         const std::function<QStringList()> &statements, Figures *figures,
                         QString *error) const
{
    if (!makeTable(table, shape, error))
        return false;
    // Setup has its own shell run, so temporary tables or connection settings made there are gone
    // when the timed statements run.
    if (!setup.isEmpty() &&
        !sqlite(QStringList{QStringLiteral("-batch"), m_file} + setup, nullptr, error))
        return false;
    const QStringList timed = statements();
    // Without this check an empty list would time a bare BEGIN and COMMIT.
    if (timed.isEmpty()) {
        *error = QStringLiteral("no statements to time");
        return false;
    }
    // The settings go before BEGIN, since SQLite refuses to change the synchronous mode inside a
    // transaction.
    QStringList run = QStringList{QStringLiteral("-batch"), m_file} + m_settings;
    run.append(QStringLiteral("BEGIN;"));
    run += timed;
    run.append(QStringLiteral("COMMIT;"));
    QElapsedTimer timer;
    timer.start();
    if (!sqlite(run, nullptr, error))
        return false;
    figures->milliseconds = timer.elapsed();
    QString count;
    if (!sqlite({QStringLiteral("-batch"), m_file,
                 QStringLiteral("SELECT count(*) FROM %1;").arg(table)},
                &count, error)) {
        return false;
    }
    figures->rows = count.trimmed().toLongLong();
    return true;
}

bool CeilingCopy::query(const QString &sql, QString *output, QString *error) const
{
    return sqlite({QStringLiteral("-batch"), m_file, sql}, output, error);
}

// With local columns id, blocked, saved, of which id and blocked are selected and blocked is
// boolean, the list becomes "s.id, s.blocked::int, NULL".
QString CeilingCopy::copySelect(const QString &loaderSelect, const QStringList &localColumns,
                                const QStringList &selectedColumns,
                                const QStringList &booleanColumns)
{
    QStringList columns;
    for (const QString &column : localColumns) {
        if (!selectedColumns.contains(column))
            columns.append(QStringLiteral("NULL"));
        else if (booleanColumns.contains(column))
            columns.append(QStringLiteral("s.%1::int").arg(column));
        else
            columns.append(QStringLiteral("s.") + column);
    }
    // Both values go in with one arg call, so a "%1" or "%2" inside the loader's select stays as
    // it is.
    return QStringLiteral("SELECT %1 FROM (%2) s")
        .arg(columns.join(QStringLiteral(", ")), loaderSelect);
}

bool CeilingCopy::makeTable(const QString &table, const QStringList &shape, QString *error) const
{
    // WAL mode is stored in the file and so holds for later shell runs. Dropping the table drops
    // its indexes and triggers too, so `shape` can create them again.
    QStringList setup{QStringLiteral("-batch"), m_file, QStringLiteral("PRAGMA journal_mode=WAL;"),
                      QStringLiteral("DROP TABLE IF EXISTS %1;").arg(table)};
    setup += shellShape(shape);
    return sqlite(setup, nullptr, error);
}

bool CeilingCopy::sqlite(const QStringList &arguments, QString *output, QString *error) const
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), arguments);
    shell.waitForFinished(-1);
    const QString failure = processFailure(shell, QStringLiteral("sqlite3"));
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    // Callers that need only success or failure pass a null `output`.
    if (output)
        *output = QString::fromUtf8(shell.readAllStandardOutput());
    return true;
}
