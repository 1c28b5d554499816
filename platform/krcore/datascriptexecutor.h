// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kr {

class DataObject;
class TransportDriver;

// Runs the script of a computed field (ObjectField::computedScript()) over a record and the
// records above it. The script is JavaScript run by QJSEngine; it sees:
//   record   - the first object: its fields as properties (record.price, record.id);
//   parents  - the other objects in order, nearest first (parents[0] is the record's parent,
//              parents[1] its grandparent); an object that could not be loaded is empty;
//   objects  - all of them, record first (objects[0] === record).
// Dates arrive as JavaScript Date objects, null values as null. The value of the script is the
// value of its last expression statement, as in eval(): "record.price * record.quantity".
// A script sees only these values: it has no database, file or network access.
class KRCORE_EXPORT DataScriptExecutor
{
public:
    DataScriptExecutor() = default;

    // The longest a script may run before it is stopped and reported as failed.
    int timeout() const { return m_timeoutMsecs; }
    void setTimeout(int msecs) { m_timeoutMsecs = msecs; }

    // The script's value. A thrown exception, a syntax error or a script stopped at the timeout
    // give a null value and fill error; a script that yields no value (undefined) gives a
    // null void* variant (typeName() "void*"). driver is the driver the objects were read
    // through; scripts are not given it.
    QVariant executeJScript(const QString &script, const QList<DataObject *> &objects,
                            QString &error, TransportDriver *driver = nullptr);

private:
    int m_timeoutMsecs = 5000;
};

} // namespace kr
