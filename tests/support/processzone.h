// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>

#include <time.h>

namespace TestSupport {

// The process's local zone (TZ) for the scope, as a site in that zone has it; the former one
// comes back at its end.
class ProcessZone
{
public:
    explicit ProcessZone(const QByteArray &zone)
        : m_former(qgetenv("TZ")), m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ProcessZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_former);
        else
            qunsetenv("TZ");
        tzset();
    }
    ProcessZone(const ProcessZone &) = delete;
    ProcessZone &operator=(const ProcessZone &) = delete;

private:
    QByteArray m_former;
    bool m_hadZone;
};

} // namespace TestSupport
