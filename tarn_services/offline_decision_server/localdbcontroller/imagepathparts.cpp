// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "imagepathparts.h"

#include <QDebug>

namespace ImagePathParts {

// Reads and compares the pieces of an image path. fileTime() and dateAgrees() both work on the
// file name up to its first dot, while isCanonical() compares whole texts exactly, case included.
// Splitting "/a/b" at its slashes yields an empty piece first, which is dropped here; just one is
// removed, so "//a" keeps an empty part and its part count differs.
QList<QByteArray> withoutLeadingEmpty(QList<QByteArray> parts)
{
    if (!parts.isEmpty() && parts.first().isEmpty())
        parts.removeFirst();
    return parts;
}

QString joined(const QList<QByteArray> &parts)
{
    return QString::fromUtf8(parts.join('/'));
}

static QString baseName(const QByteArray &fileName)
{
    return QString::fromUtf8(fileName).section(QLatin1Char('.'), 0, 0);
}

QDateTime fileTime(const QByteArray &fileName)
{
    return QDateTime::fromString(baseName(fileName), QLatin1String(timeFormat));
}

bool dateAgrees(const QByteArray &datePart, const QByteArray &fileName)
{
    // Only the day counts: "2024_05_03" agrees with "2024_05_03_10_20_30.jpeg" whatever the time.
    const QDate date = QDate::fromString(QString::fromUtf8(datePart), QLatin1String(dateFormat));
    if (date == fileTime(fileName).date())
        return true;
    qWarning().noquote() << QStringLiteral("Дата (%1) не соответствует имени файла (%2)")
                                .arg(date.toString(QStringLiteral("dd.MM.yyyy")),
                                     baseName(fileName));
    return false;
}

bool isCanonical(const QString &requested, const QString &canonical)
{
    if (requested == canonical)
        return true;
    qWarning().noquote()
        << QStringLiteral("Путь %1 не соответствует форме %2").arg(requested, canonical);
    return false;
}

} // namespace ImagePathParts
