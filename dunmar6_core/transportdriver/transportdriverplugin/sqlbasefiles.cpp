// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// File store of the SQL driver base: files under a month folder of the store root, checked by
// their SHA-1 digest.
#include "sqlbase.h"

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace kr {

// Keeps files on disk under a configured root and copies them in and out block by block. Saving
// checks the caller's names, makes the month folder, copies the device into a temporary file while
// hashing it, and returns a path relative to the root. Reading takes such a path, resolves it
// against the root again and copies the file to the caller's device. Both report a failure through
// m_lastError and an empty or false result, and both depend on the same containment checks, which
// compare canonical paths.
static constexpr qint64 blockSize = 1024;

// A path that steps up with ".." could leave the store root.
static bool hasParentStep(const QString &path)
{
    // Whole steps are compared, so "a/../b" is caught while a name such as "a..b" passes.
    return path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// Both paths must be canonical already, since this is a plain text comparison that resolves no
// links.
static bool isInside(const QString &canonicalRoot, const QString &canonicalPath)
{
    // canonicalFilePath() is empty for a path that doesn't exist, and such a path counts as
    // outside.
    if (canonicalRoot.isEmpty() || canonicalPath.isEmpty())
        return false;
    // The closing slash keeps sibling folders out: with root "/srv/store" the path "/srv/store2/x"
    // doesn't match "/srv/store/". A root of "/" already ends with one and gets no second.
    const QString prefix =
        canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(prefix);
}

// The nearest folder of path that exists, canonical: links on the way are resolved.
static QString canonicalExistingAncestor(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // The file system root is its own parent, so without this test the climb would not end
        // when even the root is missing.
        if (parent == info.absoluteFilePath())
            return QString();
        info = QFileInfo(parent);
    }
    return info.canonicalFilePath();
}

// The setting is read at each call and nothing is kept here, so a method that needs one stable
// root must hold the result itself, as saveFile does.
QString SqlBase::storageRoot()
{
    return SettingsHandler::getInstance()
        ->value(QStringLiteral("connection"), QStringLiteral("local_filepath"),
                kr::config::Info::defaultStoragePath(), kr::DataConnection())
        .toString();
}

QString SqlBase::storedFilePath(const QString &path)
{
    return storedFilePath(path, &m_lastError);
}

// Returns the full path, or an empty string with *error filled in; on success *error is left
// alone, and it must not be null.
QString SqlBase::storedFilePath(const QString &path, kr::TransportError *error)
{
    const QString root = storageRoot();
    // A stored path begins with "/" and is always read under the root.
    const QString full = root + QLatin1Char('/') + path;
    const QFileInfo info(full);
    // The link check needs a canonical path, which only an existing file has. A missing file is
    // tested for ".." alone and its path is returned, so callers check for existence themselves,
    // as getFile does.
    if (hasParentStep(path) || (info.exists() && !isInside(QFileInfo(root).canonicalFilePath(),
                                                           info.canonicalFilePath()))) {
        const QString text = tr("Путь %1 ведёт за пределы хранилища").arg(path);
        qWarning().noquote() << "stored file path outside the store root:" << path.left(256);
        *error = kr::TransportError(text, QString(), QString(), 0);
        return QString();
    }
    return full;
}

// Stores the file without a suffix: its name is then just the 32 hex digits.
QString SqlBase::saveFile(const QString &subFolder, const QString &digest, QIODevice *device)
{
    return saveFile(subFolder, QString(), digest, device);
}

// The order of steps matters: names are checked before the disk is touched, the folder before and
// after it is made, and the digest before the file gets its final name. An empty result means
// failure, with the reason in m_lastError.
QString SqlBase::saveFile(const QString &subFolder, const QString &suffix, const QString &digest,
                          QIODevice *device)
{
    // An empty log text skips the warning, as the digest mismatch does; the error for the caller
    // is set in either case.
    auto fail = [this](const QString &text, const QString &log) {
        if (!log.isEmpty())
            qWarning().noquote() << log;
        m_lastError = kr::TransportError(text, QString(), QString(), 0);
        return QString();
    };
    const QString root = storageRoot();
    // In May 2024 this gives "/2024_05", and with the sub-folder "docs" it becomes
    // "/docs/2024_05".
    QString relativeFolder =
        QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyy_MM"));
    if (!subFolder.isEmpty())
        relativeFolder.prepend(QLatin1Char('/') + subFolder);
    const QString folder = root + relativeFolder;
    // The 16 bytes of a new UUID give 32 hex digits, so names don't depend on the source file. The
    // suffix is added as it is and must bring its own dot.
    const QString name = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex()) + suffix;
    // The caller's names must keep the new file inside the root: no absolute sub-folder, no
    // step up, no link out of it (checked before any folder is made and again after).
    if (QDir::isAbsolutePath(subFolder) || hasParentStep(subFolder) || hasParentStep(suffix) ||
        suffix.contains(QLatin1Char('/'))) {
        return fail(
            tr("Путь %1 ведёт за пределы хранилища").arg(subFolder + QLatin1Char('/') + suffix),
            QStringLiteral("file store path outside the root refused"));
    }
    // The root must exist before its canonical path is taken: that path would otherwise be empty
    // and isInside would refuse any folder.
    if (!QDir().mkpath(root))
        return fail(tr("Ошибка при создании директории %1").arg(root),
                    QStringLiteral("can't create directory ") + root);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // The folder may not exist yet, so its nearest existing ancestor is tested. If "docs" is a
    // link to a place outside the root, the ancestor resolves there and mkpath never creates
    // anything behind it.
    if (!isInside(canonicalRoot, canonicalExistingAncestor(folder))) {
        return fail(tr("Путь %1 ведёт за пределы хранилища").arg(relativeFolder),
                    QStringLiteral("file store folder outside the root refused: ") + folder);
    }
    if (!QDir().mkpath(folder))
        return fail(tr("Ошибка при создании директории %1").arg(folder),
                    QStringLiteral("can't create directory ") + folder);
    if (!isInside(canonicalRoot, QFileInfo(folder).canonicalFilePath())) {
        return fail(tr("Путь %1 ведёт за пределы хранилища").arg(relativeFolder),
                    QStringLiteral("file store folder outside the root refused: ") + folder);
    }
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return fail(tr("Ошибка открытии файла: %1").arg(device->errorString()),
                    QStringLiteral("can't open file ") + device->errorString());

    // Written to a temporary file that becomes the stored file only when every byte was
    // written and the digest of those bytes is the expected one.
    QSaveFile file(QDir(folder).absoluteFilePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return fail(tr("Ошибка открытии %1 файла: %2").arg(file.fileName(), file.errorString()),
                    QStringLiteral("can't open file ") + file.errorString());
    // Copying starts at the device's current position, not at its beginning, so the digest must
    // cover just the bytes from here on.
    const qint64 position = device->pos();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray block(blockSize, Qt::Uninitialized);
    bool copied = true;
    while (!device->atEnd()) {
        // 2500 bytes from a device that fills its reads arrive as blocks of 1024, 1024 and 452.
        const qint64 read = device->read(block.data(), blockSize);
        if (read < 0) {
            copied = false;
            break;
        }
        const qint64 written = file.write(block.constData(), read);
        // The hash takes the bytes that were written, not those that were read, so it describes
        // the content of the new file.
        if (written > 0)
            hash.addData(QByteArrayView(block.constData(), written));
        if (written != read) {
            copied = false;
            break;
        }
    }
    // The caller gets a random access device back at its old position, after a failed copy too. A
    // sequential device can't be rewound, so its data is used up.
    if (!device->isSequential())
        device->seek(position);
    if (!copied) {
        // The copy can break on either side: the target's error is reported if it has one, else
        // the source's.
        const QString error =
            file.error() != QFileDevice::NoError ? file.errorString() : device->errorString();
        file.cancelWriting();
        return fail(tr("Ошибка записи файла %1: %2").arg(file.fileName(), error),
                    QStringLiteral("can't write file ") + error);
    }
    const QString computed = QString::fromLatin1(hash.result().toHex());
    // This is an exact text comparison, so the expected digest must be 40 lower-case hex digits,
    // as toHex() writes them.
    if (computed != digest) {
        file.cancelWriting();
        return fail(tr("Не совпадают контрольные суммы файлов %1 и %2").arg(digest, computed),
                    QString());
    }
    if (!file.commit())
        return fail(tr("Ошибка записи файла %1: %2").arg(file.fileName(), file.errorString()),
                    QStringLiteral("can't write file ") + file.errorString());
    // The result leaves out the root, for example "/docs/2024_05/<32 hex digits>.pdf" for the
    // suffix ".pdf". It is the form getFile expects, and it stays valid when the root is moved.
    return relativeFolder + QLatin1Char('/') + name;
}

// Copies a stored file into the device, which stays open afterwards. If the copy breaks off, the
// bytes written so far remain in the device.
bool SqlBase::getFile(const QString &path, QIODevice *device)
{
    auto fail = [this](const QString &text, const QString &log) {
        qWarning().noquote() << log;
        m_lastError = kr::TransportError(text, QString(), QString(), 0);
        return false;
    };
    const QString full = storedFilePath(path);
    // storedFilePath has already set m_lastError and logged the refusal, so nothing is added here.
    if (full.isEmpty())
        return false;
    if (!QFileInfo::exists(full))
        return fail(tr("Файл %1 не найден в хранилище").arg(path),
                    QStringLiteral("file ") + full + QStringLiteral(" not found"));
    QFile file(full);
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("Ошибка при открытии файла: %1").arg(file.errorString()),
                    QStringLiteral("error open file ") + file.errorString());
    // A device already open for writing (appending, unbuffered) is written as it stands:
    // opening it again would drop what it holds.
    if (!device->isWritable() && !device->open(QIODevice::WriteOnly)) {
        return fail(tr("Ошибка при открытии файла для заполнения: %1").arg(device->errorString()),
                    QStringLiteral("error open file for save ") + device->errorString());
    }
    QByteArray block(blockSize, Qt::Uninitialized);
    while (!file.atEnd()) {
        const qint64 read = file.read(block.data(), blockSize);
        // A short copy is a failure, not a stored file.
        if (read < 0 || device->write(block.constData(), read) != read) {
            const QString error = read < 0 ? file.errorString() : device->errorString();
            return fail(tr("Ошибка записи файла %1: %2").arg(path, error),
                        QStringLiteral("error copy file ") + error);
        }
    }
    return true;
}

} // namespace kr
