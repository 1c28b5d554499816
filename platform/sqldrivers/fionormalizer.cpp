// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fionormalizer.h"

// TODO: call kr::variantops::normalizeFioString once krcore provides it, so that the local
// and the central database share one algorithm.
QString FioNormalizer::normalize(const QString &text)
{
    QString normal = text.simplified().toUpper();
    normal.replace(QChar(0x0401), QChar(0x0415)); // Ё -> Е
    return normal;
}
