// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>

namespace kr {

// The files of a SQLite driver's folder: public.db (the main file), one file per separately
// stored schema and logs.db, each made from the template embedded in the plug-in (else empty)
// and readable by its owner only; the pragmas every file runs with; the Qt connections on them.
class SqliteFolder
{
public:
    // The Qt SQL driver and the options of every connection on a folder's files.
    static QString sqlDriverName();
    static QString connectOptions();

    // Makes the folder and its missing files: logs.db and the schema's file (the main file for
    // an empty schema), whose path goes to *path. False when the folder cannot be made.
    static bool prepare(const QString &folder, const QString &schema, QString *path);
    // The statements that set a file of the connection up; the schema names an attached file.
    static QStringList pragmas(const QString &schema);
    // Adds a connection under the first free "sqllite_N" name and returns the name.
    static QString registerConnection();
};

} // namespace kr
