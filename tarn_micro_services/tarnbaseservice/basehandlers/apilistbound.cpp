// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apilistbound.h"

#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarncore/tarnapisettings.h>

#include <QCoreApplication>
#include <QJsonArray>

// Compares the size of each array found directly among the call's params with the configured bound
// and builds an error answer for the first one above it.
QJsonObject ApiListBound::check(const QJsonObject &request)
{
    // Params that are missing or not an object become an empty object, so the loop finds nothing
    // to refuse.
    const QJsonObject params = JsonRpcRequest::fromJson(request).params().toObject();
    const int bound = TarnApiSettings::current()->maxListElements();
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        // The bound itself is allowed: with a bound of 3, three elements pass and four are
        // refused.
        if (!it.value().isArray() || it.value().toArray().size() <= bound)
            continue;
        const QString text =
            QCoreApplication::translate("ApiListBound", "Список %1 из %2 элементов больше "
                                                        "допустимого %3")
                .arg(JsonRpcMessage::logQuote(it.key().toUtf8()))
                .arg(it.value().toArray().size())
                .arg(bound);
        // The request's id is copied so that the caller can match the error to its call.
        return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams,
                                                 QStringLiteral("Invalid Params"), text,
                                                 request.value(QStringLiteral("id")));
    }
    return {};
}
