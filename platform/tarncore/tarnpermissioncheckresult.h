// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"

#include <QString>

// The answer of the access rule: may the client pass, and if not, why (a journal event type
// and a Russian text for the journal). Read it by name or as
// `auto [allowed, eventType, text] = ...`.
struct TarnPermissionCheckResult
{
    bool allowed = false;
    Tarn::CheckPointEventType eventType = Tarn::NoCheckPointEvent;
    QString text;
};
