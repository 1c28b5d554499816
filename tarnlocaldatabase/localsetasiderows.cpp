// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localsetasiderows.h"

#include "loadingentityinfo.h"

#include <QLoggingCategory>

// Filters rows against those refused earlier and uses their change time to keep the log from
// repeating itself. takeUnheld() works on a whole list in place; setAside() records one refused
// row, which a later takeUnheld() drops for as long as its version stays the same. Refused and
// date-adjusted rows have separate maps, so a message about one does not silence the other.
// isNewVersion() and isSetAside() lock the mutex themselves, so their callers must not hold it.
static Q_LOGGING_CATEGORY(lcSetAside, "tarn.localdatabase.remoteloader")

    namespace
{

    // Versions are compared as text and only for equality: a change time that moves back counts as
    // a new version too.
    QString versionOf(const QVariantHash &row)
    {
        return row.value(QStringLiteral("date_time_mod")).toString();
    }

} // namespace

void LocalSetAsideRows::takeUnheld(const QString &entity, const QString &pkey,
                                   QList<QVariantHash> *rows)
{
    const QString unheld = LoadingEntityInfo::unheldColumn();
    QList<QVariantHash> kept;
    kept.reserve(rows->size());
    for (QVariantHash &row : *rows) {
        // take() strips the helper column from the row. A value of "a,b" gives two names; a
        // missing or empty one gives none.
        const QStringList columns =
            row.take(unheld).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Tested before the message below, which says that the row was written.
        if (isSetAside(entity, pkey, row))
            continue;
        if (!columns.isEmpty() && isNewVersion(&m_brought, entity, pkey, row)) {
            QStringList values;
            for (const QString &column : columns)
                values.append(column + QLatin1String(" = ") + row.value(column).toString());
            qCWarning(lcSetAside).noquote()
                << tr("Строка %1 с ключом %2: дата вне тех, что хранит локальная БД, записана "
                      "ближайшей из них (%3)")
                       .arg(entity, row.value(pkey).toString(), values.join(QLatin1String(", ")));
        }
        kept.append(std::move(row));
    }
    *rows = std::move(kept);
}

bool LocalSetAsideRows::isNewVersion(Versions *versions, const QString &entity, const QString &pkey,
                                     const QVariantHash &row)
{
    const QString version = versionOf(row);
    // Check and record share one lock, so two threads bringing the same dated version do not both
    // report it. The reference into the hash is valid only while the lock is held.
    QMutexLocker locker(&m_mutex);
    QString &known = (*versions)[entity][row.value(pkey).toString()];
    // operator[] has just inserted a null string for an unseen row; isNull() tells that from a
    // recorded empty change time, which would compare equal.
    if (!known.isNull() && known == version)
        return false;
    known = version;
    return true;
}

bool LocalSetAsideRows::setAside(const QString &entity, const QString &pkey,
                                 const QVariantHash &row, const QString &reason)
{
    if (!isNewVersion(&m_versions, entity, pkey, row))
        return false;
    QString quoted = reason;
    // A reason of 1000 characters becomes its first 300 and an ellipsis; one of exactly 300 is
    // quoted whole.
    if (quoted.size() > maxReasonLength)
        quoted = quoted.left(maxReasonLength) + QStringLiteral("…");
    qCWarning(lcSetAside).noquote()
        << tr("Строка %1 с ключом %2 отложена, в локальную БД не записана (%3); она будет "
              "загружена, когда изменится в центральной БД")
               .arg(entity, row.value(pkey).toString(), quoted);
    return true;
}

bool LocalSetAsideRows::isSetAside(const QString &entity, const QString &pkey,
                                   const QVariantHash &row) const
{
    QMutexLocker locker(&m_mutex);
    // constFind() leaves no entry behind for a row that was merely asked about.
    const auto found = m_versions.constFind(entity);
    if (found == m_versions.cend())
        return false;
    const auto version = found->constFind(row.value(pkey).toString());
    return version != found->cend() && *version == versionOf(row);
}
