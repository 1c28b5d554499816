// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/itarncheckpointcontrollerplugin.h>

#include <QMutex>
#include <QObject>
#include <QStringList>

// Test plug-in that lists the type names of its "typeNames" property and creates nothing: a
// plug-in that fails to make the controller it announces.
class NullCheckPointControllerPlugin : public QObject, public ITarnCheckPointControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarn.tests.NullCheckPointControllerPlugin/1.0")
    Q_INTERFACES(ITarnCheckPointControllerPlugin)
    Q_PROPERTY(QStringList typeNames READ typeNames WRITE setTypeNames)
public:
    explicit NullCheckPointControllerPlugin(QObject *parent = nullptr);

    QStringList typeNames() const;
    void setTypeNames(const QStringList &names);

    QStringList listCheckPointControllerTypeNames() override;
    TarnAbstractCheckPointController *getCheckPointController(const QString &typeName,
                                                              QObject *parent) override;

private:
    mutable QMutex m_mutex; // protects m_typeNames
    QStringList m_typeNames;
};
