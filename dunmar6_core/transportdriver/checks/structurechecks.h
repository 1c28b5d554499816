// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Structure comparisons the PostgreSQL driver lists: in this system they find nothing and
// repair nothing (checkDatabase emits no signal, resolveConflicts answers false). They keep
// their names, descriptions and the (empty) tables of their findings. None keeps the driver.
#pragma once

#include "iconflictfunction.h"

#include <krcore/objectfield.h>

#include <QMap>
#include <QString>

#include <utility>

namespace kr {
// Forward declarations are enough for these types because the maps below hold only pointers to
// them. kr::ObjectField is held by value in a map, so its full header is included instead.
class DataSourceFunction;
class KoDbStruct;
class SqlBase;
} // namespace kr

class FunctionCheckTablePresence : public IConflictFunction
{
public:
    explicit FunctionCheckTablePresence(kr::SqlBase *driver);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    // Hands back its argument unchanged: "orders" gives "orders", which is no query.
    // hasTranscription() answering false is what tells a caller not to run it.
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    // The problem is left unnamed because its content plays no part: the answer is false for every
    // finding.
    bool resolveConflicts(Problem) override { return false; }

private:
    // Keyed by the number of the finding, like the other maps of these classes. QMap does not
    // delete what its pointers refer to, so the map never owns a description.
    QMap<int, kr::KoDbStruct *> m_missingTables;
    QMap<int, QString> m_missingSchemas;
};

class FunctionCheckTriggers : public IConflictFunction
{
public:
    explicit FunctionCheckTriggers(kr::SqlBase *driver);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    bool resolveConflicts(Problem) override { return false; }

private:
    // finding -> (table, (trigger, body))
    QMap<int, std::pair<QString, std::pair<QString, QString>>> m_triggers;
};

class FunctionCheckEnums : public IConflictFunction
{
public:
    explicit FunctionCheckEnums(kr::SqlBase *driver);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    bool resolveConflicts(Problem) override { return false; }

private:
    // The field is copied into the map, while its entity's description is only pointed to and has
    // to outlive the entry.
    QMap<int, std::pair<kr::KoDbStruct *, kr::ObjectField>> m_enumFields;
};

class FunctionCheckFunctions : public IConflictFunction
{
public:
    explicit FunctionCheckFunctions(kr::SqlBase *driver);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    bool resolveConflicts(Problem) override { return false; }

private:
    // Holds bare pointers, so clearing the map frees no function object.
    QMap<int, kr::DataSourceFunction *> m_functions;
};
