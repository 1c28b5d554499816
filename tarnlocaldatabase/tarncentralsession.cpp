// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncentralsession.h"

#include <krcore/kodbconnect.h>

#include <QAtomicInteger>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

static Q_LOGGING_CATEGORY(lcCentralSession, "tarn.localdatabase.centralsession");

namespace {

QString uniqueName(const QString &role)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tarn_central_%1_%2").arg(role).arg(counter.fetchAndAddRelaxed(1) + 1);
}

} // namespace

TarnCentralSession::TarnCentralSession(const QString &role) : m_role(role), m_name(uniqueName(role))
{
}

TarnCentralSession::~TarnCentralSession()
{
    close();
}

bool TarnCentralSession::open(QString *error)
{
    // A session idle past the server's limit has been ended by it: made anew rather than failed.
    const bool usable = !m_dropped && !m_idleDeadline.hasExpired() &&
                        QSqlDatabase::contains(m_name) &&
                        QSqlDatabase::database(m_name, false).isOpen();
    if (usable) {
        m_reused = true;
        m_idleDeadline.setRemainingTime(idleLimitMs - 60000);
        return true;
    }
    close();
    m_reused = false;
    const QSqlDatabase db = KoDbConnect::newPGSQLConnection(m_name);
    if (!db.isOpen()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    m_dropped = false;
    m_idleDeadline.setRemainingTime(idleLimitMs - 60000);
    QSqlQuery query(db);
    if (!query.exec(
            QStringLiteral("SELECT set_config('application_name', 'tarn_%1', false)").arg(m_role)))
        qCDebug(lcCentralSession).noquote() << query.lastError().text();
    // Servers before 14 do not know the setting; the session then stays until it is closed.
    if (!query.exec(QStringLiteral("SELECT set_config('idle_session_timeout', '%1', false)")
                        .arg(idleLimitMs)))
        qCDebug(lcCentralSession).noquote() << query.lastError().text();
    return true;
}

void TarnCentralSession::drop()
{
    m_dropped = true;
}

void TarnCentralSession::close()
{
    // Removing closes it, also from another thread once the worker's has ended.
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
}
