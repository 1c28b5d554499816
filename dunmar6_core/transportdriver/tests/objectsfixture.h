// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <sqlitetransport/sqlitetransportdriver.h>

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QTemporaryDir;

// The object tests' model: a uuid entity, an integer-key entity, a tree, person records
// (first-letter surname, year of birth, plain name), an entity with external person fields, a
// main entity with two multi-record group entities, and the file store's entities.
namespace ObjectsFixture {

QJsonArray entities();
QStringList entityNames();
// An object of the class with the given field values.
kr::DataObject object(const QString &className, const QVariantMap &values);
// The uuid as the driver writes it, without braces.
QString text(const QUuid &id);

// A driver opened on a fresh folder with the fixture's tables, logged in as `userId()`.
class Folder
{
public:
    Folder();
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // False with the reason when the folder or a table could not be made. The tables are
    // those of `entities` (the fixture's own when empty).
    bool open(kr::SqliteTransportDriver *driver, QString *error,
              const QStringList &entities = QStringList());
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Counts the saves that reach the driver interface, the tree upkeep's re-saves among them.
class CountingDriver : public kr::SqliteTransportDriver
{
public:
    bool saveObject(kr::DataObject *object, bool isNew, bool reload, QMap<QString, QString> *idMap,
                    bool skipExchange, bool keepExisting, QMap<QString, QString> *tableMap) override
    {
        ++saves;
        return kr::SqliteTransportDriver::saveObject(object, isNew, reload, idMap, skipExchange,
                                                     keepExisting, tableMap);
    }
    int saves = 0;
};

QString userId();
// The single value of a statement on the driver's connection (invalid when none).
QVariant scalar(kr::SqliteTransportDriver &driver, const QString &sql);
// Runs a statement on the driver's connection; false with the error.
bool exec(kr::SqliteTransportDriver &driver, const QString &sql, QString *error = nullptr);

} // namespace ObjectsFixture
