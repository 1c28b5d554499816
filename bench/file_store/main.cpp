// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Files per second of the file store's saveFile (copy in blocks, digest, checked write) against
// the ceiling of the same bytes written by QSaveFile in one piece with one SHA-1 pass, into the
// same month folder of the same store.
#include "sqlitetransport/sqlitetransportdriver.h"

#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

// Times two loops that store the same generated files, first through the transport driver, then
// through plain QSaveFile, and prints both rates and their ratio. Contents depend only on the
// file's index, so both loops rebuild equal bytes without keeping the files in memory. The driver
// loop has to run first, because the second one writes into the month folder it leaves behind and
// creates none itself. A failed write ends the program with 1.
static QTextStream &out()
{
    // Built on the first call and shared by the later ones; its text reaches the terminal when
    // Qt::endl flushes it.
    static QTextStream stream(stdout);
    return stream;
}

// The bytes of file i: one pattern, its first bytes the file's number.
static QByteArray fileBytes(const QByteArray &pattern, int i)
{
    // The copy detaches from the pattern when it is changed, so the pattern stays as it was. File
    // 42 starts with "00000042": the length is unchanged, but each file has a digest of its own.
    QByteArray bytes = pattern;
    const QByteArray number = QByteArray::number(i).rightJustified(8, '0');
    bytes.replace(0, number.size(), number);
    return bytes;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("files"), QStringLiteral("Files to save."),
                      QStringLiteral("n"), QStringLiteral("2000")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("File size in KiB."),
                      QStringLiteral("kib"), QStringLiteral("256")});
    parser.process(app);
    // toInt() gives 0 for text that is not a number, and qMax() raises that to 1, so at least one
    // file is written.
    const int files = qMax(1, parser.value(QStringLiteral("files")).toInt());
    // In bytes from here on: 256 KiB become 262144.
    const int size = qMax(1, parser.value(QStringLiteral("size")).toInt()) * 1024;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    SettingsHandler::initialize(dir.path());
    const QString root = dir.filePath(QStringLiteral("store"));
    // The driver is constructed without a path, so the store's root reaches it through this
    // setting, which has to be in place before the first save.
    SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                             QStringLiteral("local_filepath"), root, QString(),
                                             QString(), kr::DataConnection());
    QByteArray pattern(size, Qt::Uninitialized);
    // The i / 251 term shifts the values by one every 251 bytes; i * 131 alone would repeat every
    // 256. Bytes 0, 1 and 2 are 0, 131 and 6, and byte 251 is 114.
    for (int i = 0; i < size; ++i)
        pattern[i] = char((i * 131 + i / 251) & 0xff);
    // The caller knows its digests before it saves.
    QStringList digests;
    // Done before the timer starts, so this pass counts in neither rate.
    for (int i = 0; i < files; ++i) {
        digests.append(QString::fromLatin1(
            QCryptographicHash::hash(fileBytes(pattern, i), QCryptographicHash::Sha1).toHex()));
    }

    kr::SqliteTransportDriver driver;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        QBuffer device;
        // Building the bytes is timed here and in the second loop alike, so it weighs on both
        // sides.
        device.setData(fileBytes(pattern, i));
        if (driver.saveFile(QStringLiteral("bench"), digests.at(i), &device).isEmpty()) {
            out() << "saveFile failed: " << driver.lastError().toString() << Qt::endl;
            return 1;
        }
    }
    const double driverSeconds = double(timer.nsecsElapsed()) / 1e9;

    const QString folder =
        root + QStringLiteral("/bench/") + QDate::currentDate().toString(QStringLiteral("yyyy_MM"));
    timer.restart();
    for (int i = 0; i < files; ++i) {
        const QByteArray bytes = fileBytes(pattern, i);
        // A random UUID as 32 hex digits keeps these names apart from the files already in the
        // folder.
        QSaveFile file(folder + QLatin1Char('/') +
                       QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex()));
        // Hashed inside the timed loop on purpose: the ceiling includes one digest pass per file.
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
        // The checks run left to right, so commit(), which gives the file its final name, is
        // reached only when all bytes were written and the digest matches.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            digest.toHex() != digests.at(i).toLatin1() || !file.commit()) {
            out() << "ceiling write failed: " << file.errorString() << Qt::endl;
            return 1;
        }
    }
    const double ceilingSeconds = double(timer.nsecsElapsed()) / 1e9;

    // The product is taken as double, since files times bytes can exceed an int; 2000 files of 256
    // KiB make 500 MiB.
    const double mib = double(files) * size / (1024.0 * 1024.0);
    out() << QStringLiteral("saveFile of %1 files of %2 KiB: %3 files/s, %4 MiB/s")
                 .arg(files)
                 .arg(size / 1024)
                 .arg(files / driverSeconds, 0, 'f', 0)
                 .arg(mib / driverSeconds, 0, 'f', 0)
          << Qt::endl;
    out() << QStringLiteral("ceiling (QSaveFile + SHA-1): %1 files/s, %2 MiB/s")
                 .arg(files / ceilingSeconds, 0, 'f', 0)
                 .arg(mib / ceilingSeconds, 0, 'f', 0)
          << Qt::endl;
    // Both loops store the same amount, so the ratio of the rates is the inverse ratio of the
    // times: 4 s for the ceiling against 5 s for the driver give 0.80.
    out() << QStringLiteral("ratio: %1 (target >= 0.7)")
                 .arg(ceilingSeconds / driverSeconds, 0, 'f', 2)
          << Qt::endl;
    // The exit code reports only that the writes succeeded; a ratio below the target does not
    // change it.
    return 0;
}
