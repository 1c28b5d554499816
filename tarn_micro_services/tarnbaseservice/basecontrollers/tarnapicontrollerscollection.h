// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapiaccess.h"
#include "tarnapicontrollercreator.h"
#include "tarnbaseservice_export.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// Process-wide registry: API method name -> controller factory and allowed HTTP verbs.
// Every operation is guarded by one mutex, so the registry may be used from any thread.
// Names are matched exactly (both request fronts pass lower-case names).
class TARNBASESERVICE_EXPORT TarnApiControllersCollection : public QObject
{
    Q_OBJECT
public:
    struct CreatorData
    {
        std::unique_ptr<TarnAbstractControllerCreator> creator;
        QSet<QString> verbs; // trimmed, upper case
        // Who may run the method, where the site keeps its API to registered callers.
        TarnApiAccess access;
    };

    // Null only while the application is closing down and no instance exists.
    static TarnApiControllersCollection *globalInstance();

    // The last registration of a name wins; a blank name is ignored. `flag` is kept for
    // callers and read by nobody.
    template <typename T>
    void appendApiController(const QString &method, const QSet<QString> &verbs, bool flag = true,
                             TarnApiAccess access = {})
    {
        appendCreator(method, verbs, flag, access, std::make_unique<TarnApiControllerCreator<T>>());
    }

    std::shared_ptr<TarnBaseApiController>
    createController(const QString &method, const QUuid &messageId, const QJsonObject &request,
                     TarnAbstractServiceManager *manager, QObject *parent) const;
    // An empty verb (the WebSocket front) only asks whether the method exists.
    bool isControllerAvailable(const QString &method, const QString &verb) const;
    // Anyone for a method that is not registered.
    TarnApiAccess access(const QString &method) const;

private:
    TarnApiControllersCollection() = default;
    void appendCreator(const QString &method, const QSet<QString> &verbs, bool flag,
                       TarnApiAccess access,
                       std::unique_ptr<TarnAbstractControllerCreator> creator);

    mutable QMutex m_mutex; // protects m_creators
    QHash<QString, std::shared_ptr<CreatorData>> m_creators;
};
