// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "forwardingsqldriver.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>

// Passes calls on to m_inner, the driver that holds the real connection. Calls that open, close,
// run transactions or change subscriptions go through mirrored(), which copies the inner state
// into the QSqlDriver base class; plain queries return the inner answer directly. Derived drivers
// override open() and report their own failures with setOpenFailure(). The inner driver must not
// be null, and as a child object it is deleted together with this one.
ForwardingSqlDriver::ForwardingSqlDriver(QSqlDriver *inner, QObject *parent)
    : QSqlDriver(parent), m_inner(inner)
{
    m_inner->setParent(this);
    // Joins signal to signal, so code connected to this object hears what the inner driver
    // receives.
    connect(m_inner, &QSqlDriver::notification, this, &QSqlDriver::notification);
}

ForwardingSqlDriver::~ForwardingSqlDriver() = default;

// The argument is evaluated before the body runs, so the inner operation is finished when its
// state is read here. The result passes through unchanged; on a false return, lastError() already
// holds the inner driver's reason.
bool ForwardingSqlDriver::mirrored(bool result)
{
    setOpen(m_inner->isOpen());
    setOpenError(m_inner->isOpenError());
    setLastError(m_inner->lastError());
    return result;
}

void ForwardingSqlDriver::setOpenFailure(const QSqlError &error)
{
    // Needed because isOpen() answers from the inner driver: with an earlier connection left open
    // there, the failed open would still look like an open one.
    if (m_inner->isOpen())
        m_inner->close();
    setOpen(false);
    setOpenError(true);
    setLastError(error);
}

bool ForwardingSqlDriver::isOpen() const
{
    // Asks the inner driver and not the copied flag, so the answer is current even between
    // mirrored calls.
    return m_inner->isOpen();
}

bool ForwardingSqlDriver::open(const QString &db, const QString &user, const QString &password,
                               const QString &host, int port, const QString &connOpts)
{
    return mirrored(m_inner->open(db, user, password, host, port, connOpts));
}

void ForwardingSqlDriver::close()
{
    m_inner->close();
    // The value is ignored; the call is made only to copy the closed state.
    mirrored(true);
}

bool ForwardingSqlDriver::hasFeature(DriverFeature feature) const
{
    return m_inner->hasFeature(feature);
}

// Sets the policy on each call, so a change made on this object takes effect with the next result.
// Results that already exist are not touched.
QSqlResult *ForwardingSqlDriver::createResult() const
{
    // Results take the policy from the driver that makes them.
    m_inner->setNumericalPrecisionPolicy(numericalPrecisionPolicy());
    return m_inner->createResult();
}

QVariant ForwardingSqlDriver::handle() const
{
    return m_inner->handle();
}

bool ForwardingSqlDriver::beginTransaction()
{
    return mirrored(m_inner->beginTransaction());
}

bool ForwardingSqlDriver::commitTransaction()
{
    return mirrored(m_inner->commitTransaction());
}

bool ForwardingSqlDriver::rollbackTransaction()
{
    return mirrored(m_inner->rollbackTransaction());
}

QStringList ForwardingSqlDriver::tables(QSql::TableType tableType) const
{
    return m_inner->tables(tableType);
}

QSqlIndex ForwardingSqlDriver::primaryIndex(const QString &tableName) const
{
    return m_inner->primaryIndex(tableName);
}

QSqlRecord ForwardingSqlDriver::record(const QString &tableName) const
{
    return m_inner->record(tableName);
}

QString ForwardingSqlDriver::formatValue(const QSqlField &field, bool trimStrings) const
{
    return m_inner->formatValue(field, trimStrings);
}

QString ForwardingSqlDriver::escapeIdentifier(const QString &identifier, IdentifierType type) const
{
    return m_inner->escapeIdentifier(identifier, type);
}

QString ForwardingSqlDriver::sqlStatement(StatementType type, const QString &tableName,
                                          const QSqlRecord &rec, bool preparedStatement) const
{
    return m_inner->sqlStatement(type, tableName, rec, preparedStatement);
}

bool ForwardingSqlDriver::isIdentifierEscaped(const QString &identifier, IdentifierType type) const
{
    return m_inner->isIdentifierEscaped(identifier, type);
}

QString ForwardingSqlDriver::stripDelimiters(const QString &identifier, IdentifierType type) const
{
    return m_inner->stripDelimiters(identifier, type);
}

int ForwardingSqlDriver::maximumIdentifierLength(IdentifierType type) const
{
    return m_inner->maximumIdentifierLength(type);
}

bool ForwardingSqlDriver::subscribeToNotification(const QString &name)
{
    // The inner driver keeps the list of subscriptions; its notifications come back through the
    // connection made in the constructor.
    return mirrored(m_inner->subscribeToNotification(name));
}

bool ForwardingSqlDriver::unsubscribeFromNotification(const QString &name)
{
    return mirrored(m_inner->unsubscribeFromNotification(name));
}

QStringList ForwardingSqlDriver::subscribedToNotifications() const
{
    return m_inner->subscribedToNotifications();
}

bool ForwardingSqlDriver::cancelQuery()
{
    return m_inner->cancelQuery();
}

#include "moc_forwardingsqldriver.cpp"
