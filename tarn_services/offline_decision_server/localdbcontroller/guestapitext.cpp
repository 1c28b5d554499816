// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestapitext.h"

#include <krcore/variantops.h>
#include <service_global/tarndbapicontroller.h>

#include <QSqlField>
#include <QSqlRecord>

namespace GuestApiText {

static QString initial(const QString &part)
{
    return part.size() < 2 ? part : part.left(1) + QLatin1Char('.');
}

QString shortName(const QVariant &surname, const QVariant &name, const QVariant &patromic)
{
    QString text;
    if (!surname.isNull())
        text = surname.toString();
    if (!name.isNull()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += initial(name.toString());
    }
    if (!patromic.isNull())
        text += initial(patromic.toString());
    return text;
}

QString photoPath(const QVariant &photoId)
{
    const QUuid id = photoId.toUuid();
    if (id.isNull())
        return {};
    return QStringLiteral("/photo/%1.png").arg(id.toString(QUuid::WithoutBraces));
}

QString memoImagePath(const QUuid &memoId)
{
    return QStringLiteral("/guest_memo_image/%1.jpeg").arg(memoId.toString(QUuid::WithoutBraces));
}

QJsonObject recordObject(const QSqlRecord &record, const QStringList &skipped)
{
    QJsonObject object;
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        if (field.isNull() || skipped.contains(field.name()))
            continue;
        object.insert(field.name(), TarnDbApiController::variantToJsonValue(field.value()));
    }
    return object;
}

QString likePattern(const QString &text)
{
    QString pattern = kr::variantops::normalizeFioString(text);
    pattern.replace(QLatin1Char('!'), QLatin1String("!!"));
    pattern.replace(QLatin1Char('%'), QLatin1String("!%"));
    pattern.replace(QLatin1Char('_'), QLatin1String("!_"));
    return pattern;
}

} // namespace GuestApiText
