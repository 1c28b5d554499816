// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QString>
#include <QVariant>

namespace kr {

class KoDbStruct;
class SqlStatementRunner;

// Signatures of a local folder's stored files: a new one is a row of the signatures entity,
// and the file's fileinfo row points at it as its last one.
class SqliteFileSignatures
{
public:
    explicit SqliteFileSignatures(kr::SqlStatementRunner &runner);

    // The hash and the signature are bound, never pasted into the statement. False, with
    // *error set, when a statement fails or the fileinfo entity is unknown.
    bool add(const kr::KoDbStruct &signatures, const QVariant &fileId, const QString &sha1,
             const QVariant &signature, kr::TransportError *error);

private:
    kr::SqlStatementRunner &m_runner;
};

} // namespace kr
