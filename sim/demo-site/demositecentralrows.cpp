// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositecentralrows.h"

#include "demositeids.h"

#include <QCryptographicHash>
#include <QDate>

namespace DemoSiteCentralRows {

void addTo(QList<DemoSiteRows::EntityRows> *rows, const QUuid &serviceUuid, const QUuid &apiKey)
{
    const QUuid account = DemoSiteIds::siteId(0x0002);
    const QString login = serviceUuid.toString(QUuid::WithoutBraces);
    // The digest the server compares a login's password with (sha512, hex).
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(apiKey.toString(QUuid::WithoutBraces).toUtf8(),
                                                     QCryptographicHash::Sha512)
                                .toHex());
    const QVariantHash user{{QStringLiteral("id"), account},
                            {QStringLiteral("surname"), QStringLiteral("Служба")},
                            {QStringLiteral("name"), QStringLiteral("Демо")},
                            {QStringLiteral("birthday"), QDate(2000, 1, 1)},
                            {QStringLiteral("login"), login},
                            {QStringLiteral("password"), digest},
                            // A service cannot choose a new password: its key is the password.
                            {QStringLiteral("next_change_password"), QDate(2100, 1, 1)}};
    // The kinds of its login events come with the server functions (tools/centraldb).
    rows->prepend({QStringLiteral("users"), {user}});
    for (DemoSiteRows::EntityRows &entity : *rows) {
        if (entity.first != QLatin1String("skud_services"))
            continue;
        for (QVariantHash &row : entity.second)
            row.insert(QStringLiteral("user_id"), account);
    }
}

} // namespace DemoSiteCentralRows
