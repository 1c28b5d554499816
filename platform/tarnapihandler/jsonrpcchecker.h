// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <QJsonObject>
#include <QString>

// Checks that a JSON object is a JSON-RPC 2.0 request: "jsonrpc" is "2.0", "method" a
// non-empty string, "params" (when present) an object, an array or null, and "id" (when
// present) a string, a number or null. Thread-safe.
class TARNAPIHANDLER_EXPORT JsonRpcChecker
{
public:
    // On failure fills *errorResponse with the -32600 "Invalid Request" answer (the request's
    // id when it has a valid one, else null) and *errorText with the reason; both may be null.
    static bool checkJsonRpcRequest(const QJsonObject &request, QJsonObject *errorResponse,
                                    QString *errorText);
};
