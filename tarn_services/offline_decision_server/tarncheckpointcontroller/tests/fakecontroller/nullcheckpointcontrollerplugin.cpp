// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "nullcheckpointcontrollerplugin.h"

#include <QMutexLocker>

// Announces the type names last set but answers each controller request with null, whatever the
// arguments. Getter and setter share a mutex, so they may be called from different threads; the
// object name is the tag PassageSite::setPluginTypes() searches for.
NullCheckPointControllerPlugin::NullCheckPointControllerPlugin(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("null"));
}

QStringList NullCheckPointControllerPlugin::typeNames() const
{
    QMutexLocker locker(&m_mutex);
    return m_typeNames;
}

void NullCheckPointControllerPlugin::setTypeNames(const QStringList &names)
{
    QMutexLocker locker(&m_mutex);
    m_typeNames = names;
}

QStringList NullCheckPointControllerPlugin::listCheckPointControllerTypeNames()
{
    return typeNames();
}

TarnAbstractCheckPointController *NullCheckPointControllerPlugin::getCheckPointController(
    const QString &, QObject *)
{
    return nullptr;
}
