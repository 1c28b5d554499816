// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapiaccess.h"

#include <krcore/fieldtype.h>
#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcrequest.h>

bool TarnApiAccess::needsRegisteredCaller(const QJsonObject &request) const
{
    if (m_kind == Anyone)
        return false;
    return !m_condition || m_condition(request);
}

bool TarnApiAccess::asksReload(const QJsonObject &request)
{
    // Read as the state controllers read it, so the gate and the reload never disagree.
    const QJsonValue value =
        JsonRpcRequest::fromJson(request).params().toObject().value(QStringLiteral("reload_all"));
    return !value.isUndefined() &&
           kr::variantops::castVariant(value.toVariant(), kr::FieldTypeBoolean, false, QString(),
                                       QString())
               .toBool();
}
