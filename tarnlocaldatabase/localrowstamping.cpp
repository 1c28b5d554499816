// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localrowstamping.h"
#include "tarnlocaldatasaver_p.h"

#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocalsavedcache.h"
#include "tarnremotephotorunnable.h"
#include "tarnremotesourcephotorunnable.h"

#include <krcore/permissionshandler.h>
#include <krcore/variantops.h>

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QThreadPool>

// Turns rows into lists of cell values in the column order of an upsert. cells() works on a copy
// of each row: central rows lose the local service fields and may be skipped as protected, own
// rows get the send mark, times and operator. Then it builds the values, replacing passwords and
// the central image cell. For photo rows it also gathers the ids whose files are not there yet and
// hands them to schedulePhotos(), which starts background tasks of this many ids each.
static const int photoTaskSize = 100;

// Goes through text so that a QUuid, a braced and a plain string all work; anything else gives a
// null id.
static QUuid uuidOf(const QVariant &value)
{
    return QUuid::fromString(value.toString());
}

// The local time now, as QDateTime::currentDateTime gives it. Rows of one batch saved within
// the same millisecond share the value instead of a local-time conversion each, which checks
// the time-zone file.
static QDateTime currentLocalTime()
{
    // Kept per thread, so no lock is needed. The start value of -1 makes the first call on each
    // thread compute the time.
    thread_local qint64 lastMs = -1;
    thread_local QDateTime last;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != lastMs) {
        last = QDateTime::fromMSecsSinceEpoch(ms);
        lastMs = ms;
    }
    return last;
}

