// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/itarncheckpointcontrollerplugin.h>

#include <QMutex>
#include <QObject>
#include <QStringList>

// Test plug-in that creates FakeCheckPointController objects for the type names in its
// "typeNames" property (first value: TARN_FAKE_CONTROLLER_TYPES, comma separated). Each
// controller it makes carries the plug-in's tag as its object name, so a test tells the
// plug-ins apart; the same source is built as several plug-in files with different tags. The
// one tagged "null" lists the names and makes nothing, as a plug-in that fails does.
class FakeCheckPointControllerPlugin : public QObject, public ITarnCheckPointControllerPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarn.tests.FakeCheckPointControllerPlugin/1.0")
    Q_INTERFACES(ITarnCheckPointControllerPlugin)
    Q_PROPERTY(QStringList typeNames READ typeNames WRITE setTypeNames)
public:
    explicit FakeCheckPointControllerPlugin(QObject *parent = nullptr);

    QStringList typeNames() const;
    void setTypeNames(const QStringList &names);

    QStringList listCheckPointControllerTypeNames() override;
    TarnAbstractCheckPointController *getCheckPointController(const QString &typeName,
                                                              QObject *parent) override;

private:
    mutable QMutex m_mutex; // protects m_typeNames
    QStringList m_typeNames;
};
