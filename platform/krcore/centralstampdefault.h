// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

namespace kr {

// The default a central column gets for its model default. The central stamps (a row's entry
// and change times) are the server's clock on UTC, as the sites read them; the current time as
// their default would take the inserting session's zone (the server's own, unless the session
// sets another), so that default is taken on UTC. The text is the one PostgreSQL reads such a
// default back as, so a column that has it compares equal to the model. A column with time
// zone holds a moment, which now() gives whatever the zone: it keeps its default. Other times
// of the model (a security event's, a password's next change) are the session's, as the
// server's functions write and compare them.
inline QString centralColumnDefault(const QString &name, const QString &type,
                                    const QString &modelDefault)
{
    const bool stamp =
        name == QLatin1String("date_vnes_inf") || name == QLatin1String("date_time_mod");
    const QString bare = type.trimmed().toLower();
    const bool withoutZone = bare.startsWith(QLatin1String("timestamp")) &&
                             !bare.startsWith(QLatin1String("timestamptz")) &&
                             !bare.contains(QLatin1String("with time zone")) &&
                             !bare.contains(QLatin1Char('['));
    const QString value = modelDefault.trimmed().toLower();
    if (stamp && withoutZone &&
        (value == QLatin1String("current_timestamp") || value == QLatin1String("now()"))) {
        return QStringLiteral("timezone('UTC'::text, CURRENT_TIMESTAMP)");
    }
    return modelDefault;
}

} // namespace kr
