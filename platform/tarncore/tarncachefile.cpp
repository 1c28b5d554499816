// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncachefile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Stores an entity's rows behind a header of magic number, format version and entity name, and
// reads them back. read() checks the header in the order write() lays it down and replaces the
// caller's list only after everything has passed. Both return false on failure and fill the error
// text if the caller gave a string.
constexpr quint32 fileMagic = 0x54434631; // "TCF1"
// Raise this when the layout changes: read() accepts exactly this number, so other files are
// refused instead of misread.
constexpr qint32 fileVersion = 1;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool TarnCacheFile::write(const QString &path, const QString &entityName,
                          const QList<QVariantHash> &rows, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        setError(error, QStringLiteral("cannot create the folder of %1").arg(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }
    QDataStream stream(&file);
    // Must equal the version set in read(), since the encoding of Qt types depends on it.
    stream.setVersion(QDataStream::Qt_6_4);
    stream << fileMagic << fileVersion << entityName << rows;
    // After a stream error commit() is not called, so an existing file stays as it was.
    if (stream.status() != QDataStream::Ok || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool TarnCacheFile::read(const QString &path, const QString &entityName, QList<QVariantHash> *rows,
                         QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return false;
    }
    QDataStream stream(&file);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint32 version = 0;
    QString storedEntity;
    stream >> magic >> version;
    // A file too short for both numbers leaves a 0 in at least one of them and is refused here.
    if (magic != fileMagic || version != fileVersion) {
        setError(error, QStringLiteral("%1 is no cache file of this version").arg(path));
        return false;
    }
    stream >> storedEntity;
    if (storedEntity != entityName) {
        setError(error, QStringLiteral("%1 holds the entity %2").arg(path, storedEntity));
        return false;
    }
    QList<QVariantHash> stored;
    stream >> stored;
    if (stream.status() != QDataStream::Ok) {
        setError(error, QStringLiteral("%1 is damaged").arg(path));
        return false;
    }
    *rows = std::move(stored);
    return true;
}
