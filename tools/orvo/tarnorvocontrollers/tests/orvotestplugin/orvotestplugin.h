// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/itarncheckpointcontrollerplugin.h>

#include <QObject>

// Test plug-in that makes board controllers for "ORVO5", so that the passage controller finds
// them the way it finds every device controller: through a plug-in file.
class OrvoTestPlugin : public QObject, public ITarnCheckPointControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarn.tests.OrvoTestPlugin/1.0")
    Q_INTERFACES(ITarnCheckPointControllerPlugin)
public:
    QStringList listCheckPointControllerTypeNames() override;
    TarnAbstractCheckPointController *getCheckPointController(const QString &typeName,
                                                              QObject *parent) override;
};
