// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcchecker.h"

#include "jsonrpcerrorcode.h"
#include "jsonrpckeys.h"
#include "jsonrpcmessage.h"

#include <QCoreApplication>

using JsonRpcKeys::key;

// A missing member reads as undefined and passes, so a request without an id is accepted;
// booleans, objects and arrays are refused.
static bool isValidId(const QJsonValue &id)
{
    return id.isUndefined() || id.isNull() || id.isString() || id.isDouble();
}

// Returns the reason of the first check that fails; the empty string means that all of them
// passed.
static QString findProblem(const QJsonObject &request)
{
    if (request.isEmpty())
        return QCoreApplication::translate("JsonRpcChecker", "Пустой запрос");
    // toString() gives an empty text for anything but a string, so the number 2.0 fails here as
    // well.
    if (request.value(key(JsonRpcKeys::jsonrpc)).toString() != key(JsonRpcKeys::jsonrpcVersion))
        return QCoreApplication::translate("JsonRpcChecker",
                                           "Не корректная версия протокола (ожидается \"2.0\")");
    const QJsonValue method = request.value(key(JsonRpcKeys::method));
    // A name of blanks only counts as missing.
    if (!method.isString() || method.toString().trimmed().isEmpty())
        return QCoreApplication::translate("JsonRpcChecker", "Не указан метод запроса");
    const QJsonValue params = request.value(key(JsonRpcKeys::params));
    if (!params.isUndefined() && !params.isNull() && !params.isObject() && !params.isArray())
        return QCoreApplication::translate("JsonRpcChecker",
                                           "Параметры запроса должны быть объектом или массивом");
    if (!isValidId(request.value(key(JsonRpcKeys::id))))
        return QCoreApplication::translate("JsonRpcChecker", "Не корректный идентификатор запроса");
    return QString();
}

bool JsonRpcChecker::checkJsonRpcRequest(const QJsonObject &request, QJsonObject *errorResponse,
                                         QString *errorText)
{
    const QString problem = findProblem(request);
    if (problem.isEmpty())
        return true;
    // An id of a wrong type is not sent back: {"id": true} is answered with a null id. A missing
    // one passes isValidId() and becomes null in makeErrorResponce(). Neither output is touched
    // when the request is valid.
    const QJsonValue id = request.value(key(JsonRpcKeys::id));
    if (errorResponse) {
        *errorResponse =
            JsonRpcMessage::makeErrorResponce(InvalidRequest, QStringLiteral("Invalid Request"),
                                              problem, isValidId(id) ? id : QJsonValue());
    }
    if (errorText)
        *errorText = problem;
    return false;
}
