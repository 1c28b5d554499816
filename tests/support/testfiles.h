// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestSupport {

// Writes files (relative path -> content) below root, creating folders; false on any error.
bool writeFiles(const QString &root, const QMap<QString, QByteArray> &files);
QByteArray readFile(const QString &path);

} // namespace TestSupport
