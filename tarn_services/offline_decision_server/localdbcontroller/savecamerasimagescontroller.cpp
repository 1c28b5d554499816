// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "savecamerasimagescontroller.h"

#include "imagecachefile.h"
#include "imagepathparts.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcresponce.h>
#include <tarnapihandler/savecamerasimagesrequest.h>
#include <tarncore/tarncamera.h>
#include <tarncore/tarncameracache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QFileInfo>
#include <QImage>
#include <QMutex>

namespace {

// Stores an image sent for a camera as a file in the local cache and records it as a row of the
// local database. Checks run from cheap to costly: required fields, format, size and decoding,
// then the camera's presence in the cache. The file is written before the row, so a row is not
// added for an image whose writing failed. The row holds the path relative to the cache folder.
// Every failure leaves through one lambda that fills the shared response.
const QStringList allowedFormats{QStringLiteral("jpeg"), QStringLiteral("jpg"),
                                 QStringLiteral("png"), QStringLiteral("bmp")};

// Concurrent calls for one file: one writes it, the others find it.
QMutex fileMutex;

} // namespace

SaveCamerasImagesController::SaveCamerasImagesController(const QUuid &messageId,
                                                         const QJsonObject &request,
                                                         TarnAbstractServiceManager *manager,
                                                         QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QJsonObject SaveCamerasImagesController::makeResponceObject()
{
    SaveCamerasImagesRequest call;
    call.setJsonData(request());
    // Errors carry the caller's id as it came.
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    // Captures the response by reference, so the error is set on the object that already carries
    // the caller's id.
    const auto fail = [&responce](int code, const QString &message, const QString &text) {
        responce.setError(code, message, text);
        return responce.jsonData();
    };
    const QUuid cameraId = call.camerasId();
    const QDateTime time = call.imageDateTime();
    const QByteArray data = call.imageData();
    // The allow-list is read without case; the file keeps the suffix as given ("JPG" and "jpg"
    // are two files).
    const QString format = call.format();
    if (cameraId.isNull() || data.isNull() || format.isEmpty() || !time.isValid())
        return fail(-32602, tr("Не заполнены обязательные параметры"),
                    tr("Должны быть заполнены: cameras_id, image_save_date, image_data, "
                       "image_format"));
    // The format later becomes the file suffix, so this list also limits what can enter the path.
    if (!allowedFormats.contains(format, Qt::CaseInsensitive))
        return fail(-32602, tr("Не корректный image_format"),
                    tr("Допустимые форматы: jpeg, jpg, png, bmp"));
    // The size is compared first, so data over the limit is not decoded. The decoded image is only
    // a test and is dropped; the file gets the bytes as they were sent.
    if (data.size() > TarnCamera::maxImageBytes ||
        QImage::fromData(data, format.toLower().toLatin1()).isNull())
        return fail(-32602, tr("Не корректный image_data"), tr("Не удалось загрузить изображение"));
    const QString camera = cameraId.toString(QUuid::WithoutBraces);
    if (!TarnCameraCache::globalInstance()->cameraById(cameraId))
        return fail(-32602, tr("Не корректный cameras_id"),
                    tr("В кэше на найдена камера: %1").arg(camera));
    // Without a manager the cache path is empty, and the isInside() test below has to deal with
    // that before anything is written.
    const QString cache = serviceManager() ? serviceManager()->localCachePath() : QString();
    // The path begins with a slash because it is appended directly to the cache folder. Camera,
    // formatted time and suffix make up the whole name: two images that agree in these three share
    // one file.
    const QString relativePath =
        QStringLiteral("/cameras_saved_images/%1/%2/%3.%4")
            .arg(camera, time.toString(QLatin1String(ImagePathParts::dateFormat)),
                 time.toString(QLatin1String(ImagePathParts::timeFormat)), format);
    const QString fileName = cache + relativePath;
    if (!ImageCacheFile::isInside(cache, fileName)) {
        qCritical().noquote() << QStringLiteral("Ошибка при сохранении изображения %1: %2")
                                     .arg(fileName, QStringLiteral("вне папки локального кэша"));
        return fail(
            -32000, tr("Ошибка при сохранении изображения"),
            tr("Ошибка при сохранении изображения: %1").arg(tr("нет папки локального кэша")));
    }
    {
        // The test for the file and its writing must stay under the same lock; otherwise two calls
        // could both find it missing and both write. One mutex serves all files, so writers of
        // different files wait for each other too.
        QMutexLocker locker(&fileMutex);
        QString error;
        // An existing file counts as success: its content is kept and the call goes on to add the
        // row.
        if (QFileInfo::exists(fileName)) {
            qInfo().noquote() << tr("Изображение %1 уже сохранено. Не сохраняем.").arg(fileName);
        } else if (!ImageCacheFile::write(fileName, data, &error)) {
            qCritical().noquote()
                << QStringLiteral("Ошибка при сохранении изображения %1: %2").arg(fileName, error);
            return fail(-32000, tr("Ошибка при сохранении изображения"),
                        tr("Ошибка при сохранении изображения: %1").arg(error));
        }
    }
    // Reached with the file already on disk. If a step from here on fails, the file stays, and a
    // repeated call finds it and only has to add the row.
    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    TarnLocalDatabaseManager *database = decision ? decision->localDatabaseManager() : nullptr;
    if (!database)
        return fail(-32400, tr("Системная ошибка"), tr("Не указан сервер локальной БД"));
    // The id is new for each call, so it does not tell whether the image was recorded before;
    // image_path leaves out the cache folder, which a reader must put in front.
    const QVariantHash row{{QStringLiteral("id"), QUuid::createUuid()},
                           {QStringLiteral("cameras_id"), cameraId},
                           {QStringLiteral("image_save_date"), time},
                           {QStringLiteral("image_path"), relativePath}};
    if (!database->saveNewLocalData(QStringLiteral("cameras_saved_images"), row,
                                    localConnectionName()))
        return fail(-32400, tr("Системная ошибка"),
                    tr("Ошибка при сохранении изображения с камеры"));
    // Set only after both the file and the row are in place.
    responce.setResult(true);
    return responce.jsonData();
}

#include "moc_savecamerasimagescontroller.cpp"
