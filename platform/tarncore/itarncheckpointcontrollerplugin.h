// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TarnAbstractCheckPointController;

// Interface of a controller plug-in: it names the controller types it serves and creates
// device controllers of them. The decision service and every plug-in include this one header,
// so the interface's type identity is the same on both sides (the destructor is out of line
// in libtarncore).
class TARNCORE_EXPORT ITarnCheckPointControllerPlugin
{
public:
    virtual ~ITarnCheckPointControllerPlugin();
    virtual QStringList listCheckPointControllerTypeNames() = 0;
    // A new, unconfigured controller for one of the listed names (compared in lower case),
    // owned by the caller; null for any other name.
    virtual TarnAbstractCheckPointController *getCheckPointController(const QString &typeName,
                                                                      QObject *parent) = 0;
};

#define ITarnCheckPointControllerPlugin_iid "org.tarn.core.ITarnCheckPointControllerPlugin/1.0"
Q_DECLARE_INTERFACE(ITarnCheckPointControllerPlugin, ITarnCheckPointControllerPlugin_iid)
