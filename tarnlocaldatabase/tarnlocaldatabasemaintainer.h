// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class ExchangeLocalInfo;
class QDir;
class QSqlQuery;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;

// The nightly maintenance of the local database: prunes old rows by the plan's prune rules
// (rows still waiting to be sent are never pruned), deletes old images from the local file
// cache (never following symbolic links, never leaving the cache folder), then rebuilds the
// indexes and compacts the database. Runs once on a pool thread and is deleted by the pool.
class TARNLOCALDATABASE_EXPORT TarnLocalDatabaseMaintainer : public QObject, public QRunnable
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit TarnLocalDatabaseMaintainer(QObject *parent = nullptr);

    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const { return m_exchangeInfo; }
    void setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &info);
    std::shared_ptr<TarnLocalDataSaver> dataSaver() const { return m_dataSaver; }
    void setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &saver);
    std::shared_ptr<TarnLocalDatabaseManagerSettings> databaseManagerSettings() const
    {
        return m_databaseManagerSettings;
    }
    void setDatabaseManagerSettings(const std::shared_ptr<TarnLocalDatabaseManagerSettings> &s);
    // Source of the current local time for the file age limit (tests move it).
    void setClock(const Clock &clock);

    void run() override;
    void removeLocalDatabaseData(const QString &connectionName);
    void removeCashFiles();
    // Files removed and their bytes; `dir` must lie inside the cache folder.
    QPair<int, qint64> removeFiles(const QDir &dir, const QDateTime &limit);
    bool executeQuery(QSqlQuery *query, const QString &sql);

Q_SIGNALS:
    void maintenanceFinished();

private:
    QVariantList selectPrunedIds(const QString &sql, const QString &connectionName);
    bool isInsideRoot(const QString &canonicalPath) const;

    std::shared_ptr<ExchangeLocalInfo> m_exchangeInfo;
    std::shared_ptr<TarnLocalDataSaver> m_dataSaver;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_databaseManagerSettings;
    int m_fileMaxAgeDays = 7;
    QStringList m_excludedFolderNames{QStringLiteral("photo")};
    QSet<QString> m_fileSuffixes{QStringLiteral("png"), QStringLiteral("bmp"),
                                 QStringLiteral("jpg"), QStringLiteral("jpeg")};
    Clock m_clock;
    QString m_root; // canonical cache folder during a clean-up
};