// A digest of random bytes: no password, login or built-in text produces it.
static QString unusableDigest()
{
    // The bytes can start uninitialised because generate() overwrites all 64 of them.
    QByteArray bytes(64, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // SHA-512 gives 64 bytes, so the text has 128 hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex());
}

QList<QVariantList> LocalRowStamping::cells(const Save &save, const LocalUpsert::Shape &shape,
                                            const QList<QVariantHash> &rows)
{
    const QString &entityName = save.entityName;
    const bool isCentral = save.isCentral;
    const QString sendField = TarnLocalDatabaseManagerSettings::systemSavedFieldName();
    const QString notUpdateField = TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName();
    // Journal rows are the board's own: the central database never updates them.
    const bool notUpdateDefault = entityName == QLatin1String("check_point_journal");
    const bool isPhoto = entityName == QLatin1String("photo");
    const bool isUsers = entityName == QLatin1String("users");
    if (isPhoto)
        QDir().mkpath(save.photoPath);
    // Asked once for the batch, so entities without protected rows are spared a lookup per row.
    const bool skipProtected =
        isCentral && save.savedCache && save.savedCache->hasEntityNotEditableData(entityName);

    QList<QVariantList> cells;
    cells.reserve(rows.size());
    QList<QUuid> photos;
    QList<QUuid> sourcePhotos;
    // Taken by value on purpose: the changes below must not reach the caller's list. QVariantHash
    // is implicitly shared, so the data is copied only at the first write.
    for (QVariantHash row : rows) {
        if (skipProtected) {
            const QUuid id = uuidOf(row.value(save.pkey));
            if (!id.isNull() && save.savedCache->isDataNotRemotedEditable(entityName, id)) {
                qCInfo(lcLocalSaver).noquote()
                    << tr("Запись %1 id %2 не загружена, т.к. помечена как не обновляемая с "
                          "центральной БД")
                           .arg(entityName, id.toString());
                // A skipped row leaves no empty entry behind: 10 rows of which 2 are protected
                // give 8 lists, so results cannot be matched to rows by index.
                continue;
            }
        }
        if (isCentral) {
            // Checked first: removing detaches the shared row even when the key is absent.
            if (row.contains(sendField))
                row.remove(sendField);
            if (row.contains(notUpdateField))
                row.remove(notUpdateField);
        } else {
            // A valid change time given by the caller replaces the clock for every row of the
            // batch.
            const QDateTime now = save.changeTime.isValid() ? save.changeTime : currentLocalTime();
            row.insert(sendField, 1);
            if (!row.contains(notUpdateField))
                row.insert(notUpdateField, notUpdateDefault ? 1 : 0);
            // This field and the next two are overwritten whatever the row brings, while
            // date_vnes_inf is filled only when absent; when it is, both times are the same value.
            row.insert(QStringLiteral("date_time_mod"), now);
            row.insert(QStringLiteral("obj_name"), entityName);
            row.insert(QStringLiteral("operator_id"), save.operatorId);
            if (!row.contains(QStringLiteral("date_vnes_inf")))
                row.insert(QStringLiteral("date_vnes_inf"), now);
        }
        if (isPhoto) {
            const QUuid id = uuidOf(row.value(QStringLiteral("id")));
            // The flag may arrive in different types, so it is cast to a boolean before it is
            // tested.
            const auto flag = [&row](const char *column) {
                return kr::variantops::castVariant(row.value(QLatin1String(column)),
                                                   kr::FieldTypeBoolean)
                    .toBool();
            };
            if (flag("image") && !TarnRemotePhotoRunnable::hasPhoto(save.photoPath, id))
                photos.append(id);
            if (flag("source_image") &&
                !TarnRemoteSourcePhotoRunnable::hasSourcePhoto(save.photoPath, id))
                sourcePhotos.append(id);
        }
        QVariantList values;
        values.reserve(shape.columns.size());
        // Cell i has to belong to column i of the shape. A column the row lacks gives an invalid
        // QVariant, so the list keeps its full length.
        for (int i = 0; i < shape.columns.size(); ++i) {
            const QString &column = shape.columns.at(i);
            // The cell gets a fixed text instead of the row's value, which the flag check above
            // has already read.
            if (isPhoto && isCentral && column == QLatin1String("image"))
                values.append(QStringLiteral("forbidden"));
            else if (isUsers && column == QLatin1String("password"))
                values.append(passwordDigest(row));
            else if (shape.isBytes.at(i))
                values.append(row.value(column).toByteArray());
            else
                values.append(row.value(column));
        }
        cells.append(std::move(values));
        // Checked after every row, so a task starts as soon as 100 ids are gathered: 250 missing
        // photos give two tasks of 100 here and one of 50 from the forced call after the loop. For
        // other entities both lists are empty and the calls return at once.
        schedulePhotos(save.photoPath, &photos, false, false);
        schedulePhotos(save.photoPath, &sourcePhotos, true, false);
    }
    if (isPhoto) {
        schedulePhotos(save.photoPath, &photos, false, true);
        schedulePhotos(save.photoPath, &sourcePhotos, true, true);
    }
    return cells;
}

// Used for central and own rows of users alike. Except for the default local login each call makes
// a new random digest, so saving the same user twice stores two different values.
QString LocalRowStamping::passwordDigest(const QVariantHash &row)
{
    // Central digests stay off the board. The default local session keeps its configured
    // password so that the service can still log in locally.
    const QString login = row.value(QStringLiteral("login")).toString();
    return login == TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName()
               ? kr::PermissionsHandler::createPasswordHash(
                     TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword())
               : unusableDigest();
}

void LocalRowStamping::schedulePhotos(const QString &path, QList<QUuid> *ids, bool source,
                                      bool force)
{
    // Force only lifts the size limit; an empty list never starts a task.
    if (ids->isEmpty() || (!force && ids->size() < photoTaskSize))
        return;
    QRunnable *task = source
                          ? static_cast<QRunnable *>(new TarnRemoteSourcePhotoRunnable(path, *ids))
                          : static_cast<QRunnable *>(new TarnRemotePhotoRunnable(path, *ids));
    // Both kinds of task go to the same pool with the same priority.
    TarnRemotePhotoRunnable::globalPhotoPool()->start(task, 0);
    // Emptied so that the next task does not get these ids again.
    ids->clear();
}
