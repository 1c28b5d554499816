// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Human-readable texts and name normalisation.
#include "variantops.h"

#include <QLocale>

namespace kr::variantops {

QString fileSizePretty(qint64 bytes)
{
    static const char *const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ"};
    // This early return also ensures the loop below runs at least once, so unit is never -1 when
    // it indexes units.
    if (bytes > -1024 && bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    double size = double(bytes);
    int unit = -1;
    // 1536 bytes become "1.50 КБ". The cap at index 4 keeps units in range, so anything larger
    // stays in ПБ.
    while ((size >= 1024.0 || size <= -1024.0) && unit < 4) {
        size /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(size, 'f', 2),
                                       QString::fromUtf8(units[unit]));
}

QString timeSecondsPretty(qint64 seconds)
{
    const bool negative = seconds < 0;
    qint64 rest = negative ? -seconds : seconds;
    const qint64 days = rest / 86400;
    rest %= 86400;
    const qint64 hours = rest / 3600;
    rest %= 3600;
    const qint64 minutes = rest / 60;
    rest %= 60;
    QStringList parts;
    if (days)
        parts.append(QStringLiteral("%1 д").arg(days));
    if (hours)
        parts.append(QStringLiteral("%1 ч").arg(hours));
    if (minutes)
        parts.append(QStringLiteral("%1 мин").arg(minutes));
    // Zero parts are left out, but an empty list still gets seconds: 90061 gives "1 д 1 ч 1 мин 1
    // с" and 0 gives "0 с".
    if (rest || parts.isEmpty())
        parts.append(QStringLiteral("%1 с").arg(rest));
    return (negative ? QStringLiteral("-") : QString()) + parts.join(QLatin1Char(' '));
}

QString normalizeFioString(const QString &text)
{
    QString result = text.toUpper();
    for (QChar &c : result) {
        if (c == QChar(0x0401)) // Ё
            c = QChar(0x0415);  // Е
        else if (!c.isLetterOrNumber() && c != QLatin1Char('%') && c != QLatin1Char('_'))
            c = QLatin1Char(' ');
    }
    // Must come after the loop, which turns punctuation into blanks: "petrov - ivanov," ends as
    // "PETROV IVANOV".
    return result.simplified();
}

QString initCap(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        // A digit also uses up the word start, so "3RD" gives "3rd", while an apostrophe begins a
        // new word: "o'neil" gives "O'Neil".
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return result;
}

} // namespace kr::variantops
