// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcerrorcode.h"

// Maps error codes to HTTP statuses: requests at fault give 400 or 404, failures of the service
// 500 or 503.
int jsonErrorToHttpStatus(int code)
{
    switch (code) {
    case ParseError:
    case InvalidRequest:
    case InvalidParams:
        return 400;
    case MethodNotFound:
        return 404;
    case InternalError:
    case ServerError:
    case SystemError:
        return 500;
    case ServiceError:
        return 503;
    default:
        return 500;
    }
}
