// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractdataobject.h"

#include <QDate>
#include <QString>

// Base of the records keyed by a number: the codifiers (device types, check-point types,
// journal event types), with the columns every codifier has.
class TARNCORE_EXPORT TarnAbstractIntDataObject : public TarnAbstractDataObject
{
    Q_OBJECT
public:
    explicit TarnAbstractIntDataObject(qint64 id = 0, QObject *parent = nullptr);
    ~TarnAbstractIntDataObject() override;

    qint64 id() const { return read(m_id); }
    void setId(qint64 id) { write(m_id, id); }
    // Whether a row's "id" value is a number (or its text).
    static bool isKey(const QVariant &value);

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    QString code() const { return read(m_code); }
    void setCode(const QString &code) { write(m_code, code); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    QDate dateBegin() const { return read(m_dateBegin); }
    void setDateBegin(const QDate &date) { write(m_dateBegin, date); }
    QDate dateEnd() const { return read(m_dateEnd); }
    void setDateEnd(const QDate &date) { write(m_dateEnd, date); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    qint64 m_id = 0;
    QString m_name;
    QString m_code;
    int m_sort = 0;
    QDate m_dateBegin;
    QDate m_dateEnd;
};
