// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <localdbsupport/centraltestdatabase.h>

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariantHash>

#include <memory>

class TarnBaseApiController;
class TarnLocalDatabaseManager;

namespace ApiListTest {

// A local copy made from the model with rows saved the way the loader saves central rows,
// and a fresh central database for the central texts. initialize() uses QVERIFY: callers
// check QTest::currentTestFailed() afterwards.
class ApiListSite
{
public:
    ApiListSite();
    ~ApiListSite();

    void initialize();
    void cleanup();
    // Saves central rows of the entity into the local copy.
    void save(const QString &entity, const QList<QVariantHash> &rows);
    // A row with the base columns filled in.
    static QVariantHash row(const QVariant &id);

    QString localConnection() const { return m_local; }
    LocalDbTest::CentralTestDatabase central;

private:
    QTemporaryDir m_dir;
    QString m_local;
    std::unique_ptr<TarnLocalDatabaseManager> m_writer;
};

// A JSON-RPC request for a controller called directly: method, params and the first path
// parameter.
QJsonObject request(const QString &method, const QJsonObject &params,
                    const QString &pathParameter = QString());
// Runs the controller's makeResponceObject() as the front would.
QJsonObject answer(TarnBaseApiController *controller);
// The data text of an error answer.
QString errorText(const QJsonObject &answer);
int errorCode(const QJsonObject &answer);

// Rows "name" of the client lists that join the visit history and the photo table, with
// "clients", the plan's step that finds the listed clients through their own index.
void addClientListRows();
// The list's local text (EXPLAIN QUERY PLAN) finds its clients by `clients` and each client's
// last visit and photo by the client's own rows (either index that starts with client_id).
// Uses QVERIFY.
void verifyPlansByClient(const QString &connection, const QString &text, const QString &clients);

} // namespace ApiListTest
