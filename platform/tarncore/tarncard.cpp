// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncard.h"

#include "tarnrowcolumns.h"

#include <QRegularExpression>

namespace {

// Maps card rows to members, decides whether a card is in force and converts card numbers between
// their text and integer forms. One column table serves both reading and writing, after the base
// class has handled its own columns. Number conversions work on quint64, because shifts and
// comparisons on a negative qint64 would give other results; the 64 bits go back into qint64 only
// at the end. Typed text passes through cardUuidByHandText, which hands hexadecimal to
// cardNumberFromHex.
int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

TarnCard::TarnCard(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnCard::~TarnCard() = default;

QString TarnCard::entityName() const
{
    return QStringLiteral("cards");
}

const TarnCard::Columns &TarnCard::columns()
{
    // Built once, on the first call, and shared by all cards; C++ makes this initialisation
    // thread-safe. A new persistent member needs its entry here to be both read and written.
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

TarnCard::Activity TarnCard::activity(const QDate &date) const
{
    // One read lock covers all the checks, so the dates and the eraser come from the same state of
    // the record. Both end days are inclusive and an unset date leaves its side open: with begin
    // and end on the same day, an unerased card is Active on that day.
    QReadLocker locker(&lock());
    if (m_cardDateBegin.isValid() && date < m_cardDateBegin)
        return NotYetValid;
    if (!m_cardEraserId.isNull() || (m_cardDateEnd.isValid() && date > m_cardDateEnd))
        return Ended;
    return Active;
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
    // The mask drops everything above bit 23, so 0x017BB26E prints as "123,45678": 0x7B is 123 and
    // 0xB26E is 45678.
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
    // Stops at the highest non-zero byte instead of after eight rounds. Low zero bytes become
    // leading zeros and vanish, so 0xA1B200 gives 0xB2A1, and reversing that again does not
    // restore the original.
    while (rest != 0) {
        result = (result << 8) | (rest & 0xFF);
        rest >>= 8;
    }
    return qint64(result);
}

bool TarnCard::cardNumberFromHex(QStringView text, quint64 *number)
{
    text = text.trimmed();
    // The sign comes off before the prefix, so "-0x1a" is accepted and "0x-1a" is not.
    const bool isNegative = text.startsWith(u'-');
    if (isNegative)
        text = text.mid(1);
    if (text.startsWith(u"0x", Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.isEmpty())
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        const int digit = hexDigit(c.unicode());
        // A set bit among the top four would be shifted out by the next digit. Leading zeros leave
        // the value at 0 and so do not count towards the limit.
        if (digit < 0 || (value >> 60) != 0)
            return false;
        value = (value << 4) | quint64(digit);
    }
    // A signed text names the 64 bits of a negative number: at most 2^63 after the sign.
    if (isNegative && value > (quint64(1) << 63))
        return false;
    if (isNegative)
        value = ~value + 1;
    if (value == 0)
        return false;
    *number = value;
    return true;
}

qint64 TarnCard::cardUuidByHandText(const QString &text)
{
    const QString typed = text.trimmed().toLower();
    // Facility code and number may be split by a comma or a dot with blanks around it. "123,45678"
    // gives 123 * 65536 + 45678 = 8106606.
    static const QRegularExpression literal(QStringLiteral("^(\\d{1,3})\\s*[,.]\\s*(\\d{1,5})$"));
    const QRegularExpressionMatch match = literal.match(typed);
    if (match.hasMatch()) {
        const int facility = match.captured(1).toInt();
        const int number = match.captured(2).toInt();
        if (facility > 0xFF || number > 0xFFFF)
            return 0;
        return (qint64(facility) << 16) | number;
    }
    // Needed before the hexadecimal branch, since cardNumberFromHex would accept a minus sign.
    if (typed.startsWith(u'-'))
        return 0;
    bool ok = false;
    quint64 uid = 0;
    static const QRegularExpression hexLetter(QStringLiteral("[a-f]"));
    // Digits alone are read as decimal: "1234" is 1234, while "0x1234" is 4660.
    if (typed.startsWith(QLatin1String("0x")) || typed.contains(hexLetter))
        ok = cardNumberFromHex(typed, &uid);
    else
        uid = typed.toULongLong(&ok, 10);
    return ok ? qint64(uid) : 0;
}

#include "moc_tarncard.cpp"
