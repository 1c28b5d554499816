// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <QString>

#include <memory>

// Keeps a device's name, type and controller id as private members that the accessors reach
// through the inherited read() and write(). The row mapping lives in the .cpp file, and this
// header names the column table only in an alias and a reference return type, so a forward
// declaration is enough.
template <class Record> class TarnRowColumns;

// One device of a controller (entity "devices"): reader, lock, sensor or button.
class TARNCORE_EXPORT TarnDevices : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnDevices(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnDevices() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnDevices> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnDevices>(row);
    }
    QString entityName() const override;

    QString deviceName() const { return read(m_deviceName); }
    void setDeviceName(const QString &name) { write(m_deviceName, name); }
    // The stored number is cast without a range check, so a value from a row that has no
    // enumerator comes out as it is.
    Tarn::DeviceType deviceType() const { return Tarn::DeviceType(read(m_deviceTypeId)); }
    void setDeviceType(Tarn::DeviceType type) { write(m_deviceTypeId, int(type)); }
    QUuid controllerId() const { return read(m_controllerId); }
    void setControllerId(const QUuid &id) { write(m_controllerId, id); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnDevices>;
    // Needs access to the private members, because the table holds pointers to them; hence a
    // static member and not a free function.
    static const Columns &columns();

    QString m_deviceName;
    int m_deviceTypeId = 0;
    QUuid m_controllerId;
};
