// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QDate>

#include <memory>

template <class Record> class TarnRowColumns;

// One card of a client (entity "cards"), with the printed forms of card numbers. A card number
// is an unsigned 64-bit value; the qint64 members and arguments carry its 64 bits as they are
// stored. A reader sends the number as a 64-bit integer; the client finder looks cards up by
// the hexadecimal text of "card_uid" and of "long_card_uid".
class TARNCORE_EXPORT TarnCard : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnCard(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnCard() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnCard> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCard>(row);
    }
    QString entityName() const override;

    qint64 cardUid() const { return read(m_cardUid); }
    void setCardUid(qint64 uid) { write(m_cardUid, uid); }
    qint64 longCardUid() const { return read(m_longCardUid); }
    void setLongCardUid(qint64 uid) { write(m_longCardUid, uid); }
    QUuid clientId() const { return read(m_clientId); }
    void setClientId(const QUuid &id) { write(m_clientId, id); }
    int cardTypeId() const { return read(m_cardTypeId); }
    void setCardTypeId(int typeId) { write(m_cardTypeId, typeId); }
    QDate cardDateBegin() const { return read(m_cardDateBegin); }
    void setCardDateBegin(const QDate &date) { write(m_cardDateBegin, date); }
    QDate cardDateEnd() const { return read(m_cardDateEnd); }
    void setCardDateEnd(const QDate &date) { write(m_cardDateEnd, date); }
    QUuid cardCreatorId() const { return read(m_cardCreatorId); }
    void setCardCreatorId(const QUuid &id) { write(m_cardCreatorId, id); }
    QUuid cardEraserId() const { return read(m_cardEraserId); }
    void setCardEraserId(const QUuid &id) { write(m_cardEraserId, id); }
    bool isCardPrinted() const { return read(m_isCardPrinted); }
    void setIsCardPrinted(bool value) { write(m_isCardPrinted, value); }

    // Whether the card is in force on a day: the one definition used by the access rule and
    // by what autonomous devices are given. A card closed by anyone ("card_eraser_id") has
    // ended, whatever its dates say.
    enum Activity { Active, NotYetValid, Ended };
    Activity activity(const QDate &date) const;
    bool isActive(const QDate &date = QDate::currentDate()) const
    {
        return activity(date) == Active;
    }
    // Carries a number and belongs to a client.
    bool isCardValid() const;

    // Lower-case hexadecimal of the unsigned number without leading zeros ("1a2b").
    static QString personalIdHEX(qint64 uid);
    // The number of a hexadecimal text in every form the callers produce: either case, with
    // or without "0x", leading zeros, and the signed text of the 64 bits with a minus sign
    // ("-7ffffffffffffedd" is 0x8000000000000123). False for anything else, for more than 64
    // bits and for zero.
    static bool cardNumberFromHex(QStringView text, quint64 *number);
    // The Wiegand-26 print of the low 24 bits: facility code (bits 16-23, three digits) and
    // number (bits 0-15, five digits) joined by the separator: "123,45678".
    static QString personalIdLiteral(qint64 uid, const QString &separator);
    // The low 24 bits as one number (facility code * 65536 + number).
    static qint64 personalIdIntFromLong(qint64 uid);
    // The number with the bytes it uses in reverse order: 0xA1B2C3D4 -> 0xD4C3B2A1.
    static qint64 reverceUid(qint64 uid);
    // A number as a person types it: "123,45678" (facility code and number), decimal digits,
    // or hexadecimal ("0x1A2B", or any text with the letters a-f), up to 64 bits unsigned; 0
    // when the text is none.
    static qint64 cardUuidByHandText(const QString &text);

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCard>;
    static const Columns &columns();

    qint64 m_cardUid = 0;
    qint64 m_longCardUid = 0;
    QUuid m_clientId;
    int m_cardTypeId = 0;
    QDate m_cardDateBegin;
    QDate m_cardDateEnd;
    QUuid m_cardCreatorId;
    QUuid m_cardEraserId;
    bool m_isCardPrinted = false;
};
