// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDriver>

// A Qt SQL driver that hands every operation to an inner driver of Qt's own plug-ins, so
// that our drivers add behaviour around opening without Qt's private headers. Results are
// made by the inner driver and talk to it directly; this object mirrors the inner driver's
// open state and last error after each operation, which is what QSqlDatabase reads.
// Used from the thread that created it, like every Qt SQL driver.
class ForwardingSqlDriver : public QSqlDriver
{
    Q_OBJECT

public:
    // Takes ownership of inner.
    explicit ForwardingSqlDriver(QSqlDriver *inner, QObject *parent = nullptr);
    ~ForwardingSqlDriver() override;

    bool isOpen() const override;
    bool open(const QString &db, const QString &user, const QString &password, const QString &host,
              int port, const QString &connOpts) override;
    void close() override;

    bool hasFeature(DriverFeature feature) const override;
    QSqlResult *createResult() const override;
    QVariant handle() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType tableType) const override;
    QSqlIndex primaryIndex(const QString &tableName) const override;
    QSqlRecord record(const QString &tableName) const override;
    QString formatValue(const QSqlField &field, bool trimStrings) const override;
    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    QString sqlStatement(StatementType type, const QString &tableName, const QSqlRecord &rec,
                         bool preparedStatement) const override;
    bool isIdentifierEscaped(const QString &identifier, IdentifierType type) const override;
    QString stripDelimiters(const QString &identifier, IdentifierType type) const override;
    int maximumIdentifierLength(IdentifierType type) const override;

    bool subscribeToNotification(const QString &name) override;
    bool unsubscribeFromNotification(const QString &name) override;
    QStringList subscribedToNotifications() const override;

public Q_SLOTS:
    bool cancelQuery() override;

protected:
    QSqlDriver *inner() const { return m_inner; }
    // Marks a failed open that happened outside the inner driver; closes the inner driver.
    void setOpenFailure(const QSqlError &error);

private:
    bool mirrored(bool result);

    QSqlDriver *m_inner;
};
