// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdptestcontrollerplugin.h"

#include <tarnosdpcontroller/tarnosdpcontroller.h>

static const QString typeName = QStringLiteral("OsdpController");

QStringList OsdpTestControllerPlugin::listCheckPointControllerTypeNames()
{
    return {typeName};
}

TarnAbstractCheckPointController *
OsdpTestControllerPlugin::getCheckPointController(const QString &name, QObject *parent)
{
    // Case is ignored, so "osdpcontroller" matches too; another name gives null. The new
    // controller is handed the parent, and without one the caller must delete it.
    if (name.toLower() != typeName.toLower())
        return nullptr;
    return new TarnOsdpController(parent);
}
