// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <sqlitetransport/sqlitetransportdriver.h>

#include <QJsonArray>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The checks' model: the real access-data entities (so that the template's tables are all
// known) and a main entity "orders" with three multi-group entities ("order_line" by date,
// "order_stage" by date and time, both with position columns, and "order_note" with only its
// parent link), "measure" with double
// precision and real fields, the enumeration "colour_enum" (with a double field of its own)
// and "fias_point" stored in the fias file.
namespace ChecksFixture {

QJsonArray entities();
// The same with a test's extra entities, which replace those of the same name.
QJsonArray entities(const QJsonArray &extra);

// Installs the model (with the extra entities of a test, which replace those of the same name) and
// prepares one folder with every entity's tables; each Folder starts as a copy of it. Uses QVERIFY:
// callers check QTest::currentTestFailed().
void prepare(const QString &configPath, const QJsonArray &extra = QJsonArray());
// The person entity of the person checks (number, surname, name, middlename, birthday, sex)
// and the entities showing a person: "patient_card" (with sex), "patient_visit" (without)
// and "person_note" (only a plain link to the person).
QJsonArray personEntities();
// The duplicate check's entities: "order_item" compares its flagged code, "order_visit" its
// unique visit date, "order_person" the person's names (all with the parent link "order_id");
// "item_ref" refers to order_item through a scalar ("item_id") and a list link ("items_id").
QJsonArray duplicateEntities();

// A fresh copy of the prepared folder and a driver opened on it, logged in.
class Folder
{
public:
    Folder();
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // False with the reason when the copy or the opening failed.
    bool open(QString *error);
    kr::SqliteTransportDriver *driver() const { return m_driver.get(); }
    QString path() const { return m_dir.path(); }

    // The stored table of an entity ("public_orders_real", "fias.fias_point_real").
    QString table(const QString &entity) const;
    bool exec(const QString &sql, QString *error = nullptr) const;
    // The first column of the first row, invalid when none or on failure.
    QVariant value(const QString &sql) const;
    // Every row of a statement, its columns joined with '|'.
    QStringList rows(const QString &sql) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
};

// The id of fixture record n ("00000000-0000-0000-0000-000000000012" for 12).
QString uuid(int n);
// Inserts an order (and returns its id).
QString insertOrder(const Folder &folder, const QString &title);
// Rows of the deletion log of the folder, "entity:id" each, oldest first.
QStringList deletionLog(const QString &folderPath);

} // namespace ChecksFixture
