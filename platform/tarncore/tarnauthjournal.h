// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <memory>

// Describes a journal record whose getters and setters pass through read() and write() instead of
// touching the members directly. The two enum fields are kept as int and cast on the way in and
// out. The column table is only named in an alias and a reference, so this declaration is enough
// and its full definition is needed only where the table is built and used.
template <class Record> class TarnRowColumns;

// One record of the authentication journal of the services (entity "auth_journal").
class TARNCORE_EXPORT TarnAuthJournal : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnAuthJournal(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnAuthJournal() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnAuthJournal> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnAuthJournal>(row);
    }
    QString entityName() const override;

    // A new field needs such a pair and also an entry in columns(), or rows will not carry it.
    QDateTime eventDate() const { return read(m_eventDate); }
    void setEventDate(const QDateTime &time) { write(m_eventDate, time); }
    QUuid zoneId() const { return read(m_zoneId); }
    void setZoneId(const QUuid &id) { write(m_zoneId, id); }
    QUuid buildingId() const { return read(m_buildingId); }
    void setBuildingId(const QUuid &id) { write(m_buildingId, id); }
    int programmTypeId() const { return read(m_programmTypeId); }
    void setProgrammTypeId(int typeId) { write(m_programmTypeId, typeId); }
    QUuid serviceId() const { return read(m_serviceId); }
    void setServiceId(const QUuid &id) { write(m_serviceId, id); }
    Tarn::AuthEventType authEventTypeId() const
    {
        // The cast checks nothing: a number from a row that no enumerator names is still returned,
        // so a switch over the result needs a default branch.
        return Tarn::AuthEventType(read(m_authEventTypeId));
    }
    void setAuthEventTypeId(Tarn::AuthEventType type) { write(m_authEventTypeId, int(type)); }
    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    Tarn::IdentityType identityTypeId() const { return Tarn::IdentityType(read(m_identityTypeId)); }
    void setIdentityTypeId(Tarn::IdentityType type) { write(m_identityTypeId, int(type)); }
    QString fioDr() const { return read(m_fioDr); }
    void setFioDr(const QString &text) { write(m_fioDr, text); }
    QJsonObject additionData() const { return read(m_additionData); }
    void setAdditionData(const QJsonObject &data) { write(m_additionData, data); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnAuthJournal>;
    // One table can serve every record because it is filled with pointers to members, not with
    // values.
    static const Columns &columns();

    QDateTime m_eventDate;
    QUuid m_zoneId;
    QUuid m_buildingId;
    // This 0 works together with NullWhenZero in the column table; another initial value would
    // make a fresh record write a type that nobody set.
    int m_programmTypeId = 0;
    QUuid m_serviceId;
    int m_authEventTypeId = 0;
    QUuid m_clientId;
    int m_identityTypeId = 0;
    QString m_fioDr;
    QJsonObject m_additionData;
};
