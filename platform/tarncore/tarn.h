// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QMetaType>
#include <QObject>

// Enumerations shared by every part of the system. Logs print them by their meta-enum keys.
namespace Tarn {
Q_NAMESPACE_EXPORT(TARNCORE_EXPORT)

enum IdentityType {
    UnknownIdentity = 0,
    CardIdentity = 1,
    FingerprintIdentity = 2,
};
Q_ENUM_NS(IdentityType)

enum TarnCardType {
    DefaultCardType = 0,
};
Q_ENUM_NS(TarnCardType)

} // namespace Tarn
