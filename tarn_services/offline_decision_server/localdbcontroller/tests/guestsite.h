// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <apitestbed/apitestbed.h>
#include <localdbsupport/centraltestdatabase.h>

#include <QDate>
#include <QJsonObject>
#include <QUuid>
#include <QVariantHash>

#include <memory>

class TarnAbstractServiceManager;
class TarnDecisionManager;

// The API test bed's decision manager and a central test database (for EXPLAIN), with the rows of a
// guest office saved the way the loader saves them: a building with a child zone and a
// second building, a security guard with a user account, a responsible employee, a visit
// purpose, a pool of temporary cards, clients (ended with a card, active) and memos (valid
// today in the building and in its child zone, in the other building, past), a check point of
// the building with the groups that pass it, and the guest defaults in the settings group
// "temporary_cards".
class GuestSite
{
public:
    GuestSite();
    ~GuestSite();

    // QVERIFY inside; callers check QTest::currentTestFailed().
    void start();
    void stop();

    // One call of a controller class on the manager, as the registry makes it.
    template <typename Controller>
    QJsonObject call(const QString &method, const QJsonObject &params,
                     const QString &apiParam1 = QString())
    {
        QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), 7},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!apiParam1.isNull())
            request.insert(QStringLiteral("url_param1"), apiParam1);
        Controller controller(QUuid::createUuid(), request, serviceManager());
        return controller.makeResponceObject();
    }

    TarnAbstractServiceManager *serviceManager() const;
    TarnDecisionManager *manager() const { return m_bed.manager(); }
    LocalDbTest::CentralTestDatabase *central() const { return m_central.get(); }
    QString connection() const { return m_bed.connection(); }

    // Runs EXPLAIN of a statement on the central database, its values written as NULL
    // (PostgreSQL prepares no EXPLAIN).
    bool explainOnCentral(const QString &statement, QString *error) const;

    void save(const QString &entity, const QList<QVariantHash> &rows);
    QVariant localValue(const QString &sql) const;
    int count(const QString &table) const;
    // A row of the local table as stored (null columns left out).
    QVariantHash localRow(const QString &table, const QUuid &id) const;

    static QVariantHash baseRow(const QUuid &id);
    static QString plain(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

    // The site's ids.
    QUuid building = QUuid::createUuid();
    QUuid childZone = QUuid::createUuid();
    QUuid otherBuilding = QUuid::createUuid();
    QUuid security = QUuid::createUuid();
    QUuid securityUser = QUuid::createUuid();
    QUuid responsible = QUuid::createUuid();
    QUuid signer = QUuid::createUuid();
    QUuid guestGroup = QUuid::createUuid();
    QUuid purpose = QUuid::createUuid();
    QUuid endedClient = QUuid::createUuid();
    QUuid endedClientCard = QUuid::createUuid();
    QUuid activeClient = QUuid::createUuid();
    QUuid memoToday = QUuid::createUuid();
    QUuid memoChildZone = QUuid::createUuid();
    QUuid memoOtherBuilding = QUuid::createUuid();
    QUuid memoPast = QUuid::createUuid();
    QUuid memoEndedClient = QUuid::createUuid();
    // Access: the guests' group (the default of the settings) passes the building's check
    // point; the ended client is linked to the staff group, which passes it too.
    QUuid checkPoint = QUuid::createUuid();
    QUuid guestsSkudGroup = QUuid::createUuid();
    QUuid staffSkudGroup = QUuid::createUuid();
    QUuid endedClientStaffLink = QUuid::createUuid();
    // The pool: numbers typed as decimal text.
    QList<QUuid> poolCards{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                           QUuid::createUuid()};
    static qint64 poolNumber(int index) { return 700100 + index; }
    static const qint64 endedClientCardNumber = 900001;
    static const qint64 activeClientCardNumber = 900002;

private:
    void saveRows();
    void saveAccessRows();

    ApiTest::Bed m_bed;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
};
