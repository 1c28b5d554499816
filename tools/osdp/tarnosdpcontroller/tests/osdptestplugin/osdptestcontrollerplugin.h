// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/itarncheckpointcontrollerplugin.h>

#include <QObject>

// Makes the real OSDP controller for "OsdpController", as the site's plug-in will.
class OsdpTestControllerPlugin : public QObject, public ITarnCheckPointControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarn.tests.OsdpTestControllerPlugin/1.0")
    Q_INTERFACES(ITarnCheckPointControllerPlugin)
public:
    QStringList listCheckPointControllerTypeNames() override;
    TarnAbstractCheckPointController *getCheckPointController(const QString &typeName,
                                                              QObject *parent) override;
};
