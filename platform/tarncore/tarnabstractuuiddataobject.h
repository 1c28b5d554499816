// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractdataobject.h"

#include <QDate>
#include <QUuid>

// Base of the records keyed by a UUID (column "id").
class TARNCORE_EXPORT TarnAbstractUuidDataObject : public TarnAbstractDataObject
{
    Q_OBJECT
public:
    explicit TarnAbstractUuidDataObject(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnAbstractUuidDataObject() override;

    QUuid id() const { return read(m_id); }
    void setId(const QUuid &id) { write(m_id, id); }

    // Column values of a row as the types of the records: UUID text or QUuid, dates.
    static QUuid uuidValue(const QVariantHash &row, const QString &column);
    static QDate dateValue(const QVariantHash &row, const QString &column);

    // Whether a row's "id" value is a UUID (QUuid or its text).
    static bool isKey(const QVariant &value);

    // Reads the record's row by id through a connection of the data framework (empty name:
    // the default connection, or the local database's view of the entity when that connection
    // loads no single objects). False, leaving the record as it was, when the connection is
    // not usable or has no such row.
    bool fillById(const QUuid &id, const QString &connectionName);

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    QUuid m_id;
};
