// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Reading the parts of an image path of the cache folder.
namespace ImagePathParts {

inline constexpr const char *dateFormat = "yyyy_MM_dd";
inline constexpr const char *timeFormat = "yyyy_MM_dd_hh_mm_ss";

// The parts without the empty piece before a leading "/".
QList<QByteArray> withoutLeadingEmpty(QList<QByteArray> parts);
QString joined(const QList<QByteArray> &parts);
// The local time of a file name "<yyyy_MM_dd_hh_mm_ss>.<suffix>"; invalid when unreadable.
QDateTime fileTime(const QByteArray &fileName);
// False, with a warning, when the date folder names another day than the file name.
bool dateAgrees(const QByteArray &datePart, const QByteArray &fileName);
// False, with a warning, when a requested path differs from the one the builder makes of it.
bool isCanonical(const QString &requested, const QString &canonical);

} // namespace ImagePathParts
