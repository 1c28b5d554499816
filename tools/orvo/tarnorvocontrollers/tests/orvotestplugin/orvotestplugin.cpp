// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "orvotestplugin.h"

#include <tarnorvocontrollers/tarnorvo5controller.h>

// Offers one controller type and makes a new controller on each matching request, ignoring case,
// so "orvo5" works too; another name gives a null pointer.
static const QLatin1String typeName("ORVO5");

QStringList OrvoTestPlugin::listCheckPointControllerTypeNames()
{
    return {typeName};
}

TarnAbstractCheckPointController *OrvoTestPlugin::getCheckPointController(const QString &name,
                                                                          QObject *parent)
{
    if (name.toLower() != QString(typeName).toLower())
        return nullptr;
    return new TarnOrvo5Controller(parent);
}
