// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QObject>
#include <QUuid>
#include <QVariantHash>

// Base of the data records keyed by a UUID. A record is filled once and then only read, so
// it may be shared between threads by std::shared_ptr.
class TARNCORE_EXPORT TarnAbstractUuidDataObject : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractUuidDataObject(const QUuid &id, QObject *parent = nullptr);
    ~TarnAbstractUuidDataObject() override;

    QUuid id() const { return m_id; }

    // Column values of a row as the types of the records: UUID text or QUuid, dates.
    static QUuid uuidValue(const QVariantHash &row, const QString &column);
    static QDate dateValue(const QVariantHash &row, const QString &column);

private:
    const QUuid m_id;
};
