// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "syncfixture.h"
#include "testmodel.h"

#include <krcore/pluginscollection.h>

#include <QAtomicInteger>
#include <QSqlQuery>
#include <QSqlRecord>

namespace SyncFixture {

using TestModel::field;

// Supplies the synchronisation tests with a six-entity model, remote connections under unique
// names, and helpers for uuid texts and query rows. entities() is the single source of the model:
// entityNames() reads the names out of it and installModel() writes it to disk, so the two stay in
// step. A FakeRemote registers its connection in open() and removes it by the same name in its
// destructor. Its driver is reached through Qt properties, so the tests need no header of the
// plug-in.
static QJsonArray withSystemFields(const QString &entity, const QJsonArray &own)
{
    QJsonArray all = TestModel::systemFields(entity);
    for (const QJsonValue &value : own)
        all.append(value);
    return all;
}

QJsonArray entities()
{
    const QString varchar = QStringLiteral("varchar");
    const QString timestamp = QStringLiteral("timestamp without time zone");
    QJsonObject animal = TestModel::entity(
        QStringLiteral("animal"), QStringLiteral("public"), QStringLiteral("animal"),
        withSystemFields(QStringLiteral("animal"), {field(QStringLiteral("name"), varchar)}));
    QJsonObject dog = TestModel::entity(
        QStringLiteral("dog"), QStringLiteral("public"), QStringLiteral("dog"),
        withSystemFields(QStringLiteral("dog"), {field(QStringLiteral("name"), varchar),
                                                 field(QStringLiteral("breed"), varchar)}));
    // The parent is given by entity name. The derived entity still lists the system columns and
    // "name" itself, so its field list is complete without the parent's.
    dog.insert(QStringLiteral("inherits"), QStringLiteral("animal"));
    // "code_word" and "big_counter" spell out their columns instead of using withSystemFields(),
    // because their keys are text and bigint rather than uuid, and their date_time_mod and
    // obj_name may be null.
    return {
        TestModel::entity(
            QStringLiteral("item"), QStringLiteral("public"), QStringLiteral("item"),
            withSystemFields(QStringLiteral("item"),
                             {field(QStringLiteral("name"), varchar),
                              field(QStringLiteral("amount"), QStringLiteral("integer"))})),
        TestModel::entity(QStringLiteral("code_word"), QStringLiteral("public"),
                          QStringLiteral("code_word"),
                          {field(QStringLiteral("id"), varchar, true),
                           field(QStringLiteral("date_time_mod"), timestamp),
                           field(QStringLiteral("obj_name"), varchar),
                           field(QStringLiteral("meaning"), varchar)}),
        TestModel::entity(QStringLiteral("big_counter"), QStringLiteral("public"),
                          QStringLiteral("big_counter"),
                          {field(QStringLiteral("id"), QStringLiteral("bigint"), true),
                           field(QStringLiteral("date_time_mod"), timestamp),
                           field(QStringLiteral("obj_name"), varchar),
                           field(QStringLiteral("total"), QStringLiteral("bigint"))}),
        animal,
        dog,
        TestModel::entity(
            QStringLiteral("users"), QStringLiteral("public"), QStringLiteral("users"),
            withSystemFields(QStringLiteral("users"), {field(QStringLiteral("login"), varchar)})),
    };
}

QStringList entityNames()
{
    QStringList names;
    for (const QJsonValue &value : entities())
        names.append(value.toObject().value(QStringLiteral("entity")).toString());
    return names;
}

void installModel(const QString &folder)
{
    TestModel::install(folder + QLatin1String("/model.json"), entities());
}

void FakeRemote::useFakeRemote(const QString &pluginDir)
{
    // The path is set before the reload so that the reload already works with the new folder.
    kr::PluginsCollection::setPluginsPath(pluginDir);
    kr::PluginsCollection::instance()->reload();
}

FakeRemote::FakeRemote()
{
    // One counter serves the whole process, so the connections are named fake_remote_1,
    // fake_remote_2 and so on, and two remotes alive together never share a name.
    static QAtomicInteger<int> counter;
    m_name = QStringLiteral("fake_remote_%1").arg(++counter);
}

FakeRemote::~FakeRemote()
{
    kr::DataConnection::removeDatabase(m_name);
}

bool FakeRemote::open()
{
    m_connection = kr::DataConnection::addDatabase(QStringLiteral("local"), m_name,
                                                   {m_dir.path(), {}, {}, {}, 0, {}});
    return m_connection.open();
}

QObject *FakeRemote::driver() const
{
    return m_connection.driver();
}

int FakeRemote::calls(const QString &operation) const
{
    // An operation missing from the map reads as 0, so a misspelt name looks the same as one that
    // was not called.
    return driver()->property("calls").toMap().value(operation).toInt();
}

QString uuid(int n)
{
    // The number is zero-padded to twelve decimal digits: uuid(7) gives
    // 00000000-0000-4000-8000-000000000007.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QStringList rows(kr::SqliteTransportDriver &driver, const QString &sql)
{
    QStringList result;
    QSqlQuery query(driver.connection());
    // A failed statement comes back as one row with its text, so a comparison shows it instead of
    // taking it for an empty result.
    if (!query.exec(sql))
        return {QStringLiteral("failed: ") + sql};
    while (query.next()) {
        QStringList columns;
        // Null is written as the word NULL to keep it apart from an empty text: the values a, null
        // and "" give "a|NULL|".
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).isNull() ? QStringLiteral("NULL")
                                                   : query.value(i).toString());
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

} // namespace SyncFixture
