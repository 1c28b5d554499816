// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QJsonObject>

// Every list a call's params carry (ids, array filters) holds at most the API settings'
// max_list_elements; a longer one is refused before any work starts, on either transport.
class TARNBASESERVICE_EXPORT ApiListBound
{
public:
    // An empty object when every list is within the bound; otherwise the -32602 answer naming
    // the first list that is not and the bound.
    static QJsonObject check(const QJsonObject &request);
};
