// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractintdataobject.h"

#include <QString>

#include <memory>

// Declares a check-point type record whose one own field is an icon name. Rows enter through
// fromRow, and the protected column overrides carry the field in and out. The column table is only
// forward-declared, which is enough for a reference and keeps its header out of the includers.
template <class Record> class TarnRowColumns;

// One kind of check point (entity "check_point_type").
class TARNCORE_EXPORT TarnCheckPointType : public TarnAbstractIntDataObject
{
    Q_OBJECT
public:
    explicit TarnCheckPointType(qint64 id = 0, QObject *parent = nullptr);
    ~TarnCheckPointType() override;

    // Null when the row's "id" is no number.
    static std::shared_ptr<TarnCheckPointType> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCheckPointType>(row);
    }
    QString entityName() const override;

    QString iconName() const { return read(m_iconName); }
    void setIconName(const QString &iconName) { write(m_iconName, iconName); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCheckPointType>;
    static const Columns &columns();

    QString m_iconName;
};
