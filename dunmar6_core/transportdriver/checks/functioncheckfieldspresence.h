// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/objectfield.h>

#include <QMap>
#include <QString>

#include <utility>

namespace kr {
class KoDbStruct;
class SqlBase;
} // namespace kr

// The fields-and-types comparison the PostgreSQL driver lists: it finds and repairs nothing
// in this system, and carries the normalisation of PostgreSQL type names a type comparison
// rests on. Does not keep the driver.
class FunctionCheckFieldsPresence : public IConflictFunction
{
public:
    explicit FunctionCheckFieldsPresence(kr::SqlBase *driver);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &) override {}
    bool resolveConflicts(Problem) override { return false; }

    // The catalogue's short or array form of a type in its standard name ("_int4" and
    // "int4[]" are "integer[]"); case-sensitive, unknown names pass unchanged.
    QString toBaseType(QString type);
    bool compareType(QString a, QString b);
    // The declared types of two model fields, an array field marked as an array.
    bool compareOFType(kr::ObjectField a, kr::ObjectField b);

private:
    QMap<int, std::pair<kr::KoDbStruct *, kr::ObjectField>> m_fields;
};
