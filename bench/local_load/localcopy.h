// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <memory>

class ExchangeLocalInfo;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;
class TarnRemoteDataLoader;

// An empty local database in a folder, initialised from the shipped exchange plan, with the
// data saver and the remote loader wired the way the manager wires them. The framework's
// central-database settings must point at the central site before load() is called.
class LocalCopy
{
public:
    LocalCopy();
    ~LocalCopy();
    LocalCopy(const LocalCopy &) = delete;
    LocalCopy &operator=(const LocalCopy &) = delete;

    bool open(const QString &folder, const QUuid &building, QString *error);
    ExchangeLocalInfo &plan() const { return *m_plan; }
    TarnRemoteDataLoader &loader() const { return *m_loader; }
    // Rows the loader fetches from the central database at a time.
    int portion() const;

    // One synchronous load of the entities through the loader (what the manager's preload
    // does), on connections of its own.
    bool load(const QStringList &entities) const;

    bool exec(const QString &sql, QString *error) const;
    // The first column of the first row of a local select; an invalid value on failure.
    QVariant value(const QString &sql) const;
    // The statements that made the table and its indexes (and, when asked, its triggers),
    // and its columns in order.
    bool shape(const QString &table, bool withTriggers, QStringList *statements,
               QStringList *columns, QString *error) const;

private:
    QString m_connection;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<TarnLocalDataSaver> m_saver;
    std::shared_ptr<TarnRemoteDataLoader> m_loader;
};
