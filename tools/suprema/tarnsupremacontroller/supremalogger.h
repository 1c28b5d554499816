// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

// The logging category "devices.suprema".
TARNSUPREMACONTROLLER_EXPORT const QLoggingCategory &supremaDevice();

// The library's logger: writes into "devices.suprema" and repeats every message through
// msgReceived, also when the category has the level switched off.
class TARNSUPREMACONTROLLER_EXPORT SupremaLogger : public QObject
{
    Q_OBJECT
public:
    // Empty once the application has started closing down.
    static SupremaLogger *getInstance();

    void debug(const QString &text);
    void info(const QString &text);
    void warning(const QString &text);
    void error(const QString &text);

Q_SIGNALS:
    void msgReceived(const QString &msg, QtMsgType type);

private:
    SupremaLogger() = default;
};

// The absolute path of name in the application's writable cache folder, which is created
// when missing; the log texts are translated in context.
TARNSUPREMACONTROLLER_EXPORT QString makeObjectNameInStandardFolder(const char *name,
                                                                    const char *context);
