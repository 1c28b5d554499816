// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QTemporaryDir;

namespace kr {
class DataObject;
class SqliteTransportDriver;
} // namespace kr

// The object tests' model: a uuid entity, an integer-key entity, a tree, person records
// (first-letter surname, year of birth, plain name), an entity with external person fields, a
// main entity with two multi-record group entities, and the file store's entities.
namespace ObjectsFixture {

QJsonArray entities();
QStringList entityNames();

// A driver opened on a fresh folder with the fixture's tables, logged in as `userId()`.
class Folder
{
public:
    Folder();
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // False with the reason when the folder or a table could not be made.
    bool open(kr::SqliteTransportDriver *driver, QString *error);
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QString userId();
// The single value of a statement on the driver's connection (invalid when none).
QVariant scalar(kr::SqliteTransportDriver &driver, const QString &sql);
// Runs a statement on the driver's connection; false with the error.
bool exec(kr::SqliteTransportDriver &driver, const QString &sql, QString *error = nullptr);

} // namespace ObjectsFixture
