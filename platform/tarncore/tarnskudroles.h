// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QString>

#include <memory>

// Holds one "skud_roles" row in memory. Accessors reach the fields through the read() and write()
// helpers, while readColumns() and writeColumns() move the same fields from and to a row. The
// column template is only forward declared, which is enough for the alias and for a returned
// reference.
template <class Record> class TarnRowColumns;

// One access role (entity "skud_roles").
class TARNCORE_EXPORT TarnSkudRoles : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnSkudRoles(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnSkudRoles() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnSkudRoles> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnSkudRoles>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    qint64 numericId() const { return read(m_numericId); }
    void setNumericId(qint64 id) { write(m_numericId, id); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnSkudRoles>;
    // Code that calls into the returned table needs the full template from tarnrowcolumns.h.
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
    qint64 m_numericId = 0;
};
