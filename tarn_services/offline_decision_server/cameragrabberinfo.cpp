// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cameragrabberinfo.h"

#include <tarncore/tarncamera.h>

#include <QLoggingCategory>

// A name that stays one folder below its parent.
static bool isPlainFolderName(const QString &name)
{
    // An empty name would mean the parent itself, and a colon could start a Windows drive prefix.
    // Two dots are refused anywhere, so "a..b" fails as well as "..", while "cam1" passes.
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String("..")) &&
           !name.contains(QLatin1Char(':'));
}

CameraGrabberInfo::CameraGrabberInfo(const QUuid &cameraId, const QDateTime &endGrabbingTime,
                                     int frequency)
    : m_cameraId(cameraId), m_endGrabbingTime(endGrabbingTime), m_frequency(frequency),
      m_nextImageTime(QDateTime::currentDateTime()),
      m_lastImageGetDate(QDate(1900, 1, 1), QTime(0, 0)), m_camera(std::make_shared<TarnCamera>())
{
    // The record has to be filled before imageFolder() is read from it.
    m_camera->fillById(cameraId, QString());
    m_imageFolderName = m_camera->imageFolder();
    if (!isPlainFolderName(m_imageFolderName)) {
        const QString folder = cameraId.toString(QUuid::WithoutBraces);
        qWarning().noquote() << QStringLiteral("Папка изображений камеры %1 (%2) не является "
                                               "именем папки, снимки сохраняются в папку %3")
                                    .arg(folder, m_imageFolderName.left(200), folder);
        // An id without braces holds only hex digits and hyphens, so it passes the folder check
        // itself.
        m_imageFolderName = folder;
    }
}

CameraGrabberInfo::~CameraGrabberInfo() = default;

void CameraGrabberInfo::setFrequency(int ms)
{
    m_frequency = ms;
    // Counts from the last snapshot, not from now: one taken at 12:00:00 with 5000 ms makes the
    // next due at 12:00:05, even if that has passed. Before the first snapshot the result lies in
    // 1900, so it stays due at once.
    m_nextImageTime = m_lastImageGetDate.addMSecs(ms);
}

void CameraGrabberInfo::setLastImageGetDate(const QDateTime &time)
{
    m_lastImageGetDate = time;
    m_nextImageTime = time.addMSecs(m_frequency);
}
