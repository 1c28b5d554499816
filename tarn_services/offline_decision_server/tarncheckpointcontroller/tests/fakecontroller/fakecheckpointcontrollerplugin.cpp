// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakecheckpointcontrollerplugin.h"

#include <fakecontroller/fakecheckpointcontroller.h>

#include <QMutexLocker>

// Offers fake controllers under a configurable list of type names, taken at first from an
// environment variable and replaceable through setTypeNames. When the build tag is "null", the
// plug-in starts with no names and creates nothing, even if names are set later.
static bool makesNone()
{
    return QLatin1String(FAKE_PLUGIN_TAG) == QLatin1String("null");
}

FakeCheckPointControllerPlugin::FakeCheckPointControllerPlugin(QObject *parent) : QObject(parent)
{
    if (!makesNone())
        m_typeNames = qEnvironmentVariable("TARN_FAKE_CONTROLLER_TYPES")
                          .split(QLatin1Char(','), Qt::SkipEmptyParts);
    setObjectName(QStringLiteral(FAKE_PLUGIN_TAG));
}

QStringList FakeCheckPointControllerPlugin::typeNames() const
{
    QMutexLocker locker(&m_mutex);
    return m_typeNames;
}

void FakeCheckPointControllerPlugin::setTypeNames(const QStringList &names)
{
    QMutexLocker locker(&m_mutex);
    m_typeNames = names;
}

QStringList FakeCheckPointControllerPlugin::listCheckPointControllerTypeNames()
{
    return typeNames();
}

TarnAbstractCheckPointController *
FakeCheckPointControllerPlugin::getCheckPointController(const QString &typeName, QObject *parent)
{
    if (makesNone())
        return nullptr;
    // Works on a copy, so the mutex is not held while a controller is built.
    const QStringList names = typeNames();
    for (const QString &name : names) {
        // Case is ignored: "Gate" matches "gate".
        if (name.toLower() == typeName.toLower()) {
            auto *controller = new FakeCheckPointController(parent);
            // The controller carries the plug-in's tag as its name, which shows which plug-in made
            // it.
            controller->setObjectName(objectName());
            return controller;
        }
    }
    return nullptr;
}
