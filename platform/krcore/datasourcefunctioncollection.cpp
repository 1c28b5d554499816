// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datasourcefunctioncollection.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <vector>

namespace kr {

namespace {

// Keeps the registered functions in one list behind a mutex and hands out raw pointers to them.
// add() either overwrites a matching entry or appends a copy, and the lookups scan the list in the
// order of registration. The mutex covers the list during a call, not later use of a returned
// pointer.
struct Functions
{
    QMutex mutex; // protects list
    // Held by pointer, so the functions stay at their addresses when the vector grows.
    std::vector<std::unique_ptr<DataSourceFunction>> list;
};

Functions &functionRegistry()
{
    static Functions instance;
    return instance;
}

} // namespace

void DataSourceFunctionCollection::add(const DataSourceFunction &function)
{
    Functions &r = functionRegistry();
    QMutexLocker locker(&r.mutex);
    for (auto &existing : r.list) {
        // For a computed field the class, field and driver type are the whole key, so a new name
        // replaces the old one. Other functions must match by name too, or two of them with the
        // same class and field would overwrite each other.
        if (existing->className() == function.className() &&
            existing->fieldName() == function.fieldName() &&
            existing->driverType() == function.driverType() &&
            (function.isComputedField() || existing->name() == function.name())) {
            *existing = function; // keeps pointers handed out valid
            return;
        }
    }
    r.list.push_back(std::make_unique<DataSourceFunction>(function));
}

DataSourceFunction *DataSourceFunctionCollection::entityFieldFunction(const QString &className,
                                                                      const QString &fieldName,
                                                                      const QString &driverType)
{
    Functions &r = functionRegistry();
    QMutexLocker locker(&r.mutex);
    // Names are not compared, so among functions that differ only by name the first registered is
    // returned.
    for (auto &function : r.list) {
        if (function->className() == className && function->fieldName() == fieldName &&
            function->driverType() == driverType)
            return function.get();
    }
    return nullptr;
}

QList<DataSourceFunction *> DataSourceFunctionCollection::functions()
{
    Functions &r = functionRegistry();
    QMutexLocker locker(&r.mutex);
    QList<DataSourceFunction *> result;
    for (auto &function : r.list)
        result.append(function.get());
    return result;
}

QMultiHash<QString, DataSourceFunction *> DataSourceFunctionCollection::getFunctionList()
{
    Functions &r = functionRegistry();
    QMutexLocker locker(&r.mutex);
    QMultiHash<QString, DataSourceFunction *> result;
    for (auto &function : r.list)
        result.insert(function->name(), function.get());
    return result;
}

QList<DataSourceFunction *> DataSourceFunctionCollection::init(const QString &name,
                                                               const QString &driverType)
{
    Functions &r = functionRegistry();
    QMutexLocker locker(&r.mutex);
    QList<DataSourceFunction *> result;
    for (auto &function : r.list) {
        // An empty name finds nothing, even when functions without a name are registered.
        if (!name.isEmpty() && function->name() == name && function->driverType() == driverType)
            result.append(function.get());
    }
    return result;
}

} // namespace kr
