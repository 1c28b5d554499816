// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocalsavequeuefile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <unistd.h>

// Appends rows to a file as framed, checksummed records and reads them back after a restart.
// Writing uses one handle that is opened on first need and stays open between appends; reading
// closes it and uses a handle of its own. Reading stops at the first record that fails a check,
// and the rows read until then are copied into a new file through the same append path. Clearing
// the file or a failed write closes the handle, and the next append opens it again.
static Q_LOGGING_CATEGORY(lcQueueFile, "tarn.localdatabase.queuefile")

    namespace
{

    constexpr quint32 recordMagic = 0x54515231; // "TQR1"
    constexpr int headerSize = 12;
    constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

    quint32 checksum(const QByteArray &payload)
    {
        // Only the first 4 of the digest's 16 bytes are kept, read as big-endian so that the value
        // does not depend on the machine's byte order.
        return qFromBigEndian<quint32>(
            QCryptographicHash::hash(payload, QCryptographicHash::Md5).constData());
    }

    QString tr(const char *text)
    {
        return QCoreApplication::translate("TarnLocalSaveQueueFile", text);
    }

} // namespace

TarnLocalSaveQueueFile::TarnLocalSaveQueueFile(const QString &path) : m_file(path) {}

TarnLocalSaveQueueFile::~TarnLocalSaveQueueFile()
{
    sync();
}

QString TarnLocalSaveQueueFile::defaultFileName()
{
    return QStringLiteral("tarn_save_queue.spill");
}

bool TarnLocalSaveQueueFile::exists() const
{
    return QFileInfo::exists(m_file.fileName());
}

QList<TarnLocalSaveQueueFile::Entry> TarnLocalSaveQueueFile::takeLeftEntries(QString *damagedCopy)
{
    m_file.close();
    QList<Entry> entries;
    QFile file(m_file.fileName());
    // A file that cannot be opened gives the same empty result as one that does not exist.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return entries;
    bool damaged = false;
    while (!file.atEnd()) {
        const QByteArray header = file.read(headerSize);
        if (header.size() != headerSize ||
            qFromBigEndian<quint32>(header.constData()) != recordMagic) {
            damaged = true;
            break;
        }
        const quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
        // The length is checked before the read, so a corrupt one, which could claim almost 4 GiB,
        // does not set the size of a read.
        const QByteArray payload = length <= maxPayload ? file.read(length) : QByteArray();
        if (payload.size() != qsizetype(length) || length > maxPayload ||
            checksum(payload) != qFromBigEndian<quint32>(header.constData() + 8)) {
            damaged = true;
            break;
        }
        Entry entry;
        QDataStream stream(payload);
        stream.setVersion(streamVersion);
        stream >> entry.entityName >> entry.row;
        if (stream.status() != QDataStream::Ok || entry.entityName.isEmpty()) {
            damaged = true;
            break;
        }
        entries.append(std::move(entry));
    }
    // Taken after the failing read, so it lies past the start of the bad record: a wrong magic
    // number at byte 200 gives 212.
    const qint64 damageAt = file.pos();
    file.close();
    if (!damaged)
        return entries;
    const QString aside =
        m_file.fileName() + QStringLiteral(".damaged-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    // The rename frees the name, so the appends below create a new file instead of adding to the
    // damaged one.
    const bool moved = QFile::rename(m_file.fileName(), aside);
    qCCritical(lcQueueFile).noquote()
        << tr("Файл очереди сохранения %1 повреждён около байта %2: прочитано строк %3, "
              "файл сохранён как %4")
               .arg(m_file.fileName())
               .arg(damageAt)
               .arg(entries.size())
               .arg(moved ? aside : tr("(не удалось переименовать)"));
    if (!moved)
        return {}; // the file stays where it is: its rows are not taken twice
    if (damagedCopy)
        *damagedCopy = aside;
    for (const Entry &entry : std::as_const(entries))
        append(entry.entityName, entry.row);
    return entries;
}

bool TarnLocalSaveQueueFile::openForAppend()
{
    if (m_file.isOpen())
        return true;
    QDir().mkpath(QFileInfo(m_file.fileName()).absolutePath());
    // Unbuffered: each record reaches the operating system in one write.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

bool TarnLocalSaveQueueFile::append(const QString &entityName, const QVariantHash &row)
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << entityName << row;
    }
    // Bytes 0-3 hold the magic number, 4-7 the payload length and 8-11 the checksum, so a 100-byte
    // payload makes a 112-byte record.
    QByteArray record(headerSize, Qt::Uninitialized);
    qToBigEndian<quint32>(recordMagic, record.data());
    qToBigEndian<quint32>(quint32(payload.size()), record.data() + 4);
    qToBigEndian<quint32>(checksum(payload), record.data() + 8);
    record += payload;
    // A write that takes only part of the record counts as a failure too.
    const bool written = openForAppend() && m_file.write(record) == record.size();
    if (written) {
        m_reportedFailure = false;
        return true;
    }
    // Only the first of a run of failures is logged; a successful append lets the next failure be
    // logged again.
    if (!m_reportedFailure) {
        qCCritical(lcQueueFile).noquote()
            << tr("Не удалось записать строку очереди сохранения в %1: %2")
                   .arg(m_file.fileName(), m_file.errorString());
    }
    m_reportedFailure = true;
    m_file.close();
    return false;
}

void TarnLocalSaveQueueFile::clear()
{
    m_file.close();
    if (exists())
        QFile::remove(m_file.fileName());
}

bool TarnLocalSaveQueueFile::sync()
{
    // With no open handle there is nothing to push down, which counts as success.
    if (!m_file.isOpen())
        return true;
    return ::fdatasync(m_file.handle()) == 0;
}
