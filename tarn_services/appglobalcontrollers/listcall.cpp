// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "listcall.h"

#include <tarnapihandler/jsonrpcrequest.h>

// Prepares a list call: the constructor reads the params and settles the name, and fail() or
// answer() then fills the one stored answer object and returns its JSON.
ListCall::ListCall(const QJsonObject &request, const QString &pathName, const QStringList &nameKeys)
    : m_params(JsonRpcRequest::fromJson(request).params().toObject()),
      m_responce(request.value(QStringLiteral("id"))), m_name(pathName)
{
    for (const QString &key : nameKeys) {
        if (!m_params.contains(key))
            continue;
        if (m_name.isEmpty())
            m_name = m_params.value(key).toString();
        // Removed even when the name is already known: with both keys given, the first names the
        // list and both go.
        m_params.remove(key);
    }
}

QJsonObject ListCall::fail(int code, const QString &message, const QString &text)
{
    m_responce.setError(code, message, text);
    return m_responce.jsonData();
}

JsonRpcAnswer ListCall::rows() const
{
    return JsonRpcAnswer::list(m_responce.id());
}

QJsonObject ListCall::answer(const QJsonValue &result)
{
    m_responce.setResult(result);
    return m_responce.jsonData();
}
