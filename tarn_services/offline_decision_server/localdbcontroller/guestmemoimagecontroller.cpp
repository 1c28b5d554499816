// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestmemoimagecontroller.h"

#include "imagecachefile.h"
#include "imagepathparts.h"

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

// Produces the cached file for a requested guest memo image, reading the database only when the
// file is not there yet. The constructor stores the path parts and hands the base class an empty
// message id and request, since no API call is answered here. checkGuestMemoImage() then goes from
// cheap to costly: path shape, file name, cached file, database row, image size, target folder,
// write. A step that fails ends it with false.
GuestMemoImageController::GuestMemoImageController(const QList<QByteArray> &parts,
                                                   TarnAbstractServiceManager *manager,
                                                   QObject *parent)
    : TarnDbApiController(QUuid(), QJsonObject(), manager, parent),
      m_parts(ImagePathParts::withoutLeadingEmpty(parts))
{
}

QJsonObject GuestMemoImageController::makeResponceObject()
{
    return QJsonObject();
}

bool GuestMemoImageController::checkGuestMemoImage()
{
    if (m_parts.size() != 2) {
        qWarning().noquote()
            << QStringLiteral("Не корректный путь к файлу %1").arg(ImagePathParts::joined(m_parts));
        return false;
    }
    const QString kind = QString::fromUtf8(m_parts.at(0));
    if (kind != QLatin1String("guest_memo_image")) {
        qWarning().noquote() << QStringLiteral("Не корректный класс изображения %1").arg(kind);
        return false;
    }
    const QString fileName = QString::fromUtf8(m_parts.at(1));
    const QUuid memoId = QUuid::fromString(QStringView(fileName).left(36));
    // The id is written back in lower case without braces, so a name with upper-case hex digits
    // parses but fails the comparison below. What passes is exactly 36 characters of id plus
    // ".jpeg", with no slash in it.
    const QString memo = memoId.toString(QUuid::WithoutBraces);
    // Only the form the memo detail hands out names a file.
    if (!ImagePathParts::isCanonical(fileName, memo + QStringLiteral(".jpeg")))
        return false;
    if (!serviceManager() || serviceManager()->localCachePath().isEmpty()) {
        qWarning().noquote() << QStringLiteral("Не указан менеджер службы, системная ошибка");
        return false;
    }
    const QString file =
        serviceManager()->localCachePath() + QLatin1Char('/') + kind + QLatin1Char('/') + fileName;
    // A cached file is taken as it is: an image changed later in the database does not replace it
    // while the file exists.
    if (QFileInfo::exists(file))
        return true;

    QSqlQuery query(QSqlDatabase::database(localConnectionName(), true));
    const QString sql =
        QStringLiteral("SELECT gm.id, gm.image FROM %1 gm\n"
                       "WHERE gm.id = %2 AND gm.image IS NOT NULL\n")
            .arg(realTableName(QStringLiteral("guest"), QStringLiteral("guest_memo")),
                 variantToSql(memoId, QStringLiteral("NULL")));
    if (!executeQuery(&query, sql)) {
        qWarning().noquote() << QStringLiteral(
                                    "Не найдено служебной записки %1 с сохраненным изображением")
                                    .arg(memo);
        return false;
    }
    // An unknown memo and a memo without an image both end here, because the query filters out
    // NULL images.
    if (!query.next())
        return false;
    const QByteArray image = query.value(QStringLiteral("image")).toByteArray();
    // Only the length is examined: 99 bytes are refused, 100 are accepted.
    if (image.size() < minImageBytes) {
        qWarning().noquote()
            << QStringLiteral("Не корректное изображение в служебной записке %1").arg(memo);
        return false;
    }
    QString error;
    // Has to come before write(), which creates missing folders. The name check cannot see a
    // folder link that leads out of the cache.
    if (!ImageCacheFile::isInside(serviceManager()->localCachePath(), file)) {
        qWarning().noquote() << QStringLiteral("Файл %1 вне папки локального кэша").arg(file);
        return false;
    }
    if (!ImageCacheFile::write(file, image, &error)) {
        qWarning().noquote()
            << QStringLiteral("Ошибка %1 при сохранении файла %2").arg(error, file);
        return false;
    }
    return true;
}

#include "moc_guestmemoimagecontroller.cpp"
