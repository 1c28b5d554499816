// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

// Holds one "skud_services" row in memory, plus a list of managed check points that is set from
// outside. Accessors go through the read() and write() helpers, and the row functions use a column
// table that the .cpp file defines. TarnSkudServicesCache finds these records by service uuid and
// uses the zone set and the managed list to tell which services act for a check point.
template <class Record> class TarnRowColumns;

// One service record (entity "skud_services").
class TARNCORE_EXPORT TarnSkudServices : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudServices(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSkudServices() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSkudServices> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSkudServices>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    // Distinct from the record's own id: several records may carry the same service uuid, and
    // serviceByUuid() then picks one of them.
    QUuid serviceUuid() const { return read(m_serviceUuid); }
    void setServiceUuid(const QUuid &uuid) { write(m_serviceUuid, uuid); }
    // The type is kept as a plain int, the form the column table maps, and converted to the enum
    // here and back in the setter.
    Tarn::ServiceType serviceTypeId() const { return Tarn::ServiceType(read(m_serviceTypeId)); }
    void setServiceTypeId(Tarn::ServiceType type) { write(m_serviceTypeId, int(type)); }
    QString serviceTypeName() const { return read(m_serviceTypeName); }
    void setServiceTypeName(const QString &typeName) { write(m_serviceTypeName, typeName); }
    QString serviceIp() const { return read(m_serviceIp); }
    void setServiceIp(const QString &address) { write(m_serviceIp, address); }
    QUuid apiKey() const { return read(m_apiKey); }
    void setApiKey(const QUuid &key) { write(m_apiKey, key); }
    QJsonObject config() const { return read(m_config); }
    void setConfig(const QJsonObject &config) { write(m_config, config); }
    // The ids may name buildings as well as zones, since servicesManageCheckPoint() compares them
    // with both the building and the zone of a check point.
    QSet<QUuid> zoneIdSet() const { return read(m_zonesId); }
    void setZoneIdSet(const QSet<QUuid> &ids) { write(m_zonesId, ids); }
    bool canUsePin() const { return read(m_canUsePin); }
    void setCanUsePin(bool value) { write(m_canUsePin, value); }
    // Being a number, the code keeps no leading zeros: 0042 and 42 are the same value here.
    int pinCode() const { return read(m_pinCode); }
    void setPinCode(int code) { write(m_pinCode, code); }
    QUuid userId() const { return read(m_userId); }
    void setUserId(const QUuid &id) { write(m_userId, id); }
    // A default QDate is null, so test isValid() before comparing; the same holds for dateEnd().
    QDate dateBegin() const { return read(m_dateBegin); }
    void setDateBegin(const QDate &date) { write(m_dateBegin, date); }
    QDate dateEnd() const { return read(m_dateEnd); }
    void setDateEnd(const QDate &date) { write(m_dateEnd, date); }

    // Check points whose commands this service executes (from the check-point groups).
    QList<QUuid> managedCheckPointIds() const { return read(m_managedCheckPointIds); }
    // Replaces the whole list. Call it again after the check-point groups change, since reading a
    // row through readColumns() does not refresh it.
    void setManagedCheckPointIds(const QList<QUuid> &ids) { write(m_managedCheckPointIds, ids); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSkudServices>;
    static const Columns &columns();

    QString m_name;
    QUuid m_serviceUuid;
    int m_serviceTypeId = 0;
    QString m_serviceTypeName;
    QString m_serviceIp;
    QUuid m_apiKey;
    QJsonObject m_config;
    QSet<QUuid> m_zonesId;
    bool m_canUsePin = false;
    int m_pinCode = 0;
    QUuid m_userId;
    QDate m_dateBegin;
    QDate m_dateEnd;
    // Kept in memory only; a field that must be stored needs an entry in columns().
    QList<QUuid> m_managedCheckPointIds;
};
