// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "permissionshandler.h"

#include <QCryptographicHash>

namespace kr {

QString PermissionsHandler::createPasswordHash(const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha512).toHex());
}

} // namespace kr
