// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/datanode.h>
#include <krcore/objectfield.h>

namespace kr {
class DataObject;
class SqlBase;
} // namespace kr

// Records that belong to a person (entities linking to "person_common_data" and showing the
// person's surname, name, middle name and birthday taken over from it): a full name typed
// into the surname (kind 0), an empty person link (1), a link to no person (2), a person
// without a number (3) and a number that another person has too (4).
class CheckEmptyPatyents : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckEmptyPatyents(kr::SqlBase *driver, QObject *parent = nullptr);

    // Fills the person field members for the entity; null members where it has none.
    void fillPatientFields(const QString &entity);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    bool resolveConflicts(Problem problem) override;

    QStringList patientEntities;
    kr::ObjectField surnameField;
    kr::ObjectField nameField;
    kr::ObjectField middlenameField;
    kr::ObjectField birthdayField;
    kr::ObjectField sexField;
    kr::ObjectField personIdField;

private:
    void clearPatientFields();
    // Kinds 1 and 2: links the record to the lowest-id person with its names and birthday, or
    // to a new person made from them; false (after an error) when neither could be done.
    bool linkPerson(kr::DataObject *record, const QString &surname, const QString &name,
                    const QString &middlename);
    // Kinds 3 and 4 on the record's own person.
    bool numberPerson(const QVariant &personId, bool onlyWhenShared);
    bool savePerson(kr::DataObject *person, const QVariant &id);
    // A person number without its sign, for comparing numbers kept as text.
    kr::DataFunction unsignedNumber(const kr::DataNode &number) const;

    kr::SqlBase *m_driver; // not owned
    const QString m_personEntity = QStringLiteral("person_common_data");
    const QString m_surname = QStringLiteral("surname");
    const QString m_name = QStringLiteral("name");
    const QString m_middlename = QStringLiteral("middlename");
    const QString m_birthday = QStringLiteral("birthday");
    const QString m_sex = QStringLiteral("sex");
    const QString m_id = QStringLiteral("id");
};
