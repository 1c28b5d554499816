// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnremotephotorunnable.h"

#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>

// Downloads the photos that have no file yet and stores each one in a cache folder. run() settles
// the folder, keeps only the ids without a file, opens a fresh PostgreSQL connection and passes
// both to loadPhoto(), which asks for all of them in one query and hands each usable row to
// writePhotoFile(). The folder and the column come from virtual methods, so a subclass can turn
// the same run to another pair. The static helpers build the same paths for callers that have no
// runnable.
static Q_LOGGING_CATEGORY(lcPhoto, "tarn.localdatabase.photo")

    namespace
{

    QString photoTr(const char *text)
    {
        // QRunnable is not a QObject and brings no tr(), so the translation context is named here
        // by hand.
        return QCoreApplication::translate("TarnRemotePhotoRunnable", text);
    }

} // namespace

TarnRemotePhotoRunnable::TarnRemotePhotoRunnable(const QString &photoCachePath,
                                                 const QList<QUuid> &photoIds)
    : m_photoCachePath(photoCachePath), m_photoIds(photoIds)
{
}

TarnRemotePhotoRunnable::~TarnRemotePhotoRunnable() = default;

void TarnRemotePhotoRunnable::run()
{
    const QString folder = completePhotoCachePath();
    if (folder.isEmpty()) {
        qCCritical(lcPhoto).noquote()
            << photoTr("Для получения фотографий клиентов необходимо указать папку");
        return;
    }
    // mkpath() also makes missing parents and succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        qCCritical(lcPhoto).noquote()
            << photoTr("Не получилось создать папку для хранения фотографий (%1)").arg(folder);
        return;
    }
    QVariantList missing;
    for (const QUuid &id : std::as_const(m_photoIds)) {
        // A duplicate id may enter the list twice, but ANY() still returns its row once.
        if (!id.isNull() && !QFileInfo::exists(completeFileName(id)))
            missing.append(id);
    }
    if (missing.isEmpty()) {
        qCInfo(lcPhoto).noquote() << photoTr("Фотографии уже загружены") << m_photoIds;
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QString connectionName;
    {
        // The handle must be gone before removeDatabase() below, so only the name leaves this
        // block. The query in loadPhoto() is a local for the same reason.
        const QSqlDatabase central = KoDbConnect::newPGSQLConnection();
        connectionName = central.connectionName();
    }
    loadPhoto(missing, connectionName);
    QSqlDatabase::removeDatabase(connectionName);
    qCInfo(lcPhoto).noquote()
        << photoTr("Загружено %1 фотографий за %2 мс").arg(missing.size()).arg(timer.elapsed());
}

void TarnRemotePhotoRunnable::loadPhoto(const QVariantList &photoIds, const QString &connectionName)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // An id the table does not know simply yields no row and is not reported.
    const QString sql =
        QStringLiteral("SELECT id, %1 FROM skud.photo WHERE id = ANY(%2::uuid[])")
            .arg(photoFieldName(),
                 kr::variantops::variantToSql(photoIds, QStringLiteral("NULL"), true,
                                              QStringLiteral("'{"), QStringLiteral("}'"), false));
    if (!query.exec(sql)) {
        qCCritical(lcPhoto).noquote() << photoTr("Ошибка при получении фото: %1 (%2)")
                                             .arg(query.lastQuery(), query.lastError().text());
        return;
    }
    while (query.next()) {
        // The id names a file: only a well-formed uuid may do that.
        const QUuid id = QUuid::fromString(query.value(0).toString());
        if (id.isNull())
            continue;
        const QByteArray bytes = query.value(1).toByteArray();
        // A NULL image arrives here as empty bytes too. No file is written, so the next run counts
        // the id as missing and asks again.
        if (bytes.isEmpty()) {
            qCCritical(lcPhoto).noquote() << photoTr("Для фотографии %1 вернулось пустое фото")
                                                 .arg(id.toString(QUuid::WithoutBraces));
            continue;
        }
        const QString fileName = completeFileName(id);
        // Checked a second time because another runnable may have stored the file since run()
        // looked.
        if (QFileInfo::exists(fileName)) {
            qCInfo(lcPhoto).noquote() << photoTr("Файл %1 уже создан, пропускаем.").arg(fileName);
            continue;
        }
        writePhotoFile(id, bytes);
    }
}

bool TarnRemotePhotoRunnable::writePhotoFile(const QUuid &id, const QByteArray &bytes) const
{
    // A temporary file beside the target, renamed only when every byte is on disk.
    QSaveFile file(completeFileName(id));
    if (!file.open(QIODevice::WriteOnly)) {
        qCCritical(lcPhoto).noquote() << photoTr("Ошибка при создании файла %1 (%2)")
                                             .arg(file.fileName(), file.errorString());
        return false;
    }
    // commit() does the rename and is reached only after a full write. The error text is read
    // before the temporary file is dropped.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qCCritical(lcPhoto).noquote() << photoTr("Ошибка при создании файла %1 (%2)")
                                             .arg(file.fileName(), file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

QString TarnRemotePhotoRunnable::completeFileName(const QUuid &id) const
{
    return completePhotoFilePath(completePhotoCachePath(), id);
}

QString TarnRemotePhotoRunnable::completePhotoCachePath() const
{
    // QDir takes an empty path for the current directory, so without this check the photos would
    // land there.
    if (m_photoCachePath.isEmpty())
        return {};
    return QDir(m_photoCachePath).absolutePath();
}

QString TarnRemotePhotoRunnable::photoFieldName() const
{
    static const QString name = QStringLiteral("image");
    return name;
}

QThreadPool *TarnRemotePhotoRunnable::globalPhotoPool()
{
    static QMutex mutex;
    static QPointer<QThreadPool> pool;
    // The lock keeps two first callers from making two pools. QPointer turns null if the pool is
    // deleted, and the next call then makes a new one unless the application is closing down.
    QMutexLocker locker(&mutex);
    if (!pool && !QCoreApplication::closingDown()) {
        pool = new QThreadPool();
        pool->setMaxThreadCount(2);
    }
    return pool.data();
}

QString TarnRemotePhotoRunnable::photoSuffix()
{
    static const QString suffix = QStringLiteral("png");
    return suffix;
}

QString TarnRemotePhotoRunnable::photoFileName(const QUuid &id)
{
    // A uuid without braces has 36 characters, so with ".png" the name has 40, which is long
    // enough for photoIdFromPath().
    return id.toString(QUuid::WithoutBraces) % QLatin1Char('.') % photoSuffix();
}

QString TarnRemotePhotoRunnable::completePhotoFilePath(const QString &folder, const QUuid &id)
{
    return QDir(folder).absoluteFilePath(photoFileName(id));
}

bool TarnRemotePhotoRunnable::hasPhoto(const QString &folder, const QUuid &id)
{
    return QFileInfo::exists(completePhotoFilePath(folder, id));
}

QUuid TarnRemotePhotoRunnable::photoIdFromPath(const QByteArray &path)
{
    const QList<QByteArray> pieces = path.split('/');
    for (auto piece = pieces.crbegin(); piece != pieces.crend(); ++piece) {
        const QString text = QString::fromUtf8(*piece);
        // A uuid (36) and a dot make 37, so shorter pieces such as "source" are passed over from
        // the end backwards. The first piece that is long enough decides, even when it turns out
        // to be no uuid.
        if (text.size() < 37)
            continue;
        const QString stem = text.section(QLatin1Char('.'), 0, 0);
        return stem.isEmpty() ? QUuid() : QUuid::fromString(stem);
    }
    return {};
}
