// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QVariant>

namespace kr {

class SqlStatementRunner;

// Removal of a stored file of a local folder: its fileinfo row, the rows linking objects to
// it, then the file under the store root.
class SqliteFileRemoval
{
public:
    explicit SqliteFileRemoval(kr::SqlStatementRunner &runner);

    // False, deleting nothing, when the file has no row or path, or when its path leads outside
    // the store root (*error says so). A file already missing from the disk is no failure.
    bool remove(const QVariant &fileId, kr::TransportError *error);

private:
    kr::SqlStatementRunner &m_runner;
};

} // namespace kr
