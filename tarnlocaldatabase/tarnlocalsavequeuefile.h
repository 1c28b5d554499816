// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QVariantHash>

// The durable copy of the local saver's queue of own rows, a file in the local database folder.
// A row is appended (written through to the operating system) before it is queued in memory,
// so a row that anyone was told of survives the end of the process, a kill included; the file
// goes once every queued row is stored. Rows left by an earlier run are taken back at the next
// start and stored first.
//
// Each record is a magic number, the payload's length and a checksum, then the payload (the
// entity name and the row, QDataStream). A file whose records do not read back is damaged: the
// rows before the damage are taken, the file is kept aside under its name followed by
// ".damaged-<time>" and reported, never deleted.
//
// Not thread-safe: the saver calls it under its queue mutex.
class TARNLOCALDATABASE_EXPORT TarnLocalSaveQueueFile
{
public:
    struct Entry
    {
        QString entityName;
        QVariantHash row;
    };

    explicit TarnLocalSaveQueueFile(const QString &path);
    ~TarnLocalSaveQueueFile();
    TarnLocalSaveQueueFile(const TarnLocalSaveQueueFile &) = delete;
    TarnLocalSaveQueueFile &operator=(const TarnLocalSaveQueueFile &) = delete;

    QString path() const { return m_file.fileName(); }
    static QString defaultFileName();

    // The rows an earlier run left, oldest first; they stay in the file until clear(). A
    // damaged file is moved aside (*damagedCopy names the copy) and the rows read before the
    // damage are written into a fresh file.
    QList<Entry> takeLeftEntries(QString *damagedCopy = nullptr);
    // False when the row could not be written (it is then only in memory; logged).
    bool append(const QString &entityName, const QVariantHash &row);
    // Every row of the file is stored: the file goes.
    void clear();
    // Pushes what was written down to the disk (at a stop).
    bool sync();
    bool exists() const;

    // Longest payload accepted when reading back; a longer length means damage.
    static constexpr qint64 maxPayload = 16 << 20;

private:
    bool openForAppend();

    QFile m_file;
    bool m_reportedFailure = false;
};
