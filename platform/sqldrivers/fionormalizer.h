// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// The normal form of a name or document text behind normalize_fio_strings(): both sides of a
// LIKE go through it, so names written in other letter cases or with Ё for Е still match.
class FioNormalizer
{
public:
    static QString normalize(const QString &text);
};
