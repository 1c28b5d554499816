// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localsetasiderows.h"

#include "loadingentityinfo.h"

#include <QLoggingCategory>

static Q_LOGGING_CATEGORY(lcSetAside, "tarn.localdatabase.remoteloader")

    namespace
{

    QString versionOf(const QVariantHash &row)
    {
        return row.value(QStringLiteral("date_time_mod")).toString();
    }

} // namespace

QVariantList LocalSetAsideRows::takeUnheld(const QString &entity, const QString &pkey,
                                           QList<QVariantHash> *rows)
{
    const QString unheld = LoadingEntityInfo::unheldColumn();
    QVariantList keys;
    QList<QVariantHash> kept;
    kept.reserve(rows->size());
    for (QVariantHash &row : *rows) {
        const QString columns = row.take(unheld).toString();
        if (!columns.isEmpty()) {
            if (setAside(
                    entity, pkey, row,
                    tr("значение столбца %1 вне дат, которые хранит локальная БД").arg(columns)))
                keys.append(row.value(pkey));
            continue;
        }
        if (!isSetAside(entity, pkey, row))
            kept.append(std::move(row));
    }
    *rows = std::move(kept);
    return keys;
}

bool LocalSetAsideRows::setAside(const QString &entity, const QString &pkey,
                                 const QVariantHash &row, const QString &reason)
{
    const QString key = row.value(pkey).toString();
    const QString version = versionOf(row);
    {
        QMutexLocker locker(&m_mutex);
        QString &known = m_versions[entity][key];
        if (!known.isNull() && known == version)
            return false;
        known = version;
    }
    QString quoted = reason;
    if (quoted.size() > maxReasonLength)
        quoted = quoted.left(maxReasonLength) + QStringLiteral("…");
    qCWarning(lcSetAside).noquote()
        << tr("Строка %1 с ключом %2 отложена, в локальную БД не записана (%3); она будет "
              "загружена, когда изменится в центральной БД")
               .arg(entity, key, quoted);
    return true;
}

bool LocalSetAsideRows::isSetAside(const QString &entity, const QString &pkey,
                                   const QVariantHash &row) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_versions.constFind(entity);
    if (found == m_versions.cend())
        return false;
    const auto version = found->constFind(row.value(pkey).toString());
    return version != found->cend() && *version == versionOf(row);
}
