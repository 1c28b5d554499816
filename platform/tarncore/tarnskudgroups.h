// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QString>

#include <memory>

template <class Record> class TarnRowColumns;

// One access group (entity "skud_groups").
class TARNCORE_EXPORT TarnSkudGroups : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudGroups(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSkudGroups() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSkudGroups> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSkudGroups>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSkudGroups>;
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
};
