// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremalogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QPointer>
#include <QStandardPaths>

// Sends each log text two ways, to the Qt category and to the msgReceived signal, through one
// logger object created on first use. The helper at the end builds cache paths and reports through
// the same logger, which it must test for null because getInstance returns none during shutdown.
const QLoggingCategory &supremaDevice()
{
    static const QLoggingCategory category("devices.suprema");
    return category;
}

SupremaLogger *SupremaLogger::getInstance()
{
    // Queued connections can carry the QtMsgType argument of msgReceived only once the type is
    // registered.
    qRegisterMetaType<QtMsgType>("QtMsgType");
    static QMutex mutex;
    // QPointer turns null if the logger is deleted, so the next call creates a new one instead of
    // returning a dangling pointer.
    static QPointer<SupremaLogger> instance;
    QMutexLocker lock(&mutex);
    if (QCoreApplication::closingDown())
        return nullptr;
    if (!instance)
        instance = new SupremaLogger;
    return instance;
}

void SupremaLogger::debug(const QString &text)
{
    qCDebug(supremaDevice).noquote() << text;
    Q_EMIT msgReceived(text, QtDebugMsg);
}

void SupremaLogger::info(const QString &text)
{
    qCInfo(supremaDevice).noquote() << text;
    Q_EMIT msgReceived(text, QtInfoMsg);
}

void SupremaLogger::warning(const QString &text)
{
    qCWarning(supremaDevice).noquote() << text;
    Q_EMIT msgReceived(text, QtWarningMsg);
}

void SupremaLogger::error(const QString &text)
{
    qCCritical(supremaDevice).noquote() << text;
    Q_EMIT msgReceived(text, QtCriticalMsg);
}

QString makeObjectNameInStandardFolder(const char *name, const char *context)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir dir(folder);
    if (!dir.exists()) {
        const bool created = dir.mkpath(QStringLiteral("."));
        if (SupremaLogger *logger = SupremaLogger::getInstance()) {
            if (created) {
                logger->info(
                    QCoreApplication::translate(context, "Создана папка %1 для локального кэша")
                        .arg(folder));
            } else {
                logger->error(QCoreApplication::translate(
                                  context, "Ошибка при создании папки %1 для локального кэша")
                                  .arg(folder));
            }
        }
    }
    // The path is returned even when the folder could not be created, so opening the file can
    // still fail.
    return dir.absoluteFilePath(QString::fromUtf8(name));
}

#include "moc_supremalogger.cpp"
