// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QList>
#include <QRunnable>
#include <QString>
#include <QUuid>
#include <QVariantList>

class QThreadPool;

// Fetches client photos (column "image" of skud.photo) of the given ids from the central
// database and stores each as "<id>.png" in the photo folder. Ids whose file exists are not
// fetched. A file is written to a temporary file in the same folder and renamed only when it
// is complete, so a partial file never counts as present.
class TARNLOCALDATABASE_EXPORT TarnRemotePhotoRunnable : public QRunnable
{
public:
    TarnRemotePhotoRunnable(const QString &photoCachePath, const QList<QUuid> &photoIds);
    ~TarnRemotePhotoRunnable() override;

    void run() override;
    void loadPhoto(const QVariantList &photoIds, const QString &connectionName);

    QString photoCachePath() const { return m_photoCachePath; }
    QList<QUuid> photoIds() const { return m_photoIds; }

    virtual QString completeFileName(const QUuid &id) const;
    // The folder made absolute; empty when none was given.
    virtual QString completePhotoCachePath() const;
    virtual QString photoFieldName() const;

    // The process-wide pool of photo downloads (two threads); null while the application
    // closes down.
    static QThreadPool *globalPhotoPool();
    static QString photoSuffix();
    static QString completePhotoFilePath(const QString &folder, const QUuid &id);
    static bool hasPhoto(const QString &folder, const QUuid &id);
    // The photo id named by the last path piece of 37 or more characters ("<uuid>.png");
    // null when there is none or it is no uuid.
    static QUuid photoIdFromPath(const QByteArray &path);

protected:
    static QString photoFileName(const QUuid &id);

private:
    bool writePhotoFile(const QUuid &id, const QByteArray &bytes) const;

    QString m_photoCachePath;
    QList<QUuid> m_photoIds;
};
