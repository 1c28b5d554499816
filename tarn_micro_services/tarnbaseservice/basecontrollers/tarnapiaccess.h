// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QJsonObject>

// What a JSON-RPC method does, as far as who may call it matters. Where the site keeps its API
// to registered callers ([api] require_registered_caller), every kind but Anyone answers only
// a peer service that proved who it is. A plain value; thread-safe.
class TARNBASESERVICE_EXPORT TarnApiAccess
{
public:
    enum Kind {
        Anyone,            // reads nothing personal and changes nothing
        Writes,            // writes rows or files, or speaks for a service
        DrivesDevice,      // opens doors, commands devices, answers a door's client search
        StartsWork,        // starts a reload of data or a fingerprint scan
        ReadsPersonalData, // answers names, cards, documents, templates or the journal
    };
    // Whether one call is of the kind; a method without a condition is of it on every call.
    using Condition = bool (*)(const QJsonObject &request);

    constexpr TarnApiAccess(Kind kind = Anyone, Condition condition = nullptr)
        : m_kind(kind), m_condition(condition)
    {
    }

    // The same access for a method whose params name the service it acts for: a registered
    // caller may name only itself there.
    constexpr TarnApiAccess forOwnService() const
    {
        TarnApiAccess access = *this;
        access.m_ownService = true;
        return access;
    }

    // The same for a search hand-off answer, whose method itself answers {"is_ok": false} for
    // a search that the named service does not hold: a foreign service named there gets that
    // answer, without the method acting for that service, instead of a refusal.
    constexpr TarnApiAccess forOwnServiceOrNotOk() const
    {
        TarnApiAccess access = forOwnService();
        access.m_foreignNotOk = true;
        return access;
    }

    Kind kind() const { return m_kind; }
    bool isForOwnService() const { return m_ownService; }
    bool answersForeignNotOk() const { return m_foreignNotOk; }
    bool needsRegisteredCaller(const QJsonObject &request) const;

    // A condition: the call's params ask for "reload_all".
    static bool asksReload(const QJsonObject &request);

private:
    Kind m_kind;
    Condition m_condition;
    bool m_ownService = false;
    bool m_foreignNotOk = false;
};
