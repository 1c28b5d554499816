// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

// A simulator's script: the words of each line on standard input. "quit" or the end of the
// input quits the application.
class ScriptInput : public QObject
{
    Q_OBJECT
public:
    explicit ScriptInput(QObject *parent = nullptr);

    // One line on standard output, flushed at once.
    static void printLine(const QString &line);

Q_SIGNALS:
    void line(const QStringList &words);

private:
    void read();

    QSocketNotifier m_input;
    QByteArray m_pending;
};
