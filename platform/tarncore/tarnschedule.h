// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QString>

#include <memory>

// Holds a schedule's name and numeric id as a record that can be built from a row. Accessors go
// through the base class's read and write instead of touching the members. The column table is
// only declared here, so its definition is needed just where the table is built and used.
template <class Record> class TarnRowColumns;

// One schedule (entity "schedule"); its days are the schedule details.
class TARNCORE_EXPORT TarnSchedule : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSchedule(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSchedule() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSchedule> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSchedule>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    qint64 numericId() const { return read(m_numericId); }
    void setNumericId(qint64 id) { write(m_numericId, id); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSchedule>;
    static const Columns &columns();

    QString m_name;
    // Starts at 0 because a record built from an id alone would otherwise hold an indeterminate
    // number.
    qint64 m_numericId = 0;
};
