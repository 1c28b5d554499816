// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>

#include <QList>
#include <QSet>
#include <QString>

// One JSON-RPC method of the decision service: its HTTP verbs, the controller class that
// serves it, the registry's flag and what it does, which decides who may call it.
struct TarnApiMethod
{
    QString name;
    QSet<QString> verbs;
    QString controllerClass;
    bool flag = true;
    TarnApiAccess access;
};

// The decision service's methods in registration order, in one place. A controller class
// registers its rows with registerController<T>() once it exists; rows of classes not yet
// built stay unregistered and their calls answer as unknown methods.
class TARNSERVICEGLOBAL_EXPORT TarnApiMethodTable
{
public:
    static const QList<TarnApiMethod> &decisionMethods();
    static QList<TarnApiMethod> methodsOf(const QString &controllerClass);

    // Registers every row served by T under the class name given; the number of rows.
    template <typename T> static int registerController(const QString &controllerClass)
    {
        TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
        if (!registry)
            return 0;
        const QList<TarnApiMethod> rows = methodsOf(controllerClass);
        for (const TarnApiMethod &row : rows) {
            registry->appendApiController<T>(row.name, row.verbs, row.flag, row.access);
        }
        return int(rows.size());
    }
};
