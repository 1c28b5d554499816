// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QUuid>
#include <QVariantHash>

// The journal rows of the kill test, the same in every run and in both processes: the index
// alone makes the row, so a restarted child can queue the very rows it queued before.
namespace SaveKill {

inline QString journalEntity()
{
    return QStringLiteral("check_point_journal");
}

inline QUuid rowId(int index)
{
    static const QUuid space(QStringLiteral("{5b0f4c1e-9a3d-4e53-8b2a-6f1d2c7e9a40}"));
    return QUuid::createUuidV5(space, QString::number(index));
}

inline QVariantHash journalRow(int index)
{
    const QDateTime first(QDate(2026, 3, 4), QTime(5, 0));
    return {{QStringLiteral("id"), rowId(index)},
            {QStringLiteral("event_date"), first.addSecs(index)},
            {QStringLiteral("is_confirmed"), 0},
            {QStringLiteral("action_text"), QStringLiteral("kill test row %1").arg(index)}};
}

} // namespace SaveKill
