// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncamera.h"

#include "tarnrowcolumns.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

// Maps a camera record to its row and fetches its live frame over HTTP. saveImage() takes its
// address from makeArchiveUrl() with a null time, then blocks the caller in a local event loop
// until the reply has finished or been aborted, and only then judges the answer.
TarnCamera::TarnCamera(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnCamera::~TarnCamera() = default;

QString TarnCamera::entityName() const
{
    return QStringLiteral("cameras");
}

const TarnCamera::Columns &TarnCamera::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnCamera::m_name)
            .add("sort", &TarnCamera::m_sort)
            .add("building_id", &TarnCamera::m_buildingId)
            .add("image_folder", &TarnCamera::m_imageFolder)
            .add("camera_code", &TarnCamera::m_cameraCode)
            .add("has_archive_data", &TarnCamera::m_hasArchiveData);
        return columns;
    }();
    return table;
}

void TarnCamera::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCamera::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QUrl TarnCamera::makeArchiveUrl(const QDateTime &time) const
{
    QUrl url(imageFolder().trimmed());
    // A plain path such as /srv/images has no scheme, so it gives the empty URL on which
    // saveImage() gives up.
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QUrl();
    // Starting from the address's own query keeps its parameters: one ending in ?key=1 with the
    // camera code 7 becomes ?key=1&channel=7.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("channel"), cameraCode());
    if (time.isValid())
        query.addQueryItem(QStringLiteral("time"), time.toString(Qt::ISODateWithMs));
    url.setQuery(query);
    return url;
}

// The content type's sub-type of an image answer ("image/jpeg; q=1" -> "jpeg"); empty for
// anything else.
static QString imageSubType(const QVariant &header)
{
    const QString type = header.toString().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (!type.startsWith(QLatin1String("image/")))
        return QString();
    // A bare "image/" leaves an empty sub-type, which saveImage() refuses like an answer that is
    // no image.
    return type.mid(int(qstrlen("image/")));
}

TarnCamera::SavedImage TarnCamera::saveImage(int timeoutMs) const
{
    SavedImage result;
    const QUrl url = makeArchiveUrl(QDateTime());
    if (url.isEmpty())
        return result;
    // A manager of the calling thread: the grabber calls this from its own thread.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An answer announced or growing past the bound is cut off at once.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64 total) {
                         // The total is -1 while the size is unknown, so the received count must
                         // be checked too. Exactly 33554432 bytes still pass.
                         if (received > maxImageBytes || total > maxImageBytes)
                             reply->abort();
                     });
    QTimer guard; // the transfer time-out covers a silent peer; this covers the rest
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    // The transfer time-out starts anew whenever bytes move, while this one bounds the whole
    // fetch. The extra second lets the other fire first on a silent peer: with the default of 5000
    // ms the guard aborts at 6000 ms.
    guard.start(timeoutMs + 1000);
    // Waiting on a reply that has already finished would miss its signal. Events other than user
    // input still run in the loop, so other slots of this thread may be called meanwhile.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString type = imageSubType(reply->header(QNetworkRequest::ContentTypeHeader));
    // An aborted reply carries an error and fails here, as does a success without a picture, such
    // as status 204.
    if (reply->error() == QNetworkReply::NoError && status == 200 && !type.isEmpty()) {
        result.data = reply->readAll();
        result.type = type;
        // The data and type are already filled when this comes out false, so callers must go by
        // ok.
        result.ok = !result.data.isEmpty() && result.data.size() <= maxImageBytes;
    }
    delete reply;
    return result;
}

#include "moc_tarncamera.cpp"
