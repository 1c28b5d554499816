// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractintdataobject.h"

#include <memory>

template <class Record> class TarnRowColumns;

// One device type (entity "device_type") and the identifier its readers read.
class TARNCORE_EXPORT TarnDeviceType : public TarnAbstractIntDataObject
{
    Q_OBJECT
public:
    explicit TarnDeviceType(qint64 id = 0, QObject *parent = nullptr);
    ~TarnDeviceType() override;

    // Null when the row's "id" is no number.
    static std::shared_ptr<TarnDeviceType> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnDeviceType>(row);
    }
    QString entityName() const override;

    Tarn::IdentityType identityTypeId() const { return Tarn::IdentityType(read(m_identityTypeId)); }
    void setIdentityTypeId(Tarn::IdentityType type) { write(m_identityTypeId, int(type)); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnDeviceType>;
    static const Columns &columns();

    int m_identityTypeId = 0;
};
