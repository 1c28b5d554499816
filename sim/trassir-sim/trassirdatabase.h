// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The TRASSIR server's database: a database of its own on a PostgreSQL server with the plate
// table public.auto_log and the event table public.event_log, filled by script lines.
class TrassirDatabase
{
public:
    struct Address
    {
        QString host;
        int port = 0;
        QString user;
        QString password;
        QString adminDatabase;
    };

    TrassirDatabase(const Address &address, const QString &serverId, const QString &gateId);
    ~TrassirDatabase();

    // Creates the database (replacing one of the name) and its tables.
    bool create(const QString &name, QString *error);
    // Removes the database, also while readers are connected.
    void drop();
    // Runs one script line; the answer line starts with "ok" or "error".
    QString execute(const QStringList &words);

private:
    QString vehicle(const QStringList &words);
    QString fleet(const QStringList &words);
    QString burst(const QStringList &words);
    QString row(const QStringList &words);
    bool exec(const QString &sql, const QVariantList &values, QString *error);
    QString reference(const QString &channel) const;

    Address m_address;
    QString m_serverId;
    QString m_gateId;
    QString m_name;
    QString m_adminConnection;
    QString m_connection;
    qint64 m_clock;
};
