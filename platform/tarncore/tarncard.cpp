// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncard.h"

#include "tarnrowcolumns.h"
#include <QRegularExpression>

TarnCard::TarnCard(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnCard::~TarnCard() = default;

QString TarnCard::entityName() const
{
    return QStringLiteral("cards");
}

const TarnCard::Columns &TarnCard::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("card_uid", &TarnCard::m_cardUid)
            .add("long_card_uid", &TarnCard::m_longCardUid)
            .add("client_id", &TarnCard::m_clientId)
            .add("card_type_id", &TarnCard::m_cardTypeId)
            .add("card_date_begin", &TarnCard::m_cardDateBegin)
            .add("card_date_end", &TarnCard::m_cardDateEnd)
            .add("card_creator_id", &TarnCard::m_cardCreatorId)
            .add("card_eraser_id", &TarnCard::m_cardEraserId)
            .add("is_card_printed", &TarnCard::m_isCardPrinted);
        return columns;
    }();
    return table;
}

void TarnCard::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCard::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

bool TarnCard::isActive(const QDate &date) const
{
    QReadLocker locker(&lock());
    return m_cardEraserId.isNull() && (!m_cardDateBegin.isValid() || m_cardDateBegin <= date) &&
           (!m_cardDateEnd.isValid() || m_cardDateEnd >= date);
}

bool TarnCard::isCardValid() const
{
    QReadLocker locker(&lock());
    return (m_cardUid != 0 || m_longCardUid != 0) && !m_clientId.isNull();
}

QString TarnCard::personalIdHEX(qint64 uid)
{
    return QString::number(quint64(uid), 16);
}

QString TarnCard::personalIdLiteral(qint64 uid, const QString &separator)
{
    const int facility = int((quint64(uid) >> 16) & 0xFF);
    const int number = int(quint64(uid) & 0xFFFF);
    return QStringLiteral("%1").arg(facility, 3, 10, QLatin1Char('0')) % separator %
           QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'));
}

qint64 TarnCard::personalIdIntFromLong(qint64 uid)
{
    return qint64(quint64(uid) & 0xFFFFFF);
}

qint64 TarnCard::reverceUid(qint64 uid)
{
    quint64 rest = quint64(uid);
    quint64 result = 0;
    while (rest != 0) {
        result = (result << 8) | (rest & 0xFF);
        rest >>= 8;
    }
    return qint64(result);
}

qint64 TarnCard::cardUuidByHandText(const QString &text)
{
    const QString typed = text.trimmed().toLower();
    static const QRegularExpression literal(QStringLiteral("^(\\d{1,3})\\s*[,.]\\s*(\\d{1,5})$"));
    const QRegularExpressionMatch match = literal.match(typed);
    if (match.hasMatch()) {
        const int facility = match.captured(1).toInt();
        const int number = match.captured(2).toInt();
        if (facility > 0xFF || number > 0xFFFF)
            return 0;
        return (qint64(facility) << 16) | number;
    }
    bool ok = false;
    qint64 uid = 0;
    if (typed.startsWith(QLatin1String("0x")))
        uid = typed.mid(2).toLongLong(&ok, 16);
    else if (typed.contains(QRegularExpression(QStringLiteral("[a-f]"))))
        uid = typed.toLongLong(&ok, 16);
    else
        uid = typed.toLongLong(&ok, 10);
    return ok && uid > 0 ? uid : 0;
}
