// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QString>

#include <memory>

// Holds one "temporary_cards" row in memory: a numeric uid and a separate text number. Accessors
// use the read() and write() helpers, and the row functions share one column table whose template
// is only forward declared here.
template <class Record> class TarnRowColumns;

// One card of the temporary guest-card pool (entity "temporary_cards").
class TARNCORE_EXPORT TarnTemporaryCards : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnTemporaryCards(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnTemporaryCards() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnTemporaryCards> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnTemporaryCards>(row);
    }
    QString entityName() const override;

    // This is the value temporaryCardByUid() searches for, not the text in cardNumber().
    qint64 cardUid() const { return read(m_cardUid); }
    void setCardUid(qint64 uid) { write(m_cardUid, uid); }
    // Text, so leading zeros and other characters are kept.
    QString cardNumber() const { return read(m_cardNumber); }
    void setCardNumber(const QString &number) { write(m_cardNumber, number); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnTemporaryCards>;
    static const Columns &columns();

    // Zero until a row or the setter supplies a uid, the same start value as in
    // TarnTemporaryCardData.
    qint64 m_cardUid = 0;
    QString m_cardNumber;
};
