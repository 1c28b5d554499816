// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QList>
#include <QString>

#include <functional>

// The Wiegand format the card reader settings name when they name none.
constexpr char DEFAULT_WIEGAND_FORMAT_NAME[] = "MIFARE CSN 32bit";

// One Wiegand format as the controller describes it; formatId is the device slot's id
// (0 in the table).
struct TARNSUPREMACONTROLLER_EXPORT WiegandFormatInfo
{
    quint8 formatId = 0;
    QString name;
    qint32 bitLength = 0;
    qint32 idFieldCount = 0;
};

// The nine formats the controller knows by name.
TARNSUPREMACONTROLLER_EXPORT extern const QList<WiegandFormatInfo> WIEGAND_FORMATS;

// Overwrites the whole BS2WiegandMultiConfig at multiConfig with the known formats,
// slot n holding format id n.
TARNSUPREMACONTROLLER_EXPORT void updateWiegandConfig(void *multiConfig);

// Reads the device's multi-configuration and finds the first slot the predicate accepts;
// true when that slot has an id and a known format (then copied into *info).
TARNSUPREMACONTROLLER_EXPORT bool
findWiegandFormatId(uint deviceId, std::function<bool(const WiegandFormatInfo &)> predicate,
                    WiegandFormatInfo *info, QString *error);
// The same over a BS2WiegandMultiConfig already in memory.
TARNSUPREMACONTROLLER_EXPORT bool
findWiegandFormatId(void *multiConfig, std::function<bool(const WiegandFormatInfo &)> predicate,
                    WiegandFormatInfo *info);
