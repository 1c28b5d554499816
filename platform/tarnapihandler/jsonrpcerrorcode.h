// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

// JSON-RPC error codes of the system: the standard ones and the service's own.
enum JsonRpcErrorCode {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    // A query of the service failed.
    ServerError = -32000,
    // A part of the service that the call needs is missing, or a save failed.
    SystemError = -32400,
    ServiceError = -32500,
};

// The HTTP status sent for an error code; 500 for codes not listed.
TARNAPIHANDLER_EXPORT int jsonErrorToHttpStatus(int code);
